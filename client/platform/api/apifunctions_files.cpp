// Calls on one remote file.
#include <rapidjson/document.h>

#include <QDateTime>

#include "api/apifunctions.h"
#include "api/fileparsing.h"
#include "fs/pathqueries.h"
#include "runtime/applogger.h"
#include "runtime/conversions.h"

namespace {

std::string id_text(std::int64_t id) { return std::to_string(id); }
// Folders the platform does not have are addressed as 0.
std::string folder_id_text(std::int64_t id) { return id_text(is_virtual_root_id(id) ? 0 : id); }

// Opens the query string itself, so further parameters are appended with "&", as
// get_latest_file_infos does.
const char kFileQuery[] =
    "?_query=file.id,file.name,file.parent_id,file.size,file.hash,file.can_download,file.can_write,"
    "file.can_edit,file.can_delete,file.can_share,file.modification,file.creation,file.guid";

// A date as the platform takes it: UTC, to the second, with the designator Z.
std::string utc_text(const boost::posix_time::ptime& t) {
  // The conversion to UTC comes first because the ISO text gets its Z from the UTC time spec. A
  // time of 15:05:09.750 at UTC+1 is sent as 14:05:09Z: setTime drops the milliseconds.
  QDateTime dt = ptime_to_qdatetime(t).toUTC();
  dt.setTime(QTime(dt.time().hour(), dt.time().minute(), dt.time().second()));
  return dt.toString(Qt::ISODate).toStdString();
}

// The file of a 200 answer; an answer that is no file object is an unknown error.
void read_file(const http_response& answer, file_result& result, const char* name) {
  // A null file and ApiResponse::ok never go together: the code follows from whether the body
  // could be parsed.
  result.first = jsonparsing::get_file_infos(answer.body);
  if (result.first) {
    result.second = ApiResponse::ok;
  } else {
    log_error(std::string("[API] JSON ") + name + " Parse error");
    result.second = ApiResponse::unknown_error;
  }
}

}  // namespace

// A special value such as not_a_date_time has no text form to send, so its member is left out of
// the body. With both dates special the body names neither.
std::string dates_body(const boost::posix_time::ptime& creation,
                                    const boost::posix_time::ptime& modification) {
  json_body body;
  if (!creation.is_special()) body.add_string("creation", utc_text(creation));
  if (!modification.is_special()) body.add_string("modification", utc_text(modification));
  return body.to_string();
}

// Starts from a null file and unknown_error, and the switch replaces these only for the statuses
// it knows. A status such as 401 or 0 therefore reaches the caller as unknown_error.
file_result apifunctions::create_empty_file(const std::string& name, std::int64_t parent_id,
                                            const std::string& md5) {
  file_result result{nullptr, ApiResponse::unknown_error};
  json_body body;
  body.add_string("name", name);
  body.add_string("hash", md5);
  // Ids travel as JSON strings here, and a virtual root's id is replaced by 0 before it is sent.
  body.add_string("parent_id", folder_id_text(parent_id));
  auto answer = rest_call("create_empty_file", "/api/file", 2, body.to_string());
  switch (answer->http_status) {
    case 200:
    case 201:
      read_file(*answer, result, "create_empty_file");
      break;
    case 403:
      log_error("[API] (403) Impossible de creer un fichier vide. Droits insuffisants.");
      result.second = ApiResponse::forbidden;
      break;
    case 423:
      log_error("[API] (423) Impossible de creer un fichier vide. Le fichier est verrouille par quelqu'un d'autre.");
      result.second = ApiResponse::locked;
      break;
    case 507:
      log_error("[API] (507) Impossible de creer un fichier vide. Probleme de quota/espace");
      result.second = ApiResponse::insufficient_storage;
      break;
    case 422:
      log_error("[API] (422) Impossible de creer un fichier vide. Le nom du fichier contient des caracteres non-autorises");
      result.second = ApiResponse::invalid_name;
      break;
    default:
      break;
  }
  return result;
}

// Returns null both when the upload fails and when the platform's size differs from the local one.
// The local size is read after the transfer, so a file that grew or shrank in the meantime is
// reported as not uploaded, even though the platform took the data.
std::unique_ptr<FileInfoCustom> apifunctions::upload_file(const std::string& local_path, std::int64_t file_id) {
  std::unique_ptr<FileInfoCustom> file = send_whole_file(local_path, file_id);
  if (file && file->size != genericfilesystem::file_size(local_path)) return nullptr;
  return file;
}

