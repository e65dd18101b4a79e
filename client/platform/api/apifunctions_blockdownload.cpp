// The block download of one remote file: nothing fetched when the target or another file of
// the task already has the content, otherwise a rebuild in a temporary file per file id (kept
// after a failure, so that the next call fetches only what it still lacks), checked against
// the remote MD5, moved over the target after a last conflict test, and given the remote dates.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>

#include "api/apifunctions.h"
#include "fs/appfolders.h"
#include "fs/fileoperations.h"
#include "fs/folderlistsmanager.h"
#include "fs/lockstates.h"
#include "fs/ntfsrights.h"
#include "fs/pathqueries.h"
#include "fs/rawfile.h"
#include "records/enginecommands.h"
#include "runtime/applogger.h"
#include "runtime/conversions.h"
#include "runtime/filehelpers.h"
#include "runtime/translations.h"
#include "transfer/blockshandler.h"
#include "transfer/transferbroadcast.h"
#include "transfer/transferguards.h"
#include "transfer/transfertimer.h"

namespace {

const char* const kName = "apifunctions::download_file_by_blocks()";
constexpr int kDownloadKey = 0;
constexpr int kWrite = 1;
constexpr int kShareNone = 5;
constexpr int kCreateNew = 2;
constexpr int kCreateAlways = 3;
constexpr unsigned kConflictAttempts = 10;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void log_at(const std::string& text, int level) { applogger::instance()->log(text, level, 0); }
void log_debug_line(const std::string& text) { log_at(text, 1); }
void log_warn_line(const std::string& text) { log_at(text, 3); }

std::string id_text(std::int64_t id) { return std::to_string(static_cast<std::uint64_t>(id)); }

std::mutex g_before_move_mutex;
std::function<void(const std::string&)> g_before_move;

void before_move(const std::string& target) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> g(g_before_move_mutex);
    hook = g_before_move;
  }
  if (hook) hook(target);
}

// The lock registry's handle on the target, closed while this object lives (so that the
// target can be read or replaced) and opened again when it ends, on every way out.
class kept_handle_closed {
 public:
  explicit kept_handle_closed(const std::string& p) : path(p) { lock_states::toggle_handle(path, true); }
  ~kept_handle_closed() { reopen(); }
  void reopen() {
    if (open) return;
    open = true;
    lock_states::toggle_handle(path, false);
  }
  kept_handle_closed(const kept_handle_closed&) = delete;
  kept_handle_closed& operator=(const kept_handle_closed&) = delete;

 private:
  std::string path;
  bool open = false;
};

void delete_temp(const std::string& path) { delete_fle_or_folder(path, false, false); }

// Whether something other than a plain file stands at the temporary path; it is removed, so
// that a link there is never followed.
bool clear_odd_temp(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (S_ISREG(st.st_mode)) return false;
  if (S_ISDIR(st.st_mode))
    delete_temp(path);
  else
    ::unlink(path.c_str());
  return true;
}

// A leftover longer than the remote file would keep its tail after the rebuild and fail the
// MD5 check on every retry.
void cut_temp_to(const std::string& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > size)
    (void)::ftruncate(fd, static_cast<off_t>(size));
  ::close(fd);
}

// A new empty temporary file, private to the user; whatever had the name goes first.
bool create_temp(const std::string& path) {
  ::unlink(path.c_str());
  rawfile file;
  return file.open(path, kWrite, kShareNone, kCreateNew) && file.close();
}

// What a download's swap took from the target's name, now at `left_path`: removed when it is
// what the last conflict test saw (`seen`: its state then), else set aside beside the target
// under the conflict name, so that it goes up as a file of its own. False when it can be
// neither: it is swapped back and the download waits.
bool keep_replaced_file(const std::string& left_path, const std::string& target, const struct stat& seen,
                        const std::string& seen_md5, const std::string& conflict_suffix) {
  struct stat left {};
  const bool found = ::lstat(left_path.c_str(), &left) == 0;
  const bool unwritten = found && left.st_dev == seen.st_dev && left.st_ino == seen.st_ino &&
                         left.st_size == seen.st_size && left.st_mtim.tv_sec == seen.st_mtim.tv_sec &&
                         left.st_mtim.tv_nsec == seen.st_mtim.tv_nsec;
  if (!found || unwritten || (!seen_md5.empty() && md5_file_hex(left_path) == seen_md5)) {
    delete_temp(left_path);
    return true;
  }
  bool renamed = false;
  try {
    if (genericfilesystem::move_with_rename(left_path, target, conflict_suffix, kConflictAttempts, true, renamed)) {
      log_info(get_message("CV2_DOWNLOAD_CONFLICT", target, "FileModified", "false"));
      return true;
    }
  } catch (const corvaneexception&) {
  }
  if (genericfilesystem::exchange(left_path, target) != genericfilesystem::exchanged)
    log_error(get_message("CV2_DOWNLOAD_FILE_MOVE_ERROR", target, left_path, target));
  return false;
}

