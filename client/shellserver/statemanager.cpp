#include "statemanager.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <chrono>
#include <functional>
#include <shared_mutex>
#include <string_view>

#include "engineclock.h"
#include "fs/fileinfo.h"
#include "fs/shellnotifications.h"
#include "runtime/applogger.h"
#include "runtime/overlaystates.h"
#include "runtime/syshelpers.h"
#include "store/cachemanager.h"
#include "trees/foldertrees.h"

namespace {

// The singleton: made and dropped under the write side; the engine's calls reach it under the
// read side, so a drop waits for the calls in flight.
std::shared_mutex g_instance_lock;
state_manager* g_instance = nullptr;

template <class Fn>
void with_store(Fn fn) {
  std::shared_lock<std::shared_mutex> r(g_instance_lock);
  if (g_instance) fn(*g_instance);
}

// The engine's calls go to the store while it lives, and nowhere before it is made or after it
// is dropped.
class LiveStoreStates final : public OverlayStates {
 public:
  void setPathStates(int task, const std::string& path, int sync, int lock, bool notify) override {
    with_store([&](state_manager& s) { s.setPathStates(task, path, sync, lock, notify); });
  }
  void setSyncState(int task, const std::string& path, int sync, bool notify) override {
    with_store([&](state_manager& s) { s.setSyncState(task, path, sync, notify); });
  }
  void setLockState(int task, const std::string& path, int lock, bool notify) override {
    with_store([&](state_manager& s) { s.setLockState(task, path, lock, notify); });
  }
  void updatePath(int task, const std::string& path, bool notify) override {
    with_store([&](state_manager& s) { s.updatePath(task, path, notify); });
  }
  void movePath(int task, const std::string& from, const std::string& to, bool notify) override {
    with_store([&](state_manager& s) { s.movePath(task, from, to, notify); });
  }
};

// A child's path: the parent's path, "/" and the name.
std::string join(const std::string& parent, const std::string& name) {
  if (!parent.empty() && parent.back() == '/') return parent + name;
  return parent + "/" + name;
}

std::int64_t wall_clock_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The second redraw comes once no redraw was asked for this long, and at least this often.
constexpr int kQuietMs = 30000;
constexpr int kLongestMs = 120000;
constexpr std::int64_t kWriteSpacingUs = 1000000;
// Paths in one publish pass from which the memory freed is given back to the system.
constexpr std::size_t kLargeBatch = 10000;

// A child that is gone, for the counts of its folder's children.
constexpr int kNoState = -1;

}  // namespace

std::unique_ptr<StateNode> StateNode::clone() const {
  auto copy = std::make_unique<StateNode>();
  copy->sync = sync;
  copy->lock = lock;
  copy->stored = stored;
  copy->refreshed = refreshed;
  copy->children.reserve(children.size());
  for (const auto& [name, child] : children) copy->children.emplace(name, child->clone());
  return copy;
}

void fillStateTree(const FolderInfoCustom* folder, int value, StateNode& node) {
  if (!folder) return;
  node.sync = value;
  node.children.reserve(node.children.size() + folder->files.size() + folder->folders.size());
  auto child = [&node](const std::string& name) -> StateNode& {
    auto& slot = node.children[name];
    if (!slot) slot = std::make_unique<StateNode>();
    return *slot;
  };
  for (const FileInfoCustom* file : folder->files)
    if (file) child(file->name).sync = value;
  for (const FolderInfoCustom* sub : folder->folders)
    if (sub) fillStateTree(sub, value, child(sub->name));
}

// ---- life ----------------------------------------------------------------------------------

state_manager* state_manager::instance() {
  {
    std::shared_lock<std::shared_mutex> r(g_instance_lock);
    if (g_instance) return g_instance;
  }
  std::unique_lock<std::shared_mutex> w(g_instance_lock);
  if (!g_instance) {
    g_instance = new state_manager();
  }
  return g_instance;
}

OverlayStates& state_manager::engineStates() {
  static LiveStoreStates* const states = new LiveStoreStates();
  return *states;
}

state_manager* state_manager::existing() {
  std::shared_lock<std::shared_mutex> r(g_instance_lock);
  return g_instance;
}

