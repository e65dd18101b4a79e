/*
 * Keeps the list of sync failures shown to the user and tells the GUI, through records posted to
 * msgdispatch, which entries come and go. An adder folds its failure into the list under
 * errors_mutex: it either drops it or takes out the entries it replaces and appends one with a
 * fresh id. The GUI's retry and discard callables find an entry by that id. Retries run on worker
 * threads and turn an entry back into engine events or resume the sync. destroy_instance joins
 * those workers, which use a plain pointer to the notifier. Where errors_mutex and retry_mutex
 * nest, errors_mutex is taken first.
 */
#include "store/errormanager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "fs/fileoperations.h"
#include "fs/folderlistsmanager.h"
#include "fs/platformqueries.h"
#include "fs/pathqueries.h"
#include "records/enginecommands.h"
#include "records/localevent.h"
#include "records/remoteevententity.h"
#include "runtime/applogger.h"
#include "runtime/corvaneexception.h"
#include "runtime/msgdispatch.h"
#include "runtime/platformconnection.h"
#include "runtime/taskremoval.h"
#include "runtime/syshelpers.h"
#include "runtime/translations.h"
#include "store/configurationmanager.h"

namespace {

const char* const kGroup = "error_notif_group";

// Guards the pointer g_instance, not the object behind it; the object has its own mutexes for its
// entries, retries and threads.
std::mutex g_instance_mutex;
std::shared_ptr<error_manager> g_instance;

using record = genericcontainer<std::string>;

// Shifts only A to Z ('A' 65 becomes 'a' 97) and leaves other bytes alone, so multi-byte UTF-8
// sequences stay intact and the result does not depend on the locale.
std::string lower_ascii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return s;
}

// The platform address of the current configuration, read once per report so that no lock
// of the configuration holder is taken while the notifier holds its own.
std::string current_base_url() {
  return platform_connection::base_url(configurationmanager::getInstance()->getConfiguration());
}

// Adds the slash only where the base lacks one, so folder 42 ends in "/#docs/42" either way. An
// empty base gives a link that starts with that slash.
std::string web_link(const std::string& base_url, std::uint64_t folder_id) {
  std::string link = base_url;
  if (link.empty() || link.back() != '/') link += '/';
  return link + "#docs/" + std::to_string(folder_id);
}

void post_record(std::unique_ptr<record> rec) { msgdispatch::instance()->post(std::move(rec), kGroup); }

void post_removed(int id) {
  auto rec = std::make_unique<record>();
  rec->set("error_notif_id", static_cast<unsigned int>(id));
  rec->set("error_notif_added", false);
  post_record(std::move(rec));
}

// Goes through add_message without a group, unlike the error records, which are posted under
// kGroup.
void post_sync_paused(bool paused) {
  auto rec = std::make_unique<record>();
  rec->set("msg_sync_paused", paused);
  msgdispatch::instance()->add_message(std::move(rec));
}

// The pointer leads into the entry itself, so it is good only while the entry lives. Types without
// a case here give null, and add_path_error and post_added dereference the result unchecked: a new
// type sent through them needs its case here first.
const std::string* path_of(const error_base& e) {
  switch (e.type()) {
    case error_type::invalid_case:
      return &static_cast<const invalid_case_error&>(e).path;
    case error_type::invalid_remote_name:
      return &static_cast<const invalid_remote_name_error&>(e).path;
    case error_type::insufficient_remote_right:
      return &static_cast<const insufficient_remote_right_error&>(e).path;
    default:
      return nullptr;
  }
}

// 0 stands for an entry not tied to a single task; a remote storage entry, for one, keeps its
// files per task in `blocked`.
int task_of(const error_base& e) {
  switch (e.type()) {
    case error_type::invalid_case:
      return static_cast<const invalid_case_error&>(e).task_id;
    case error_type::invalid_remote_name:
      return static_cast<const invalid_remote_name_error&>(e).task_id;
    case error_type::insufficient_remote_right:
      return static_cast<const insufficient_remote_right_error&>(e).task_id;
    case error_type::path2long:
      return static_cast<const path2long_error&>(e).task_id;
    default:
      return 0;
  }
}

