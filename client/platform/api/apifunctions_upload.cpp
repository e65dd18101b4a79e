// The block upload of one local file: the conflict test, the empty-file and read-only
// shortcuts, the file-state request, the stream of only what the platform lacks, and the two
// cache files that let an interrupted stream resume in a later call or a later run.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/timer/timer.hpp>

#include <QString>

#include <chrono>
#include <mutex>

#include "api/apifunctions.h"
#include "api/filecheckparsing.h"
#include "api/jsonparsing_hash.h"
#include "fs/appfolders.h"
#include "fs/fileoperations.h"
#include "fs/folderlistsmanager.h"
#include "fs/platformfeatures.h"
#include "fs/pathqueries.h"
#include "fs/rawfile.h"
#include "records/enginecommands.h"
#include "runtime/applogger.h"
#include "runtime/conversions.h"
#include "runtime/filehelpers.h"
#include "runtime/translations.h"
#include "transfer/blockshandler.h"
#include "transfer/transferbroadcast.h"
#include "transfer/uploadstream.h"

namespace {

// Where the exceptions below say they come from; the helpers of the block upload use the public
// method's name as well.
const char* const kName = "apifunctions::upload_file_by_blocks()";
// The highest id the block upload stream can name.
constexpr std::uint64_t kStreamIdLimit = 4294967295u;
// The key for the path locks, both on the cache files and on the local file in
// create_remote_file_with_md5.
constexpr int kUploadKey = 1;
constexpr int kWrite = 1;
constexpr int kShareNone = 5;
constexpr int kCreateNew = 2;
// Reads of a file that keeps changing under them before the attempt is left to a later one.
constexpr int kMaxReads = 3;

// Guards the hook below, which a test may set while an upload runs in another thread.
std::mutex g_after_reads_mutex;
std::function<void(const std::string&)> g_after_reads;

// Whether the file was written since `before`, once everything sent is computed from what was
// read: the platform would refuse a stream that no longer matches its announced MD5.
bool changed_since_read(const std::string& path, const genericfilesystem::file_stamp& before) {
  // The hook is copied under the mutex and called outside it, so it may itself call
  // set_after_upload_reads_for_tests without a deadlock.
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> g(g_after_reads_mutex);
    hook = g_after_reads;
  }
  // Runs just before the second stamp is taken, so that a write made by the hook falls inside the
  // compared interval.
  if (hook) hook(path);
  return genericfilesystem::stamp(path) != before;
}

// A steady clock, which changes of the system time do not move. The value only makes sense as a
// difference between two calls, not as a date.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

void log_debug_line(const std::string& text) { applogger::instance()->log(text, 1, 0); }

// The two path locks of an upload's cache files, released on every way out.
class cache_locks {
 public:
  ~cache_locks() {
    // Only paths whose lock was really taken are in `held`. If the second take fails, the first
    // lock is released and the other holder's is not touched.
    for (const auto& p : held) path_locks::get().unlock(p);
  }
  bool take(const std::string& path) {
    if (!path_locks::get().lock(path, kUploadKey)) return false;
    held.push_back(path);
    return true;
  }

 private:
  std::vector<std::string> held;
};

