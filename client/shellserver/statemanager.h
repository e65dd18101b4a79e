#pragma once
// The overlay state of every path inside a sync task: the sync state and the lock state that
// the local server answers to the file manager's extensions (store/overlaystatus.h names the
// values; inside this store 0 means "computed at the first lookup" and 3 is the state of a
// node just made). One tree of nodes per task lives in memory; every change goes into a
// pending map, and the store's own thread writes that map to statescache.db at most once a
// second and asks the file manager to redraw the paths it names, once at the write and once
// more after a quiet time.
//
// Paths are UTF-8 and are compared in key form: runs of "/" made one, one trailing "/" taken
// away. Nothing else is rewritten ("\" is a name character here). A path belongs to a task when
// it is the task's root or lies below it.
//
// Locks, in this order: the tree mutex, the roots mutex, the pending mutex; the thread mutex is
// never held with another. The singleton is made and dropped under a lock of its own; while it
// lives it serves the engine's calls (engineStates()).
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "store/overlaystatus.h"

class FolderInfoCustom;
class OverlayStates;

// One path known to the store; the task's root folder is the root node.
struct StateNode {
  std::int32_t sync = OverlayLocked;  // 3 in a new node
  std::int32_t lock = 1;
  std::unordered_map<std::string, std::unique_ptr<StateNode>> children;  // by name
  bool stored = false;     // the current state went to the pending map
  bool refreshed = false;  // an immediate redraw was sent while the state stayed the same
  // The children's states as a folder's own state needs them, counted when a deletion below
  // asked for it; current only while the store's generation is the one it was counted in.
  struct child_counts {
    std::uint64_t generation = 0;
    std::size_t counted = 0;  // every child but the locked ones
    std::size_t syncing = 0;
    std::size_t checked = 0;
  };
  child_counts counts;

  StateNode() = default;
  StateNode(const StateNode&) = delete;
  StateNode& operator=(const StateNode&) = delete;
  // A detached copy of the node and everything below it.
  std::unique_ptr<StateNode> clone() const;
};

// A change waiting for the next publish pass.
struct PendingState {
  std::int32_t sync = 0;
  std::int32_t lock = 1;
  bool notify = false;   // redraw the path when published
  bool deleted = false;  // remove the path's row instead of writing it
};

// A task's tree made ready to be installed (state_manager::prepareTaskTree), with the paths
// whose stored row does not hold the node's states already.
struct PreparedStateTree {
  std::unique_ptr<StateNode> tree;
  std::string root;  // the task's root it was prepared for, key form
  std::vector<std::pair<std::string, PendingState>> changed;
  std::uint64_t passes = 0;  // publish passes that had written when the rows were read
  bool compared = false;     // false: every node is queued at the installation
};

// Fills `node` from a folder tree: the node and every file and sub-folder below it (children
// made where missing, named after the items) take the sync state `value`; lock states stay.
// Nothing when `folder` is null.
void fillStateTree(const FolderInfoCustom* folder, int value, StateNode& node);

class state_manager {
 public:
  // The process-wide store; the first call makes it and starts its publish thread.
  static state_manager* instance();
  // The store when it exists, else null (never makes one).
  static state_manager* existing();
  // Stops the publish thread (what is pending is written first) and frees the store.
  static void destroyInstance();
  // The engine's overlay states (runtime/overlaystates.h) as the store takes them: to the store
  // while it lives, nowhere before it is made or after it is dropped. For the process.
  static OverlayStates& engineStates();

  // Registers a task's root (its tree a lone root node) and records it in the syncdir table.
  void addTask(int task_id, const std::string& root);
  // Forgets the task's root and tree and its syncdir row; its state rows stay.
  void removeTask(int task_id);
  // Replaces the task's tree with a prepared one; every node not yet stored is queued, without
  // redraw. Nothing when the tree is null or the task has no root.
  void setTaskTree(int task_id, std::unique_ptr<StateNode> tree);
  // Compares a task's tree with statescache.db, on any thread and without holding the store's
  // trees, so that its installation queues only the paths whose rows differ (every start hands
  // the whole tree again, most of it unchanged).
  PreparedStateTree prepareTaskTree(int task_id, std::unique_ptr<StateNode> tree);
  // The same as setTaskTree with the prepared tree, queueing only what differs from the rows
  // (everything when a publish pass wrote since the rows were read).
  void setTaskTree(int task_id, PreparedStateTree prepared);

