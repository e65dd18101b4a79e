// Calls on one remote folder.
#include <rapidjson/document.h>

#include "api/apifunctions.h"
#include "api/folderparsing.h"
#include "runtime/applogger.h"
#include "runtime/conversions.h"
#include "runtime/platformconnection.h"
#include "runtime/translations.h"

namespace {

// Folders the platform does not have are addressed as 0.
std::int64_t sent_id(std::int64_t id) { return is_virtual_root_id(id) ? 0 : id; }
// Gives the decimal text used in both request paths and JSON bodies. A virtual root id comes out
// as "0", any other id as its own digits, so 42 gives "42".
std::string sent_text(std::int64_t id) { return std::to_string(sent_id(id)); }

// Frees the child records and empties both lists in the same call, since a list left filled would
// keep pointers to freed records. The folder record itself stays usable, just without children.
void drop_children_of(FolderInfoCustom& folder) {
  for (FileInfoCustom* f : folder.files) delete f;
  folder.files.clear();
  for (FolderInfoCustom* d : folder.folders) delete d;
  folder.folders.clear();
}

}  // namespace

// The returned record is null unless the code is ok, so callers can test either one. With
// `accept_existing` a folder already on the platform counts as success, and `existed` tells the
// two cases apart.
folder_result apifunctions::create_folder(const std::string& name, std::int64_t parent_id, bool accept_existing,
                                          bool* existed, bool drop_children) {
  // Starting from unknown_error means that a path which sets no code of its own, such as an
  // unreadable body or a 500, still returns a failure.
  folder_result result{nullptr, ApiResponse::unknown_error};
  json_body body;
  body.add_string("name", name);
  // Here the parent id travels as JSON text, whereas move_folder sends it as a JSON number.
  body.add_string("parent_id", sent_text(parent_id));
  auto answer = rest_call("create_folder", "/api/folder", 2, body.to_string());
  const int status = answer->http_status;
  // 201 is a new folder and 200 one that was already there. Without `accept_existing` a 200 skips
  // this block, lands in the default case below and is returned as unknown_error.
  if (status == 201 || (status == 200 && accept_existing)) {
    std::unique_ptr<FolderInfoCustom> folder = jsonparsing::get_folder_infos(answer->body, 0);
    if (!folder) {
      log_error("[API] creation de dossier distant, erreur : erreur de parsage lors de la creation du dossier '" +
                name + "'");
      return result;
    }
    // A 200 may bring back a folder whose name differs only by case. Asking for "Docs" and
    // receiving "docs" gives unequal names with equal lower-case forms, hence case_conflict and no
    // record. A 201 is not checked.
    if (status == 200 && folder->name != name && to_lower(folder->name) == to_lower(name)) {
      log_error("[API] creation de dossier distant, erreur : dossier '" + name + "' deja existant sous la forme '" +
                folder->name + "'");
      result.second = ApiResponse::case_conflict;
      return result;
    }
    // Written only once the answer has passed the checks above; on failure the caller's variable
    // keeps its old value, so it must be initialised before the call.
    if (existed) *existed = status == 200;
    if (drop_children) drop_children_of(*folder);
    result.first = std::move(folder);
    result.second = ApiResponse::ok;
    return result;
  }
  switch (status) {
    case 403:
      log_error("[API] (403) Impossible de creer le dossier. L'utilisateur n'a pas les droits d'ecriture.");
      result.second = ApiResponse::forbidden;
      break;
    case 507:
      log_error("[API] (507) Impossible de creer le dossier. Espace insuffisant sur la plateforme");
      result.second = ApiResponse::insufficient_storage;
      break;
    case 422:
      log_error("[API] (422) Impossible de creer le dossier. Caractere invalide");
      result.second = ApiResponse::invalid_name;
      break;
    // Only logs: the code stays at the initial unknown_error, as it does for the default case.
    case 500:
      log_error("[API] (500) Impossible de creer le dossier. Erreur inconnue");
      break;
    case 402:
      log_error("[API] (402) Impossible de creer le dossier. La plateforme a expire. Paiement requis.");
      result.second = ApiResponse::payment_required;
      break;
    case 401:
      log_error("[API] (401) Impossible de creer le dossier. Token invalide.");
      result.second = ApiResponse::unauthorized;
      break;
    default:
      log_error("[API] (HTTP " + std::to_string(status) + ") Impossible de creer le dossier.");
      break;
  }
  return result;
}