// A cache file made anew: whatever had the name goes first (a link is removed, never
// followed), then the file is created exclusively, private to the user.
bool write_cache(const std::string& path, const char* first, std::size_t first_size, const char* second,
                 std::size_t second_size) {
  ::unlink(path.c_str());
  rawfile file;
  if (!file.open(path, kWrite, kShareNone, kCreateNew)) return false;
  bool ok = file.write(first, first_size);
  if (ok && second && second_size) ok = file.write(second, second_size);
  // close() stands first in the test so that it runs even after a failed write. Either failure
  // removes the file, because a later resume would take a partial cache for a whole one.
  if (!file.close() || !ok) {
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

// The cache's bytes; empty when it is missing or is not a plain file.
std::string read_cache(const std::string& path) {
  struct stat st {};
  // lstat() looks at the name itself, so a symbolic link is no plain file and gives empty bytes,
  // just like a missing cache.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return read_whole_file(path);
}

void delete_caches(const std::string& header_cache, const std::string& offsets_cache) {
  ::unlink(header_cache.c_str());
  ::unlink(offsets_cache.c_str());
}

// The part of a stream header that names the upload's target: the kind byte with the parent
// id and the name of a new file, or with the file id of a new version. Empty when the bytes
// are no header.
std::string header_target(const char* data, std::size_t size) {
  if (size >= 9 && data[0] == 0x00) {
    const auto* b = reinterpret_cast<const unsigned char*>(data);
    // Bytes 5 to 8 hold the name's length, highest byte first. For a name of 5 bytes, n is 5 and
    // the target is the first 14 bytes. The unsigned view keeps bytes from 0x80 up from being
    // extended as negative numbers.
    const std::size_t n = (std::size_t(b[5]) << 24) | (std::size_t(b[6]) << 16) | (std::size_t(b[7]) << 8) | b[8];
    // A length that reaches past the data means these bytes are no whole header, and the result is
    // empty.
    if (size >= 9 + n) return std::string(data, 9 + n);
  } else if (size >= 5 && data[0] == 0x01) {
    // For a new version the kind byte and the four bytes of the file id are enough; the MD5 and
    // the size are left out, as they differ between two states of the same file.
    return std::string(data, 5);
  }
  return {};
}

// Unfinished uploads of the same target under another id were given up when the file changed
// (after a kill, no later run asks for that id again): the platform drops their bytes and the
// caches go. One another thread is sending keeps its caches' locks and is left alone.
void cancel_superseded_uploads(apifunctions& api, const std::string& folder, const std::string& id,
                               const block_buffer& header) {
  const std::string target = header_target(header.data.get(), header.size);
  // Without this exit an empty target would equal the empty target of any unreadable cache in the
  // loop below, and unrelated uploads would be cancelled.
  if (target.empty()) return;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  // The names are collected and the folder closed first, since the second loop deletes files in
  // that same folder.
  std::vector<std::string> others;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    // A header cache "abc_h" gives the id "abc". The current id is passed over: its locks are
    // already held by the caller, and its upload is the one to keep.
    if (name.size() > 2 && name.compare(name.size() - 2, 2, "_h") == 0 && name != id + "_h")
      others.push_back(name.substr(0, name.size() - 2));
  }
  ::closedir(dir);
  for (const std::string& other : others) {
    const std::string header_cache = folder + other + "_h";
    const std::string offsets_cache = folder + other + "_o";
    // Lives for one turn of the loop, so its locks are released before the next id, also when
    // `continue` leaves early.
    cache_locks locks;
    if (!locks.take(header_cache) || !locks.take(offsets_cache)) continue;
    // The cache may hold a copy list after the header. That does no harm, as header_target only
    // looks at the leading bytes.
    const std::string bytes = read_cache(header_cache);
    if (header_target(bytes.data(), bytes.size()) != target) continue;
    log_info("[API] Envoi abandonne (le fichier a change depuis) : annulation de l'envoi " + other +
             " et suppression de ses caches");
    // The answer is not waited upon for a decision: the caches go whether or not the platform
    // confirms the cancellation.
    api.cancel_upload(other);
    delete_caches(header_cache, offsets_cache);
  }
}

void log_upload_done(const std::string& path, std::uint64_t stream_length, std::uint64_t size,
                     std::int64_t started_ms) {
  // Leaves before the message is built, so the formatting costs nothing at higher log levels.
  if (applogger::instance()->level() > 1) return;
  log_debug_line(get_message("CV2_UPLOAD_DONE", path, uint64_to_string(stream_length), uint64_to_string(size),
                             double_to_fixed(percent_of(size, stream_length), 2),
                             std::to_string(now_ms() - started_ms)));
}

std::string conflict_name(ConflictKind kind) {
  switch (kind) {
    case ConflictKind::FileCreated: return "FileCreated";
    case ConflictKind::FileModified: return "FileModified";
    case ConflictKind::FileDeleted: return "FileDeleted";
    case ConflictKind::PaymentRequired: return "PaymentRequired";
    default:
      // Kinds from 5 up without a name of their own show their number, for example
      // "Undetermined_7"; lower ones without a name give an empty string.
      if (static_cast<int>(kind) >= 5) return "Undetermined_" + std::to_string(static_cast<int>(kind));
      return std::string();
  }
}

// Takes and returns the exception by value, so the size can be attached within the throw
// expression itself.
corvaneexception with_size(corvaneexception e, std::uint64_t size) {
  e.set_detail<std::uint64_t>("ex_file_size", size);
  return e;
}

bool rights_mode_off() {
  const std::optional<bool> rights = platform_features::rights();
  // True only when the setting is known and off. An unknown setting counts as not off, so the
  // steps that trash or overwrite a local file are not taken on a guess.
  return rights && !*rights;
}

// Sends the local file to the Trash; logged when it stays.
void trash_local_file(const std::string& path) {
  if (!delete_fle_or_folder(path, true, false))
    log_info("[DBG] fina=" + quoted(path) +
             " n'a pas pu etre supprime alors que l'utilisateur est en lecture seul sur ce dossier distant");
}

}  // namespace