std::uint64_t bytes_to_fetch(const block_action_list& actions) {
  std::uint64_t n = 0;
  for (const auto& a : actions)
    if (a->type() == 0) n += static_cast<const baaddblock&>(*a).length;
  return n;
}

void log_done(const std::string& target, std::uint64_t fetched, std::uint64_t size, const std::string& percent,
              std::int64_t started_ms) {
  log_debug_line(get_message("CV2_DOWNLOAD_DONE", target, uint64_to_string(fetched), uint64_to_string(size), percent,
                             std::to_string(now_ms() - started_ms)));
}

}  // namespace

int apifunctions::download_file_by_blocks(const std::string& target, const FileInfoCustom& remote, int task_id,
                                          bool conflict_flag, bool no_start) {
  TransferBroadcast::getInstance()->setTransferSize(QString::fromStdString(target), remote.size);
  const std::string temp = downloads_temp_folder() + std::to_string(remote.id);
  const LocalEvent own = own_change(task_id, target, LocalAdd);
  const std::int64_t started = now_ms();

  path_lock_hold lock(temp);
  if (!lock.take(kDownloadKey)) {
    log_warn_line(get_message("CV2_DOWNLOAD_FILE_INTERNAL_LOCKED", id_text(remote.id)));
    return download_temp_in_use;
  }

  try {
    bool had_temp = genericfilesystem::exists(temp);
    if (had_temp && clear_odd_temp(temp)) had_temp = false;

    std::string local_md5;
    // An older copy's block list comes from the read that gives its MD5.
    std::optional<blockshandler::md5_list> target_blocks;
    {
      kept_handle_closed closed(target);
      if (genericfilesystem::exists(target)) {
        if (std::optional<blockshandler::file_digest> digest = blockshandler::compute_file_digest(target)) {
          local_md5 = std::move(digest->md5);
          target_blocks = std::move(digest->blocks);
        }
      }
      if (!handle_download_conflict(static_cast<std::uint64_t>(remote.id), target, task_id, remote.hash, local_md5,
                                    conflict_flag)
               .ok) {
        closed.reopen();
        log_warn_line("Conflit detecte en debut de telechargement, fichier=" + std::to_string(remote.id));
        return download_conflict;
      }
    }

    if (!local_md5.empty() && local_md5 == remote.hash) {
      if (had_temp) delete_temp(temp);
      log_info(get_message("CV2_DOWNLOAD_NOT_NEEDED", target));
      return download_not_needed;
    }

    if (remote.size == 0) {
      kept_handle_closed closed(target);
      if (!handle_download_conflict(static_cast<std::uint64_t>(remote.id), target, task_id, remote.hash,
                                    std::string(), conflict_flag)
               .ok) {
        log_warn_line("Conflit detecte en cours de telechargement, fichier=" + std::to_string(remote.id));
        return download_failed;
      }
      if (!fake_download(remote.id)) return download_failed;
      engine_commands::get().addOwnChange(own);
      {
        rightsguard guard(genericfilesystem::parent_path(target), true, true, true);
        rawfile file;
        if (!file.open(target, kWrite, kShareNone, kCreateAlways)) {
          engine_commands::get().removeOwnChange(own);
          closed.reopen();
          log_error(get_message("CV2_DOWNLOAD_FILE_CLEAR_FILE_ERROR", id_text(remote.id)));
          return download_failed;
        }
        file.close();
      }
      closed.reopen();
      lock.release();
      apply_local_dates(task_id, target, &remote);
      log_done(target, 0, 0, "100", started);
      return download_done;
    }

    if (!had_temp) {
      const std::vector<std::string> candidates =
          folderlistsmanager::get_instance()->find_local_files_by_hash(task_id, remote.hash);
      if (!candidates.empty() && !fake_download(remote.id)) return download_failed;
      for (const std::string& candidate : candidates) {
        // The tree's MD5 may be older than the file: the copy must have the content.
        if (genericfilesystem::copy(candidate, temp) && md5_file_hex(temp) == remote.hash) {
          engine_commands::get().addOwnChange(own);
          if (move_downloaded_file(task_id, remote.id, temp, target, remote.hash, conflict_flag)) {
            lock.release();
            apply_local_dates(task_id, target, &remote);
            log_done(target, 0, remote.size, "0", started);
            return download_done;
          }
          engine_commands::get().removeOwnChange(own);
        }
        delete_temp(temp);
      }
    }

    engine_commands::get().addOwnChange(own);
    if (had_temp) cut_temp_to(temp, remote.size);
    std::optional<blockshandler::md5_list> local_blocks;
    if (had_temp) {
      local_blocks = blockshandler::compute_md5_hashes(temp);
    } else if (!local_md5.empty()) {
      local_blocks = std::move(target_blocks);
    } else {
      local_blocks = blockshandler::md5_list();
    }
    if (!local_blocks) {
      log_error(get_message("CV2_DOWNLOAD_FILE_MD5_BLOCKS_ERROR", id_text(remote.id),
                            "depuis le fichier local/temporaire"));
      engine_commands::get().removeOwnChange(own);
      return download_failed;
    }

    std::optional<blockshandler::md5_list> remote_blocks;
    try {
      remote_blocks = get_md5_hashes(remote.id);
    } catch (const corvaneexception&) {
      log_error(get_message("CV2_DOWNLOAD_FILE_MD5_BLOCKS_ERROR", id_text(remote.id), "par l'api"));
      throw;
    }
    if (!remote_blocks) {
      log_error(get_message("CV2_DOWNLOAD_FILE_MD5_BLOCKS_ERROR", id_text(remote.id), "par l'api"));
      engine_commands::get().removeOwnChange(own);
      return download_failed;
    }

    std::optional<block_action_list> actions;
    const bool from_older_version = !had_temp && !local_md5.empty();
    try {
      if (from_older_version)
        actions = blockshandler::generate_missing_parts_actions(*remote_blocks, *local_blocks, target, remote.size,
                                                                remote.id, this);
      else
        actions = blockshandler::generate_download_actions(*local_blocks, *remote_blocks, temp, remote.size,
                                                           remote.id, this);
    } catch (const corvaneexception&) {
      log_error(from_older_version ? "[API] Erreur dans generate_missing_parts_actions"
                : had_temp         ? "[API] Erreur dans generate_download_actions"
                                   : "[API] Erreur dans generate_download_actions 2");
      log_error(get_message("CV2_DOWNLOAD_FILE_GENERATE_DOWNLOAD_ACTIONS_ERROR", id_text(remote.id)));
      throw;
    }
    local_blocks.reset();
    remote_blocks.reset();
    if (!actions) {
      log_error("[API] Erreur blockaction = 0");
      log_error(get_message("CV2_DOWNLOAD_FILE_GENERATE_DOWNLOAD_ACTIONS_ERROR", id_text(remote.id)));
      engine_commands::get().removeOwnChange(own);
      return download_failed;
    }

    if (!had_temp && !create_temp(temp)) {
      log_error(get_message("CV2_DOWNLOAD_CREATE_TMP_FILE_ERROR", id_text(remote.id)));
      engine_commands::get().removeOwnChange(own);
      return download_failed;
    }

    const std::uint64_t fetch = bytes_to_fetch(*actions);
    int result;
    {
      safe_transfer_timer timer(task_id, target, fetch, transfer_download);
      const std::string source = from_older_version ? target : temp;
      std::optional<kept_handle_closed> closed;
      if (from_older_version) closed.emplace(target);
      try {
        result = blockshandler::build_file(source, temp, remote.hash, &*actions, remote.id, this, &timer, no_start);
      } catch (const corvaneexception&) {
        delete_temp(temp);
        throw;
      }
    }
    actions.reset();
    if (result != blockshandler::build_ok) {
      log_error(get_message("CV2_DOWNLOAD_FILE_BUILD_FILE_ERROR", id_text(remote.id)));
      engine_commands::get().removeOwnChange(own);
      return result == blockshandler::build_md5_mismatch ? download_md5_mismatch : download_failed;
    }

    const bool moved = move_downloaded_file(task_id, remote.id, temp, target, remote.hash, conflict_flag);
    // The target's folder is gone here (deleted or moved meanwhile): the event is handled again
    // from the trees and may well be dropped, and a temporary file kept for it would stay behind.
    if (!moved && !genericfilesystem::exists(genericfilesystem::parent_path(target))) delete_temp(temp);
    lock.release();
    if (!moved) {
      engine_commands::get().removeOwnChange(own);
      return download_failed;
    }
    apply_local_dates(task_id, target, &remote);
    log_done(target, fetch, remote.size, double_to_fixed(percent_of(remote.size, fetch), 2), started);
    return download_done;
  } catch (corvaneexception& e) {
    throw corvaneexception::add_call_stack(e, kName);
  }
}

