#pragma once
// The start of one sync task, from what its last run stored to a running task: the overlay
// store and the folder hold, the folder watcher, the stored event numbers, the check of the
// cached trees, the listings, then either the first synchronisation (a task that never
// finished one) or the catch-up with what happened while the program was stopped. The
// initialisation starts every configured task this way; a task added while the program runs
// starts the same way (tasks/taskchanges.h).
//
// The event manager must exist. Runs on the caller's thread; the registries it fills take
// their own locks.
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "api/accountinfos.h"
#include "fs/fileinfo.h"
#include "store/configuration.h"
#include "store/configurationmanager.h"

class apifunctions;
struct PreparedStateTree;

namespace applicationinitialisation {

// The start-up's disconnection callback (false after a failed platform call, true after a
// successful one); passed on, absent for a task added while the program runs.
using disconnect_callback = std::function<void(bool)>;

using tree_ptr = std::unique_ptr<FolderInfoCustom>;

// How a task's start ended.
enum class task_start_outcome {
  started,        // the task runs
  failed,         // it does not run, and the user has not been told: the caller reports it
  failed_notified // it does not run, and the user was already told why (paths too long): the
                  // caller drops the task and goes on with the others
};

// Starts the task. May change the task's watcher type and first-sync phase (aux_number) and
// fills its direction text (aux_text).
task_start_outcome start_task(taskconfig& task, apifunctions& client, const accountinfos& account,
                              bool secure_compare, const disconnect_callback& disconnect);

// ---- the steps of the start, each logging its own failure ----

// True when the task needs no watcher (one way from the platform) or its watcher started. An
// automatic watcher type is stored as native, or as poller when only a second try worked.
bool start_task_watcher(taskconfig& task);
// The task's stored event numbers; false when they cannot be read.
bool load_task_event_numbers(const taskconfig& task, eventresume& loaded);
// The task's remote tree as the platform lists it from the task's chosen folders (its root
// folder alone when none is stored), cut to the task's root; null on failure.
tree_ptr list_remote_folders(const taskconfig& task, apifunctions& client);
// Whether the cached trees and the event numbers can be trusted for the catch-up's comparison;
// clears the first-sync flag when they are complete, resets what is damaged (the trees are
// freed then), and sets the task's first-sync phase.
bool check_task_caches(taskconfig& task, eventresume& loaded, bool& first_sync, tree_ptr& local_tree,
                       tree_ptr& remote_tree);

// The first synchronisation when the task never finished one (`first_sync` is then set, else
// cleared); true when the task can go on. When it ran, the listing and the remote tree belong
// to the folder-tree registry afterwards (`listing` and `fresh_remote` are released; the trees
// live as long as the task's entry there). `remote_view` names the fresh remote tree, the one it
// listed itself included.
bool start_first_sync(taskconfig& task, bool& first_sync, tree_ptr& local_tree, tree_ptr& remote_tree,
                      const disconnect_callback& disconnect, bool& report, tree_ptr& listing, tree_ptr& fresh_remote,
                      apifunctions& client, const accountinfos& account, FolderInfoCustom*& remote_view);

// The listing's overlay tree compared with the stored states, on a thread of its own from the
// call, for a task whose catch-up compares its cached tree with the disk and that shows overlay
// states; otherwise nothing is started (an invalid future). The listing must outlive the result.
std::future<PreparedStateTree> prepare_listing_states(int task_id, const FolderInfoCustom* listing,
                                                      bool caches_usable);

// The catch-up: the cached local tree against the disk (a stop when too much seems deleted),
// the overlay states (`listing_states` when prepared, else made here), the locks, the event
// numbers repaired, the platform's events since the resume point handed to the event manager.
// False when the task could not be caught up.
bool catch_up_task(int task_id, apifunctions& client, FolderInfoCustom* listing, taskconfig& task,
                   FolderInfoCustom* local_tree, FolderInfoCustom* remote_tree, FolderInfoCustom* fresh_remote,
                   bool secure_compare, const std::string& account_id, bool caches_usable,
                   std::future<PreparedStateTree> listing_states);

// Stores the event id as a processed event number of the task (type none); nothing for an
// id below 1.
void store_processed_event_number(int task_id, long long event_id);

// More local deletions than this since the cached tree make the catch-up distrust the cache.
constexpr int kMassDeletionLimit = 1000;

// The desktop list of the files a first synchronisation deleted during the start-up; empty
// when none did.
std::string deleted_files_list();
void set_deleted_files_list(const std::string& path);

// The Path_Too_Long list of a first synchronisation: "Path_Too_Long_<ddMMyyyy_hhmmss>.txt" in
// the desktop folder, one path a line in Latin-1, each ended by CRLF. Its path; empty when it
// could not be written.
std::string write_too_long_paths(const std::vector<std::string>& paths);

}  // namespace applicationinitialisation
