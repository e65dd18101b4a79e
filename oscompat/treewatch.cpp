#include "oscompat/treewatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace oscompat {

namespace {

constexpr std::uint32_t kEntryMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY;
constexpr std::uint32_t kSelfMask = IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t kFolderMask = kEntryMask | kSelfMask | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// The root may be reached through a link; the folders below are never followed.
constexpr std::uint32_t kRootMask = kEntryMask | kSelfMask | IN_ONLYDIR | IN_EXCL_UNLINK;

// How long the second half of a rename may lag behind the first in the kernel's queue: both
// are queued by the same call, so only a reader woken between the two ever waits.
constexpr int kRenameLagMs = 20;

struct raw_event {
  int wd;
  std::uint32_t mask;
  std::uint32_t cookie;
  std::string name;
};

bool hidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

std::string join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (a.back() == '/') return a + b;
  return a + "/" + b;
}

long read_long(const char* path) {
  std::FILE* f = std::fopen(path, "re");
  if (!f) return 0;
  long v = 0;
  if (std::fscanf(f, "%ld", &v) != 1) v = 0;
  std::fclose(f);
  return v;
}

}  // namespace

struct tree_watcher::impl {
  struct node {
    int wd = -1;
    node* parent = nullptr;
    std::string name;
    std::unordered_map<std::string, node*> children;
  };

  options opts;
  std::string root;
  // Read by has_unread() from other threads.
  std::atomic<int> ifd{-1};
  int efd = -1;
  std::unordered_map<int, std::unique_ptr<node>> nodes;
  node* top = nullptr;
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> watched{0};
  bool open_limit = false;
  std::vector<char> buf = std::vector<char>(64 * 1024);

  // Changes and flags of the wait in progress.
  std::vector<change>* out = nullptr;
  outcome* result = nullptr;
  // The last action reported for each name in this wait: a repeated MODIFIED or CLOSED says
  // nothing new.
  std::unordered_map<std::string, int> last_in_batch;

  std::uint32_t folder_mask() const { return kFolderMask | (opts.report_closes ? IN_CLOSE_WRITE : 0); }
  std::uint32_t root_mask() const { return kRootMask | (opts.report_closes ? IN_CLOSE_WRITE : 0); }

  ~impl() {
    close_watches();
    if (efd >= 0) ::close(efd);
  }

  void close_watches() {
    if (ifd >= 0) ::close(ifd);
    ifd = -1;
    nodes.clear();
    top = nullptr;
    watched = 0;
  }