// Creates a nested path, one request per name, each folder going under the one before. With names
// "a", "b" and parent 5, "a" is created under 5; if it gets id 10, "b" is created under 10. An
// empty list sends nothing and returns an empty chain with ok.
std::pair<folder_chain, ApiResponse> apifunctions::create_folders(const std::list<std::string>& names,
                                                                  std::int64_t parent_id, bool accept_existing,
                                                                  std::vector<std::int64_t>* existing_ids,
                                                                  bool drop_children) {
  folder_chain chain;
  // Mapped here so that the error message below shows the id really sent. create_folder maps it
  // again without effect, because 0 stays 0.
  std::int64_t parent = sent_id(parent_id);
  for (const auto& name : names) {
    bool existed = false;
    folder_result made = create_folder(name, parent, accept_existing, &existed, drop_children);
    // The first failure ends the loop and its code is handed on unchanged. No request is made to
    // remove the remote folders created in earlier rounds, and ids already added to `existing_ids`
    // stay there.
    if (!made.first) {
      log_error(get_message("CV2_CREATEFOLDER_ERROR", name, std::to_string(parent)));
      return {folder_chain{}, made.second};  // the records made so far go with `chain`
    }
    // Collects the ids of folders that were there beforehand, outermost first, so the caller can
    // tell them from new ones. A null `existing_ids` is allowed.
    if (existed && existing_ids) existing_ids->push_back(made.first->id);
    // Ownership leaves the unique_ptr here. The first folder goes to `chain.first`; each later one
    // is held as a raw pointer in its parent's `folders` list, the kind of entry that
    // drop_children_of deletes.
    FolderInfoCustom* folder = made.first.release();
    if (!chain.first) {
      chain.first.reset(folder);
    } else {
      // Both directions are linked, child to parent and parent to child, before `last` moves on.
      // `chain.last` is set from the second round on, because the first round fills it together
      // with `chain.first`.
      folder->parent = chain.last;
      chain.last->folders.push_back(folder);
    }
    chain.last = folder;
    // The id given by the platform becomes the parent of the next name, which is why these
    // requests can't be sent in parallel or reordered.
    parent = folder->id;
  }
  return {std::move(chain), ApiResponse::ok};
}

// On success the caller gets a new record parsed from the answer, so any record it already holds
// for this folder is not updated by this call.
folder_result apifunctions::rename_folder(std::int64_t folder_id, const std::string& name) {
  folder_result result{nullptr, ApiResponse::unknown_error};
  json_body body;
  body.add_string("name", name);
  auto answer = rest_call("rename_folder", "/api/folder/" + sent_text(folder_id), 3, body.to_string());
  switch (answer->http_status) {
    case 200:
      result.first = jsonparsing::get_folder_infos(answer->body, sent_id(folder_id));
      // A 200 with a body that can't be parsed leaves a null record and unknown_error, even though
      // the platform accepted the request.
      if (result.first) result.second = ApiResponse::ok;
      break;
    case 404:
      log_error("[API] (404) Impossible de renommer le dossier distant. Le dossier n'existe pas.");
      result.second = ApiResponse::not_found;
      break;
    case 403:
      log_error("[API] (403) Impossible de renommer le dossier distant. Droits insuffisants.");
      result.second = ApiResponse::forbidden;
      break;
    case 401:
      log_error("[API] (401) Impossible de renommer le dossier distant. Token invalide.");
      result.second = ApiResponse::unauthorized;
      break;
    case 402:
      log_error("[API] (402) Impossible de renommer le dossier distant. Paiement requis");
      result.second = ApiResponse::payment_required;
      break;
    // Status 0 stands for no HTTP answer at all, and is reported apart from a refusal by the
    // platform. Nothing is logged for it here.
    case 0:
      result.second = ApiResponse::no_answer;
      break;
    default:
      break;
  }
  return result;
}

