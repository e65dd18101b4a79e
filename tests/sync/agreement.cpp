/*
 * Checks that six listings of one synchronised folder hold the same items: disk, platform double,
 * the engine's two trees and their two row sets. agree() polls the engine's state; once it is idle
 * and the feed has caught up, disk, platform and leftovers are read into a snapshot, and a second
 * state supplies the other four listings. compare() matches the listings by relative path, drops
 * the differences that expected announces and returns the rest as text lines. No lines means
 * success; the same lines for 15 seconds, or the time-out, mean failure.
 */
#include "agreement.h"

#include "oscompat/crossmove.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "oscompat/xdgpaths.h"
#include "routehelpers.h"
#include "trees/taskmanager.h"

namespace agreement {

// Returns the object itself so that calls chain. The reason is kept because agree() prints it when
// the announced difference does not show.
expected& expected::apart(const std::string& path, const std::string& reason) {
  apart_paths.push_back({path, reason});
  return *this;
}

// Holds one predicate: a second call replaces the first. The reason is not stored and serves the
// reader of the test.
expected& expected::apart_names(std::function<bool(const std::string& name)> name_apart, const std::string&) {
  names_apart = std::move(name_apart);
  return *this;
}

expected& expected::parked(const std::string&) {
  parked_events = true;
  return *this;
}

expected& expected::feed_stopped(const std::string&) {
  feed_stopped_for_good = true;
  return *this;
}

// The entry must have the form that read_leftovers builds, kind and file name, as in
// "Downloads/1006".
expected& expected::left_by_kill(const std::string& temp_file) {
  killed_leftovers.push_back(temp_file);
  return *this;
}

// The path is relative to the task's remote root, as platform_path builds it. An entry whose file
// did not go up again becomes a problem of its own.
expected& expected::sent_again(const std::string& path, const std::string& reason) {
  sent_again_paths.push_back({path, reason});
  return *this;
}

// Each call adds a separate group, and compare() asks of each group that not all of its spellings
// differ.
expected& expected::spellings(const std::vector<std::string>& paths, const std::string&) {
  spelling_groups.push_back(paths);
  return *this;
}

namespace {

// The values index both snapshot::sides and side_names, so a new side needs its name at the same
// position, and side_count must stay last.
enum side { on_disk, on_platform, in_local_tree, in_remote_tree, in_local_rows, in_remote_rows, side_count };
const char* const side_names[side_count] = {"disk",        "platform",   "local tree",
                                            "remote tree", "local rows", "remote rows"};

// What is compared of one path. Folders keep size 0 and an empty md5 when read from disk or
// platform, and disk items keep id 0 because a disk has no platform id.
struct item {
  bool folder = false;
  std::uint64_t size = 0;
  std::string md5;
  std::int64_t id = 0;
};
using listing = std::map<std::string, item>;

// One reading of all sides. Each listing is keyed by the path relative to the task's root, with no
// leading slash; the root itself has no entry.
struct snapshot {
  listing sides[side_count];
  std::vector<std::string> problems;  // found while reading (duplicates, leftovers)
  std::map<std::string, std::vector<std::int64_t>> markers;  // folder path -> ids its markers name
};

// True for a dot, one or more digits and the suffix. ".123.fwd_cache" has 14 characters and the
// suffix 10, so the 3 characters from index 1, "123", are tested.
bool is_marker_name(const std::string& name) {
  const std::string suffix = ".fwd_cache";
  if (name.size() <= suffix.size() + 1 || name[0] != '.' ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  const std::string digits = name.substr(1, name.size() - suffix.size() - 1);
  return !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
}

// An empty prefix stands for the root and adds no slash, so that the keys built from disk and
// platform have the same form.
std::string join(const std::string& prefix, const std::string& name) { return prefix.empty() ? name : prefix + "/" + name; }

// A file's bytes. One the engine keeps locked for another account has its mode lowered to
// 0000, which stops a user without privileges (never root): it is read through the engine's own
// kept handle (this process's descriptor of the same file), its mode left as it is.
std::string read_disk_file(const std::string& path, const struct stat& st) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool own = true;
  // Only a refusal for lack of permission leads to the search among open descriptors; after other
  // errors the file counts as unreadable.
  if (fd < 0 && errno == EACCES) {
    // A descriptor found below belongs to other code in this process and must not be closed here.
    own = false;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
      while (dirent* d = ::readdir(fds)) {
        // The entries "." and ".." give 0 here, so the test for more than 2 skips them along with
        // the standard streams.
        const int candidate = std::atoi(d->d_name);
        struct stat open_st {};
        if (candidate > 2 && ::fstat(candidate, &open_st) == 0 && open_st.st_dev == st.st_dev &&
            open_st.st_ino == st.st_ino) {
          fd = candidate;
          break;
        }
      }
      ::closedir(fds);
    }
  }
  // An unreadable file gives no bytes, so it enters the listing with size 0.
  if (fd < 0) return {};
  std::string bytes;
  char buf[65536];
  for (off_t at = 0;;) {
    // pread takes its own offset and leaves the descriptor's position alone, which matters when
    // the descriptor is borrowed: its owner may be reading or writing through it.
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  if (own) ::close(fd);
  return bytes;
}

// The task folder's desktop.ini is its icon, which the start writes and the filters never send;
// it is read only when a test names it as a file of its own.
void read_disk(const std::string& folder, const std::string& prefix, snapshot& s, bool root_desktop_ini) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    s.problems.push_back("disk: cannot read the folder \"" + (prefix.empty() ? std::string(".") : prefix) + "\"");
    return;
  }
  // The names are gathered and the directory closed before any recursion, so a deep tree does not
  // hold one open directory per level.
  std::vector<std::string> names;
  while (dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    const std::string full = folder + "/" + name;
    const std::string path = join(prefix, name);
    struct stat st {};
    // lstat describes the link itself; stat would follow it, and the link test on the next line
    // could not match.
    if (::lstat(full.c_str(), &st) != 0) continue;  // gone meanwhile: the next comparison sees it
    if (S_ISLNK(st.st_mode)) continue;              // links are never synchronised
    if (prefix.empty() && name == "desktop.ini" && !root_desktop_ini) continue;
    if (is_marker_name(name)) {
      // stoll starts after the dot and stops at the first character that is no digit, so
      // ".123.fwd_cache" gives 123. The id is filed under the folder holding the marker, not under
      // the marker's own path.
      s.markers[prefix].push_back(std::stoll(name.substr(1)));
      continue;
    }
    if (oscompat::crossmove::is_copy(full)) {
      s.problems.push_back("disk: a temporary transfer file is left over: " + path);
      continue;
    }
    item it;
    it.folder = S_ISDIR(st.st_mode);
    if (it.folder) {
      s.sides[on_disk][path] = it;
      // The flag matters only at the root, where the prefix is empty; a desktop.ini further down
      // is compared like other files.
      read_disk(full, path, s, false);
    } else {
      const std::string bytes = read_disk_file(full, st);
      it.size = bytes.size();
      it.md5 = fakeplatform::md5_hex(bytes);
      s.sides[on_disk][path] = it;
    }
  }
}