  void setSyncState(int task_id, const std::string& path, int sync_state, bool notify);
  void setLockState(int task_id, const std::string& path, int lock_state, bool notify);
  void setPathStates(int task_id, const std::string& path, int sync_state, int lock_state, bool notify);
  // Sets the prepared node's states at `path` and its children's below it, as chosen.
  void setNodeState(int task_id, const std::string& path, const StateNode& node, bool with_sync, bool with_lock,
                    bool notify);
  // The path and everything below it leave the store (their rows are deleted).
  void updatePath(int task_id, const std::string& path, bool notify);
  // A path's sub-tree moves to another path of the task.
  void movePath(int task_id, const std::string& source, const std::string& destination, bool notify);
  // True with the path's states when the task's tree holds it; a node still at 0 is computed
  // once from the disk and the folder caches.
  bool lookupState(int task_id, const std::string& path, int& sync_state, int& lock_state);

  // Asks for a publish pass now and waits until one has run.
  void flush();
  // Queues the path's states, replacing what was queued for it.
  void putPending(const std::string& path, int sync, int lock, bool notify);
  // One publish pass; true when it wrote a batch.
  bool publishStates();

  // The key form of a path: runs of "/" made one, one trailing "/" removed.
  static std::string key_form(const std::string& path);

 private:
  // Whether key_form would give the path back unchanged.
  static bool in_key_form(const std::string& path);
  // The elements of a path (key form) below a task's root; false when it does not lie there.
  static bool elements_below(const std::string& root, const std::string& key, std::vector<std::string>& elements);
  state_manager();
  ~state_manager();
  state_manager(const state_manager&) = delete;
  state_manager& operator=(const state_manager&) = delete;

  // Where a path lies in a task: its root (key form) and the elements below it.
  struct located {
    bool ok = false;
    std::string root;
    std::vector<std::string> elements;
  };
  located locate(int task_id, const std::string& path);
  StateNode* tree_of(int task_id);

  // The steps, with the tree mutex held.
  void set_step(int task_id, const std::string& path, const int* sync, const int* lock, bool notify);
  // The removed sub-tree; null when the path was not in the tree.
  std::unique_ptr<StateNode> drop_step(int task_id, const std::string& path, bool notify);
  void apply_node(int task_id, const std::string& path, const StateNode& node, bool with_sync, bool with_lock,
                  bool notify);
  using ancestors = std::vector<std::pair<StateNode*, std::string>>;
  // With `counted`, each folder's state comes from its children's counts, kept up to date by
  // the deletions that follow one another (a mass deletion rescans nothing).
  void recompute_upward(ancestors& stack, bool early_stop, bool notify, bool counted = false);
  // The state a folder takes from its children; counted: from their counts, made when missing.
  int children_state(StateNode& folder, bool counted);
  // Counts that were current stay so across one child's change of state from `before` to `after`.
  void count_change(StateNode& folder, int before, int after);
  void queue_deletions(const StateNode& node, const std::string& path, bool notify);
  void put_pending_entry(const std::string& path, const PendingState& entry);

  void start_thread();
  void stop_thread();
  void run();

  std::mutex tree_mutex_;
  // Moves on with every change of the trees but a deletion's, which keeps the counts current.
  std::uint64_t generation_ = 1;
  std::unordered_map<int, std::unique_ptr<StateNode>> trees_;
  std::mutex roots_mutex_;
  std::unordered_map<int, std::string> roots_;

  std::mutex thread_mutex_;
  std::thread thread_;
  bool stop_ = false;
  bool woken_ = false;            // a flush asked for a pass now
  std::condition_variable wake_;  // with thread_mutex_: a stop or a flush cuts the sleep short

  std::mutex pending_mutex_;
  std::condition_variable flushed_;  // with pending_mutex_: a pass cleared the flush request
  std::unordered_map<std::string, PendingState> pending_;
  std::int64_t last_write_us_ = 0;  // local wall clock
  std::uint64_t passes_written_ = 0;
  bool flush_requested_ = false;
  bool rerefresh_armed_ = false;
  std::int64_t last_rerefresh_ms_ = 0;
  std::int64_t rerefresh_deadline_ms_ = 0;
  std::vector<std::string> rerefresh_list_;
  std::unordered_set<std::string> rerefresh_set_;
};