// Follows rename_folder in returning a freshly parsed record, but tells fewer failures apart: 401,
// 402 and 0 all come back as unknown_error.
folder_result apifunctions::move_folder(std::int64_t folder_id, std::int64_t new_parent_id) {
  folder_result result{nullptr, ApiResponse::unknown_error};
  json_body body;
  // The new parent goes as it is, as an unsigned number (a virtual id is not mapped here).
  body.document().AddMember(rapidjson::StringRef("parent_id"),
                            rapidjson::Value(static_cast<std::uint64_t>(new_parent_id)),
                            body.document().GetAllocator());
  auto answer = rest_call("move_folder", "/api/folder/" + sent_text(folder_id), 3, body.to_string());
  switch (answer->http_status) {
    case 200:
      result.first = jsonparsing::get_folder_infos(answer->body, sent_id(folder_id));
      if (result.first) result.second = ApiResponse::ok;
      break;
    case 404:
      log_error("[API] (404) Impossible de deplacer le dossier distant. Le dossier n'existe pas.");
      result.second = ApiResponse::not_found;
      break;
    case 403:
      // Unlike the other 403 cases here, the message ends with the platform's own error text.
      log_error("[API] (403) Impossible de deplacer le dossier distant." + answer->error_message);
      result.second = ApiResponse::forbidden;
      break;
    default:
      break;
  }
  return result;
}

// Sends both dates in one request and returns just a code. Failures are not logged here, so a
// caller that wants a trace must write it from the returned value.
ApiResponse apifunctions::set_folder_dates(std::int64_t folder_id, const boost::posix_time::ptime& creation,
                                           const boost::posix_time::ptime& modification) {
  auto answer = rest_call("set_folder_dates", "/api/folder/" + sent_text(folder_id), 3,
                          dates_body(creation, modification));
  switch (answer->http_status) {
    case 200: return ApiResponse::ok;
    case 403: return ApiResponse::forbidden;
    case 404: return ApiResponse::not_found;
    case 401: return ApiResponse::unauthorized;
    default: return ApiResponse::unknown_error;
  }
}

// `trash` is not a parameter, so a caller can't choose it for a single call through this
// signature; its current value goes into the query.
ApiResponse apifunctions::delete_folder(std::int64_t folder_id) {
  auto answer = rest_call("delete_folder", "/api/folder/" + sent_text(folder_id) + "?trash=" + bool_to_string(trash),
                          4, std::string());
  switch (answer->http_status) {
    case 200:
    case 204:
    // A folder that is already gone counts as deleted, so repeating a delete after an uncertain
    // first try still returns ok.
    case 404:
      return ApiResponse::ok;
    case 402:
      log_error("[API] (402) Impossible de supprimer le dossier. La plateforme a expire, paiement requis.");
      return ApiResponse::payment_required;
    case 403:
      log_error("[API] (403) Impossible de supprimer le dossier. Droits insuffisants.");
      return ApiResponse::forbidden;
    case 401:
      log_error("[API] (401) Impossible de supprimer le dossier. Token Invalide.");
      return ApiResponse::unauthorized;
    default:
      return ApiResponse::unknown_error;
  }
}