// The id depends on nothing but its four inputs, so a later run finds the same caches and the same
// task on the platform. For "a.txt", size 12 and parent 7 the hashed text is "a.txt_12_", the MD5,
// then "_7". Any change of content gives another id, which is why older uploads of the same target
// must be looked for by their header.
std::string apifunctions::upload_id(const std::string& name, std::uint64_t size, const std::string& md5,
                                    std::int64_t parent_id) {
  const std::string text = name + "_" + uint64_to_string(size) + "_" + md5 + "_" + std::to_string(parent_id);
  return md5_hex(text.data(), text.size());
}

// Turns the platform's status into the state that upload_as_read switches on. Null means that no
// usable answer came, as opposed to a refusal, which has a state of its own. The id is sent as
// given, so the caller must compute it from the parent id it means to use.
std::unique_ptr<file_check_result> apifunctions::check_file_state(const std::string& name, const std::string& md5,
                                                                  std::uint64_t size, std::int64_t parent_id,
                                                                  const std::string& id) {
  json_body body;
  body.add_string("md5", md5);
  body.add_string("task", id);
  body.add_string("parentFolder", std::to_string(is_virtual_root_id(parent_id) ? 0 : parent_id));
  body.add_string("name", name);
  body.add_string("size", uint64_to_string(size));
  const std::string text = body.to_string();
  auto answer = rest_call("check_file_state", "/api/sync/check", 2, text);
  auto result = std::make_unique<file_check_result>();
  switch (answer->http_status) {
    // Not an error here: the platform has no such file, and state 3 leads to a new-file header.
    case 404:
      result->state = 3;
      return result;
    case 200:
      result->file = jsonparsing::get_file_infos_from_file_check(answer->body);
      if (!result->file) return nullptr;
      result->state = 0;
      return result;
    // Part of this task's stream is already held. The length says how many bytes, counted from the
    // start of the header, and 0 would leave nothing to resume from.
    case 206:
      result->length = jsonparsing::get_task_length(answer->body);
      if (result->length == 0) return nullptr;
      result->state = 1;
      return result;
    // The platform holds another version. Both parts are needed: the file for the id in the update
    // header, the hashes to find the blocks that need not be sent.
    case 210:
      result->file = jsonparsing::get_file_infos_from_file_check(answer->body);
      result->hashes = jsonparsing::get_md5_hashes(answer->body);
      if (!result->file || !result->hashes) return nullptr;
      result->state = 2;
      return result;
    case 403:
      log_error("[API] (403) check_file_state - Droits insuffisants");
      result->state = 4;
      return result;
    case 422:
      log_error("[API] (422) check_file_state - Le nom du fichier distant contient un caractere invalides");
      result->state = 7;
      return result;
    case 423:
      log_error("[API] (423) check_file_state - Le fichier distant est verrouille par quelqu'un d'autre.");
      result->state = 5;
      return result;
    case 507:
      log_error("[API] (507) check_file_state - Probleme de quota/espace.");
      result->state = 6;
      return result;
    default:
      log_error("[API] check_file_state - Erreur inconnu");
      log_error(get_message("CV2_REMOTEFILE_STATE_ERROR", text, std::to_string(answer->http_status), answer->body));
      return nullptr;
  }
}

bool apifunctions::cancel_upload(const std::string& id) {
  auto answer = rest_call("cancel_upload", "/api/sync/upload/" + id, 4, std::string());
  return answer->http_status == 204;
}

// True means the edited file may go up as a new one: either no tree knows its path, or the
// platform confirmed that the file is gone and both trees have dropped it. Every doubt gives
// false.
bool apifunctions::keep_edit_over_remote_deletion(const std::string& local_path, int task_id) {
  folderlistsmanager* trees = folderlistsmanager::get_instance();
  std::int64_t id = 0;
  try {
    id = trees->get_id_by_path(task_id, local_path, true, false, folderlistsmanager::remote_tree);
    // The local tree is asked only when the remote one has no id for the path; 0 from both means
    // there is no record to remove.
    if (id == 0) id = trees->get_id_by_path(task_id, local_path, true, false, folderlistsmanager::local_tree);
  } catch (const corvaneexception&) {
    return false;
  }
  if (id != 0) {
    // Only a plain not_found proves the deletion. A file that still exists and a call that failed
    // both leave the records as they are.
    if (get_latest_file_infos(id, true).second != ApiResponse::not_found) return false;
    try {
      trees->remove_local_file(task_id, static_cast<quint64>(id));
      trees->remove_remote_file(task_id, static_cast<quint64>(id));
    } catch (const corvaneexception&) {
      return false;
    }
  }
  tell_edit_kept(local_path);
  return true;
}