// Sends the file and returns the platform's description of it, without comparing sizes. Null means
// a status other than 200 or a body that is no file object. The call stack names upload_file(),
// the method that wraps this one.
std::unique_ptr<FileInfoCustom> apifunctions::send_whole_file(const std::string& local_path, std::int64_t file_id) {
  std::unique_ptr<http_response> answer;
  try {
    answer = api.upload_file("/api/file/" + id_text(file_id) + "/upload", 3, nullptr, local_path);
  } catch (corvaneexception& e) {
    throw corvaneexception::add_call_stack(e, "apifunctions::upload_file()");
  }
  if (answer->http_status != 200) {
    log_error("Erreur en modifiant le fichier");
    return nullptr;
  }
  std::unique_ptr<FileInfoCustom> file = jsonparsing::get_file_infos(answer->body);
  if (!file) {
    log_error("[API] JSON upload_file Parse error");
    return nullptr;
  }
  return file;
}

// An explicit to_trash wins over the object's own trash setting, which applies only when the
// argument is empty. With versions=all the request covers all the file's versions, not just the
// current one.
DeleteFileResult apifunctions::delete_file(std::int64_t file_id, std::optional<bool> to_trash) {
  const std::string path = "/api/file/" + id_text(file_id) + "?trash=" + bool_to_string(to_trash.value_or(trash)) +
                           "&versions=all";
  auto answer = rest_call("delete_file", path, 4, std::string());
  switch (answer->http_status) {
    case 200:
    case 204:
      return DeleteFileResult::Ok;
    case 404:
      log_error("[API] (404) Impossible de supprimer le fichier distant. Le fichier n'existe pas.");
      return DeleteFileResult::NotFound;
    case 409:
      log_error("[API] (409) Impossible de supprimer le fichier distant. Le fichier n'a pas le md5 attendu.");
      return DeleteFileResult::Conflicted;
    case 402:
      log_error("[API] (402) Impossible de supprimer le fichier distant. La plateforme a expire, paiement requis.");
      return DeleteFileResult::PaymentRequired;
    case 403:
      log_error("[API] (403) Impossible de supprimer le fichier distant. Droits insuffisants.");
      return DeleteFileResult::PermissionDenied;
    case 401:
      log_error("[API] (401) Impossible de supprimer le fichier distant. Token Invalide.");
      return DeleteFileResult::InvalidAccount;
    // Covers no answer (0) as well as unexpected statuses, so Unknown does not tell whether the
    // file is still there.
    default:
      return DeleteFileResult::Unknown;
  }
}

namespace {

// Shared by get_file_infos and get_latest_file_infos, so both map a status to the same code. The
// file is non-null only together with ApiResponse::ok.
file_result file_infos_answer(const http_response& answer) {
  file_result result{nullptr, ApiResponse::unknown_error};
  switch (answer.http_status) {
    case 200:
      read_file(answer, result, "get_file_infos");
      break;
    case 404:
      log_error("[API] (404) Impossible de recuperer les informations sur le fichier distant. Le fichier distant n'existe pas.");
      result.second = ApiResponse::not_found;
      break;
    case 403:
      log_error("[API] (403) Impossible de recuperer les informations sur le fichier distant. Droits insuffisants.");
      result.second = ApiResponse::forbidden;
      break;
    case 401:
      log_error("[API] (401) Impossible de recuperer les informations sur le fichier distant. Token invalide");
      result.second = ApiResponse::unauthorized;
      break;
    // Kept apart from unknown_error so that a caller can tell a platform that did not answer from
    // one that answered with something unexpected.
    case 0:
      result.second = ApiResponse::no_answer;
      break;
    default:
      break;
  }
  return result;
}

}  // namespace

// Takes the id as text, unlike the numeric lookups. Only the id is percent-encoded; the query is
// added afterwards so that its "?" and "&" keep their meaning.
file_result apifunctions::get_file_infos(const std::string& file_id) {
  // The id is a path segment: whatever it holds stays inside that segment.
  auto answer = rest_call("get_file_infos", "/api/file/" + percent_encode(file_id) + kFileQuery, 1, std::string());
  return file_infos_answer(*answer);
}

file_result apifunctions::get_latest_file_infos(std::int64_t file_id, bool latest) {
  std::string path = "/api/file/" + id_text(file_id) + kFileQuery;
  if (latest) path += "&latest=true";
  auto answer = rest_call("get_latest_file_infos", path, 1, std::string());
  return file_infos_answer(*answer);
}

