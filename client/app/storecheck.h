#pragma once
// The start-up's check of the store: a store left unusable (a file cut short or overwritten, a
// write-protected file or folder, an upgrade that failed) runs no task. Its trees would read as
// empty, and every change would be dropped as outside the synchronised folders.
namespace applicationinitialisation {

// True when the store is usable. Otherwise every configured or registered task is stopped
// before its start (taken off the run-time list with its queued events; nothing is deleted on
// disk, on the platform or in the store), each with an error line, the user is told once, and
// false is the answer: the caller starts no task and writes nothing to the store. Called before
// the start-up's first write: a damaged folderscache.db leaves config.db writable.
bool stop_tasks_on_unusable_store();

}  // namespace applicationinitialisation