void apifunctions::tell_edit_kept(const std::string& local_path) {
  applogger::instance()->log(get_message("CV_GUI_EDIT_SENT_AFTER_REMOTE_DELETE", local_path), 4,
                             guilogging::ERROR_TEXT);
}

// Looks the file up on the platform by its path below the task's root, then queues a download that
// replaces the local copy. False means that nothing was queued, and upload_as_read then sends the
// local file to the Trash.
bool apifunctions::queue_remote_version(const std::string& local_path, std::int64_t parent_id, int task_id) {
  auto* trees = folderlistsmanager::get_instance();
  qint64 root_id = 0;
  std::string root_path;
  // A failure here or in the next block is not final: the id stays 0 or the path stays empty, and
  // the lookup below decides.
  try {
    root_id = trees->get_root_folder_id(task_id, true);
  } catch (const corvaneexception&) {
  }
  try {
    root_path = trees->get_root_path(task_id);
  } catch (const corvaneexception&) {
  }
  file_result remote = get_file_by_path(root_id, genericfilesystem::relative_path(root_path, local_path));
  if (remote.second != ApiResponse::ok || !remote.first) return false;
  RemoteEventEntity download(RemoteOriginGenerated);
  download.setObjectId(remote.first->id);
  download.setParentId(parent_id);
  download.setTaskId(task_id);
  download.setReinit(true);
  download.setShowInTransfers(false);
  download.setReplaceLocalCopy(true);
  download.setType(RemoteAddFile);
  // The pending count is raised before the event can be taken from the queue.
  engine_commands::get().addPendingDownloads(1);
  engine_commands::get().pushFrontRemoteEvent(download);
  return true;
}

// An empty function removes the hook, since changed_since_read tests it before the call.
void apifunctions::set_after_upload_reads_for_tests(std::function<void(const std::string&)> fn) {
  std::lock_guard<std::mutex> g(g_after_reads_mutex);
  g_after_reads = std::move(fn);
}

std::unique_ptr<FileInfoCustom> apifunctions::upload_file_by_blocks(const std::string& local_path,
                                                                    std::int64_t parent_id, int task_id,
                                                                    bool conflict_flag,
                                                                    boost::posix_time::ptime* content_time) {
  // Taken once outside the loop, so the logged duration includes the reads that were given up.
  const std::int64_t started = now_ms();
  // Done before any id is computed: 0 and a virtual root id must lead to the same upload id, or an
  // interrupted stream would not be found again.
  if (is_virtual_root_id(parent_id)) parent_id = 0;
  for (int read = 1;; ++read) {
    bool changed = false;
    std::unique_ptr<FileInfoCustom> file = upload_as_read(local_path, parent_id, task_id, conflict_flag, started, changed);
    // With `changed` unset the result is final, null included: other failures are not retried
    // here. Exceptions leave the loop as well.
    if (!changed) return file;
    // With kMaxReads at 3, a change during the first or second read starts another; a change
    // during the third ends the call with null.
    if (read == kMaxReads) {
      log_error("[API] fina=" + quoted(local_path) + " change encore pendant sa lecture : envoi remis a plus tard");
      return nullptr;
    }
    log_info("[API] fina=" + quoted(local_path) + " a change pendant sa lecture : nouvelle lecture avant l'envoi");
    // Read before the next attempt opens the file, so the caller's date is not newer than the
    // content then sent, and a later write still shows as a change.
    if (content_time) *content_time = genericfilesystem::last_write_time(local_path);
  }
}

