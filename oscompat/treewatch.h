#pragma once
// Stands in for ReadDirectoryChangesW on a whole subtree: inotify with one watch per folder.
//
// The kernel only watches single folders, so this layer keeps a tree of the watched folders:
// - a folder created or moved into the tree gets its watches at once, and is walked, since
//   whatever happened inside it before its watch existed was never reported: its entries come
//   back as additions marked `scanned`;
// - a folder renamed or moved inside the tree keeps its watches, and the paths below it follow;
// - the two halves of a rename are joined by their cookie into a renamed pair (old name, then
//   new name), also across folders; a move out of the tree is a removal, a move into it an
//   addition;
// - an overflow of the kernel's queue is reported (the changes in between are lost: the caller
//   must look at the tree again) and the watches are set up afresh;
// - the root deleted, moved or unmounted ends the watch and is reported;
// - a folder that cannot be watched because the watch limit is reached is reported, never
//   skipped silently;
// - stop() wakes a blocked wait from any thread;
// - when asked, a file opened for writing and closed is reported (CLOSED), so that a caller can
//   tell a file whose writer is done from one still being written.
//
// Names are relative to the root, '/'-separated bytes as the file system holds them.
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace oscompat {

class tree_watcher {
 public:
  // The FILE_ACTION_* values.
  enum action : int {
    ADDED = 1,
    REMOVED = 2,
    MODIFIED = 3,
    RENAMED_OLD_NAME = 4,
    RENAMED_NEW_NAME = 5,
    CLOSED = 6,  // no FILE_ACTION_* value: a file opened for writing was closed
  };

  struct change {
    int action = ADDED;
    std::string name;      // relative to the root
    bool is_dir = false;   // as the kernel or the walk saw it
    bool scanned = false;  // found by walking a folder that appeared, not reported by the kernel
  };

  struct options {
    // Folders whose name begins with a dot are neither watched nor walked; changes of the
    // entries themselves (in their visible parent) are still reported.
    bool skip_hidden_folders = false;
    // Report CLOSED for files (the kernel's close after write).
    bool report_closes = false;
  };

  enum class status {
    changes,  // `out` holds changes, or a flag below is set
    stopped,  // stop() was called
    failed,   // the watch ended: the root was lost, or the kernel failed (`error`)
  };

  struct outcome {
    status state = status::changes;
    bool overflow = false;       // changes were lost; the watches were set up again
    bool root_lost = false;      // the root was deleted, moved away or unmounted
    bool limit_reached = false;  // a folder could not be watched: the watch limit is reached
    int error = 0;               // errno of a failure
  };

  tree_watcher();
  explicit tree_watcher(const options& opts);
  ~tree_watcher();
  tree_watcher(const tree_watcher&) = delete;
  tree_watcher& operator=(const tree_watcher&) = delete;

  // Watches `root` and every folder below it. False with errno set when the root itself
  // cannot be watched (ENOSPC: the watch limit). Folders below that the limit leaves unwatched
  // set limit_reached().
  bool open(const std::string& root);
  // Blocks until there are changes (appended to `out`), stop() is called, or the watch fails.
  // Called from one thread at a time. `in_hand`, when given, is set before the kernel's queue is
  // read (and cleared again when the read brings nothing): together with has_unread(), a change
  // is always seen unread or in hand until the caller clears it.
  outcome wait(std::vector<change>& out, std::atomic<bool>* in_hand = nullptr);
  // Wakes a blocked wait, from any thread; every later wait answers stopped at once.
  void stop();
  // Releases the watches. Not while a wait runs.
  void close();

  bool is_open() const;
  // Changes the kernel has queued that no wait has read yet; from any thread.
  bool has_unread() const;
  // Folders watched now.
  std::size_t watched_folders() const;
  // Whether open() left folders unwatched because of the watch limit.
  bool limit_reached() const;

  // The number of watches a user may hold: the lower of the system's and this user
  // namespace's limits; 0 when unknown.
  static long watch_limit();

 private:
  struct impl;
  std::unique_ptr<impl> d_;
};

}  // namespace oscompat
