/*
 * Builds a folder tree from a queue of folders still to be listed. run seeds the queue with the
 * root; fetch requests one folder, lowering the depth while attempts fail, graft puts the answer
 * where the folder's empty record stood, and queue_unfetched adds the folders at which that answer
 * stopped short. Queue entries point at records inside the growing tree. Only the root's outcome
 * decides the result code, so a subfolder that fails keeps its empty record.
 */
#include "api/remotetreelister.h"

#include <algorithm>

#include "api/folderparsing.h"
#include "fs/platformfeatures.h"
#include "runtime/applogger.h"

namespace {

std::string n(std::int64_t v) { return std::to_string(v); }

}  // namespace

remotetreelister::remotetreelister(apifunctions& c) : client(c), maximum(platform_features::forced_depth()) {}

folder_result remotetreelister::run(std::int64_t root, int depth, int listing_kind) {
  kind = listing_kind;
  tree.reset();
  code = ApiResponse::ok;
  root_id = root;
  queue.clear();
  queue.push_back({root, depth, nullptr});
  while (!queue.empty()) {
    const listingitem item = queue.front();
    // The item was copied out first because fetch appends to this same queue.
    queue.pop_front();
    fetch(item);
  }
  // A root that never came is no listing, whatever the other folders did.
  if (!tree && code == ApiResponse::ok) code = ApiResponse::no_answer;
  return {std::move(tree), code};
}

void remotetreelister::fetch(const listingitem& item) {
  // -1 means no limit on either side, so a plain minimum would pick it wrongly: wanted 5 with
  // maximum -1 gives 5, wanted -1 with maximum 3 gives 3.
  int d;
  if (item.depth == -1)
    d = maximum;
  else if (maximum == -1)
    d = item.depth;
  else
    d = std::min(item.depth, maximum);
  if (d == 0) return;

  bool reached = false;
  ApiResponse outcome = ApiResponse::ok;
  for (;;) {
    std::unique_ptr<http_response> answer = client.get_folder_with_fields_of_kind(item.id, d, kind);
    const unsigned status = static_cast<unsigned>(answer->http_status);
    bool retry = false;
    if (status == 200) {
      std::unique_ptr<FolderInfoCustom> fetched = jsonparsing::get_folder_infos(answer->body, item.id);
      if (fetched) {
        FolderInfoCustom* top = fetched.get();
        graft(item, std::move(fetched));
        queue_unfetched(top, d, item.depth);
        reached = true;
        outcome = ApiResponse::ok;
      } else {
        // A 200 whose body can't be parsed is handled like a timeout: the same folder is asked for
        // again with less depth.
        retry = true;
      }
    } else if (status == 404) {
      log_error("[LIST] (404) Le repertoire distant n'existe pas, id=" + n(item.id));
      reached = true;
      outcome = ApiResponse::not_found;
    } else if (status == 403) {
      log_error("[LIST] (403) Le repertoire distant exite. Droits insuffisants pour recuperer les informations du "
                "dossier, id=" + n(item.id));
      reached = true;
      outcome = ApiResponse::forbidden;
    } else if (status == 402) {
      log_error("[API] (402) Impossible de recuperer les informations du dossier. La plateforme a expire, paiement requis.");
      reached = true;
      outcome = ApiResponse::payment_required;
    } else if (status == 401) {
      log_info("[API] (401) Le token, le nom d'utilisateur ou le mot de passe est invalide.");
      reached = true;
      outcome = ApiResponse::unauthorized;
    } else if (status == 507) {
      // Tested before the general 500 branch, which would repeat the request.
      log_info("[API] (507) Espace insuffisant sur la plateforme.");
      reached = true;
      outcome = ApiResponse::insufficient_storage;
    } else if (status >= 500 || answer->transfer_state == 1) {
      log_warning(QString::fromStdString("[LIST] (500) Timeout, id=" + n(item.id) + " depth=" + n(item.depth)));
      retry = true;
    } else {
      log_warning(QString::fromStdString("[LIST] Erreur inconnue. Status:" + std::to_string(status) + " Etat:" +
                                         n(answer->transfer_state) + ", id=" + n(item.id) +
                                         " depth=" + n(item.depth)));
      retry = true;
    }
    if (!retry) break;
    answer.reset();
    d = reduce_depth(d);
    if (d == 0) break;  // given up: no outcome
  }
  // When every depth failed, code stays ok and run turns the missing tree into no_answer.
  if (reached && !item.placeholder) code = outcome;
}

int remotetreelister::reduce_depth(int d) {
  // Unlimited has no next lower number, so it drops to 4, then 3, 2, 1; at 0 fetch gives up. An
  // unlimited request is thus sent at most five times.
  d = d == -1 ? 4 : d - 1;
  log_warning(QString::fromStdString("[LIST] rcupration arborescence : passage  depth=" + n(d)));
  return d;
}

void remotetreelister::queue_unfetched(FolderInfoCustom* folder, int a, int b) {
  // a is the number of levels the answer still covers, b the number still wanted. Either an
  // unlimited answer or a satisfied wish leaves nothing to fetch.
  if (a == -1 || b == 0) return;
  // The user's root and the two spaces are no level of the platform's answers: their
  // top-level folders count as the requested folders.
  if (is_virtual_root_id(folder->id)) {
    for (FolderInfoCustom* sub : folder->folders) queue_unfetched(sub, a, b);
    return;
  }
  // With a 2 and b 5, children get 1 and 4, grandchildren 0 and 3; an empty grandchild is queued
  // with depth 3. An empty folder met while a is above 0 is really empty and is not queued.
  if (a != 0 || !folder->folders.empty()) {
    for (FolderInfoCustom* sub : folder->folders) queue_unfetched(sub, a - 1, b == -1 ? -1 : b - 1);
    return;
  }
  queue.push_back({folder->id, b, folder});
}

void remotetreelister::graft(const listingitem& item, std::unique_ptr<FolderInfoCustom> fetched) {
  if (!item.placeholder) {
    // The root item's answer is the tree, also when it is the virtual root of a listing of 0.
    tree = std::move(fetched);
    return;
  }
  FolderInfoCustom* holder = item.placeholder->parent;
  if (!holder) return;  // nothing to hang it on: the answer is dropped
  auto at = std::find(holder->folders.begin(), holder->folders.end(), item.placeholder);
  if (at == holder->folders.end()) return;
  fetched->parent = holder;
  *at = fetched.release();
  // No queue entry still points here: its own was popped before the fetch, which afterwards only
  // tests the pointer for null.
  delete item.placeholder;
}