// One attempt from a single state of the file. `changed` is set only where the stamp no longer
// matches and nothing of this attempt's content has been sent; the caller then starts over. Null
// without it is a failure, and refusals that need their own handling are thrown with a code.
std::unique_ptr<FileInfoCustom> apifunctions::upload_as_read(const std::string& local_path, std::int64_t parent_id,
                                                             int task_id, bool conflict_flag, std::int64_t started,
                                                             bool& changed) {
  // Taken before the first byte is read: whatever is sent must match it still.
  const genericfilesystem::file_stamp read_from = genericfilesystem::stamp(local_path);
  std::string md5;
  // The file's MD5 and block list come from one read, wherever the MD5 is first needed.
  std::optional<blockshandler::md5_list> local_blocks;
  conflictresult conflict;
  try {
    // The MD5 and the block list go in by reference, so what the conflict test computes need not
    // be read again below.
    conflict = handle_upload_conflict(local_path, task_id, md5, conflict_flag, &local_blocks);
  } catch (corvaneexception& e) {
    throw corvaneexception::add_call_stack(e, kName);
  }
  if (conflict.kind == ConflictKind::RemoteForbidden) throw corvaneexception(6, "Probl?me de droits", kName);
  if (conflict.kind == ConflictKind::FileDeleted &&
      genericfilesystem::extension(local_path).find("4S") != std::string::npos) {
    // For an extension that contains "4S", a remote deletion does not stop the upload: it goes on
    // as if there were no conflict.
    log_info("[DBG] Conflit FileDeleted desactive fpath=" + quoted(local_path));
    conflict.kind = ConflictKind::NoConflict;
  }
  if (conflict.kind != ConflictKind::NoConflict) {
    // The conflict test's own flag decides, not the caller's.
    applogger::instance()->log(
        get_message("CV2_UPLOAD_CONFLICT", local_path, conflict_name(conflict.kind), bool_to_string(conflict.ok)),
        3, 0);
    // With the flag unset the attempt ends in null after the log line. With it set the conflict is
    // thrown: 16 for FileDeleted, 17 for FileModified and 5 for the other kinds.
    if (!conflict.ok) return nullptr;
    const int code = conflict.kind == ConflictKind::FileDeleted    ? 16
                     : conflict.kind == ConflictKind::FileModified ? 17
                                                                    : 5;
    throw corvaneexception(code, std::string(), "apifunctions::upload_file_by_blocks");
  }

  const std::string name = genericfilesystem::filename(local_path);
  if (md5.empty()) {
    if (std::optional<blockshandler::file_digest> digest = blockshandler::compute_file_digest(local_path)) {
      md5 = std::move(digest->md5);
      local_blocks = std::move(digest->blocks);
    }
  }
  if (md5.empty()) {
    log_error(get_message("CV2_OPENFORMD5_ERROR", local_path));
    return nullptr;
  }
  // Read separately from the digest. A write in between shows in the stamp, which is compared
  // again before an empty file is created or a stream is started or resumed.
  const std::uint64_t size = genericfilesystem::file_size(local_path);

  // There are no blocks to stream, so an empty file takes a shorter way: one creation call, and a
  // whole-file upload only if the name turns out to be taken.
  if (size == 0) {
    if (changed_since_read(local_path, read_from)) {
      changed = true;
      return nullptr;
    }
    file_result created = create_empty_file(name, parent_id, md5);
    switch (created.second) {
      case ApiResponse::forbidden:
        // A refusal with rights switched off removes the local file and throws 7; otherwise the
        // file stays and the code is 6.
        if (rights_mode_off()) {
          trash_local_file(local_path);
          throw corvaneexception(7, "Probleme de droit", kName);
        }
        throw corvaneexception(6, "Probleme de droits sur create_empty_file", kName);
      case ApiResponse::locked:
        throw corvaneexception(9, "Element locked sur create_empty_file", kName);
      case ApiResponse::insufficient_storage:
        throw with_size(corvaneexception(10, "Insufficient Storage sur create_empty_file", kName), size);
      case ApiResponse::invalid_name:
        throw corvaneexception(11, "Invalid name sur create_empty_file", kName);
      default:
        break;
    }
    // A name the folder already holds answers that file as it is: its content is not this
    // one yet, so the empty content is sent as its new version. A version holding what was
    // read is this upload's even when the file was written again meanwhile: dropped, the
    // record would keep the older version and the next upload take this one for another's
    // change. The record's date stays the read content's, so the new write still goes up.
    if (created.first && created.first->hash != md5) {
      std::unique_ptr<FileInfoCustom> emptied = send_whole_file(local_path, created.first->id);
      // A version whose hash is not the MD5 that was read holds something else, so it is reported
      // as a failure.
      if (emptied && emptied->hash != md5) emptied.reset();
      return emptied;
    }
    // May be null when the creation failed for a reason not listed above. The move is written out
    // because a member of the pair is not moved by itself on return.
    return std::move(created.first);
  }

  if (rights_mode_off()) {
    folder_result folder = get_folder_infos(parent_id, 0, ListStructure);
    // Acts only on a clear answer that denies both rights. If the folder cannot be read, the
    // upload goes on and the platform's own checks decide.
    if (folder.second == ApiResponse::ok && folder.first && !folder.first->can_write && !folder.first->can_edit) {
      // The user may not change this remote folder: the local change is undone.
      log_info("[DBG] fina=" + quoted(local_path) +
               " sera ecrase car il a ete modifie alors que l'utilisateur est en lecture seul sur ce dossier distant. "
               "Un evenement de telechargement va etre genere");
      // The remote version is fetched back when there is one; a file that only exists locally has
      // nothing to be restored from and goes to the Trash. Either way the exception tells the
      // caller that the upload did not take place.
      if (!queue_remote_version(local_path, parent_id, task_id)) trash_local_file(local_path);
      throw corvaneexception(7, "Probleme de droit", kName);
    }
  }

  // The conflict test's record says the platform holds this very content under this name and
  // folder: the state request would answer that record (state 0), so it is not asked.
  if (conflict.remote && conflict.remote->hash == md5 && conflict.remote->size == size &&
      conflict.remote->name == name && conflict.remote->parent_id == parent_id) {
    log_info("[API] fina=" + quoted(local_path) + " : contenu deja present sur la plateforme, rien a envoyer");
    return std::move(conflict.remote);
  }

  const std::string id = upload_id(name, size, md5, parent_id);
  const std::string folder = uploads_temp_folder();
  // The names are simply joined, so the folder's path must end with its separator.
  const std::string header_cache = folder + id + "_h";
  const std::string offsets_cache = folder + id + "_o";
  const std::string lock_line = "[API] fina=" + quoted(local_path) + " foid=" + std::to_string(parent_id);
  // Held until this function returns, thus also during resume_upload and the stream. That is how
  // cancel_superseded_uploads in another thread sees that this upload is alive.
  cache_locks locks;
  if (!locks.take(header_cache)) {
    log_error(lock_line + " : impossible de verouiller le cache des headers lors de l'envoi");
    return nullptr;
  }
  if (!locks.take(offsets_cache)) {
    log_error(lock_line + " : impossible de verouiller le cache des offsets lors de l'envoi");
    return nullptr;
  }

  std::unique_ptr<file_check_result> state;
  try {
    // Asked only once both locks are held, so no other thread that respects them can send under
    // this id between the answer and its use.
    state = check_file_state(name, md5, size, parent_id, id);
  } catch (corvaneexception& e) {
    throw corvaneexception::add_call_stack(e, kName);
  }
  if (!state) {
    log_error("[API] Erreur lors de la requete de verification de l'etat du fichier");
    return nullptr;
  }
  switch (state->state) {
    case 0:
      return std::move(state->file);
    case 1:
      // The bytes held by the platform belong to the content read above; continuing with a file
      // written since would join two different contents in one stream.
      if (changed_since_read(local_path, read_from)) {
        changed = true;
        return nullptr;
      }
      return resume_upload(local_path, task_id, size, id, header_cache, offsets_cache, state->length, started);
    // Another version (2) and no file at all (3) both go on to a new stream; they differ only in
    // the list compared against and in the header.
    case 2:
    case 3:
      break;
    case 4:
      throw corvaneexception(6, "check_file_state permission denied", kName);
    case 5:
      throw corvaneexception(9, "check_file_state remote element locked", kName);
    case 6:
      throw with_size(corvaneexception(10, "check_file_state insufficient remote storage", kName), size);
    case 7:
      throw corvaneexception(11, "check_file_state invalid remote name", kName);
    default:
      return nullptr;
  }
  const bool new_file = state->state == 3;

  // The list is usually there from the read that gave the MD5. It can still be missing when only
  // the MD5 came out of the conflict test.
  if (!local_blocks) local_blocks = blockshandler::compute_md5_hashes(local_path);
  if (!local_blocks) return nullptr;
  try {
    thread_interrupts::instance()->check();
  } catch (corvaneexception& e) {
    throw corvaneexception::add_call_stack(e, kName);
  }

  std::optional<block_action_list> actions;
  try {
    // A new file is compared with an empty list under id 0, so there is no remote block that could
    // be reused.
    if (new_file) {
      actions = blockshandler::generate_upload_actions(*local_blocks, blockshandler::md5_list(), local_path, size, 0,
                                                       this);
    } else {
      boost::timer::cpu_timer timer;
      actions = blockshandler::generate_upload_actions(*local_blocks, *state->hashes, local_path, size,
                                                       state->file->id, this);
      timer.stop();
      std::string report = timer.format(6);
      log_debug_line(get_message("CV2_GENERATEUPLOADACTIONS_DONE", report.substr(0, report.find('\n'))));
    }
  } catch (corvaneexception& e) {
    log_error(get_message("CV2_GENERATEUPLOADACTIONS_ERROR", local_path));
    throw corvaneexception::add_call_stack(e, kName);
  }
  if (!actions) {
    log_error(get_message("CV2_GENERATEUPLOADACTIONS_ERROR", local_path));
    return nullptr;
  }
  // The last comparison before anything leaves the machine: MD5, size, blocks and actions must all
  // describe the same content. It also comes before the caches are written, so a given-up read
  // leaves none behind.
  if (changed_since_read(local_path, read_from)) {
    changed = true;
    return nullptr;
  }

  // A 32-bit field that cannot carry the id gives no header: the upload fails.
  std::optional<block_buffer> header = new_file
                                           ? blockshandler::build_new_file_header(parent_id, name, md5, size)
                                           : blockshandler::build_update_header(state->file->id, md5, size);
  if (!header) {
    log_error(get_message("CV2_HEADER_BUILD_ERROR", local_path));
    // The stream's id fields have 32 bits: no later attempt can carry this id either.
    const std::int64_t target = new_file ? parent_id : state->file->id;
    const std::string why = "l'identifiant " + std::to_string(target) +
                            (new_file ? " du dossier distant" : " du fichier distant") + " depasse la limite de " +
                            std::to_string(kStreamIdLimit) + " du flux d'envoi par blocs";
    log_error("[API] fina=" + quoted(local_path) + " Envoi impossible : " + why + ".");
    // The user is told in the program's language.
    applogger::instance()->log(get_message("CV_GUI_UPLOAD_ID_BEYOND_STREAM", local_path), 0, guilogging::ERROR_TEXT);
    throw corvaneexception(kIdBeyondStream, why, kName);
  }
  // Needs the finished header, from which it takes the target, and runs before this upload's own
  // caches are written.
  cancel_superseded_uploads(*this, folder, id, *header);
  std::optional<block_buffer> copies = blockshandler::build_copy_list(*actions);

  // The header and the copy list go into one cache in the order in which they are streamed. Its
  // size is therefore the number of stream bytes before the first added data, and resume_upload
  // relies on that.
  if (!write_cache(header_cache, header->data.get(), header->size, copies ? copies->data.get() : nullptr,
                   copies ? copies->size : 0)) {
    log_error(get_message("CV2_OPEN_CACHE_ERROR", header_cache));
    return nullptr;
  }
  const std::string offsets = blockshandler::write_offsets_json(*actions);
  // One cache is of no use without the other, so when the second cannot be written the first is
  // removed too.
  if (!write_cache(offsets_cache, offsets.data(), offsets.size(), nullptr, 0)) {
    log_error(get_message("CV2_OPEN_CACHE_ERROR", offsets_cache));
    ::unlink(header_cache.c_str());
    return nullptr;
  }

  std::unique_ptr<FileInfoCustom> file;
  try {
    // Both caches are on disk by now, so an interruption from here on leaves what a later call
    // needs to resume.
    file = transfer.upload_file_by_blocks(task_id, local_path, "/api/sync/upload/" + id, *header,
                                          copies ? &*copies : nullptr, *actions);
  } catch (corvaneexception& e) {
    // An exception ends this upload for good: the caches go and the platform is asked to drop its
    // part, so the next attempt starts from the beginning.
    delete_caches(header_cache, offsets_cache);
    cancel_upload(id);
    throw corvaneexception::add_call_stack(e, kName);
  }
  // Null, in contrast, leaves the caches and the platform's part in place. The next call with the
  // same content computes the same id, is answered state 1 and resumes.
  if (!file) return nullptr;
  if (applogger::instance()->level() <= 1) {
    // Counts what the stream carries: with a header of 100 bytes, a copy list of 20 and added
    // ranges of 5000, the length is 5120, however large the file is.
    const std::uint64_t stream_length = std::uint64_t(header->size) + (copies ? copies->size : 0) +
                                        blockshandler::chunks_length(blockshandler::split_add_ranges(*actions));
    log_upload_done(local_path, stream_length, size, started);
  }
  delete_caches(header_cache, offsets_cache);
  return file;
}