// emplace keeps the first item at a path and refuses the second, so a duplicate is reported
// instead of silently replacing the entry.
void put(listing& l, const std::string& where, const std::string& path, const item& it,
         std::vector<std::string>& problems) {
  if (!l.emplace(path, it).second) problems.push_back(where + ": two items at " + path);
}

// Walks the model from the given folder id downwards. The starting folder is not listed, as on
// disk, and a folder is entered before its contents.
void read_platform(fakeplatform::platform_model& m, std::int64_t folder, const std::string& prefix, snapshot& s) {
  for (const auto& f : m.files_in(folder)) {
    item it;
    it.size = f.content().size();
    it.md5 = fakeplatform::md5_hex(f.content());
    it.id = f.id;
    put(s.sides[on_platform], "platform", join(prefix, f.name), it, s.problems);
  }
  for (const auto& sub : m.subfolders(folder)) {
    item it;
    it.folder = true;
    it.id = sub.id;
    put(s.sides[on_platform], "platform", join(prefix, sub.name), it, s.problems);
    read_platform(m, sub.id, join(prefix, sub.name), s);
  }
}

// Copies one of the engine's four lists into its side of the snapshot; a path listed twice becomes
// a problem through put().
void read_entries(const std::vector<enginehost::tree_entry>& entries, side which, snapshot& s) {
  for (const auto& e : entries) {
    item it;
    it.folder = e.folder;
    it.size = e.size;
    it.md5 = e.md5;
    it.id = e.id;
    put(s.sides[which], side_names[which], e.path, it, s.problems);
  }
}

// Where the model's file lies below the task's remote root ("file <id>" when not below it).
std::string platform_path(fakeplatform::platform_model& m, const fakeplatform::file& f, std::int64_t remote_root) {
  std::string path = f.name;
  // Climbs by parent ids and puts each folder's name in front: f.txt in the folder Part below the
  // root gives "Part/f.txt". A file directly in the root skips the loop.
  for (std::int64_t at = f.parent_id; at != remote_root;) {
    auto folder = m.find_folder(at);
    if (!folder || folder->parent_id == 0) return "file " + std::to_string(f.id) + " (" + f.name + ")";
    path = folder->name + "/" + path;
    at = folder->parent_id;
  }
  return path;
}