// Path and failures share one string: "404", "403", "401" or "no_connection" stand for errors, and
// an empty string for a 200 without a usable path. Callers must compare with these texts before
// using the result as a path.
std::string apifunctions::get_folder_path(std::int64_t folder_id) {
  const std::string id = sent_text(folder_id);
  auto answer = listing_call("get_folder_path", "/api/folder/" + id + "?depth=0&_query=folder.path");
  switch (answer->http_status) {
    case 200: {
      rapidjson::Document doc;
      doc.Parse(answer->body.data(), answer->body.size());
      // The object check has to come before FindMember, which rapidjson allows on objects only.
      if (doc.HasParseError() || !doc.IsObject()) return {};
      auto it = doc.FindMember("path");
      if (it == doc.MemberEnd() || !it->value.IsString()) return {};
      // Copied with its explicit length, since the text belongs to `doc`, which is destroyed on
      // return.
      return std::string(it->value.GetString(), it->value.GetStringLength());
    }
    case 404:
      log_info("[API] (404) Impossible de recuperer certaines informations du dossier distant. Le dossier n'existe pas. foid=" + id);
      return "404";
    case 403:
      log_info("[API] (403) Impossible de recuperer certaines informations du dossier distant. Droits insuffisants. foid=" + id);
      return "403";
    case 401:
      log_info("[API] (401) Impossible de recuperer certaines informations du dossier distant. Token invalide. foid=" + id);
      return "401";
    // With no answer at all the platform connection is also dropped. Another unlisted status, say
    // 500, returns the same text but leaves the connection as it is.
    case 0:
      platform_connection::disconnect(false);
      return "no_connection";
    default:
      return "no_connection";
  }
}

// Zero is the failure value for the id: a 200 with parent 42 gives {42, ok}, while a parsed 0
// gives {0, unknown_error}.
std::pair<std::int64_t, ApiResponse> apifunctions::get_folder_parent_id(std::int64_t folder_id) {
  auto answer = rest_call("get_folder_parent_id", "/api/folder/" + sent_text(folder_id) + "?depth=0", 1, std::string());
  switch (answer->http_status) {
    case 200: {
      const std::int64_t parent = jsonparsing::get_parent_id(answer->body);
      return {parent, parent != 0 ? ApiResponse::ok : ApiResponse::unknown_error};
    }
    case 404:
      log_error("[API] (404) Impossible de recuperer le parentid du dossier distant. Le dossier n'existe pas");
      return {0, ApiResponse::not_found};
    case 403:
      log_error("[API] (403) Impossible de recuperer le parentid du dossier distant. Droits insuffisants");
      return {0, ApiResponse::forbidden};
    default:
      return {0, ApiResponse::unknown_error};
  }
}

// Values and status come back in one container, the status under the key "return_value". It is set
// before the request, so it is present on every normal return. The id goes out as given, without
// the sent_id mapping.
genericcontainer<std::string> apifunctions::get_folder_fields(std::int64_t folder_id, int depth,
                                                              const std::list<std::string>& names) {
  genericcontainer<std::string> out;
  out.set("return_value", ApiResponse::unknown_error);
  std::string query;
  // "name" and "size" become "folder.name,folder.size". The brackets around "folder." + n make a
  // std::string first; without them two C strings would be added, which does not compile.
  for (const auto& n : names) query += (query.empty() ? "" : ",") + ("folder." + n);
  const std::string id = std::to_string(folder_id);
  auto answer = listing_call("get_folder_fields", "/api/folder/" + id + "?depth=" + std::to_string(depth) +
                                                      "&_query=" + query);
  switch (answer->http_status) {
    case 200:
      if (jsonparsing::get_folder_fields(answer->body, names, out)) out.set("return_value", ApiResponse::ok);
      break;
    case 404:
      log_error("[API] (404) Impossible de recuperer certaines informations du dossier distant. Le dossier n'existe pas. foid=" + id);
      out.set("return_value", ApiResponse::not_found);
      break;
    case 403:
      log_error("[API] (403) Impossible de recuperer certaines informations du dossier distant. Droits insuffisants. foid=" + id);
      out.set("return_value", ApiResponse::forbidden);
      break;
    default:
      break;
  }
  return out;
}