// Continues a stream from the caches of an earlier attempt. `held` counts the bytes the platform
// has from the start of the stream; it is turned into an offset within the added data. The caller
// must hold both cache locks.
std::unique_ptr<FileInfoCustom> apifunctions::resume_upload(const std::string& local_path, int task_id,
                                                            std::uint64_t size, const std::string& id,
                                                            const std::string& header_cache,
                                                            const std::string& offsets_cache, std::uint64_t held,
                                                            std::int64_t started_ms) {
  // For caches or offsets that do not fit together. Removing only the caches would not do: the
  // platform would go on answering with the partial task, and each later call would fail here
  // again.
  auto give_up = [&](const std::string& line) -> std::unique_ptr<FileInfoCustom> {
    log_error(line);
    delete_caches(header_cache, offsets_cache);
    cancel_upload(id);
    return nullptr;
  };
  const std::string header = read_cache(header_cache);
  const std::string offsets = read_cache(offsets_cache);
  if (header.empty() || offsets.empty())
    return give_up(get_message("CV2_INVALID_UPLOADCACHES", header_cache, offsets_cache));
  std::optional<block_action_list> adds = blockshandler::read_offsets_json(offsets);
  if (!adds) return give_up(get_message("CV2_INVALID_UPLOADCACHE", offsets_cache));
  const std::uint64_t h = header.size();
  // The cached header and copy list make up the first h bytes, and resume_task is given only added
  // data. If the platform holds less than h, the missing part could not be sent.
  if (held < h) return give_up(get_message("CV2_INVALID_TASK_OFFSET"));
  // With h at 120 and 1000 bytes held, 880 bytes of added data have arrived; if the ranges total
  // 5000, 4120 remain.
  const std::uint64_t skip = held - h;
  const std::vector<std::unique_ptr<ByteRange>> ranges = blockshandler::split_add_ranges(*adds);
  const std::uint64_t r = blockshandler::chunks_length(ranges);
  // Nothing would be left to send. The test also keeps the unsigned subtraction below from
  // wrapping to a huge number.
  if (skip >= r) return give_up(get_message("CV2_INVALID_TASK_OFFSET"));

  const std::uint64_t remaining = r - skip;
  // The transfer's size is set to what is still to be sent, not to the file's size, so it fits the
  // stream that follows.
  TransferBroadcast::getInstance()->setTransferSize(QString::fromStdString(local_path), remaining);
  std::unique_ptr<FileInfoCustom> file;
  try {
    file = transfer.resume_task(task_id, local_path, "/api/sync/upload/" + id, skip, ranges, remaining);
  } catch (corvaneexception& e) {
    delete_caches(header_cache, offsets_cache);
    cancel_upload(id);
    throw corvaneexception::add_call_stack(e, kName);
  }
  // As with a first stream, null keeps the caches so that a later call can try again from the
  // point then reached.
  if (!file) return nullptr;
  // Reports the whole stream, including the bytes that an earlier attempt delivered.
  log_upload_done(local_path, h + r, size, started_ms);
  delete_caches(header_cache, offsets_cache);
  return file;
}