// Copies just the types that retry_error knows how to retry. Null for the others makes retry_error
// give up with false, so a newly retryable type needs a case both here and there.
std::unique_ptr<error_base> copy_of(const error_base& e) {
  switch (e.type()) {
    case error_type::path2long:
      return std::make_unique<path2long_error>(static_cast<const path2long_error&>(e));
    case error_type::insufficient_remote_storage:
      return std::make_unique<insufficient_remote_storage_error>(
          static_cast<const insufficient_remote_storage_error&>(e));
    case error_type::insufficient_local_storage:
      return std::make_unique<insufficient_local_storage_error>(
          static_cast<const insufficient_local_storage_error&>(e));
    default:
      return nullptr;
  }
}

// Appends task by task and creates the list of a task not yet present: {1: a} merged with {1: b,
// 2: c} gives {1: a, b; 2: c}. Paths are not compared, so one held by both sides is listed twice
// and retried twice.
void merge_blocked(insufficient_remote_storage_error& into, const insufficient_remote_storage_error& from) {
  for (const auto& [task, paths] : from.blocked) {
    auto& list = into.blocked[task];
    list.insert(list.end(), paths.begin(), paths.end());
  }
}

}  // namespace

// The plain pointer does not keep the notifier alive. Code that may run during or after shutdown
// takes current() instead, which shares ownership and never creates an instance.
error_manager* error_manager::instance() {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  if (!g_instance) g_instance = std::shared_ptr<error_manager>(new error_manager(), [](error_manager* p) { delete p; });
  return g_instance.get();
}

std::shared_ptr<error_manager> error_manager::current() {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  return g_instance;
}

// The pointer is taken out under the lock, but the workers are joined after it is released: a
// worker that calls instance() or current() needs the same mutex, and joining under it would hang
// both. From the swap on, current() gives null and late callbacks do nothing.
void error_manager::destroy_instance() {
  std::shared_ptr<error_manager> taken;
  {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    taken.swap(g_instance);
  }
  if (taken) taken->join_threads();
  // A callback running on another thread may still hold it; the last holder frees it.
}

error_manager::~error_manager() { join_threads(); }