  std::string rel_path(const node* n) const {
    std::vector<const std::string*> names;
    for (; n && n != top; n = n->parent) names.push_back(&n->name);
    std::string r;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      if (!r.empty()) r += '/';
      r += **it;
    }
    return r;
  }

  // Whether a node still hangs from the root (a detached one awaits its new place).
  bool attached(const node* n) const {
    while (n && n != top) n = n->parent;
    return n == top && top != nullptr;
  }

  void detach(node* n) {
    if (n->parent) {
      auto it = n->parent->children.find(n->name);
      if (it != n->parent->children.end() && it->second == n) n->parent->children.erase(it);
    }
    n->parent = nullptr;
  }

  void attach(node* n, node* parent, const std::string& name) {
    auto it = parent->children.find(name);
    if (it != parent->children.end() && it->second != n) drop_subtree(it->second);
    n->parent = parent;
    n->name = name;
    parent->children[name] = n;
  }

  // Forgets a node and everything below it, removing their watches.
  void drop_subtree(node* n) {
    detach(n);
    std::vector<node*> stack{n};
    while (!stack.empty()) {
      node* cur = stack.back();
      stack.pop_back();
      for (auto& kv : cur->children) stack.push_back(kv.second);
      if (ifd >= 0) ::inotify_rm_watch(ifd, cur->wd);
      nodes.erase(cur->wd);
    }
    watched = nodes.size();
  }

  // Forgets one node whose watch the kernel removed; what is left below it waits detached.
  void drop_one(node* n) {
    detach(n);
    for (auto& kv : n->children) kv.second->parent = nullptr;
    nodes.erase(n->wd);
    watched = nodes.size();
  }

  void emit(int action, std::string name, bool is_dir, bool scanned = false) {
    int& last = last_in_batch[name];
    if ((action == MODIFIED || action == CLOSED) && last == action) return;
    last = action;
    out->push_back(change{action, std::move(name), is_dir, scanned});
  }

  // Watches the folder `name` of `parent`. Answers the new node, or null when the folder is
  // gone, cannot be watched, or turned out to be an already watched folder (put in its new
  // place, with what is below it).
  node* watch(node* parent, const std::string& name, const std::string& abs) {
    int wd = ::inotify_add_watch(ifd, abs.c_str(), folder_mask());
    if (wd < 0) {
      if (errno == ENOSPC) flag_limit();
      return nullptr;
    }
    auto found = nodes.find(wd);
    if (found != nodes.end()) {
      node* known = found->second.get();
      bool loop = false;
      for (node* up = parent; up; up = up->parent) loop = loop || up == known;
      if (!loop) {
        detach(known);
        attach(known, parent, name);
      }
      return nullptr;
    }
    auto n = std::make_unique<node>();
    n->wd = wd;
    node* raw = n.get();
    nodes.emplace(wd, std::move(n));
    watched = nodes.size();
    attach(raw, parent, name);
    return raw;
  }

  void flag_limit() {
    if (result)
      result->limit_reached = true;
    else
      open_limit = true;
  }

  struct entry {
    std::string name;
    bool is_dir;
  };

  // Reads a folder's entries; the dot entries and, when asked, hidden ones left out.
  bool list(const std::string& abs, std::vector<entry>& entries) {
    entries.clear();
    int fd = ::open(abs.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return false;
    }
    while (dirent* e = ::readdir(dir)) {
      const char* n = e->d_name;
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      if (opts.skip_hidden_folders && n[0] == '.') continue;
      bool is_dir = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat st {};
        is_dir = ::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      entries.push_back(entry{n, is_dir});
    }
    ::closedir(dir);
    return true;
  }

  // Watches every folder below `start` (already watched), reporting each entry as added when
  // `report` is set. The folder is watched before it is read, so nothing made in it after the
  // read goes unreported.
  void walk(node* start, bool report) {
    struct item {
      node* n;
      std::string abs;
      std::string rel;
    };
    std::vector<item> stack;
    std::string start_rel = rel_path(start);
    stack.push_back(item{start, start_rel.empty() ? root : join(root, start_rel), start_rel});
    std::vector<entry> entries;
    std::vector<item> below;
    while (!stack.empty()) {
      item cur = std::move(stack.back());
      stack.pop_back();
      if (!list(cur.abs, entries)) continue;
      below.clear();
      for (const entry& e : entries) {
        std::string rel = join(cur.rel, e.name);
        if (report) emit(ADDED, rel, e.is_dir, true);
        if (!e.is_dir) continue;
        std::string abs = join(cur.abs, e.name);
        if (node* child = watch(cur.n, e.name, abs)) below.push_back(item{child, std::move(abs), std::move(rel)});
      }
      for (auto it = below.rbegin(); it != below.rend(); ++it) stack.push_back(std::move(*it));
    }
  }

  // A folder that appeared at `name` of `parent`: created, moved in, or moved inside the tree
  // (then its node is found again by its watch and keeps what is below it).
  void folder_appeared(node* parent, const std::string& name, bool report) {
    if (opts.skip_hidden_folders && hidden(name)) return;
    std::string rel = join(rel_path(parent), name);
    if (node* n = watch(parent, name, join(root, rel))) walk(n, report);
  }

  bool start_watches() {
    ifd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (ifd < 0) return false;
    int wd = ::inotify_add_watch(ifd, root.c_str(), root_mask());
    if (wd < 0) {
      int saved = errno;
      close_watches();
      errno = saved;
      return false;
    }
    auto n = std::make_unique<node>();
    n->wd = wd;
    top = n.get();
    nodes.emplace(wd, std::move(n));
    watched = nodes.size();
    walk(top, false);
    return true;
  }

  // Reads what the kernel queued; false on a read failure other than "nothing more".
  bool read_events(std::vector<raw_event>& raws) {
    for (;;) {
      ssize_t n = ::read(ifd, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN;
      }
      for (ssize_t off = 0; off < n;) {
        inotify_event ev;
        std::memcpy(&ev, buf.data() + off, sizeof ev);
        raw_event r{ev.wd, ev.mask, ev.cookie, {}};
        if (ev.len) r.name.assign(buf.data() + off + sizeof ev, ::strnlen(buf.data() + off + sizeof ev, ev.len));
        raws.push_back(std::move(r));
        off += static_cast<ssize_t>(sizeof ev + ev.len);
      }
      if (static_cast<std::size_t>(n) < buf.size() / 2) return true;
    }
  }

  static bool unpaired_move_from(const std::vector<raw_event>& raws) {
    std::unordered_set<std::uint32_t> open_cookies;
    for (const raw_event& r : raws) {
      if (r.mask & IN_MOVED_FROM) open_cookies.insert(r.cookie);
      if (r.mask & IN_MOVED_TO) open_cookies.erase(r.cookie);
    }
    return !open_cookies.empty();
  }

  bool readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    int rc;
    do rc = ::poll(&p, 1, timeout_ms);
    while (rc < 0 && errno == EINTR);
    return rc > 0 && (p.revents & POLLIN);
  }

  node* known(int wd) {
    auto it = nodes.find(wd);
    if (it == nodes.end()) return nullptr;
    return it->second.get();
  }

  // Turns a read's events into changes, stopping at a lost root or an overflow.
  void process(std::vector<raw_event>& raws) {
    std::unordered_map<std::uint32_t, std::size_t> move_to;
    for (std::size_t i = 0; i < raws.size(); ++i)
      if (raws[i].mask & IN_MOVED_TO) move_to.emplace(raws[i].cookie, i);
    std::vector<bool> consumed(raws.size(), false);

    for (std::size_t i = 0; i < raws.size(); ++i) {
      raw_event& r = raws[i];
      if (r.mask & IN_Q_OVERFLOW) {
        result->overflow = true;
        return;
      }
      if (consumed[i]) continue;
      node* n = known(r.wd);
      if (!n) continue;
      if (n == top && (r.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED))) {
        result->root_lost = true;
        return;
      }
      if (r.mask & IN_IGNORED) {
        drop_one(n);
        continue;
      }
      if (r.name.empty() || !attached(n)) continue;
      const bool is_dir = r.mask & IN_ISDIR;
      const std::string rel = join(rel_path(n), r.name);

      if (r.mask & IN_CREATE) {
        emit(ADDED, rel, is_dir);
        if (is_dir) folder_appeared(n, r.name, true);
      } else if (r.mask & IN_DELETE) {
        emit(REMOVED, rel, is_dir);
        if (is_dir) forget_child(n, r.name);
      } else if (r.mask & IN_MODIFY) {
        if (!is_dir) emit(MODIFIED, rel, false);
      } else if (r.mask & IN_CLOSE_WRITE) {
        if (!is_dir) emit(CLOSED, rel, false);
      } else if (r.mask & IN_MOVED_FROM) {
        auto to = move_to.find(r.cookie);
        node* dest = nullptr;
        if (to != move_to.end() && to->second > i && !consumed[to->second]) {
          dest = known(raws[to->second].wd);
          if (dest && !attached(dest)) dest = nullptr;
          consumed[to->second] = true;
        }
        if (!dest) {  // moved out of the tree
          emit(REMOVED, rel, is_dir);
          if (is_dir) forget_child(n, r.name);
          continue;
        }
        const std::string& new_name = raws[to->second].name;
        emit(RENAMED_OLD_NAME, rel, is_dir);
        emit(RENAMED_NEW_NAME, join(rel_path(dest), new_name), is_dir);
        if (!is_dir) continue;
        auto child = n->children.find(r.name);
        if (child == n->children.end()) {
          // Not watched where it was (hidden, or past the limit): new to the watches.
          folder_appeared(dest, new_name, true);
        } else if (opts.skip_hidden_folders && hidden(new_name)) {
          drop_subtree(child->second);
        } else {
          // Found again through its watch, so a folder put at the old name since is not
          // mistaken for it.
          detach(child->second);
          folder_appeared(dest, new_name, true);
        }
      } else if (r.mask & IN_MOVED_TO) {  // moved into the tree
        emit(ADDED, rel, is_dir);
        if (is_dir) folder_appeared(n, r.name, true);
      }
    }
  }

  void forget_child(node* parent, const std::string& name) {
    auto it = parent->children.find(name);
    if (it != parent->children.end()) drop_subtree(it->second);
  }
};