std::unique_ptr<FileInfoCustom> apifunctions::create_remote_file_with_md5(const std::string& local_path,
                                                                          std::int64_t parent_id, bool force) {
  if (is_virtual_root_id(parent_id)) parent_id = 0;
  // With force the call goes on without the lock another operation holds, and leaves that
  // lock in place.
  const bool locked = path_locks::get().lock(local_path, kUploadKey);
  if (!locked && !force) return nullptr;
  // Releases the lock on every return, but only if this call took it. The path is kept by
  // reference, which holds because local_path outlives the guard.
  struct release {
    bool held;
    const std::string& path;
    ~release() {
      if (held) path_locks::get().unlock(path);
    }
  } guard{locked, local_path};

  const std::string md5 = md5_file_hex(local_path);
  if (md5.empty()) {
    log_fatal(get_message("CV2_OPENFORMD5_ERROR", local_path).c_str());
    return nullptr;
  }
  // The MD5 announced is that of the full local content; the hash in the answer then shows whether
  // the platform's file already matches it.
  file_result created = create_empty_file(genericfilesystem::filename(local_path), parent_id, md5);
  if (!created.first) return nullptr;
  // A matching hash ends the work without sending any content. With force the content is sent in
  // any case.
  if (created.first->hash == md5 && !force) return std::move(created.first);
  std::unique_ptr<FileInfoCustom> result = upload_file(local_path, created.first->id);
  // The upload counts only if the stored hash is the MD5 read at the start, so a file written in
  // between gives null.
  if (result && result->hash != md5) result.reset();
  return result;
}