bool apifunctions::move_downloaded_file(int task_id, std::int64_t file_id, const std::string& temp_path,
                                        const std::string& target, const std::string& remote_md5,
                                        bool conflict_flag) {
  kept_handle_closed closed(target);
  // Nothing at the target when the test looks: a file the user makes there before the move
  // (the temporary file's flush comes between) is new to the test and stays.
  struct stat there {};
  const bool target_was_there = ::lstat(target.c_str(), &there) == 0;
  const bool swap = target_was_there && S_ISREG(there.st_mode);
  // The content the test judges, read once: the move takes nothing else away unseen.
  const std::string seen_md5 = swap ? md5_file_hex(target) : std::string();
  try {
    if (!handle_download_conflict(static_cast<std::uint64_t>(file_id), target, task_id, remote_md5, seen_md5,
                                  conflict_flag)
             .ok)
      return false;
  } catch (corvaneexception& e) {
    closed.reopen();
    throw corvaneexception::add_call_stack(e, kName);
  }
  before_move(target);
  const LocalEvent own = own_change(task_id, target, LocalAdd);
  engine_commands::get().addOwnChange(own);
  unsigned error = 0;
  // Written through: after a power cut the target holds the old content or the new one, never
  // a short or empty file.
  bool taken = false;
  bool moved = false;
  if (!swap) {
    moved = target_was_there ? genericfilesystem::move(temp_path, target, error, true)
                             : genericfilesystem::move_no_replace(temp_path, target, error, taken, true);
  } else {
    // Swapped rather than replaced: a write that came after the test is in what left the name.
    switch (genericfilesystem::exchange(temp_path, target, true)) {
      case genericfilesystem::exchanged:
        moved = keep_replaced_file(temp_path, target, there, seen_md5, conflict_suffix());
        break;
      case genericfilesystem::exchange_unsupported:
        moved = genericfilesystem::move(temp_path, target, error, true);
        break;
      default:
        // Gone since the test (deleted or moved here): nothing is replaced.
        if (struct stat now {}; ::lstat(target.c_str(), &now) != 0 && errno == ENOENT)
          moved = genericfilesystem::move_no_replace(temp_path, target, error, taken, true);
        break;
    }
  }
  if (moved) return true;
  log_error(get_message("CV2_DOWNLOAD_FILE_MOVE_ERROR", target, temp_path, target));
  engine_commands::get().removeOwnChange(own);
  return false;
}