tree_watcher::tree_watcher() : tree_watcher(options{}) {}

tree_watcher::tree_watcher(const options& opts) : d_(std::make_unique<impl>()) {
  d_->opts = opts;
  d_->efd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

tree_watcher::~tree_watcher() = default;

bool tree_watcher::open(const std::string& root) {
  close();
  if (d_->efd < 0) {
    errno = EMFILE;
    return false;
  }
  d_->root = root;
  while (d_->root.size() > 1 && d_->root.back() == '/') d_->root.pop_back();
  d_->open_limit = false;
  return d_->start_watches();
}

tree_watcher::outcome tree_watcher::wait(std::vector<change>& out, std::atomic<bool>* in_hand) {
  outcome res;
  impl& d = *d_;
  if (d.stopping) {
    res.state = status::stopped;
    return res;
  }
  if (d.ifd < 0) {
    res.state = status::failed;
    res.error = EBADF;
    return res;
  }
  d.out = &out;
  d.result = &res;
  d.last_in_batch.clear();
  const std::size_t before = out.size();
  std::vector<raw_event> raws;
  for (;;) {
    pollfd p[2] = {{d.ifd, POLLIN, 0}, {d.efd, POLLIN, 0}};
    int rc = ::poll(p, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      res.state = status::failed;
      res.error = errno;
      break;
    }
    if (d.stopping || (p[1].revents & POLLIN)) {
      res.state = status::stopped;
      break;
    }
    // Set before the kernel's queue is read, so that a change is always unread or in hand.
    if (in_hand) *in_hand = true;
    raws.clear();
    bool ok = d.read_events(raws);
    for (int round = 0; ok && round < 10 && impl::unpaired_move_from(raws) && d.readable(d.ifd, kRenameLagMs); ++round)
      ok = d.read_events(raws);
    if (!ok) {
      res.state = status::failed;
      res.error = errno;
      break;
    }
    d.process(raws);
    if (res.root_lost) {
      res.state = status::failed;
      d.close_watches();
      break;
    }
    if (res.overflow) {
      // Start again from what is on disk; the caller looks at the tree again.
      d.close_watches();
      if (!d.start_watches()) {
        res.state = status::failed;
        res.error = errno;
        res.root_lost = errno == ENOENT || errno == ENOTDIR;
        close();
      }
      break;
    }
    if (out.size() > before || res.limit_reached) break;
    if (in_hand) *in_hand = false;  // nothing this read brought is kept
  }
  d.out = nullptr;
  d.result = nullptr;
  return res;
}

void tree_watcher::stop() {
  d_->stopping = true;
  if (d_->efd >= 0) {
    std::uint64_t one = 1;
    ssize_t rc = ::write(d_->efd, &one, sizeof one);
    (void)rc;
  }
}

void tree_watcher::close() { d_->close_watches(); }

bool tree_watcher::is_open() const { return d_->ifd >= 0; }

bool tree_watcher::has_unread() const {
  const int fd = d_->ifd;
  return fd >= 0 && d_->readable(fd, 0);
}

std::size_t tree_watcher::watched_folders() const { return d_->watched; }

bool tree_watcher::limit_reached() const { return d_->open_limit; }

long tree_watcher::watch_limit() {
  long sys = read_long("/proc/sys/fs/inotify/max_user_watches");
  long ns = read_long("/proc/sys/user/max_inotify_watches");
  if (sys > 0 && ns > 0) return sys < ns ? sys : ns;
  return sys > 0 ? sys : ns;
}

}  // namespace oscompat
