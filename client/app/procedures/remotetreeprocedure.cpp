/*
 * Carries a remote-tree procedure from its arguments to its walk. The frame logs the header, then
 * checks in turn the arguments, the connection state, the login and the account's roots; the first
 * check that fails logs its message and skips the rest. Only after all of them does it give the
 * procedure its client and call process_root, which lists the tree and passes it to the virtual
 * walk.
 */
#include "remotetreeprocedure.h"

#include <QEventLoop>
#include <QMetaObject>

#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include "api/apimanager.h"
#include "procedurelog.h"
#include "runtime/conversions.h"
#include "store/configurationmanager.h"

using namespace procedures;

namespace {

std::optional<std::int64_t> read_folder_id(const char* text) {
  std::uint64_t id = 0;
  try {
    id = string_to_int64(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Above this a folder id would read back as a negative, virtual folder.
  if (id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(id);
}

// The login of a procedure: the stored token, or one renewal of it; never a browser login,
// which no one may be there to finish. A renewal finishes on the application's thread, which
// is this one: the login runs on a thread of its own while this one serves it.
int procedure_login(const configuration& record) {
  // Written by the login thread and read only after join, so it needs no lock.
  int result = connect_result::failed;
  QEventLoop loop;
  std::thread login([&] {
    result = apimanager::instance()->connect_with(record, false, false);
    // Queued rather than called directly: a login that ends before exec() starts would otherwise
    // have its quit lost, and the loop would never end.
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  loop.exec();
  // The thread uses `loop` and `result` by reference, so it must have ended before they go out of
  // scope.
  login.join();
  return result;
}

}  // namespace

// "fix" must come before the id: "fix 123" is accepted, "123 fix" is refused. With a single
// argument, anything other than exactly "fix" is read as a folder id.
std::optional<tree_arguments> read_tree_arguments(int argc, char** argv) {
  tree_arguments out;
  const char* id_text = nullptr;
  if (argc == 3) {
    if (std::strcmp(argv[2], "fix") == 0)
      out.fix = true;
    else
      id_text = argv[2];
  } else if (argc == 4) {
    if (std::strcmp(argv[2], "fix") != 0) return std::nullopt;
    out.fix = true;
    id_text = argv[3];
  } else if (argc != 2) {
    return std::nullopt;
  }
  if (id_text) {
    const std::optional<std::int64_t> id = read_folder_id(id_text);
    // An unreadable id refuses the whole command instead of falling back to the first root, which
    // "fix" would then change.
    if (!id) return std::nullopt;
    out.folder_id = *id;
  }
  return out;
}

void remote_tree_procedure::process_root(std::int64_t folder_id, bool fix) {
  log_key(info, "CV2_REMOTEFOLDER_LISTING", "Ini", id_text(folder_id));
  folder_result listing = client.get_folder_infos(folder_id, -1, ListStructure);
  // An answer marked ok but without a tree counts as a failure too, since walk needs a folder to
  // refer to.
  if (listing.second != ApiResponse::ok || !listing.first) {
    const char* reason = listing.second == ApiResponse::forbidden ? "CV2_PROCEDURE_PERMISSION_DENIED"
                                                                   : "CV2_PROCEDURE_UNKNOWN_ERROR";
    log_key(error, "CV2_PROCEDURE_LISTING_ERROR", id_text(folder_id), get_message(reason));
    return;
  }
  // `listing` holds the tree during the walk and releases it on return, so a procedure must keep
  // no pointer into it.
  walk(*listing.first, fix);
}

void run_remote_tree_procedure(int argc, char** argv, const char* header_key, remote_tree_procedure& procedure) {
  if (argc < 2 || argc > 4) return;
  log_key(info, header_key);
  const std::optional<tree_arguments> args = read_tree_arguments(argc, argv);
  apimanager* manager = apimanager::instance();
  if (!args) {
    log_key(error, "CV2_PROCEDURE_INVALID_ARGS");
  } else if (manager->get_connection_state() == connection_state::disconnect_mode) {
    log_key(error, "CV2_PROCEDURE_INVALID_CFG");
  } else if (procedure_login(configurationmanager::getInstance()->getConfiguration()) != connect_result::connected) {
    log_key(warn, "CV2_CONNECTING_LOGINPASSWORD_ERROR2");
  } else {
    const accountinfos account = manager->get_account_infos();
    // front() below needs at least one root.
    if (account.roots.empty()) {
      log_key(error, "CV2_PROCEDURE_INVALID_CFG");
    } else {
      procedure.client = manager->get_api_client();
      // An id typed as 0 means the same as none: the account's first root.
      const std::int64_t folder_id =
          args->folder_id != 0 ? args->folder_id : static_cast<std::int64_t>(account.roots.front());
      procedure.process_root(folder_id, args->fix);
    }
  }
  // Reached from every branch, so a refused run also ends with the footer and the pause.
  log_footer_and_wait();
}
