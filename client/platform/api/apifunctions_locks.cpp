// The platform's locks on files: the locked files of a folder, taking and releasing a lock.
#include "api/apifunctions.h"
#include "api/jsonparsing_locks.h"
#include "runtime/applogger.h"

namespace {

// A failed transfer becomes status 0, so whatever http_status then holds is not read as an answer.
// No caller tests for 0, so it falls to the failure path.
int status_of(const http_response& r) { return r.transfer_state == 0 ? r.http_status : 0; }

}  // namespace

file_list apifunctions::get_lock_files(std::int64_t folder_id) {
  if (is_virtual_root_id(folder_id)) folder_id = 0;
  auto r = rest_call("get_lock_files", "/api/locks/" + std::to_string(folder_id), 1, std::string());
  const int status = status_of(*r);
  // A refusal or a failed transfer gives the same empty list as a folder without locks, so callers
  // cannot tell these apart by the result.
  if (status == 200) return jsonparsing::get_lock_files(r->body);
  if (status == 403 || status == 404) log_error("[API] (404||403) get_lock_files.");
  return {};
}

LockFileResult apifunctions::lock_file(std::int64_t file_id) {
  auto r = rest_call("lock_file", "/api/lock/" + std::to_string(file_id), 3, std::string());
  switch (status_of(*r)) {
    case 200:
      return LockFileResult::Locked;
    case 403:
      log_error("[API] (403) Le fichier n'a pas pu etre verrouille. Droits insuffisants.");
      return LockFileResult::Forbidden;
    case 423:
      log_error("[API] (423) Le fichier n'a pas pu etre verouille car il est deja verrouille par quelqu'un d'autre");
      return LockFileResult::LockedByOther;
    case 402:
      log_error("[API] (402) Le fichier n'a pas pu etre verrouille. La plateforme a expire, paiement requis.");
      return LockFileResult::PaymentRequired;
    // Anything not named above ends here: the 0 of a failed transfer, but also another success
    // code such as 204.
    default:
      return LockFileResult::Failed;
  }
}

bool apifunctions::unlock_file(std::int64_t file_id) {
  auto r = rest_call("unlock_file", "/api/lock/" + std::to_string(file_id) + "?all", 4, std::string());
  // Only 204 counts as released; even a 200 gives false.
  return status_of(*r) == 204;
}