void state_manager::destroyInstance() {
  std::unique_lock<std::shared_mutex> w(g_instance_lock);
  if (!g_instance) return;
  delete g_instance;
  g_instance = nullptr;
}

state_manager::state_manager() : last_write_us_(wall_clock_us()) { start_thread(); }

state_manager::~state_manager() { stop_thread(); }

void state_manager::start_thread() {
  std::lock_guard<std::mutex> g(thread_mutex_);
  stop_ = false;
  thread_ = std::thread([this] { run(); });
}

void state_manager::stop_thread() {
  {
    std::lock_guard<std::mutex> g(thread_mutex_);
    if (!thread_.joinable()) return;
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
  std::lock_guard<std::mutex> g(thread_mutex_);
  stop_ = false;
}

void state_manager::run() {
  for (;;) {
    const bool wrote = publishStates();
    std::unique_lock<std::mutex> g(thread_mutex_);
    if (stop_) break;
    wake_.wait_for(g, wrote ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(100),
                   [this] { return stop_ || woken_; });
    woken_ = false;
    if (stop_) break;
  }
  // What is still pending is written before the thread ends, so a stop loses no change.
  {
    std::lock_guard<std::mutex> g(pending_mutex_);
    flush_requested_ = true;
  }
  publishStates();
}

// ---- tasks ---------------------------------------------------------------------------------

bool state_manager::in_key_form(const std::string& path) {
  if (path.size() > 1 && path.back() == '/') return false;
  return path.find("//") == std::string::npos;
}

std::string state_manager::key_form(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

void state_manager::addTask(int task_id, const std::string& root) {
  std::lock_guard<std::mutex> t(tree_mutex_);
  ++generation_;
  std::lock_guard<std::mutex> r(roots_mutex_);
  std::lock_guard<std::mutex> p(pending_mutex_);
  roots_[task_id] = key_form(root);
  trees_[task_id] = std::make_unique<StateNode>();
  cachemanager::getInstance()->add_syncdir(root);
}

void state_manager::removeTask(int task_id) {
  std::lock_guard<std::mutex> t(tree_mutex_);
  ++generation_;
  std::lock_guard<std::mutex> r(roots_mutex_);
  std::lock_guard<std::mutex> p(pending_mutex_);
  auto root = roots_.find(task_id);
  if (root != roots_.end()) {
    cachemanager::getInstance()->delete_syncdir(root->second);
    roots_.erase(root);
  }
  trees_.erase(task_id);
}

namespace {

// Each node of a tree with its path (key form), those already stored left out unless `all`.
std::vector<std::pair<std::string, StateNode*>> listed_nodes(StateNode& tree, const std::string& root, bool all,
                                                             std::string (*key)(const std::string&)) {
  std::vector<std::pair<std::string, StateNode*>> listed;
  std::vector<std::pair<StateNode*, std::string>> todo{{&tree, root}};
  while (!todo.empty()) {
    auto [node, path] = std::move(todo.back());
    todo.pop_back();
    for (auto& [name, child] : node->children) todo.emplace_back(child.get(), join(path, name));
    if (node->stored && !all) continue;
    listed.emplace_back(key(path), node);
  }
  return listed;
}

}  // namespace

void state_manager::setTaskTree(int task_id, std::unique_ptr<StateNode> tree) {
  PreparedStateTree prepared;
  prepared.tree = std::move(tree);
  setTaskTree(task_id, std::move(prepared));
}

namespace {

// The node a stored row names below the root (key form), or null. Rows come in name order, so
// most share the parent of the row before: that parent is kept and looked up only when it changes.
class row_lookup {
 public:
  row_lookup(StateNode& tree, const std::string& root) : tree_(tree), root_(root) {}

  StateNode* find(std::string_view name) {
    if (name.compare(0, root_.size(), root_) != 0) return nullptr;
    std::string_view relative = name.substr(root_.size());
    if (relative.empty()) return &tree_;
    if (root_.back() != '/') {
      // "/home/u/Sync2" does not lie below "/home/u/Sync".
      if (relative.front() != '/') return nullptr;
      relative.remove_prefix(1);
    }
    const std::size_t slash = relative.rfind('/');
    const std::string_view parent = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    const std::string_view last = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    if (!parent_known_ || parent != parent_path_) {
      parent_path_.assign(parent.data(), parent.size());
      parent_ = descend(&tree_, parent);
      parent_known_ = true;
    }
    return parent_ ? child(parent_, last) : nullptr;
  }

 private:
  static StateNode* child(StateNode* node, std::string_view name) {
    if (name.empty()) return nullptr;
    auto it = node->children.find(std::string(name));
    return it == node->children.end() ? nullptr : it->second.get();
  }
  static StateNode* descend(StateNode* node, std::string_view path) {
    while (node && !path.empty()) {
      const std::size_t slash = path.find('/');
      node = child(node, path.substr(0, slash));
      path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
      if (slash != std::string_view::npos && path.empty()) return nullptr;  // a last "/"
    }
    return node;
  }

  StateNode& tree_;
  const std::string& root_;
  bool parent_known_ = false;
  std::string parent_path_;
  StateNode* parent_ = nullptr;
};

}  // namespace

PreparedStateTree state_manager::prepareTaskTree(int task_id, std::unique_ptr<StateNode> tree) {
  PreparedStateTree prepared;
  prepared.tree = std::move(tree);
  if (!prepared.tree) return prepared;
  {
    std::lock_guard<std::mutex> r(roots_mutex_);
    auto it = roots_.find(task_id);
    if (it == roots_.end() || it->second.empty()) return prepared;
    prepared.root = it->second;
  }
  {
    std::lock_guard<std::mutex> p(pending_mutex_);
    prepared.passes = passes_written_;
  }
  // One walk of the rows below the root, each looked up in the tree, rather than every path of
  // the tree made and sorted: the nodes whose row holds their states need no path at all.
  std::vector<StateNode*> held;
  row_lookup lookup(*prepared.tree, prepared.root);
  const bool read = cachemanager::getInstance()->visit_state_rows(
      prepared.root, [&](std::string_view name, std::string_view sync, std::string_view lock) {
        StateNode* node = lookup.find(name);
        if (node && !node->stored && sync == std::to_string(node->sync) && lock == std::to_string(node->lock))
          held.push_back(node);
      });
  if (read)
    for (StateNode* node : held) node->stored = true;
  // The others are queued at the installation; from then on every node is stored.
  std::string path = prepared.root;
  std::function<void(StateNode&)> collect = [&](StateNode& node) {
    if (!node.stored) {
      PendingState entry;
      entry.sync = node.sync;
      entry.lock = node.lock;
      prepared.changed.emplace_back(in_key_form(path) ? path : key_form(path), entry);
      node.stored = true;
    }
    const std::size_t length = path.size();
    for (auto& [name, child] : node.children) {
      if (path.empty() || path.back() != '/') path += '/';
      path += name;
      collect(*child);
      path.resize(length);
    }
  };
  collect(*prepared.tree);
  prepared.compared = true;
  return prepared;
}

void state_manager::setTaskTree(int task_id, PreparedStateTree prepared) {
  if (!prepared.tree) return;
  std::lock_guard<std::mutex> t(tree_mutex_);
  ++generation_;
  std::string root;
  {
    std::lock_guard<std::mutex> r(roots_mutex_);
    auto it = roots_.find(task_id);
    if (it != roots_.end()) root = it->second;
  }
  if (root.empty()) return;
  StateNode* installed = (trees_[task_id] = std::move(prepared.tree)).get();
  {
    std::lock_guard<std::mutex> p(pending_mutex_);
    if (prepared.compared && prepared.root == root && prepared.passes == passes_written_) {
      // The rows read still stand: what differs joins the pending map, and a path of the tree
      // queued before it takes the tree's states, as if the whole tree were queued.
      for (auto& [key, entry] : pending_) {
        std::vector<std::string> elements;
        if (!elements_below(root, key, elements)) continue;
        const StateNode* node = installed;
        for (const std::string& name : elements) {
          auto child = node->children.find(name);
          node = child == node->children.end() ? nullptr : child->second.get();
          if (!node) break;
        }
        if (!node) continue;
        entry = PendingState();
        entry.sync = node->sync;
        entry.lock = node->lock;
      }
      pending_.reserve(pending_.size() + prepared.changed.size());
      for (auto& [key, entry] : prepared.changed) pending_[std::move(key)] = entry;
      return;
    }
  }
  // Every node that never went to the database (every node of a compared tree whose rows may
  // have changed since) is queued once, without a redraw. The entries join the pending map at
  // once: put one by one, a publish pass taking the lock in between would write part of a large
  // tree to the database while the task's start waited on it.
  auto listed = listed_nodes(*installed, root, prepared.compared,
                             [](const std::string& p) { return in_key_form(p) ? p : key_form(p); });
  std::unordered_map<std::string, PendingState> entries;
  entries.reserve(listed.size());
  for (auto& [key, node] : listed) {
    node->stored = true;
    PendingState entry;
    entry.sync = node->sync;
    entry.lock = node->lock;
    entries[std::move(key)] = entry;
  }
  std::lock_guard<std::mutex> p(pending_mutex_);
  if (pending_.empty()) {
    pending_.swap(entries);
    return;
  }
  pending_.reserve(pending_.size() + entries.size());
  for (auto& [key, entry] : entries) pending_[key] = entry;
}

StateNode* state_manager::tree_of(int task_id) {
  auto it = trees_.find(task_id);
  return it == trees_.end() ? nullptr : it->second.get();
}

bool state_manager::elements_below(const std::string& root, const std::string& key,
                                   std::vector<std::string>& elements) {
  if (key.compare(0, root.size(), root) != 0) return false;
  std::string relative = key.substr(root.size());
  if (!relative.empty()) {
    // "/home/u/Sync2" does not lie below "/home/u/Sync".
    if (relative.front() == '/')
      relative.erase(0, 1);
    else if (root.back() != '/')
      return false;
  }
  std::size_t from = 0;
  while (from < relative.size()) {
    const std::size_t slash = relative.find('/', from);
    const std::size_t end = slash == std::string::npos ? relative.size() : slash;
    if (end == from) return false;  // an empty element
    elements.push_back(relative.substr(from, end - from));
    from = end + 1;
  }
  return true;
}

state_manager::located state_manager::locate(int task_id, const std::string& path) {
  located at;
  {
    std::lock_guard<std::mutex> r(roots_mutex_);
    auto it = roots_.find(task_id);
    if (it == roots_.end()) return at;
    at.root = it->second;
  }
  if (at.root.empty()) return at;
  if (!elements_below(at.root, key_form(path), at.elements)) return at;
  at.ok = true;
  return at;
}

// ---- the set step --------------------------------------------------------------------------

void state_manager::setSyncState(int task_id, const std::string& path, int sync_state, bool notify) {
  std::lock_guard<std::mutex> t(tree_mutex_);
  set_step(task_id, path, &sync_state, nullptr, notify);
}

void state_manager::setLockState(int task_id, const std::string& path, int lock_state, bool notify) {
  std::lock_guard<std::mutex> t(tree_mutex_);
  set_step(task_id, path, nullptr, &lock_state, notify);
}

void state_manager::setPathStates(int task_id, const std::string& path, int sync_state, int lock_state,
                                  bool notify) {
  std::lock_guard<std::mutex> t(tree_mutex_);
  set_step(task_id, path, &sync_state, &lock_state, notify);
}

void state_manager::set_step(int task_id, const std::string& path, const int* sync, const int* lock, bool notify) {
  if (!sync && !lock) return;
  ++generation_;
  const located at = locate(task_id, path);
  StateNode* root = at.ok ? tree_of(task_id) : nullptr;
  if (!root) return;
  auto same = [&](const StateNode& n) {
    return n.stored && (!sync || n.sync == *sync) && (!lock || n.lock == *lock);
  };
  auto write = [&](StateNode& n, int s) {
    if (s >= 0) n.sync = s;
    if (lock) n.lock = *lock;
    n.stored = true;
  };
  auto refresh_once = [&](StateNode& n, const std::string& where) {
    if (notify && !n.refreshed) {
      refresh_explorer_path(where);
      n.refreshed = true;
    }
  };

  if (at.elements.empty()) {
    if (same(*root)) {
      refresh_once(*root, at.root);
      return;
    }
    write(*root, sync ? *sync : -1);
    root->refreshed = notify;
    putPending(at.root, root->sync, root->lock, notify);
    return;
  }

  // A path that starts syncing makes the root and every folder down to it syncing at once.
  const bool syncing = sync && *sync == OverlaySyncing;
  auto mark_syncing = [&](StateNode& n, const std::string& where) {
    if (n.stored && n.sync == OverlaySyncing && (!lock || n.lock == *lock)) {
      refresh_once(n, where);
      return;
    }
    write(n, OverlaySyncing);
    putPending(where, n.sync, n.lock, notify);
  };

  ancestors stack;
  if (syncing)
    mark_syncing(*root, at.root);
  else
    stack.emplace_back(root, at.root);
  StateNode* node = root;
  std::string node_path = at.root;
  for (std::size_t i = 0; i < at.elements.size(); ++i) {
    auto& slot = node->children[at.elements[i]];
    if (!slot) slot = std::make_unique<StateNode>();
    node = slot.get();
    node_path = join(node_path, at.elements[i]);
    if (syncing)
      mark_syncing(*node, node_path);
    else if (i + 1 < at.elements.size())
      stack.emplace_back(node, node_path);
  }
  if (syncing) return;

  if (same(*node)) {
    refresh_once(*node, node_path);
    return;
  }
  write(*node, sync ? *sync : -1);
  putPending(node_path, node->sync, node->lock, notify);
  if (sync) recompute_upward(stack, false, notify);
}

int state_manager::children_state(StateNode& folder, bool counted) {
  StateNode::child_counts& c = folder.counts;
  if (counted && c.generation != generation_) {
    c = StateNode::child_counts{};
    for (const auto& entry : folder.children) {
      const int s = entry.second->sync;
      if (s == OverlayLocked) continue;
      ++c.counted;
      c.syncing += s == OverlaySyncing;
      c.checked += s == OverlayChecked;
    }
    c.generation = generation_;
  }
  if (counted) {
    if (c.syncing) return OverlaySyncing;
    if (c.checked || !c.counted) return OverlayChecked;
  }
  // Syncing when a child syncs; checked when a child is checked, or when every child is
  // skipped (3) or there is none; else the state of the first child met.
  int value = OverlayChecked;
  bool met = false;
  for (const auto& entry : folder.children) {
    const int s = entry.second->sync;
    if (s == OverlayLocked) continue;
    if (s == OverlaySyncing) return OverlaySyncing;
    if (!met || s == OverlayChecked) value = s;
    met = true;
  }
  return value;
}

void state_manager::count_change(StateNode& folder, int before, int after) {
  StateNode::child_counts& c = folder.counts;
  if (c.generation != generation_ || before == after) return;
  auto add = [&c](int s, int by) {
    if (s == OverlayLocked) return;
    c.counted += by;
    if (s == OverlaySyncing) c.syncing += by;
    if (s == OverlayChecked) c.checked += by;
  };
  add(before, -1);
  if (after != kNoState) add(after, 1);
}

void state_manager::recompute_upward(ancestors& stack, bool early_stop, bool notify, bool counted) {
  bool recomputing = true;
  while (!stack.empty()) {
    auto [folder, where] = std::move(stack.back());
    stack.pop_back();
    if (recomputing) {
      const int value = children_state(*folder, counted);
      // An offline folder stays offline when its children come out checked.
      if (value == folder->sync || (value == OverlayChecked && folder->sync == OverlayOffline)) {
        recomputing = false;
      } else {
        // The folder above counts this one among its children.
        if (counted && !stack.empty()) count_change(*stack.back().first, folder->sync, value);
        folder->sync = value;
        folder->stored = false;
      }
    }
    if (!folder->stored) {
      folder->stored = true;
      putPending(where, folder->sync, folder->lock, notify);
    } else if (notify && !folder->refreshed) {
      refresh_explorer_path(where);
      folder->refreshed = true;
    }
    if (early_stop && !recomputing) return;
  }
}

// ---- drop, move, apply ---------------------------------------------------------------------

void state_manager::updatePath(int task_id, const std::string& path, bool notify) {
  std::lock_guard<std::mutex> t(tree_mutex_);
  drop_step(task_id, path, notify);
}

std::unique_ptr<StateNode> state_manager::drop_step(int task_id, const std::string& path, bool notify) {
  const located at = locate(task_id, path);
  StateNode* node = at.ok && !at.elements.empty() ? tree_of(task_id) : nullptr;
  if (!node) return nullptr;
  ancestors stack{{node, at.root}};
  std::string node_path = at.root;
  for (std::size_t i = 0; i + 1 < at.elements.size(); ++i) {
    auto it = node->children.find(at.elements[i]);
    if (it == node->children.end()) return nullptr;
    node = it->second.get();
    node_path = join(node_path, at.elements[i]);
    stack.emplace_back(node, node_path);
  }
  auto it = node->children.find(at.elements.back());
  if (it == node->children.end()) return nullptr;
  queue_deletions(*it->second, join(node_path, at.elements.back()), notify);
  std::unique_ptr<StateNode> removed = std::move(it->second);
  node->children.erase(it);
  count_change(*node, removed->sync, kNoState);
  recompute_upward(stack, true, notify, true);
  return removed;
}

void state_manager::queue_deletions(const StateNode& node, const std::string& path, bool notify) {
  for (const auto& [name, child] : node.children) queue_deletions(*child, join(path, name), notify);
  PendingState entry;
  entry.sync = node.sync;
  entry.lock = node.lock;
  entry.notify = notify;
  entry.deleted = true;
  put_pending_entry(path, entry);
}

void state_manager::movePath(int task_id, const std::string& source, const std::string& destination, bool notify) {
  const std::string from = key_form(source);
  const std::string to = key_form(destination);
  if (from == to) return;
  std::lock_guard<std::mutex> t(tree_mutex_);
  const located src = locate(task_id, from);
  const located dst = locate(task_id, to);
  if (!src.ok || !dst.ok || src.elements.empty()) return;
  std::unique_ptr<StateNode> moved = drop_step(task_id, from, notify);
  if (moved || !notify) drop_step(task_id, to, false);
  if (moved)
    apply_node(task_id, to, *moved, true, true, true);
  else if (notify)
    drop_step(task_id, to, true);
}

void state_manager::setNodeState(int task_id, const std::string& path, const StateNode& node, bool with_sync,
                                 bool with_lock, bool notify) {
  std::lock_guard<std::mutex> t(tree_mutex_);
  apply_node(task_id, path, node, with_sync, with_lock, notify);
}

void state_manager::apply_node(int task_id, const std::string& path, const StateNode& node, bool with_sync,
                               bool with_lock, bool notify) {
  if (!with_sync && !with_lock) return;
  const int sync = node.sync;
  const int lock = node.lock;
  set_step(task_id, path, with_sync ? &sync : nullptr, with_lock ? &lock : nullptr, notify);
  std::string base = path;
  if (!base.empty() && base.back() == '/') base.pop_back();
  for (const auto& [name, child] : node.children)
    apply_node(task_id, base + "/" + name, *child, with_sync, with_lock, notify);
}

// ---- lookup --------------------------------------------------------------------------------

bool state_manager::lookupState(int task_id, const std::string& path, int& sync_state, int& lock_state) {
  std::lock_guard<std::mutex> t(tree_mutex_);
  const located at = locate(task_id, path);
  StateNode* node = at.ok ? tree_of(task_id) : nullptr;
  if (!node) return false;
  for (const std::string& element : at.elements) {
    auto it = node->children.find(element);
    if (it == node->children.end()) return false;
    node = it->second.get();
  }
  if (!at.elements.empty() && node->sync == OverlayNone) {
    ++generation_;
    // Computed once: a file is checked when the local file cache knows it; a folder (or
    // nothing) takes its state from its sync type.
    const QString where =
        QDir::cleanPath(QString::fromStdString(path)).normalized(QString::NormalizationForm_C);
    if (QFileInfo(where).isFile())
      node->sync = cachemanager::getInstance()->getFileIdByPath(where, task_id, true) ? OverlayChecked : OverlayError;
    else
      node->sync = overlay_state_for_qpath(task_id, where);
  }
  sync_state = node->sync;
  lock_state = node->lock;
  return true;
}

// ---- publishing ----------------------------------------------------------------------------

void state_manager::putPending(const std::string& path, int sync, int lock, bool notify) {
  PendingState entry;
  entry.sync = sync;
  entry.lock = lock;
  entry.notify = notify;
  put_pending_entry(path, entry);
}

void state_manager::put_pending_entry(const std::string& path, const PendingState& entry) {
  std::lock_guard<std::mutex> p(pending_mutex_);
  pending_[key_form(path)] = entry;
}

bool state_manager::publishStates() {
  std::lock_guard<std::mutex> p(pending_mutex_);
  if (wall_clock_us() - last_write_us_ < kWriteSpacingUs && !flush_requested_) return false;
  std::size_t published = 0;
  // The pass takes every pending entry: each path moves to the batch it is written with rather
  // than being copied (a task's whole tree at its start would be held twice meanwhile).
  std::vector<std::string> notified;
  {
    overlaystatemap deletions;
    overlaystatemap writes;
    writes.reserve(pending_.size());
    while (!pending_.empty()) {
      auto node = pending_.extract(pending_.begin());
      const PendingState& entry = node.mapped();
      if (entry.notify) notified.push_back(node.key());
      OverlayStatus status;
      status.syncstate = entry.sync;
      status.lockstate = entry.lock;
      (entry.deleted ? deletions : writes).emplace(std::move(node.key()), status);
    }
    // Deletions first: a path dropped and set again since the last pass ends up written.
    if (!deletions.empty()) cachemanager::getInstance()->delete_states(deletions);
    if (!writes.empty()) cachemanager::getInstance()->add_states(writes);
    if (!deletions.empty() || !writes.empty())
      log_debug(QStringLiteral("[ETAT] Etats publies : %1 ecrits, %2 supprimes").arg(writes.size()).arg(deletions.size()));
    published = deletions.size() + writes.size();
  }

  const std::int64_t now = engineclock::epoch_ms();
  for (const std::string& path : notified) {
    refresh_explorer_path(path);
    rerefresh_armed_ = true;
    rerefresh_deadline_ms_ = now + engineclock::interval(kQuietMs);
    if (rerefresh_set_.insert(path).second) rerefresh_list_.push_back(path);
  }
  if (published >= kLargeBatch) {
    // A task's whole tree, published at its start: the batch, and what the start itself built
    // and dropped meanwhile (listings, trees read from the store), leave tens of megabytes freed
    // with the allocator, which keeps them; they go back to the system.
    decltype(pending_)().swap(pending_);
    release_free_memory();
  } else {
    pending_.clear();
  }
  flush_requested_ = false;
  flushed_.notify_all();

  // The file manager may have drawn a path before the database held its state: each path is
  // redrawn once more after a quiet time, and at the longest after kLongestMs.
  if ((rerefresh_armed_ && now > rerefresh_deadline_ms_) || now > last_rerefresh_ms_ + engineclock::interval(kLongestMs)) {
    for (const std::string& path : rerefresh_list_) refresh_explorer_path(path);
    rerefresh_list_.clear();
    rerefresh_set_.clear();
    last_rerefresh_ms_ = now;
    rerefresh_armed_ = false;
  }
  if (published == 0) return false;
  ++passes_written_;
  last_write_us_ = wall_clock_us();
  return true;
}

void state_manager::flush() {
  {
    std::lock_guard<std::mutex> p(pending_mutex_);
    flush_requested_ = true;
  }
  {
    std::lock_guard<std::mutex> g(thread_mutex_);
    woken_ = true;
  }
  wake_.notify_all();
  std::unique_lock<std::mutex> p(pending_mutex_);
  flushed_.wait(p, [this] { return !flush_requested_; });
}