// Starts fn on a new thread and, on the way, reaps the workers that have finished, so the list
// does not grow with each retry. Once join_threads has set `closing`, nothing is started and the
// result is false.
bool error_manager::run_async(std::function<void()> fn) {
  std::list<worker> finished;
  std::lock_guard<std::mutex> lock(threads_mutex);
  if (closing) return false;
  for (auto it = threads.begin(); it != threads.end();) {
    if (*it->done) {
      // `it++` steps on before the node changes lists; after the splice the old iterator would
      // walk through `finished` instead of `threads`.
      finished.splice(finished.end(), threads, it++);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<bool>(false);
  // `done` is written under threads_mutex, so reaping never joins a thread that still runs
  // more than its last unlock.
  threads.push_back(worker{std::thread([this, fn = std::move(fn), done]() {
                             // The job runs without threads_mutex, so it may itself call
                             // run_async. The lock is taken only to set the flag.
                             fn();
                             std::lock_guard<std::mutex> g(threads_mutex);
                             *done = true;
                           }),
                           done});
  for (auto& w : finished) w.thread.join();
  return true;
}

// Workers take threads_mutex to set their flag, so the list is swapped out and joined with the
// mutex free; holding it here would deadlock. A second call, as from the destructor after
// destroy_instance, finds an empty list.
void error_manager::join_threads() {
  std::list<worker> all;
  {
    std::lock_guard<std::mutex> lock(threads_mutex);
    closing = true;
    all.swap(threads);
  }
  for (auto& w : all) {
    // A thread cannot join itself: std::thread::join would throw. A worker that ends up here is
    // detached instead.
    if (w.thread.get_id() == std::this_thread::get_id()) {
      w.thread.detach();
    } else if (w.thread.joinable()) {
      w.thread.join();
    }
  }
}

// The callables carry the id alone. When the entry has since been replaced under a new id, an old
// callable finds nothing and leaves the newer entry untouched.
error_callback error_manager::make_callbacks(int id, bool retry, bool discard) {
  error_callback cb;
  // The callables find the notifier when they run, so one kept by the GUI after shutdown
  // does nothing.
  if (retry) {
    cb.retry = std::make_shared<const std::function<void()>>([id]() {
      auto self = current();
      if (!self) return;
      error_manager* raw = self.get();
      // The retry goes to a worker because it queries the platform, while a discard runs on the
      // calling thread. The worker holds `raw` and no shared pointer; that holds up because the
      // notifier joins its workers before it is freed.
      raw->run_async([raw, id]() { raw->retry_error(id, true); });
    });
  }
  if (discard) {
    cb.discard = std::make_shared<const std::function<void()>>([id]() {
      auto self = current();
      if (self) self->discard_error(id, true);
    });
  }
  return cb;
}

std::list<int> error_manager::error_ids() {
  std::lock_guard<std::mutex> lock(errors_mutex);
  std::list<int> ids;
  for (const auto& e : errors) ids.push_back(e->id);
  return ids;
}

void error_manager::erase_entry(int id) {
  for (auto it = errors.begin(); it != errors.end(); ++it) {
    if ((*it)->id == id) {
      errors.erase(it);
      return;
    }
  }
}

// Announces an entry that is already in the list. The adders call it with errors_mutex held, so
// the records leave in the order of the list changes; it must not take that mutex itself. What the
// numbered "error_notif_obj" fields hold depends on the type.
void error_manager::post_added(const error_base& e, const std::string& base_url) {
  auto rec = std::make_unique<record>();
  rec->set("error_notif_id", static_cast<unsigned int>(e.id));
  rec->set("error_notif_added", true);
  rec->set("error_notif_type", e.type());
  switch (e.type()) {
    case error_type::path2long: {
      const auto& p = static_cast<const path2long_error&>(e);
      rec->set("error_notif_callbcks", make_callbacks(e.id, true, false));
      rec->set("error_notif_obj", p.path);
      // A file has no folder page of its own, so its link leads to the parent folder; a folder's
      // link leads to the folder itself.
      rec->set("error_notif_obj2", web_link(base_url, p.is_file ? p.parent_id : p.object_id));
      break;
    }
    case error_type::invalid_case:
    case error_type::invalid_remote_name:
    case error_type::insufficient_remote_right:
      rec->set("error_notif_callbcks", make_callbacks(e.id, false, true));
      rec->set("error_notif_obj", *path_of(e));
      break;
    case error_type::insufficient_remote_storage: {
      const auto& s = static_cast<const insufficient_remote_storage_error&>(e);
      rec->set("error_notif_callbcks", make_callbacks(e.id, true, false));
      rec->set("error_notif_obj", s.kind);
      // Only a folder quota has a folder to link to; for the other kinds the field is still set,
      // to an empty string.
      rec->set("error_notif_obj2", s.kind == remote_storage_error_type::folder_quota
                                       ? web_link(base_url, s.folder_id)
                                       : std::string());
      rec->set("error_notif_obj3", s.folder_name);
      rec->set("error_notif_obj4", s.used);
      rec->set("error_notif_obj5", s.quota);
      break;
    }
    case error_type::insufficient_local_storage:
      rec->set("error_notif_callbcks", make_callbacks(e.id, true, false));
      break;
    case error_type::path2long_at_init:
      break;
  }
  post_record(std::move(rec));
}

// Adders of types 2, 4 and 6: one entry per path, the outermost path winning.
void error_manager::add_path_error(std::unique_ptr<error_base> n, int flag) {
  const error_type::error_type type = n->type();
  const bool fold_case = type == error_type::invalid_case;
  auto key = [fold_case](const std::string& p) {
    std::string s = genericfilesystem::normalise(p);
    return fold_case ? lower_ascii(s) : s;
  };
  const std::string np = key(*path_of(*n));
  const int ntask = task_of(*n);
  const std::string base = current_base_url();

  std::lock_guard<std::mutex> lock(errors_mutex);
  std::list<int> queued;
  bool dropped = false;
  for (auto it = errors.begin(); it != errors.end();) {
    const error_base& e = **it;
    // Entries of another type never interact. Remote right entries are compared across tasks, the
    // other types only within the same task.
    if (e.type() != type || (type != error_type::insufficient_remote_right && task_of(e) != ntask)) {
      ++it;
      continue;
    }
    const std::string ep = key(*path_of(e));
    if (ep == np) {
      if (type == error_type::invalid_case && flag == 1) {
        // The id is saved before the erase, which frees the object `e` refers to. The same order
        // holds wherever an entry is taken out.
        queued.push_back(e.id);
        errors.erase(it);
      } else {
        dropped = true;
      }
      break;
    }
    if (genericfilesystem::is_inside(ep, np, false)) {
      dropped = true;
      break;
    }
    if (genericfilesystem::is_inside(np, ep, false)) {
      queued.push_back(e.id);
      it = errors.erase(it);
      continue;
    }
    ++it;
  }
  // Entries taken out are announced even when the new one is dropped, so the GUI never keeps
  // an entry that no longer exists.
  remove_errors(queued);
  if (dropped) return;
  n->id = next_id++;
  // Moving the unique_ptr into the list does not move the object it owns, so this reference is
  // still good after push_back, while `n` is null by then.
  const error_base& added = *n;
  errors.push_back(std::move(n));
  post_added(added, base);
}

// The object first leaves the local and remote trees of its task; if that throws, no entry is
// made. Existing entries are then matched by object id, by parent id one level up or down, and by
// path for deeper levels.
void error_manager::add_path2long_error(std::int64_t event_id, std::uint64_t object_id, std::uint64_t parent_id,
                                        bool is_file, const std::string& path, int task_id) {
  auto* trees = folderlistsmanager::get_instance();
  try {
    if (is_file) {
      trees->remove_local_file(task_id, object_id);
      trees->remove_remote_file(task_id, object_id);
    } else {
      trees->remove_local_folder(task_id, object_id);
      trees->remove_remote_folder(task_id, object_id);
    }
  } catch (const corvaneexception&) {
    return;
  }

  auto n = std::make_unique<path2long_error>();
  n->event_id = event_id;
  n->object_id = object_id;
  n->parent_id = parent_id;
  n->is_file = is_file;
  n->path = path;
  n->task_id = task_id;
  const std::string np = genericfilesystem::normalise(path);
  const std::string base = current_base_url();

  std::lock_guard<std::mutex> lock(errors_mutex);
  std::list<int> queued;
  bool dropped = false;
  for (auto it = errors.begin(); it != errors.end();) {
    if ((*it)->type() != error_type::path2long) {
      ++it;
      continue;
    }
    const auto& e = static_cast<const path2long_error&>(**it);
    if (e.task_id != task_id) {
      ++it;
      continue;
    }
    if (e.object_id == object_id && e.is_file == is_file) {
      bool running = false;
      {
        // A retry in progress ends by looking up or reporting this very id, so the entry keeps it
        // and the new report is dropped. Otherwise the entry is replaced under a new id.
        // retry_mutex is taken inside errors_mutex here, so no code may take them the other way
        // round.
        std::lock_guard<std::mutex> rlock(retry_mutex);
        running = std::find(retrying.begin(), retrying.end(), e.id) != retrying.end();
      }
      if (running) {
        dropped = true;
      } else {
        queued.push_back(e.id);
        errors.erase(it);
      }
      break;
    }
    // The parent folder is already listed, and its entry covers the new object.
    if (!e.is_file && e.object_id == parent_id) {
      dropped = true;
      break;
    }
    // Ids tie only direct children to a folder: a new folder 7 takes out an entry whose parent_id
    // is 7 at the end of the loop. Entries without that tie are compared by path, which also finds
    // deeper ones. A new file can have nothing below it, so it always goes this way, and an empty
    // path on either side matches nothing.
    if (is_file || e.parent_id != object_id) {
      if (!e.path.empty() && !path.empty()) {
        const std::string ep = genericfilesystem::normalise(e.path);
        if (ep == np || (!e.is_file && genericfilesystem::is_inside(ep, np, false))) {
          dropped = true;
          break;
        }
        if (!is_file && genericfilesystem::is_inside(np, ep, false)) {
          queued.push_back(e.id);
          it = errors.erase(it);
          continue;
        }
      }
      ++it;
      continue;
    }
    queued.push_back(e.id);
    it = errors.erase(it);
  }
  remove_errors(queued);
  if (dropped) return;
  n->id = next_id++;
  const error_base& added = *n;
  errors.push_back(std::move(n));
  post_added(added, base);
}

// Only a notice: it enters no entry in the list and carries no callables. The id still comes from
// next_id, under errors_mutex, so it cannot collide with that of a real entry.
void error_manager::notify_path2long_at_init(const std::string& task_folder, const std::list<std::string>& paths) {
  int id = 0;
  {
    std::lock_guard<std::mutex> lock(errors_mutex);
    id = next_id++;
  }
  auto rec = std::make_unique<record>();
  rec->set("error_notif_id", static_cast<unsigned int>(id));
  rec->set("error_notif_added", true);
  rec->set("error_notif_type", error_type::path2long_at_init);
  rec->set("error_notif_obj", task_folder);
  rec->set("error_notif_obj2", paths);
  post_record(std::move(rec));
}

void error_manager::add_invalid_case_error_remote(const std::string& path, apifunctions* client, int task_id) {
  auto* trees = folderlistsmanager::get_instance();
  try {
    trees->remove_local_path(task_id, path);
    trees->delete_remote_path(task_id, path, client);
  } catch (const corvaneexception&) {
    return;
  }
  // With flag 1 a repeated report for the same path replaces its entry under a new id; the local
  // variant passes 0 and keeps the older one.
  add_invalid_case_error(1, path, task_id);
}

void error_manager::add_invalid_case_error_local(const std::string& path, std::uint64_t folder_id, int task_id) {
  auto* trees = folderlistsmanager::get_instance();
  try {
    trees->remove_local_folder(task_id, folder_id);
    trees->remove_remote_folder(task_id, folder_id);
  } catch (const corvaneexception&) {
    return;
  }
  add_invalid_case_error(0, path, task_id);
}

void error_manager::add_invalid_case_error(int flag, const std::string& path, int task_id) {
  auto n = std::make_unique<invalid_case_error>();
  n->path = path;
  n->task_id = task_id;
  add_path_error(std::move(n), flag);
}

void error_manager::add_invalid_remote_name_error(const std::string& path, int task_id) {
  auto n = std::make_unique<invalid_remote_name_error>();
  n->path = path;
  n->task_id = task_id;
  add_path_error(std::move(n), 0);
}

void error_manager::add_insufficient_remote_right_error(const std::string& path, int task_id) {
  auto n = std::make_unique<insufficient_remote_right_error>();
  n->path = path;
  n->task_id = task_id;
  add_path_error(std::move(n), 0);
}

// Works in two passes. The first looks for an entry that already covers the file and needs no
// quota query; the second asks the platform which limit was hit and merges related entries into
// the new one. No entry is made when the query gives no answer or no limit explains the failure.
void error_manager::add_insufficient_remote_storage_error(const std::string& file_path, std::uint64_t folder_id,
                                                          std::uint64_t file_size, int task_id) {
  const std::string file_folder = genericfilesystem::parent_path(file_path);
  const std::string base = current_base_url();

  // An entry that already covers the failure takes the file in, under a new id.
  {
    std::lock_guard<std::mutex> lock(errors_mutex);
    for (auto it = errors.begin(); it != errors.end(); ++it) {
      if ((*it)->type() != error_type::insufficient_remote_storage) continue;
      const auto& e = static_cast<const insufficient_remote_storage_error&>(**it);
      // A full platform or user quota covers a file in whatever folder; a folder quota covers only
      // the same folder id or a file below its path.
      const bool covers = e.kind != remote_storage_error_type::folder_quota || e.folder_id == folder_id ||
                          genericfilesystem::is_inside(e.folder_path, file_path, false);
      if (!covers) continue;
      // The copy keeps the kind and the used and quota figures of the old entry; only the blocked
      // files, perhaps the folder path, and the id change.
      auto n = std::make_unique<insufficient_remote_storage_error>(e);
      n->blocked[task_id].push_back(file_path);
      // Widens the entry when the new file lies higher up: an entry for /d/a/b that takes in
      // /d/a/f.txt then stands for /d/a.
      if (genericfilesystem::is_inside(file_folder, e.folder_path, false)) n->folder_path = file_folder;
      n->id = next_id++;
      const int old_id = e.id;
      errors.erase(it);
      const error_base& added = *n;
      errors.push_back(std::move(n));
      post_removed(old_id);
      post_added(added, base);
      return;
    }
  }

  // Asked without errors_mutex, so that other adders and the GUI are not held up by the query.
  // Another thread may add an entry meanwhile, which is why the list is searched again below.
  const auto answer = platform_queries::quota(folder_id);
  if (!answer) return;
  auto n = std::make_unique<insufficient_remote_storage_error>();
  n->folder_path = file_folder;
  n->blocked[task_id].push_back(file_path);
  // The first limit that the file would exceed decides the kind, in the order platform, user,
  // folder. With a quota of 100 and 90 used, a file of 20 fails (100 < 110), while one of 10 just
  // fits.
  if (answer->platform_quota && *answer->platform_quota < answer->platform_used + file_size) {
    n->kind = remote_storage_error_type::platform_storage;
    n->used = answer->platform_used;
    n->quota = *answer->platform_quota;
  } else if (answer->user_quota && *answer->user_quota < answer->user_used + file_size) {
    n->kind = remote_storage_error_type::user_quota;
    n->used = answer->user_used;
    n->quota = *answer->user_quota;
  } else if (answer->folder_quota && *answer->folder_quota < answer->folder_used + file_size) {
    n->kind = remote_storage_error_type::folder_quota;
    n->used = answer->folder_used;
    n->quota = *answer->folder_quota;
    // The answer may name the folder the quota belongs to, which need not be the one holding the
    // file; without it the file's own folder stands in, named after its local path.
    if (answer->folder_id) {
      n->folder_id = *answer->folder_id;
      const std::unique_ptr<FolderInfoCustom> info = platform_queries::folder_infos(n->folder_id, 0);
      if (info) n->folder_name = info->name;
    } else {
      n->folder_id = folder_id;
      n->folder_name = genericfilesystem::filename(file_folder);
    }
  } else {
    return;
  }

  std::lock_guard<std::mutex> lock(errors_mutex);
  std::list<int> queued;
  for (auto it = errors.begin(); it != errors.end();) {
    if ((*it)->type() != error_type::insufficient_remote_storage) {
      ++it;
      continue;
    }
    const auto& e = static_cast<const insufficient_remote_storage_error&>(**it);
    if (e.kind != n->kind) {
      ++it;
      continue;
    }
    // Platform and user quota entries are kept to one per kind, so the first match is merged and
    // the search ends.
    if (n->kind != remote_storage_error_type::folder_quota) {
      merge_blocked(*n, e);
      queued.push_back(e.id);
      errors.erase(it);
      break;
    }
    if (e.folder_id == n->folder_id) {
      merge_blocked(*n, e);
      if (genericfilesystem::is_inside(e.folder_path, n->folder_path, false)) n->folder_path = e.folder_path;
      queued.push_back(e.id);
      errors.erase(it);
      break;
    }
    // The new folder encloses the older one, so its entry is absorbed, and the loop goes on
    // because several such entries may exist.
    if (genericfilesystem::is_inside(n->folder_path, e.folder_path, true)) {
      merge_blocked(*n, e);
      queued.push_back(e.id);
      it = errors.erase(it);
      continue;
    }
    // The reverse case: the older entry has the outer folder, so the new one takes over its
    // folder, name and figures, and adds its own blocked files to that entry's.
    if (genericfilesystem::is_inside(e.folder_path, n->folder_path, false)) {
      merge_blocked(*n, e);
      n->folder_path = e.folder_path;
      n->folder_id = e.folder_id;
      n->folder_name = e.folder_name;
      n->used = e.used;
      n->quota = e.quota;
      queued.push_back(e.id);
      errors.erase(it);
      break;
    }
    ++it;
  }
  remove_errors(queued);
  n->id = next_id++;
  const error_base& added = *n;
  errors.push_back(std::move(n));
  post_added(added, base);
}

// One entry at most is listed, but the sync is paused on each call, even when the entry is already
// there, since the sync may have been resumed in between. The pause comes after errors_mutex is
// released.
void error_manager::add_insufficient_local_storage_error() {
  {
    std::lock_guard<std::mutex> lock(errors_mutex);
    const bool present = std::any_of(errors.begin(), errors.end(), [](const std::unique_ptr<error_base>& e) {
      return e->type() == error_type::insufficient_local_storage;
    });
    if (!present) {
      auto n = std::make_unique<insufficient_local_storage_error>();
      n->id = next_id++;
      const error_base& added = *n;
      errors.push_back(std::move(n));
      post_added(added, std::string());
    }
  }
  platform_connection::pause();
  post_sync_paused(true);
}

// Only announces the removals: the callers have already erased the entries and still hold
// errors_mutex, so this must not lock it.
void error_manager::remove_errors(const std::list<int>& ids) {
  for (int id : ids) post_removed(id);
}

// Takes errors_mutex itself, so it must not be called with it held. An id no longer in the list is
// ignored and announces nothing.
void error_manager::discard_error(int id, bool notify) {
  std::lock_guard<std::mutex> lock(errors_mutex);
  for (auto it = errors.begin(); it != errors.end(); ++it) {
    if ((*it)->id != id) continue;
    errors.erase(it);
    if (notify) post_removed(id);
    return;
  }
}

// Works on one id at a time: a second call for an id still being retried returns false at once.
// After the id is entered in `retrying`, each return must go through `done`, or that id could
// never be retried again.
bool error_manager::retry_error(int id, bool notify) {
  {
    std::lock_guard<std::mutex> lock(retry_mutex);
    if (std::find(retrying.begin(), retrying.end(), id) != retrying.end()) return false;
    retrying.push_back(id);
  }
  auto done = [this, id](bool result) {
    std::lock_guard<std::mutex> lock(retry_mutex);
    retrying.remove(id);
    return result;
  };

  // The retry works on a copy, so errors_mutex is not held during platform queries and engine
  // calls, and the entry may be discarded meanwhile.
  std::unique_ptr<error_base> copy;
  {
    std::lock_guard<std::mutex> lock(errors_mutex);
    for (const auto& e : errors) {
      if (e->id == id) {
        copy = copy_of(*e);
        break;
      }
    }
  }
  if (!copy) return done(false);

  bool result = false;
  switch (copy->type()) {
    case error_type::insufficient_remote_storage: {
      const auto& s = static_cast<const insufficient_remote_storage_error&>(*copy);
      for (const auto& [task, paths] : s.blocked) {
        for (const auto& path : paths) {
          // Each blocked file is handed to the engine again as a local addition under its own
          // task. Success means that the events were handed over, not that the files were
          // uploaded.
          LocalEvent ev(LocalOriginGenerated);
          ev.setType(LocalAdd);
          ev.setSource(path);
          ev.setTaskId(task);
          engine_commands::get().addLocalEvent(ev);
        }
      }
      result = true;
      break;
    }
    case error_type::insufficient_local_storage:
      platform_connection::resume();
      post_sync_paused(false);
      discard_error(id, notify);
      return done(true);
    case error_type::path2long: {
      const auto& p = static_cast<const path2long_error&>(*copy);
      // The parent is asked for again because the object may have moved since the failure; a file
      // event uses the parent from this answer, not the one stored in the entry. A folder gets a
      // partial sync that does not recurse.
      const auto answer = p.is_file ? platform_queries::file_parent_id(p.object_id)
                                    : platform_queries::folder_parent_id(p.object_id);
      if (answer.code == 0) {
        RemoteEventEntity ev(RemoteOriginGenerated);
        ev.eventId = p.event_id;
        ev.objectId = static_cast<qint64>(p.object_id);
        ev.taskId = p.task_id;
        if (p.is_file) {
          ev.type = RemoteAddFile;
          ev.parentId = static_cast<qint64>(answer.parent_id.value_or(0));
        } else {
          ev.type = RemoteFolderPartialSync;
          ev.option = PartialSyncNotRecursive;
        }
        engine_commands::get().addRemoteEvent(ev, false);
        result = true;
      } else {
        // Code 11 alone keeps the entry and counts as a failed retry; other non-zero codes discard
        // it without sending an event.
        result = answer.code != 11;
      }
      break;
    }
    default:
      break;
  }

  // On success the entry goes before `done` clears the id, so no second retry can slip in between.
  // On failure the entry stays listed and the GUI is told that the retry did not succeed.
  if (result) {
    discard_error(id, notify);
  } else if (notify) {
    auto rec = std::make_unique<record>();
    rec->set("error_notif_id", static_cast<unsigned int>(id));
    rec->set("error_notif_retry_success", false);
    post_record(std::move(rec));
  }
  return done(result);
}

// The lambda holds its own copy of `folder`, as the caller's string may be gone by the time the
// worker runs. During shutdown run_async refuses the job and the report is dropped.
void error_manager::post_task_folder_error(int flag, const std::string& folder, int task_id) {
  run_async([this, task_id, folder, flag]() { on_task_folder_error(task_id, folder, flag); });
}

void error_manager::on_task_folder_error(int task_id, const std::string& folder, int flag) {
  task_removal::remove_sync_task(task_id, folder, true);
  // Flag 1 selects the message for a deleted remote folder; any other value gives the one for
  // denied permission.
  const char* key = flag == 1 ? "CV_GUI_TASK_REMOTE_FOLDER_DELETED" : "CV_GUI_TASK_REMOTE_FOLDER_PERMISSION_DENIED";
  applogger::instance()->log(get_message(key, folder), 0, guilogging::ERROR_TEXT);
}

// Empties the local folder of every configured task, so the order matters: tasks are removed
// first, then the platform is disconnected, and only then are the contents deleted. Deleting
// earlier would change folders whose tasks are still registered. Both loops walk a copy of the
// configuration, which removing tasks does not alter.
void error_manager::handle_user_content_deleted() {
  log_info(get_message("CV2_DELETE_USER_CONTENT_ERROR"));
  const configuration config = configurationmanager::getInstance()->getConfiguration();
  for (const auto& task : config.tasks) task_removal::remove_sync_task(task.id, task.local_folder, true);
  platform_connection::disconnect(false);
  for (const auto& task : config.tasks) genericfilesystem::delete_folder_content(task.local_folder, true);
  auto rec = std::make_unique<record>();
  rec->set("msg_close_app", 1);
  msgdispatch::instance()->add_message(std::move(rec));
}

bool error_manager::open_path2long_report(const std::list<std::string>& paths) {
  std::string text;
  for (const auto& p : paths) text += p + "\r\n";
  // The temporary folder is private (0700); the report is created afresh, never through a
  // link left in its place, and readable by the user alone.
  const std::string report = temp_folder_path() + "rapport.txt";
  if (::unlink(report.c_str()) != 0 && errno != ENOENT) return false;
  const int fd = ::open(report.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t written = 0;
  // write may take fewer bytes than asked: of 1000 it may store 600, and the next turn sends the
  // remaining 400. A signal before any byte is written gives EINTR and the same part is tried
  // again.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so the report is opened for the user
  // only if this succeeds too.
  if (::close(fd) != 0) return false;
  open_local_path(report);
  return true;
}