// Adds to the problems what comparing paths cannot show: files left in the temporary folders,
// repeated uploads of one content, and announced repeats that did not happen.
void read_leftovers(const subject& subj, const expected& e, snapshot& s) {
  for (const char* kind : {"Uploads", "Downloads"}) {
    const std::string folder = subj.temp_folder + "/" + kind;
    DIR* dir = ::opendir(folder.c_str());
    // A temporary folder that cannot be opened, for instance because it does not exist, counts as
    // holding nothing.
    if (!dir) continue;
    while (dirent* d = ::readdir(dir)) {
      const std::string name = d->d_name;
      const std::string path = std::string(kind) + "/" + name;
      if (std::find(e.killed_leftovers.begin(), e.killed_leftovers.end(), path) != e.killed_leftovers.end()) continue;
      if (name != "." && name != "..")
        s.problems.push_back(std::string("temporary folder: ") + kind + "/" + name + " is held by no transfer");
    }
    ::closedir(dir);
  }
  fakeplatform::platform_model& m = subj.platform->platform();
  std::set<std::string> sent_again;
  for (const auto& f : m.every_file())
    for (std::size_t i = 1; i < f.versions.size(); ++i)
      if (f.versions[i].uploaded && f.versions[i].content == f.versions[i - 1].content) {
        const std::string path = platform_path(m, f, subj.remote_root);
        if (std::any_of(e.sent_again_paths.begin(), e.sent_again_paths.end(),
                        [&](const auto& a) { return a.path == path; })) {
          // Remembers that the announced repeat took place, for the check at the end of this
          // function.
          sent_again.insert(path);
          continue;
        }
        s.problems.push_back("platform: " + path + " was uploaded twice with the same content (versions " +
                             std::to_string(f.versions[i - 1].number) + " and " + std::to_string(f.versions[i].number) + ")");
      }
  // The other direction: an announcement that no pair of neighbouring versions bore out is itself
  // a problem.
  for (const auto& a : e.sent_again_paths)
    if (!sent_again.count(a.path))
      s.problems.push_back("platform: " + a.path + " was expected to go up again with the content it held (" + a.reason +
                           "), but it did not");
}

// True for the path itself and what lies under it. The slash test keeps names that merely begin
// alike apart: "Part" covers "Part/f.txt" but not "Part2/f.txt".
bool below(const std::string& path, const std::string& top) {
  return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/');
}

// Used both for comparing and for the message, so two values count as equal when their texts are
// equal. A missing item shows as "-", an empty md5 as a pair of quotes.
std::string value_text(const item* it, const std::string& field) {
  if (!it) return "-";
  if (field == "kind") return it->folder ? "folder" : "file";
  if (field == "size") return std::to_string(it->size);
  if (field == "md5") return it->md5.empty() ? "\"\"" : it->md5;
  return std::to_string(it->id);
}

// The differences of one path, one line per field.
std::vector<std::string> compare_path(const std::string& path, const snapshot& s) {
  // One pointer per side, null where the path is missing. They point into the snapshot, which must
  // outlive this call.
  const item* at[side_count];
  bool everywhere = true;
  for (int i = 0; i < side_count; ++i) {
    auto it = s.sides[i].find(path);
    at[i] = it == s.sides[i].end() ? nullptr : &it->second;
    everywhere = everywhere && at[i];
  }
  const auto line = [&](const std::string& field, const std::vector<int>& sides) {
    std::string text = path + ": " + field + ":";
    for (int i : sides) text += std::string(" ") + side_names[i] + "=" + value_text(at[i], field);
    return text;
  };
  std::vector<int> all;
  for (int i = 0; i < side_count; ++i) all.push_back(i);
  // With a side missing, one line on the kind shows who has the path and who does not; the other
  // fields are not compared.
  if (!everywhere) return {line("kind", all)};
  std::vector<std::string> out;
  const auto differ = [&](const std::string& field, const std::vector<int>& sides) {
    // Comparing each side with the first is enough to find a disagreement, and one line then shows
    // all the values, so the search stops there.
    for (int i : sides)
      if (value_text(at[i], field) != value_text(at[sides[0]], field)) {
        out.push_back(line(field, sides));
        return;
      }
  };
  differ("kind", all);
  // Past this point all sides agree on the kind, which is why asking the disk item alone whether
  // it is a folder is enough below.
  if (!out.empty()) return out;
  if (!at[on_disk]->folder) {
    differ("size", all);
    differ("md5", all);
  }
  // The disk is left out because it knows no ids; compare() checks a folder's marker against the
  // platform instead.
  differ("id", {on_platform, in_local_tree, in_remote_tree, in_local_rows, in_remote_rows});
  return out;
}