// Returns the requested fields in one container, with the outcome beside them under the key
// "return_value". Callers have to check that key first, since the container comes back on failure
// too.
genericcontainer<std::string> apifunctions::get_file_fields(std::int64_t file_id, bool latest,
                                                            const std::list<std::string>& names) {
  genericcontainer<std::string> out;
  // Set before the request so that a 200 whose body cannot be parsed, or a status without a case
  // of its own, still leaves a result under the key.
  out.set("return_value", ApiResponse::unknown_error);
  std::string query;
  // Builds a comma-separated list with no leading comma: the names size and hash give
  // "file.size,file.hash".
  for (const auto& n : names) query += (query.empty() ? "" : ",") + ("file." + n);
  std::string path = "/api/file/" + id_text(file_id) + "?_query=" + query;
  if (latest) path += "&latest=true";
  auto answer = rest_call("get_file_fields", path, 1, std::string());
  switch (answer->http_status) {
    case 200:
      if (jsonparsing::get_file_fields(answer->body, names, out)) out.set("return_value", ApiResponse::ok);
      break;
    case 404:
      log_error("[API] (404) Impossible de recuperer certaines informations d'un fichier distant. Le fichier n'existe pas");
      out.set("return_value", ApiResponse::not_found);
      break;
    case 403:
      log_error("[API] (403) Impossible de recuperer certaines informations d'un fichier distant. Droits insuffisants.");
      out.set("return_value", ApiResponse::forbidden);
      break;
    default:
      break;
  }
  return out;
}

// guid is written only when the method returns true. status is set for every answer, so false
// together with 200 means that the body held no usable guid, not that the platform refused.
bool apifunctions::get_file_guid(std::int64_t file_id, std::string& guid, int& status) {
  auto answer = rest_call("get_file_guid", "/api/file/" + id_text(file_id) + "?_query=file.guid", 1, std::string());
  status = answer->http_status;
  if (status != 200) return false;
  rapidjson::Document doc;
  doc.Parse(answer->body.data(), answer->body.size());
  if (doc.HasParseError() || !doc.IsObject()) return false;
  auto it = doc.FindMember("guid");
  if (it == doc.MemberEnd() || !it->value.IsString()) return false;
  // Copies by length, so a NUL character inside the JSON string does not cut the text short.
  guid.assign(it->value.GetString(), it->value.GetStringLength());
  return true;
}

// The id is 0 for every failure, and a parsed 0 is turned into unknown_error, so ok always comes
// with a non-zero parent. The upload conflict test relies on this: it reads only the id and takes
// 0 as a folder it could not get.
std::pair<std::int64_t, ApiResponse> apifunctions::get_file_parent_id(std::int64_t file_id) {
  auto answer = rest_call("get_file_parent_id", "/api/file/" + id_text(file_id) + "?_query=file.parent_id", 1,
                          std::string());
  switch (answer->http_status) {
    case 200: {
      const std::int64_t parent = jsonparsing::get_parent_id(answer->body);
      return {parent, parent != 0 ? ApiResponse::ok : ApiResponse::unknown_error};
    }
    case 404:
      log_error("[API] (404) Impossible de recuperer le parentid du fichier distant. Le fichier n'existe pas");
      return {0, ApiResponse::not_found};
    case 403:
      log_error("[API] (403) Impossible de recuperer le parentid du fichier distant. Droits insuffisants");
      return {0, ApiResponse::forbidden};
    default:
      return {0, ApiResponse::unknown_error};
  }
}

// Appends to ids without clearing it, so a caller that wants only this file's versions passes an
// empty vector. As in get_file_guid, false with status 200 means an unusable body.
bool apifunctions::get_file_version_ids(std::int64_t file_id, std::vector<std::int64_t>& ids, int& status) {
  auto answer = rest_call("get_file_version_ids", "/api/file/" + id_text(file_id) + "/versions?_query=file.id", 1,
                          std::string());
  status = answer->http_status;
  if (status != 200) return false;
  rapidjson::Document doc;
  doc.Parse(answer->body.data(), answer->body.size());
  // An answer that is no list is not a list of no versions.
  if (doc.HasParseError() || !doc.IsArray()) return false;
  for (const auto& item : doc.GetArray()) {
    // An entry without an integer id is skipped and does not fail the call:
    // [{"id":7},{"id":"8"},{}] adds only 7 and returns true.
    if (!item.IsObject()) continue;
    auto it = item.FindMember("id");
    if (it != item.MemberEnd() && it->value.IsInt64()) ids.push_back(it->value.GetInt64());
  }
  return true;
}