void apifunctions::set_before_download_move_for_tests(std::function<void(const std::string&)> fn) {
  std::lock_guard<std::mutex> g(g_before_move_mutex);
  g_before_move = std::move(fn);
}

void apifunctions::apply_local_dates(int task_id, const std::string& target, const FileInfoCustom* remote) {
  if (!remote || target.empty()) return;
  boost::posix_time::ptime creation = qdatetime_to_ptime(remote->creation);
  datetimevalue modification_value = remote->modification;
  boost::posix_time::ptime modification = parse_iso_datetime(modification_value.to_string());
  if (creation.is_not_a_date_time() && modification.is_not_a_date_time()) {
    if (std::unique_ptr<BaseFileInfo> node =
            folderlistsmanager::get_instance()->find_node_by_path(task_id, target, folderlistsmanager::remote_tree)) {
      creation = qdatetime_to_ptime(node->creation);
      datetimevalue node_modification = node->modification;
      modification = parse_iso_datetime(node_modification.to_string());
    }
  }
  engine_commands::get().addOwnChange(own_change(task_id, target, LocalModify));
  engine_commands::get().addOwnChange(own_change(task_id, target, LocalAdd));
  path_locks::get().markTimestampSynced(target);
  if (creation.is_not_a_date_time() && modification.is_not_a_date_time()) return;
  if (set_times(target, creation, modification)) return;
  if (!modification.is_not_a_date_time() && set_mtime(target, modification))
    log_warn_line("[API] Date de creation non appliquee, mtime appliquee en fallback, file=\"" + target + "\"");
  else
    log_warn_line("[API] Echec application des dates locales, file=\"" + target + "\"");
}