// Starts from the problems found while reading and adds the unexpected differences. It fills
// apart_seen with the announced paths that did differ, so that agree() can report the others.
std::vector<std::string> compare(const snapshot& s, const expected& e, std::set<std::string>& apart_seen) {
  std::vector<std::string> out = s.problems;
  std::set<std::string> differing_spellings;
  // The union over all sides, so a path that a single side holds is examined too.
  std::set<std::string> paths;
  for (const auto& l : s.sides)
    for (const auto& [path, it] : l) paths.insert(path);
  for (const std::string& path : paths) {
    std::vector<std::string> lines = compare_path(path, s);
    if (lines.empty()) continue;
    bool expected_here = false;
    // Tests each part of the path, so a folder's name covers its contents. For "a/b.txt" the parts
    // are 0 to 1, "a", and 2 to 7, "b.txt"; then from is 8, past the length 7, and the loop ends.
    if (e.names_apart)
      for (std::size_t from = 0; from <= path.size() && !expected_here;) {
        const std::size_t to = std::min(path.find('/', from), path.size());
        expected_here = e.names_apart(path.substr(from, to - from));
        from = to + 1;
      }
    // A name never synchronised says nothing of whether the spelling it lies in agrees.
    const bool never_synchronised = expected_here;
    // Runs through all entries without stopping at a match, because nested announcements must each
    // be marked as seen.
    for (const auto& a : e.apart_paths)
      if (below(path, a.path)) {
        apart_seen.insert(a.path);
        expected_here = true;
      }
    for (const auto& group : e.spelling_groups)
      for (const std::string& spelling : group)
        if (below(path, spelling)) {
          if (!never_synchronised) differing_spellings.insert(spelling);
          expected_here = true;
        }
    if (!expected_here) out.insert(out.end(), lines.begin(), lines.end());
  }
  // A group may have spellings that differ, but not all of them: if each one shows a difference,
  // the name was not synchronised in any form.
  for (const auto& group : e.spelling_groups)
    if (std::all_of(group.begin(), group.end(), [&](const std::string& p) { return differing_spellings.count(p) > 0; })) {
      std::string names;
      for (const std::string& p : group) names += (names.empty() ? "" : ", ") + p;
      out.push_back(names + ": no spelling of the name agrees on every side");
    }
  // A marker names the platform id of the folder that holds it.
  for (const auto& [folder, ids] : s.markers) {
    // The root has no entry on the platform side, so its own marker has nothing to be compared
    // with here.
    if (folder.empty()) continue;
    auto it = s.sides[on_platform].find(folder);
    // A folder absent from the platform is passed over, as its path comparison already reports it.
    // Each marker is checked, so one stale marker beside a right one still shows.
    for (std::int64_t id : ids)
      if (it != s.sides[on_platform].end() && it->second.folder && it->second.id != id)
        out.push_back(folder + ": its marker names the folder " + std::to_string(id) + ", the platform's is " +
                      std::to_string(it->second.id));
  }
  return out;
}

// Leaves in why the pending work that counts, joined by commas, and is idle exactly when that text
// stays empty.
bool engine_idle(const enginehost::task_state& st, const expected& e, std::string& why) {
  why.clear();
  if (!st.known) {
    why = "the engine has no such task";
    return false;
  }
  for (const std::string& p : st.pending) {
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    if (e.parked_events && p.rfind("retry list:", 0) == 0) continue;
    why += (why.empty() ? "" : ", ") + p;
  }
  return why.empty();
}

// The engine's last long poll asked for what follows the double's last event.
bool feed_caught_up(const subject& s, const expected& e, std::string& why) {
  if (e.feed_stopped_for_good) return true;
  // With last event 41, a poll ending in /42 has caught up, while one ending in /41 has not: the
  // engine may still have to receive event 41.
  const std::int64_t last = s.platform->platform().last_event_id();
  const auto poll = s.platform->last_request("GET", "/api/sync/event/{n}");
  const std::string asked = poll ? poll->path.substr(poll->path.rfind('/') + 1) : std::string();
  if (poll && !asked.empty() && std::stoll(asked) > last) return true;
  why = "the feed was last asked for " + (asked.empty() ? std::string("nothing") : asked) +
        ", the double's last event is " + std::to_string(last);
  return false;
}