// An empty optional means that the list could not be had, while an engaged but empty list means
// that the platform named no versions. The conflict tests depend on the difference: the first
// gives VersionsUnavailable, the second simply holds no match.
std::pair<ApiResponse, std::optional<file_list>> apifunctions::get_file_versions(std::int64_t file_id) {
  auto answer = rest_call("get_file_versions", "/api/file/" + id_text(file_id) + "/versions", 1, std::string());
  switch (answer->http_status) {
    case 200: {
      auto list = jsonparsing::get_file_versions(answer->body);
      const ApiResponse code = list ? ApiResponse::ok : ApiResponse::unknown_error;
      return {code, std::move(list)};
    }
    case 403:
      log_error("[API] (403) Impossible de recuperer la liste des versions du fichier. Droits insuffisants.");
      return {ApiResponse::forbidden, std::nullopt};
    case 404:
      log_error("[API] (404) Impossible de recuperer la liste des versions du fichier. Le fichier n'existe pas");
      return {ApiResponse::not_found, std::nullopt};
    default:
      return {ApiResponse::unknown_error, std::nullopt};
  }
}

// Looks a file up by its path below root_id. Encoding the path keeps a character such as "&" in a
// file name from starting a new parameter.
file_result apifunctions::get_file_by_path(std::int64_t root_id, const std::string& path) {
  file_result result{nullptr, ApiResponse::unknown_error};
  auto answer = rest_call("get_file_by_path",
                          "/api/path?root=" + folder_id_text(root_id) + "&path=" + percent_encode(path), 1,
                          std::string());
  switch (answer->http_status) {
    case 200:
      read_file(*answer, result, "get_file_by_path");
      break;
    // Not logged, because a missing file is an ordinary outcome here: the upload conflict test
    // asks this way whether a remote file exists.
    case 404:
      result.second = ApiResponse::not_found;
      break;
    case 403:
      log_error("[API] (403) Impossible de recuperer le fichier distant a partir de son path. Droits insuffisants.");
      result.second = ApiResponse::forbidden;
      break;
    // Has a code of its own because the upload conflict test turns it into PaymentRequired,
    // separate from the refusal under 403.
    case 402:
      log_error("[API] (402) Impossible de recuperer le fichier distant a partir de son path. La plateforme a expire, paiement requis.");
      result.second = ApiResponse::payment_required;
      break;
    // No answer and 401 both end up here as unknown_error, which the upload conflict test reports
    // as RemoteInfoError.
    default:
      break;
  }
  return result;
}

std::pair<std::string, ApiResponse> apifunctions::get_object_path(std::int64_t root_id, std::int64_t object_id,
                                                                  bool is_file) {
  // "Fichier" and "Dossier" are values of the request, not text for the user, so they must not be
  // translated.
  const std::string path = "/api/objectpath?root=" + folder_id_text(root_id) +
                           "&object_type=" + (is_file ? "Fichier" : "Dossier") + "&object_id=" + id_text(object_id);
  auto answer = rest_call("get_object_path", path, 1, std::string());
  switch (answer->http_status) {
    case 200: {
      std::string text = jsonparsing::get_object_path(answer->body);
      // Worked out before text is moved into the pair, since a moved-from string can no longer be
      // relied on to show whether it was empty. An empty path counts as not_found even though the
      // status was 200.
      const ApiResponse code = text.empty() ? ApiResponse::not_found : ApiResponse::ok;
      return {std::move(text), code};
    }
    case 401: return {std::string(), ApiResponse::unauthorized};
    case 404: return {std::string(), ApiResponse::not_found};
    case 403: return {std::string(), ApiResponse::forbidden};
    default: return {std::string(), ApiResponse::unknown_error};
  }
}

// Sends only the dates that dates_body keeps, so passing a special value for one of them leaves it
// out of the request. The outcome is told by the returned code alone; nothing is logged here.
ApiResponse apifunctions::set_file_dates(std::int64_t file_id, const boost::posix_time::ptime& creation,
                                         const boost::posix_time::ptime& modification) {
  auto answer = rest_call("set_file_dates", "/api/file/" + id_text(file_id), 3,
                          dates_body(creation, modification));
  switch (answer->http_status) {
    case 200: return ApiResponse::ok;
    case 401: return ApiResponse::unauthorized;
    case 403: return ApiResponse::forbidden;
    case 404: return ApiResponse::not_found;
    case 423: return ApiResponse::locked;
    case 507: return ApiResponse::insufficient_storage;
    default: return ApiResponse::unknown_error;
  }
}