std::string lines_of(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += "\n  " + l;
  return out;
}

}  // namespace

::testing::AssertionResult agree(const subject& subj, const expected& e, int timeout_ms) {
  using clock = std::chrono::steady_clock;
  // The steady clock does not jump when the system time is set, so the waiting times hold.
  const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  // A difference that stays while the engine is idle this long is final.
  const auto settled_after = std::chrono::seconds(15);
  std::vector<std::string> last_differences;
  // The moment the present set of differences was first seen; it restarts whenever the set
  // changes.
  auto differences_since = clock::now();
  std::string not_idle = "the engine was never asked";
  for (;;) {
    std::string why;
    const auto before = subj.state();
    if (!before) {
      not_idle = "the engine did not answer";
    } else if (!engine_idle(*before, e, why) || !feed_caught_up(subj, e, why)) {
      not_idle = why;
    } else {
      snapshot s;
      read_disk(subj.root, "", s,
                std::any_of(e.apart_paths.begin(), e.apart_paths.end(),
                            [](const auto& a) { return a.path == "desktop.ini"; }));
      read_platform(subj.platform->platform(), subj.remote_root, "", s);
      read_leftovers(subj, e, s);
      // The state is asked for again because work may have begun during the reading. Unless the
      // engine is idle now too, the snapshot could mix two moments and is thrown away.
      const auto after = subj.state();
      if (!after) {
        not_idle = "the engine did not answer";
      } else if (!engine_idle(*after, e, why) || !feed_caught_up(subj, e, why)) {
        not_idle = why;
      } else {
        read_entries(after->local_tree, in_local_tree, s);
        read_entries(after->remote_tree, in_remote_tree, s);
        read_entries(after->local_rows, in_local_rows, s);
        read_entries(after->remote_rows, in_remote_rows, s);
        std::set<std::string> apart_seen;
        std::vector<std::string> differences = compare(s, e, apart_seen);
        for (const std::string& f : after->index_faults) differences.push_back("the trees' indexes: " + f);
        // An announced difference that did not show is added as a difference, so an outdated
        // announcement cannot pass unnoticed.
        for (const auto& a : e.apart_paths)
          if (!apart_seen.count(a.path))
            differences.push_back(a.path + ": expected to differ (" + a.reason + "), but every side agrees");
        if (differences.empty()) return ::testing::AssertionSuccess();
        // The lines must be equal and in the same order to count as unchanged; even one changed
        // value starts the 15 seconds anew.
        if (differences != last_differences) {
          last_differences = differences;
          differences_since = clock::now();
        } else if (clock::now() - differences_since >= settled_after) {
          return ::testing::AssertionFailure() << "the sides disagree once the engine is idle:" << lines_of(differences);
        }
        // An empty text marks that a comparison was completed, which sets the pause below and the
        // wording at the time-out.
        not_idle.clear();
      }
    }
    // Tested after the work, so even a time-out of 0 gets one full attempt.
    if (clock::now() >= deadline) break;
    // A busy engine is asked again after 20 ms to catch a short idle moment; after a full
    // comparison, which reads all files, the pause is 100 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(not_idle.empty() ? 100 : 20));
  }
  // These differences come from the last completed comparison. If the engine was busy afterwards,
  // the message adds what it was busy with.
  if (!last_differences.empty())
    return ::testing::AssertionFailure() << "the sides still disagree at the time-out:" << lines_of(last_differences)
                                         << (not_idle.empty() ? "" : "\n  (last seen busy: " + not_idle + ")");
  return ::testing::AssertionFailure() << "the engine never became idle: " << not_idle;
}

::testing::AssertionResult agree(enginedriver::driver& d, int task, const expected& e, int timeout_ms) {
  const std::optional<synctask> t = TaskManager::getInstance()->findTask(task);
  // Without the task there is neither a folder nor a remote root to compare, so this fails at once
  // instead of waiting for the time-out.
  if (!t) return ::testing::AssertionFailure() << "no task " << task;
  subject s;
  s.root = t->localFolder;
  s.platform = &d.platform();
  s.remote_root = t->remoteRootId;
  s.temp_folder = oscompat::app_temp_dir();
  // Holds the driver by reference, which is enough because the subject lives no longer than this
  // call.
  s.state = [&d, task]() -> std::optional<enginehost::task_state> { return d.state_of(task); };
  return agree(s, e, timeout_ms);
}

}  // namespace agreement
