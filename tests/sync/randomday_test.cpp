// Seeded random runs of the engine's program against the double: each step draws, from the
// seed, a change of the task folder on disk (through the real watcher) or a change of the
// platform's folder made by another account or by the same account elsewhere, at a random
// moment; between steps the program is sometimes stopped and started again, killed, killed with
// its store's unflushed log dropped (a power cut), stopped with its feed position lost, paused and
// resumed, its wall clock set forward or back (the engine alone: the platform keeps the true
// time); as root, some runs put the task folder on a small disk of its own, which fills up and
// becomes read-only for a while (the coverage line counts these at 0 otherwise); a fault plan drawn from the
// same seed makes the double refuse, cut, stall, delay, garble or slow requests of every route,
// or be down for a while. At the end the faults are off (a kill may still come while the engine
// converges) and, once the engine is idle, every side agrees, every content either side wrote
// still exists somewhere (on disk, on the platform as a version, in the Trash), the end state is
// the model's (tests/sync/randommodel.h: the last edits current at their places, deletions kept,
// nothing duplicated or misplaced), every conflict copy is named as the conflict rules name it,
// and nothing behind a link reached the platform or was written outside the task folder.
//
// A failure prints the seed and the steps; QUELT_SYNC_SEED=<seed> replays it (with
// QUELT_SYNC_STEPS=<n> for another length, QUELT_SYNC_NEWER_DRAWS=0 for a seed found before the
// engine's clock jumps and the double's restarts were drawn) through RandomDay; QUELT_SYNC_VERBOSE=1 prints
// the steps of a passing run too. Every run ends with a line "random run: seed=... steps=...
// restarts=... kills=... faults=..." and a line "random coverage: <name>=<count> ..." naming
// every operation and fault with how often it was made, which scripts/soak.sh adds up. These are
// the soak's runs, not CI's: CI's fixed seeds run randomops_test.cpp's narrower set.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "enginechild.h"
#include "oscompat/trash.h"
#include "oscompat/xdgpaths.h"
#include "randommodel.h"
#include "routehelpers.h"
#include "runtime/conversions.h"
#include "testenv.h"
#include "uploadroutes.h"

namespace {

namespace fs = std::filesystem;
using randommodel::side;

struct figures {
  int steps = 0, restarts = 0, kills = 0, faults = 0;
};

// Every operation and fault a run may make, named as the coverage line names them.
const std::vector<std::string>& coverage_names() {
  static const std::vector<std::string> names = {
      "local.write", "local.write_new_name", "local.same_size_rewrite", "local.append", "local.truncate",
      "local.empty_file", "local.touch", "local.move_file", "local.rename_over", "local.replace_by_move",
      "local.case_rename", "local.delete_file", "local.mkdir", "local.bulk_files", "local.copy_folder",
      "local.move_folder", "local.case_rename_folder", "local.delete_folder", "local.write_during_upload",
      "local.link_outside", "local.link_inside", "local.link_dangling", "local.link_replaced_by_file",
      "local.hard_link", "local.editor_lock", "local.hidden_file", "local.file_to_folder",
      "local.saved_over_then_folder", "local.folder_to_file", "local.held_open", "local.held_open_close",
      "local.read_only_file", "local.unreadable_file",
      "local.unreadable_folder", "local.read_only_folder", "local.mode_restored", "local.odd_name",
      "local.long_path", "local.disk_full", "local.disk_room", "local.read_only_fs", "local.read_write_fs",
      "platform.new_file", "platform.new_version", "platform.same_size_version", "platform.empty_file",
      "platform.move_file", "platform.rename_over", "platform.case_rename", "platform.delete_file",
      "platform.new_folder", "platform.bulk_files", "platform.move_folder", "platform.delete_folder",
      "platform.restore_from_bin", "platform.restore_old_version", "platform.lock_by_other", "platform.unlock",
      "platform.read_only_share", "platform.share_writable_again", "platform.quota_full", "platform.quota_freed",
      "platform.same_account", "platform.odd_name",
      "fault.download_refused", "fault.download_cut", "fault.download_garbled", "fault.check_refused",
      "fault.check_garbled", "fault.upload_body_cut", "fault.upload_body_stall", "fault.feed_refused",
      "fault.feed_garbled", "fault.answer_lost", "fault.lock_refused", "fault.move_refused",
      "fault.move_answer_lost", "fault.folder_delete_refused", "fault.folder_delete_answer_lost",
      "fault.folder_create_refused", "fault.listing_refused", "fault.listing_garbled", "fault.hash_refused",
      "fault.hash_garbled", "fault.versions_refused", "fault.token_refused", "fault.account_refused",
      "fault.delay", "fault.stall_answer", "fault.header_dropped", "fault.after_n_pass", "fault.platform_down",
      "fault.platform_restart", "fault.token_expired_for_a_while", "fault.platform_process_restart",
      "engine.restart", "engine.kill", "engine.power_cut", "engine.change_while_down", "engine.pause_resume",
      "engine.kill_while_converging", "engine.feed_position_lost", "engine.clock_forward", "engine.clock_back"};
  return names;
}

// File names: plain ones, names with the separators of the shell protocol and the platform's
// refused characters, a line break, "%", non-ASCII in both normal forms, spaces, a trailing dot
// or space, names differing only by case, a long one.
const std::vector<std::string>& file_names() {
  static const std::vector<std::string> names = {
      "a.txt", "b.txt", "c.txt", "d.doc", "e", "notes.fwd_cache.md", "A.txt", "report;x.txt", "100%.txt",
      "line\nbreak.txt", "caf\xc3\xa9.txt", "cafe\xcc\x81.txt", "two  spaces .txt", "trailing.", "trailing ",
      "pipe|x.txt", std::string(120, 'l') + ".txt"};
  return names;
}
const std::vector<std::string>& folder_names() {
  static const std::vector<std::string> names = {"A", "B", "C", "old.fwd_cache.d", "a", "dossier \xc3\xa9t\xc3\xa9",
                                                 "x;y %", "D "};
  return names;
}
// A name the platform refuses (its forbidden characters): such a file stays on this side only.
bool platform_refuses(const std::string& name) { return !fakeplatform::valid_name(name); }
// Names only the disk holds: hidden ones (the folder markers aside, which the check reads
// itself) and names the platform refuses.
bool never_synchronised(const std::string& name) {
  const bool marker = name.size() > 10 && name[0] == '.' && name.compare(name.size() - 10, 10, ".fwd_cache") == 0 &&
                      std::all_of(name.begin() + 1, name.end() - 10, [](char ch) { return ch >= '0' && ch <= '9'; });
  return (!name.empty() && (name[0] == '.' || name[0] == '~') && !marker) || platform_refuses(name);
}

// What a run draws: every operation and fault, or the settled set alone (the changes and faults
// of the first random runs, randomops_test.cpp's: writes, moves and deletions of files and
// folders, links out of the task, editor lock files, refused, cut and stalled requests, restarts
// and kills), drawn in this run's own order.
enum class profile { full, settled };

// Ranges of a step's draw of 1000 and their weights.
struct band {
  int from, to, weight;
};
int draw_in(std::mt19937_64& rng, const std::vector<band>& bands) {
  int total = 0;
  for (const band& b : bands) total += b.weight;
  int at = std::uniform_int_distribution<int>(0, total - 1)(rng);
  for (const band& b : bands) {
    if (at < b.weight) return std::uniform_int_distribution<int>(b.from, b.to - 1)(rng);
    at -= b.weight;
  }
  return 0;
}

class random_run {
 public:
  random_run(std::uint64_t seed, int steps, profile what = profile::full)
      : seed(seed), steps(steps), rng(seed), full(what == profile::full) {
    other = c.model().add_user("other", "pw", "tok-other", "Another Account");
    outside = testenv::make_temp_dir("outside");
    EXPECT_TRUE(testenv::write_file(outside + "/secret.txt", "secret " + std::to_string(seed)));
    for (const std::string& n : coverage_names()) drawn[n] = 0;
    root_user = ::geteuid() == 0;
    if (full && more_chance(30)) small_disk();
    if (full && newer_draws) own_clock();
  }
  ~random_run() {
    for (auto& [path, fd] : held) ::close(fd);
    restore_modes();
    if (on_small_disk) ::umount2(c.local.c_str(), MNT_DETACH);
    const char* verbose = std::getenv("QUELT_SYNC_VERBOSE");
    if (::testing::Test::HasFailure() || (verbose && *verbose == '1')) {
      std::cerr << "--- random run: seed " << seed << " (replay: QUELT_SYNC_SEED=" << seed << " QUELT_SYNC_STEPS=" << steps
                << ") ---\n";
      for (const std::string& s : log) std::cerr << s << "\n";
      if (::testing::Test::HasFailure()) {
        // What changed the platform, in arrival order (the double's journal).
        std::cerr << "--- platform writes ---\n";
        for (const auto& r : c.server.journal())
          if (r.method != "GET" && r.method != "HEAD")
            std::cerr << r.sequence << " " << r.method << " " << r.target << " (" << r.body.size() << " bytes)\n";
      }
    }
    std::cout << "random run: seed=" << seed << " steps=" << done.steps << " restarts=" << done.restarts
              << " kills=" << done.kills << " faults=" << done.faults << std::endl;
    std::cout << "random coverage:";
    for (const auto& [name, n] : drawn) std::cout << " " << name << "=" << n;
    std::cout << std::endl;
  }

  void run() {
    start();
    if (::testing::Test::HasFatalFailure()) return;
    for (int i = 0; i < steps; ++i) {
      step(i);
      if (::testing::Test::HasFatalFailure()) return;
      ++done.steps;
    }
    finish();
  }

 private:
  // --- drawing --------------------------------------------------------------------------------
  int draw(int below) { return std::uniform_int_distribution<int>(0, below - 1)(rng); }
  // The later draws take their own generator, so that a seed's other draws stay as they were.
  int more_draw(int below) { return std::uniform_int_distribution<int>(0, below - 1)(more); }
  bool more_chance(int percent) { return more_draw(100) < percent; }
  // ... and the draws added after those, a third one.
  int newer_draw(int below) { return std::uniform_int_distribution<int>(0, below - 1)(newer); }
  bool chance(int percent) { return draw(100) < percent; }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[static_cast<std::size_t>(draw(static_cast<int>(v.size())))];
  }
  void count(const std::string& name) {
    auto it = drawn.find(name);
    if (it == drawn.end()) ADD_FAILURE() << "an operation missing from the coverage list: " << name;
    else ++it->second;
  }
  // A content no other write has: the seed and a counter lead it; mostly small, sometimes large
  // enough that its transfer is still running when the next step comes.
  std::string content(std::size_t size = 0) {
    if (size == 0) {
      const int kind = draw(10);
      size = kind < 6 ? 10 + draw(2000) : kind < 9 ? 20000 + draw(200000) : 1000000 + draw(1500000);
    }
    std::string text = "seed " + std::to_string(seed) + " write " + std::to_string(++writes) + "\n";
    text.reserve(size);
    std::uniform_int_distribution<int> letter('a', 'z');
    while (text.size() < size) text += static_cast<char>(letter(rng));
    return text;
  }
  void note(const std::string& line) {
    std::string shown = line;
    std::replace(shown.begin(), shown.end(), '\n', '~');
    log.push_back(shown);
  }
  static std::string md5(const std::string& bytes) { return fakeplatform::md5_hex(bytes); }

  // --- the disk ---------------------------------------------------------------------------------
  std::string at(const std::string& rel) const { return c.local + (rel.empty() ? "" : "/" + rel); }
  // Whether nothing can tell what lies at `rel`: a folder above it may not be entered.
  bool unreachable(const std::string& rel) const {
    struct stat st {};
    return ::lstat(at(rel).c_str(), &st) != 0 && errno != ENOENT && errno != ENOTDIR;
  }
  // Whether a name is taken at `rel` (a dangling link too), or cannot be told.
  bool taken(const std::string& rel) const {
    struct stat st {};
    return ::lstat(at(rel).c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
  }
  static bool hidden(const std::string& name) { return !name.empty() && (name[0] == '.' || name[0] == '~'); }
  static std::string name_of(const std::string& rel) { return rel.substr(rel.rfind('/') + 1); }
  bool excluded(const std::string& rel) const {
    for (const auto& [path, fd] : held)
      if (rel == path) return true;
    for (const std::string& path : held_paths)
      if (rel == path) return true;
    for (const auto& [path, folder] : mode_paths)
      if (randommodel::below(rel, path)) return true;
    return false;
  }
  // Whether an item whose rights were taken lies below `rel` (a folder of them too, for `folders`).
  bool holds_mode_change(const std::string& rel, bool folders_only) const {
    for (const auto& [path, folder] : mode_paths)
      if (randommodel::below(path, rel) && (folder || !folders_only)) return true;
    return false;
  }

  // --- what this side may no longer read ---------------------------------------------------------
  // Items whose rights the user took are followed by inode (a folder's move, the engine's set-aside
  // or its Trash keep it), so that their rights come back wherever they went. What an unreadable
  // item held when its rights went is kept as well: a user without privileges cannot read it
  // again, and nobody without privileges can change it meanwhile. Root reads it all the same.
  using inode = std::pair<dev_t, ino_t>;
  struct disk_entry {
    std::string name;
    inode id{};
    bool folder = false, file = false, link = false;
  };
  static disk_entry entry_of(const std::string& name, const struct stat& st) {
    return {name, {st.st_dev, st.st_ino}, S_ISDIR(st.st_mode), S_ISREG(st.st_mode), S_ISLNK(st.st_mode)};
  }
  // The entries of the folder at `path` (inode `id`): from the disk, or as they were when its
  // rights went where this side may not list it.
  std::vector<disk_entry> entries(const std::string& path, const inode& id) const {
    std::vector<disk_entry> out;
    DIR* d = ::opendir(path.c_str());
    if (!d) {
      if (auto it = frozen_folders.find(id); it != frozen_folders.end()) out = it->second;
      return out;
    }
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      struct stat st {};
      if (name == "." || name == ".." || ::lstat((path + "/" + name).c_str(), &st) != 0) continue;
      out.push_back(entry_of(name, st));
    }
    ::closedir(d);
    return out;
  }
  // What lies at `rel` ("" for the task folder), found through the folders above it.
  std::optional<disk_entry> find_entry(const std::string& rel) const {
    struct stat st {};
    if (::lstat(at(rel).c_str(), &st) == 0) return entry_of(name_of(rel), st);
    if (errno != EACCES || rel.empty()) return std::nullopt;
    const auto parent = find_entry(parent_of(rel));
    if (!parent || !parent->folder) return std::nullopt;
    for (const disk_entry& e : entries(at(parent_of(rel)), parent->id))
      if (e.name == name_of(rel)) return e;
    return std::nullopt;
  }
  // Keeps what the item at `rel` holds before its rights go.
  void freeze(const std::string& rel) {
    const auto e = find_entry(rel);
    if (!e || e->link) return;
    if (e->file) {
      frozen_files[e->id] = disk_md5(rel);
    } else if (e->folder) {
      const auto list = entries(at(rel), e->id);
      frozen_folders[e->id] = list;
      for (const disk_entry& inner : list) freeze(join(rel, inner.name));
    }
  }
  // Where the items whose rights were taken are now, below the folder `top` (absolute, inode
  // `id`): inode -> absolute path.
  void locate(const std::string& top, const inode& id, const std::set<inode>& wanted,
              std::map<inode, std::string>& where) const {
    for (const disk_entry& e : entries(top, id)) {
      if (e.link) continue;
      const std::string path = top + "/" + e.name;
      if (wanted.count(e.id)) where[e.id] = path;
      if (e.folder) locate(path, e.id, wanted, where);
    }
  }
  // ... in the task folder and in the Trash (where the engine may have put them).
  std::map<inode, std::string> places_of(const std::set<inode>& wanted) const {
    std::map<inode, std::string> where;
    for (const std::string& top : {c.local, oscompat::trash::trash_dir_for(c.local) + "/files"}) {
      struct stat st {};
      if (::lstat(top.c_str(), &st) == 0) locate(top, {st.st_dev, st.st_ino}, wanted, where);
    }
    return where;
  }
  std::map<inode, std::string> mode_places() const {
    std::set<inode> wanted;
    for (const auto& [id, taken] : modes) wanted.insert(id);
    return places_of(wanted);
  }
  // Where the items whose rights were taken and the files writers hold open are now: the engine
  // may have renamed them (a conflict copy), and this side's steps leave them alone there too.
  void refresh_mode_paths() {
    std::set<inode> wanted;
    for (const auto& [id, taken] : modes) wanted.insert(id);
    for (const auto& [path, fd] : held) {
      struct stat st {};
      if (::fstat(fd, &st) == 0) wanted.insert({st.st_dev, st.st_ino});
    }
    mode_paths.clear();
    held_paths.clear();
    for (const auto& [id, path] : places_of(wanted)) {
      if (!randommodel::below(path, c.local) || path == c.local) continue;
      const std::string rel = path.substr(c.local.size() + 1);
      if (modes.count(id)) mode_paths.emplace_back(rel, modes.at(id).folder);
      else held_paths.push_back(rel);
    }
  }
  // Whether this side cannot read what lies at `rel` now (its rights, or those of a folder above
  // it, taken); never for root.
  bool unreadable_here(const std::string& rel) const {
    return ::access(at(rel).c_str(), R_OK) != 0 && errno == EACCES;
  }
  // What the file at `rel` held when this side lost the right to read it ("" when unknown).
  std::string held_while_unreadable(const std::string& rel) const {
    const auto e = find_entry(rel);
    if (!e || !e->file) return {};
    const auto it = frozen_files.find(e->id);
    return it == frozen_files.end() ? std::string() : it->second;
  }

  // Folders ("" for the task root) and files on disk, relative paths, links, hidden names and the
  // task folder's icon file (the program's own, never synchronised) aside.
  void listing(std::vector<std::string>& folders, std::vector<std::string>& files, const std::string& rel = "") {
    if (rel.empty()) folders.push_back("");
    const auto here = find_entry(rel);
    if (!here || !here->folder) return;
    for (const disk_entry& e : entries(at(rel), here->id)) {
      if (hidden(e.name) || e.link || (rel.empty() && e.name == "desktop.ini")) continue;
      const std::string path = join(rel, e.name);
      if (e.folder) {
        folders.push_back(path);
        listing(folders, files, path);
      } else if (e.file) {
        files.push_back(path);
      }
    }
  }
  // The usable ones: none that is held open, has its mode changed, or lies below such a folder.
  void usable_listing(std::vector<std::string>& folders, std::vector<std::string>& files) {
    refresh_mode_paths();
    std::vector<std::string> all_folders, all_files;
    listing(all_folders, all_files);
    for (const auto& f : all_folders)
      if (!excluded(f) && writable(f)) folders.push_back(f);
    for (const auto& f : all_files)
      if (!excluded(f)) files.push_back(f);
  }
  // What a user may write: the mode's write bits, as a user without privileges finds them (root
  // too, so that both runs draw alike).
  bool writable(const std::string& rel) const {
    struct stat st {};
    return ::stat(at(rel).c_str(), &st) == 0 && (st.st_mode & 0200) && (!S_ISDIR(st.st_mode) || (st.st_mode & 0100));
  }
  static std::string parent_of(const std::string& rel) {
    const std::size_t slash = rel.rfind('/');
    return slash == std::string::npos ? std::string() : rel.substr(0, slash);
  }
  static std::string join(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
  }
  static int depth(const std::string& rel) {
    return rel.empty() ? 0 : 1 + static_cast<int>(std::count(rel.begin(), rel.end(), '/'));
  }
  // A name drawn for a new file, counted as an odd one when it is not plain.
  std::string file_name() {
    return !full || chance(60) ? file_names()[static_cast<std::size_t>(draw(6))] : pick(file_names());
  }
  std::string folder_name() {
    return !full || chance(70) ? folder_names()[static_cast<std::size_t>(draw(4))] : pick(folder_names());
  }
  bool plain(const std::string& name) const {
    const auto& n = file_names();
    return std::find(n.begin(), n.begin() + 6, name) != n.begin() + 6 ||
           std::find(folder_names().begin(), folder_names().begin() + 4, name) != folder_names().begin() + 4;
  }
  void count_name(side by, const std::string& rel) {
    const std::string name = name_of(rel);
    const auto& f = file_names();
    const auto& d = folder_names();
    const bool drawn_name = std::find(f.begin(), f.end(), name) != f.end() || std::find(d.begin(), d.end(), name) != d.end();
    if (drawn_name && !plain(name)) count(by == side::local ? "local.odd_name" : "platform.odd_name");
  }
  // The paths the run keeps short: the engine leaves out a folder whose local path reaches the
  // platform's limit (a notice names it); the long name alone is drawn.
  bool too_long(const std::string& rel) const { return (c.local.size() + 1 + rel.size()) > 200; }
  // The MD5 of the file at `rel` ("" for none), also where this side may no longer read it.
  std::string disk_md5(const std::string& rel) const {
    const auto e = find_entry(rel);
    if (!e || !e->file) return {};
    const int fd = ::open(at(rel).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      const auto it = frozen_files.find(e->id);
      return it != frozen_files.end() ? it->second : std::string();
    }
    std::string bytes;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return md5(bytes);
  }
  // The files below a folder as this side sees them: path -> MD5.
  std::map<std::string, std::string> seen_below_on_disk(const std::string& rel) {
    std::map<std::string, std::string> seen;
    std::vector<std::string> folders, files;
    listing(folders, files);
    for (const auto& f : files)
      if (randommodel::below(f, rel)) seen[f] = disk_md5(f);
    return seen;
  }

  // What this side wrote is followed by content, not by path: the engine renames files itself
  // (conflict copies), and a later change of the file at whatever path it has then is this
  // side's own replacement of that content.
  bool write_local(const std::string& rel, const std::string& bytes, bool append = false) {
    const std::string path = at(rel);
    const std::string before = disk_md5(rel);
    struct stat st {};
    const bool linked = ::stat(path.c_str(), &st) == 0 && st.st_nlink > 1;
    std::string now;
    if (linked) {
      // An editor's save writes a new file over the name: the hard link's other name keeps the
      // old content.
      now = append ? testenv::read_file(path) + bytes : bytes;
      const std::string temporary = path + ".~save";
      if (!testenv::write_file(temporary, now) || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // A save that failed (a full disk) leaves no temporary the model never heard of.
        ::unlink(temporary.c_str());
        return false;
      }
    } else {
      FILE* f = std::fopen(path.c_str(), append ? "ab" : "wb");
      if (!f) return false;
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
      now = testenv::read_file(path);
    }
    forget_local(before);
    remember_local(rel, now);
    m.wrote(side::local, rel, before, md5(now));
    if (!linked && !append && !now.empty()) m.rewritten_in_place(rel, md5(now));
    return true;
  }
  void remember_local(const std::string& rel, const std::string& now) {
    const std::string first = now.substr(0, now.find('\n'));
    if (!now.empty()) local_written[md5(now)] = rel + " (" + first + ")";
    note("  " + rel + " now begins \"" + first + "\" (" + std::to_string(now.size()) + " bytes)");
  }
  void forget_local(const std::string& md5_before) {
    if (!md5_before.empty()) local_written.erase(md5_before);
  }
  void forget_below(const std::string& rel) {
    for (const auto& [path, sum] : seen_below_on_disk(rel)) forget_local(sum);
  }

  // --- local changes ----------------------------------------------------------------------------
  void local_step() {
    if (read_only_fs) {
      note("local: nothing can change, the file system is read-only");
      return;
    }
    std::vector<std::string> folders, files;
    usable_listing(folders, files);
    if (folders.empty()) return;
    // The settled set: writes, same-size rewrites, appends, moves, deletions, folders made, moved
    // and deleted, a change during an upload, links out of the task, editor lock files.
    int kind = full ? draw(1000)
                    : draw_in(rng, {{0, 170, 25}, {170, 230, 10}, {230, 270, 7}, {330, 400, 10}, {480, 540, 8},
                                    {540, 600, 10}, {620, 670, 8}, {670, 710, 6}, {710, 770, 10}, {770, 800, 3},
                                    {830, 845, 3}});
    // A full disk: the user saves (a write that may end short) or deletes to make room; what
    // else would half happen is left to the steps after.
    if (disk_full) kind = more_chance(60) ? 0 : 500;
    const auto a_file = [&]() -> std::string { return files.empty() ? std::string() : pick(files); };
    if (kind < 170 || files.empty()) {  // create (or overwrite) a file
      const std::string rel = join(pick(folders), file_name());
      if (unreachable(rel) || fs::is_directory(at(rel)) || too_long(rel) || excluded(rel)) return;
      if (fs::exists(at(rel)) && !writable(rel)) return;
      const bool existed = fs::exists(at(rel));
      note("local: write " + rel);
      if (!write_local(rel, content())) return;
      count(existed ? "local.write" : "local.write_new_name");
      count_name(side::local, rel);
      if (platform_refuses(name_of(rel))) refused_names.insert(rel);
      if (rel.size() > 100) count("local.long_path");
    } else if (kind < 230) {  // same-size rewrite
      const std::string rel = a_file();
      if (!writable(rel)) return;
      const std::size_t size = testenv::read_file(at(rel)).size();
      note("local: same-size rewrite " + rel);
      if (write_local(rel, content(std::max<std::size_t>(size, 40)))) count("local.same_size_rewrite");
    } else if (kind < 270) {
      const std::string rel = a_file();
      if (!writable(rel)) return;
      note("local: append " + rel);
      if (write_local(rel, "\nappended " + std::to_string(++writes), true)) count("local.append");
    } else if (kind < 290) {  // truncation: to nothing, or to a prefix that keeps the content's lead
      const std::string rel = a_file();
      if (!writable(rel)) return;
      const std::string bytes = testenv::read_file(at(rel));
      const std::size_t lead = bytes.find('\n');
      if (lead == std::string::npos || bytes.size() <= lead + 2) return;
      const std::size_t size = chance(30) ? 0 : lead + 1 + static_cast<std::size_t>(draw(static_cast<int>(bytes.size() - lead - 1)));
      note("local: truncate " + rel + " to " + std::to_string(size));
      if (write_local(rel, bytes.substr(0, size))) count("local.truncate");
    } else if (kind < 310) {  // an empty file
      const std::string rel = join(pick(folders), "empty" + std::to_string(draw(3)));
      if (taken(rel) || excluded(rel)) return;
      note("local: empty file " + rel);
      if (write_local(rel, "")) count("local.empty_file");
    } else if (kind < 330) {  // a change of the modification time alone
      const std::string rel = a_file();
      struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(1600000000 + draw(100000000)), 0}};
      note("local: touch " + rel);
      if (::utimensat(AT_FDCWD, at(rel).c_str(), times, 0) == 0) count("local.touch");
    } else if (kind < 400) {  // rename or move a file
      const std::string from = a_file();
      const std::string to = join(chance(50) ? parent_of(from) : pick(folders), file_name());
      if (taken(to) || too_long(to) || excluded(to)) return;
      const std::string sum = disk_md5(from);
      note("local: move " + from + " -> " + to);
      if (::rename(at(from).c_str(), at(to).c_str()) != 0) return;
      m.moved(side::local, from, sum, to);
      if (shared_read_only(parent_of(from)) || shared_read_only(parent_of(to))) m.file_move_refused(from, to);
      if (platform_refuses(name_of(to))) {
        refused_names.insert(to);
        if (!platform_refuses(name_of(from))) refused_moves[from] = starts;
      }
      count("local.move_file");
    } else if (kind < 440) {  // an editor's save: a new file written beside, renamed over the old one
      const std::string rel = a_file();
      if (!writable(rel) || !writable(parent_of(rel))) return;
      const std::string temporary = join(parent_of(rel), name_of(rel) + ".sav" + std::to_string(draw(10)));
      if (taken(temporary)) return;
      const std::string before = disk_md5(rel);
      const std::string bytes = content();
      note("local: save " + rel + " through " + temporary);
      if (!testenv::write_file(at(temporary), bytes)) return;
      if (chance(50)) std::this_thread::sleep_for(std::chrono::milliseconds(draw(3000)));
      if (::rename(at(temporary).c_str(), at(rel).c_str()) != 0) return;
      forget_local(before);
      remember_local(rel, bytes);
      m.wrote(side::local, rel, before, md5(bytes));
      m.saved_through(rel, temporary);
      count("local.rename_over");
    } else if (kind < 460 && files.size() > 1) {  // mv -f: another file moved over this one
      const std::string from = a_file(), to = a_file();
      if (from == to || !writable(parent_of(to))) return;
      const std::string gone = disk_md5(to), sum = disk_md5(from);
      note("local: move " + from + " over " + to);
      if (::rename(at(from).c_str(), at(to).c_str()) != 0) return;
      forget_local(gone);
      m.deleted(side::local, to, gone);
      m.moved(side::local, from, sum, to);
      if (shared_read_only(parent_of(from)) || shared_read_only(parent_of(to))) m.file_move_refused(from, to);
      if (platform_refuses(name_of(to)) && !platform_refuses(name_of(from))) refused_moves[from] = starts;
      count("local.replace_by_move");
    } else if (kind < 480) {  // a rename changing only the case
      const std::string from = a_file();
      std::string name = name_of(from);
      const auto letter = std::find_if(name.begin(), name.end(), [](char ch) { return std::isalpha(static_cast<unsigned char>(ch)); });
      if (letter == name.end()) return;
      *letter = std::isupper(static_cast<unsigned char>(*letter)) ? static_cast<char>(std::tolower(*letter))
                                                                  : static_cast<char>(std::toupper(*letter));
      const std::string to = join(parent_of(from), name);
      if (taken(to)) return;
      const std::string sum = disk_md5(from);
      note("local: case rename " + from + " -> " + to);
      if (::rename(at(from).c_str(), at(to).c_str()) != 0) return;
      m.moved(side::local, from, sum, to);
      if (shared_read_only(parent_of(from)) || shared_read_only(parent_of(to))) m.file_move_refused(from, to);
      count("local.case_rename");
    } else if (kind < 540) {
      const std::string rel = a_file();
      if (!writable(parent_of(rel))) return;
      const std::string sum = disk_md5(rel);
      note("local: delete " + rel);
      if (::unlink(at(rel).c_str()) != 0) return;
      forget_local(sum);
      m.deleted(side::local, rel, sum);
      count("local.delete_file");
    } else if (kind < 600) {  // a folder, sometimes with files at once, sometimes hundreds
      const std::string parent = pick(folders);
      if (depth(parent) >= 2) return;
      const std::string rel = join(parent, folder_name());
      if (taken(rel) || too_long(rel + "/f000.txt") || excluded(rel)) return;
      note("local: mkdir " + rel);
      if (::mkdir(at(rel).c_str(), 0755) != 0) return;
      m.made_folder(side::local, rel);
      count("local.mkdir");
      count_name(side::local, rel);
      if (platform_refuses(name_of(rel))) refused_names.insert(rel);
      const bool bulk = full && chance(8);
      const int n = bulk ? 100 + draw(200) : chance(40) ? 1 + draw(8) : 0;
      for (int i = 0; i < n; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03d.txt", i);
        write_local(join(rel, name), content(50 + draw(500)));
      }
      if (n) note("local: " + std::to_string(n) + " files into " + rel);
      if (bulk) count("local.bulk_files");
    } else if (kind < 620 && folders.size() > 1) {  // a copy of a folder with what it holds
      const std::string from = folders[1 + static_cast<std::size_t>(draw(static_cast<int>(folders.size()) - 1))];
      const std::string to = join(parent_of(from), name_of(from) + " copy");
      // A user cannot copy what it may not read (nor into a copied read-only folder): none then,
      // for root too, so that both runs draw alike.
      if (taken(to) || depth(to) > 2 || too_long(to + "/" + std::string(60, 'x')) ||
          holds_mode_change(from, false))
        return;
      note("local: copy folder " + from + " -> " + to);
      std::error_code ec;
      fs::copy(at(from), at(to), fs::copy_options::recursive | fs::copy_options::skip_symlinks, ec);
      if (ec) return;
      m.copied_folder(from, to);
      std::vector<std::string> all_folders, all_files;
      listing(all_folders, all_files);
      for (const auto& f : all_folders)
        if (randommodel::below(f, to)) m.made_folder(side::local, f);
      const std::set<std::string> held = platform_contents();
      for (const auto& f : all_files)
        if (randommodel::below(f, to)) {
          const std::string sum = disk_md5(f);
          m.copied(side::local, f, sum, held.count(sum) > 0);
        }
      count("local.copy_folder");
    } else if (kind < 670 && folders.size() > 1) {  // rename or move a folder
      const std::string from = folders[1 + static_cast<std::size_t>(draw(static_cast<int>(folders.size()) - 1))];
      const bool case_only = chance(15);
      std::string to;
      if (case_only) {
        std::string name = name_of(from);
        auto letter = std::find_if(name.begin(), name.end(), [](char ch) { return std::isalpha(static_cast<unsigned char>(ch)); });
        if (letter == name.end()) return;
        *letter = std::isupper(static_cast<unsigned char>(*letter)) ? static_cast<char>(std::tolower(*letter))
                                                                    : static_cast<char>(std::toupper(*letter));
        to = join(parent_of(from), name);
      } else {
        const std::string into = chance(50) ? parent_of(from) : pick(folders);
        to = join(into, folder_name());
        if (randommodel::below(into, from)) return;
      }
      if (to == from || randommodel::below(to, from) || taken(to) || depth(to) > 2 ||
          !writable(parent_of(from)) || too_long(to + "/" + std::string(60, 'x')))
        return;
      const auto seen = seen_below_on_disk(from);
      std::set<std::string> seen_folders;
      {
        std::vector<std::string> all_folders, all_files;
        listing(all_folders, all_files);
        for (const auto& f : all_folders)
          if (randommodel::below(f, from)) seen_folders.insert(f);
      }
      const bool refused = shared_read_only(from);
      note("local: move folder " + from + " -> " + to);
      if (::rename(at(from).c_str(), at(to).c_str()) != 0) return;
      m.moved_folder(side::local, from, to, seen, &seen_folders);
      local_folder_moves.emplace_back(from, to);
      if (refused) m.folder_move_refused(from, to);
      if (refused && case_only) case_renamed_shares[to] = from;
      if (platform_refuses(name_of(to))) refused_names.insert(to);
      count(case_only ? "local.case_rename_folder" : "local.move_folder");
    } else if (kind < 710 && folders.size() > 1) {
      const std::string rel = folders[1 + static_cast<std::size_t>(draw(static_cast<int>(folders.size()) - 1))];
      // Nor empty a folder it may not list or change (the same for root).
      if (!writable(parent_of(rel)) || holds_mode_change(rel, true)) return;
      const auto seen = seen_below_on_disk(rel);
      const bool refused = shared_read_only(rel);
      const auto since = m.now();
      note("local: delete folder " + rel);
      forget_below(rel);
      std::error_code ec;
      fs::remove_all(at(rel), ec);
      m.deleted_folder(side::local, rel, seen);
      if (refused) m.folder_deletion_refused(rel, since);
      deletions_here.push_back({rel, since, platform_folders_for(rel)});
      refuse_deletions_here();
      count("local.delete_folder");
    } else if (kind < 770) {  // a change while the file's upload runs
      const std::string rel = join(pick(folders), file_name());
      if (unreachable(rel) || fs::is_directory(at(rel)) || too_long(rel) || excluded(rel) ||
          (fs::exists(at(rel)) && !writable(rel)))
        return;
      note("local: write a large " + rel + " and change it during its upload");
      const auto before = c.server.last_request("PUT", "/api/sync/upload/{task}");
      if (!write_local(rel, content(1500000 + draw(1000000)))) return;
      if (platform_refuses(name_of(rel))) refused_names.insert(rel);
      count("local.write_during_upload");
      testenv::wait_until([&] {
        const auto now = c.server.last_request("PUT", "/api/sync/upload/{task}");
        return now && (!before || now->sequence > before->sequence);
      }, 10000);
      switch (draw(4)) {
        case 0: write_local(rel, content(testenv::read_file(at(rel)).size())); break;
        case 1: write_local(rel, content()); break;
        case 2: write_local(rel, "\nappended " + std::to_string(++writes), true); break;
        default: {
          const std::string sum = disk_md5(rel);
          if (::unlink(at(rel).c_str()) == 0) {
            forget_local(sum);
            m.deleted(side::local, rel, sum);
          }
        }
      }
    } else if (kind < 800) {  // links: to outside the task, to inside it, to nothing
      const std::string folder = pick(folders);
      const int which = draw(4);
      const std::string rel = join(folder, which == 0 ? "link-file" : which == 1 ? "link-folder" : which == 2 ? "link-inside" : "link-nowhere");
      if (taken(rel)) return;
      fs::path target = which == 0 ? fs::path(outside + "/secret.txt")
                        : which == 1 ? fs::path(outside)
                        : which == 2 ? fs::path(at(files.empty() ? pick(folders) : a_file()))
                                     : fs::path(at(folder) + "/nothing-here");
      note("local: link " + rel + " -> " + target.string());
      std::error_code ec;
      fs::create_symlink(target, at(rel), ec);
      if (!ec) count(which < 2 ? "local.link_outside" : which == 2 ? "local.link_inside" : "local.link_dangling");
    } else if (kind < 815) {  // a link replaced by a file of its name
      std::vector<std::string> links;
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(c.local, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_symlink(ec) && it->path().filename().string().rfind("link-", 0) == 0) links.push_back(it->path().string());
      if (links.empty()) return;
      const std::string link = pick(links);
      const std::string rel = link.substr(c.local.size() + 1);
      if (excluded(rel) || !writable(parent_of(rel))) return;
      note("local: link " + rel + " replaced by a file");
      if (::unlink(link.c_str()) != 0) return;
      if (write_local(rel, content())) count("local.link_replaced_by_file");
    } else if (kind < 830) {  // a hard link: a second name of one file
      const std::string from = a_file();
      const std::string to = join(pick(folders), "hard-" + name_of(from));
      if (taken(to) || too_long(to)) return;
      note("local: hard link " + to + " of " + from);
      if (::link(at(from).c_str(), at(to).c_str()) != 0) return;
      m.copied(side::local, to, disk_md5(to));
      count("local.hard_link");
    } else if (kind < 845) {  // an editor opens a document: its lock file beside it
      // Only documents of the editors that make one (".doc" among the drawn names): "~$a.txt"
      // would be an ordinary file, synchronised as any other.
      // One draw, as for any file, so that a seed's later draws stay as they were.
      std::vector<std::string> documents;
      for (const std::string& f : files)
        if (f.size() > 4 && f.compare(f.size() - 4, 4, ".doc") == 0) documents.push_back(f);
      const std::size_t which = static_cast<std::size_t>(draw(static_cast<int>(files.size())));
      if (documents.empty()) return;
      const std::string doc = documents[which % documents.size()];
      const std::string lock = join(parent_of(doc), "~$" + name_of(doc));
      note("local: editor lock " + lock);
      if (testenv::write_file(at(lock), "editor")) count("local.editor_lock");
    } else if (kind < 860) {  // a hidden file: never synchronised
      const std::string rel = join(pick(folders), ".hidden" + std::to_string(draw(3)));
      if (taken(rel)) return;
      note("local: hidden file " + rel);
      if (testenv::write_file(at(rel), content(100))) count("local.hidden_file");
    } else if (kind < 875) {  // a file replaced by a folder of its name
      const std::string rel = a_file();
      if (!writable(parent_of(rel))) return;
      // Sometimes right after an editor's save by rename: another file moved over it first.
      bool savedOver = false;
      if (newer_draws && files.size() > 1 && newer_draw(100) < 30) {
        const std::string from = files[static_cast<std::size_t>(newer_draw(static_cast<int>(files.size())))];
        if (from != rel && writable(parent_of(from)) && !shared_read_only(parent_of(from)) &&
            !shared_read_only(parent_of(rel)) && !platform_refuses(name_of(from)) && !platform_refuses(name_of(rel))) {
          const std::string gone = disk_md5(rel), moved = disk_md5(from);
          note("local: move " + from + " over " + rel);
          if (::rename(at(from).c_str(), at(rel).c_str()) != 0) return;
          forget_local(gone);
          m.deleted(side::local, rel, gone);
          m.moved(side::local, from, moved, rel);
          savedOver = true;
        }
      }
      const std::string sum = disk_md5(rel);
      note("local: file " + rel + " replaced by a folder");
      if (::unlink(at(rel).c_str()) != 0) return;
      forget_local(sum);
      m.deleted(side::local, rel, sum);
      if (::mkdir(at(rel).c_str(), 0755) != 0) return;
      m.made_folder(side::local, rel);
      if (chance(50)) write_local(join(rel, "inside.txt"), content(100 + draw(500)));
      count(savedOver ? "local.saved_over_then_folder" : "local.file_to_folder");
    } else if (kind < 890 && folders.size() > 1) {  // a folder replaced by a file of its name
      const std::string rel = folders[1 + static_cast<std::size_t>(draw(static_cast<int>(folders.size()) - 1))];
      if (!writable(parent_of(rel)) || holds_mode_change(rel, true)) return;
      const auto seen = seen_below_on_disk(rel);
      const bool refused = shared_read_only(rel);
      const auto since = m.now();
      note("local: folder " + rel + " replaced by a file");
      forget_below(rel);
      std::error_code ec;
      fs::remove_all(at(rel), ec);
      m.deleted_folder(side::local, rel, seen);
      if (refused) m.folder_deletion_refused(rel, since);
      deletions_here.push_back({rel, since, platform_folders_for(rel)});
      refuse_deletions_here();
      if (write_local(rel, content())) count("local.folder_to_file");
    } else if (kind < 920) {  // a writer holding a file open across steps
      if (!held.empty() && chance(50)) {
        const auto it = std::next(held.begin(), draw(static_cast<int>(held.size())));
        note("local: writer of " + it->first + " closes it");
        close_held(it->first);
        count("local.held_open_close");
        return;
      }
      const std::string rel = join(pick(folders), "open-" + std::to_string(draw(3)) + ".log");
      if (held.count(rel) || unreachable(rel) || fs::is_directory(at(rel)) || (fs::exists(at(rel)) && !writable(rel))) return;
      const int fd = ::open(at(rel).c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd < 0) return;
      held_before[rel] = disk_md5(rel);
      held[rel] = fd;
      note("local: a writer opens " + rel);
      write_held(rel);
      m.torn(rel);
      count("local.held_open");
    } else if (kind < 960) {  // rights of a file or folder changed for a while
      const bool folder = chance(40) && folders.size() > 1;
      const std::string rel = folder ? folders[1 + static_cast<std::size_t>(draw(static_cast<int>(folders.size()) - 1))] : a_file();
      struct stat st {};
      if (::lstat(at(rel).c_str(), &st) != 0 || modes.count({st.st_dev, st.st_ino})) return;
      const int which = draw(2);
      const mode_t mode = folder ? (which == 0 ? 0555 : 0000) : (which == 0 ? 0444 : 0000);
      note("local: chmod " + std::to_string(mode) + " " + rel);
      // The files it takes out of reach, and what they hold.
      std::vector<std::pair<std::string, std::string>> taken;
      if (mode == 0000) {
        freeze(rel);
        if (!folder) taken.emplace_back(rel, disk_md5(rel));
        std::error_code ec, kind;
        if (folder)
          for (fs::recursive_directory_iterator it(at(rel), fs::directory_options::skip_permission_denied, ec), end;
               !ec && it != end; it.increment(ec))
            if (it->symlink_status(kind).type() == fs::file_type::regular) {
              const std::string inner = rel + "/" + it->path().lexically_relative(at(rel)).string();
              taken.emplace_back(inner, disk_md5(inner));
            }
      }
      if (::chmod(at(rel).c_str(), mode) != 0) return;
      modes[{st.st_dev, st.st_ino}] = {static_cast<mode_t>(st.st_mode & 07777), folder};
      // A platform deletion of one of them that has not come down yet finds it unreadable.
      for (const auto& [path, held] : taken)
        if (unreadable_here(path)) m.unreadable_before_its_deletion_came(path, held);
      count(folder ? (which == 0 ? "local.read_only_folder" : "local.unreadable_folder")
                   : (which == 0 ? "local.read_only_file" : "local.unreadable_file"));
    } else if (!modes.empty()) {  // the rights given back, wherever the item went
      const auto it = std::next(modes.begin(), draw(static_cast<int>(modes.size())));
      const auto where = mode_places();
      const auto place = where.find(it->first);
      if (place == where.end()) {
        note("local: the rights of an item no longer found are forgotten");
      } else {
        note("local: rights of " + place->second + " given back");
        if (::chmod(place->second.c_str(), it->second.mode) != 0) return;
        rights_given_back = true;
      }
      modes.erase(it);
      count("local.mode_restored");
    }
  }
  void write_held(const std::string& rel) {
    if (read_only_fs) return;
    const std::string piece = content(20 + draw(3000));
    const int fd = held.at(rel);
    // A file replaced or deleted under its writer is no longer in the task: what the writer adds
    // now goes nowhere the user keeps, and the writer gives up.
    struct stat held_st {};
    if (::fstat(fd, &held_st) != 0 || held_st.st_nlink == 0) {
      note("local: the file the writer of " + rel + " held is gone; the writer closes it");
      close_held(rel);
      return;
    }
    // Where the file is now: the engine may have renamed it (a conflict copy keeps the file the
    // writer holds), and what it held there before this write, whatever else wrote it meanwhile.
    const std::string where = held_at(fd);
    const bool moved = !where.empty() && where != rel;
    std::string before = held_before[rel];
    if (moved) {
      std::string was;
      char head[65536];
      for (ssize_t n; (n = ::pread(fd, head, sizeof head, static_cast<off_t>(was.size()))) > 0;)
        was.append(head, static_cast<std::size_t>(n));
      before = md5(was);
    }
    // A full disk may take only part of the piece: what it took is in the file all the same.
    if (::write(fd, piece.data(), piece.size()) <= 0) return;
    // Read through the writer's own descriptor: the rights of a folder above it may have gone
    // meanwhile, and what an unreadable folder keeps of it follows.
    std::string now;
    char buffer[65536];
    for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(now.size()))) > 0;)
      now.append(buffer, static_cast<std::size_t>(n));
    struct stat st {};
    if (::fstat(fd, &st) == 0 && frozen_files.count({st.st_dev, st.st_ino})) frozen_files[{st.st_dev, st.st_ino}] = md5(now);
    const std::string place = moved ? where : rel;
    forget_local(before);
    remember_local(place, now);
    m.wrote(side::local, place, before, md5(now));
    if (moved) m.torn(place);
    held_before[rel] = md5(now);
  }
  // Where a writer's file is now, relative to the task folder ("" when it is not in the task).
  std::string held_at(int fd) const {
    char target[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    const std::string path(target, static_cast<std::size_t>(n));
    const std::string top = c.local + "/";
    struct stat st {};
    if (path.compare(0, top.size(), top) != 0 || ::lstat(path.c_str(), &st) != 0) return {};
    return path.substr(top.size());
  }
  void close_held(const std::string rel) {  // a copy: callers pass the map's own key
    ::close(held.at(rel));
    held.erase(rel);
    held_before.erase(rel);
  }
  // Every item's rights back, wherever it went; what lies in an unreadable folder is reached once
  // the folder's come back.
  void restore_modes() {
    for (bool progress = true; progress && !modes.empty();) {
      progress = false;
      for (const auto& [id, path] : mode_places()) {
        if (::chmod(path.c_str(), modes.at(id).mode) != 0) continue;
        rights_given_back = true;
        modes.erase(id);
        progress = true;
      }
    }
    modes.clear();
  }

  // --- the platform, as another account or the same one elsewhere --------------------------------
  void platform_listing(std::int64_t folder, int level, const std::string& prefix,
                        std::vector<std::tuple<std::int64_t, int, std::string>>& folders,
                        std::vector<std::pair<fakeplatform::file, std::string>>& files) {
    folders.emplace_back(folder, level, prefix);
    for (const auto& f : c.model().files_in(folder)) files.emplace_back(f, join(prefix, f.name));
    for (const auto& s : c.model().subfolders(folder)) platform_listing(s.id, level + 1, join(prefix, s.name), folders, files);
  }
  bool name_taken(std::int64_t folder, const std::string& name) { return c.model().name_taken(folder, name); }
  // Whether the platform holds a folder at `rel` that it shares read-only: it refuses the user's
  // move or deletion of it, and the engine puts the folder back.
  bool shared_read_only(const std::string& rel) {
    if (read_only.empty()) return false;
    std::vector<std::tuple<std::int64_t, int, std::string>> folders;
    std::vector<std::pair<fakeplatform::file, std::string>> files;
    platform_listing(c.sync_root, 0, "", folders, files);
    for (const auto& [id, level, path] : folders)
      if (path == rel && read_only.count(id)) return true;
    return false;
  }
  // The platform's folders a folder deleted here at `rel` may stand for: the one at its name, or
  // at a name it had before the user's renames, which the engine may not have sent.
  std::set<std::int64_t> platform_folders_for(const std::string& rel) {
    std::set<std::string> names{rel};
    std::string name = rel;
    for (auto it = local_folder_moves.rbegin(); it != local_folder_moves.rend(); ++it)
      if (randommodel::below(name, it->second)) {
        name = randommodel::rebased(name, it->second, it->first);
        names.insert(name);
      }
    std::vector<std::tuple<std::int64_t, int, std::string>> folders;
    std::vector<std::pair<fakeplatform::file, std::string>> files;
    platform_listing(c.sync_root, 0, "", folders, files);
    std::set<std::int64_t> ids;
    for (const auto& [id, level, path] : folders)
      if (names.count(path)) ids.insert(id);
    return ids;
  }
  // A folder the user deleted here that the platform shares read-only, whether shared or moved
  // before or after that deletion: the platform refuses it, and the engine brings the folder back
  // where the platform holds it.
  void refuse_deletions_here() {
    if (read_only.empty() || deletions_here.empty()) return;
    std::vector<std::tuple<std::int64_t, int, std::string>> folders;
    std::vector<std::pair<fakeplatform::file, std::string>> files;
    platform_listing(c.sync_root, 0, "", folders, files);
    for (const auto& d : deletions_here)
      for (const auto& [id, level, path] : folders)
        if (d.folders.count(id) && read_only.count(id)) m.folder_deletion_refused(d.rel, d.since, path);
  }
  bool below_folder(std::int64_t folder, std::int64_t top) {
    for (std::int64_t at = folder; at != 0;) {
      if (at == top) return true;
      auto f = c.model().find_folder(at);
      at = f ? f->parent_id : 0;
    }
    return false;
  }
  std::map<std::string, std::string> seen_below_on_platform(const std::string& rel) {
    std::vector<std::tuple<std::int64_t, int, std::string>> folders;
    std::vector<std::pair<fakeplatform::file, std::string>> files;
    platform_listing(c.sync_root, 0, "", folders, files);
    std::map<std::string, std::string> seen;
    for (const auto& [f, path] : files)
      if (randommodel::below(path, rel)) seen[path] = f.current().md5();
    return seen;
  }
  std::string platform_name() {
    for (;;) {
      const std::string n = file_name();
      if (!platform_refuses(n)) return n;
    }
  }
  std::string platform_folder_name() {
    for (;;) {
      const std::string n = folder_name();
      if (!platform_refuses(n)) return n;
    }
  }

  void platform_step() {
    auto& pm = c.model();
    std::vector<std::tuple<std::int64_t, int, std::string>> folders;
    std::vector<std::pair<fakeplatform::file, std::string>> files;
    platform_listing(c.sync_root, 0, "", folders, files);
    const auto [folder, level, folder_path] = pick(folders);
    // Sometimes the user's own account, from another computer: the engine's own-echo windows.
    const bool same_account = full && chance(20);
    const std::int64_t author = same_account ? c.user : other;
    const std::string who = same_account ? "platform (same account): " : "platform: ";
    const int kind = full ? draw(1000)
                          : draw_in(rng, {{0, 200, 25}, {200, 380, 20}, {380, 480, 12}, {530, 620, 10}, {620, 720, 13},
                                          {720, 800, 10}, {800, 850, 10}});
    bool made = true;
    if (kind < 200 || files.empty()) {
      const std::string name = platform_name();
      const std::string rel = join(folder_path, name);
      if (too_long(rel)) return;
      const std::string bytes = full && chance(5) ? std::string() : content();
      if (auto f = pm.file_named(folder, name)) {
        note(who + "new version of " + rel + " (" + std::to_string(f->id) + ")");
        pm.add_version(f->id, bytes, author);
        m.wrote(side::platform, rel, f->current().md5(), md5(bytes));
        count(bytes.empty() ? "platform.empty_file" : "platform.new_version");
      } else if (!name_taken(folder, name)) {
        note(who + "new file " + rel);
        pm.add_file(folder, name, bytes, author);
        m.wrote(side::platform, rel, "", md5(bytes));
        count(bytes.empty() ? "platform.empty_file" : "platform.new_file");
      } else {
        return;
      }
      if (!bytes.empty()) platform_written.push_back(bytes);
      count_name(side::platform, rel);
    } else if (kind < 380) {
      const auto& [f, rel] = pick(files);
      const bool same_size = chance(30);
      const std::string bytes = same_size ? content(std::max<std::size_t>(f.content().size(), 40)) : content();
      note(who + "new version of " + rel + " (" + std::to_string(f.id) + ")");
      pm.add_version(f.id, bytes, author);
      m.wrote(side::platform, rel, f.current().md5(), md5(bytes));
      platform_written.push_back(bytes);
      count(same_size ? "platform.same_size_version" : "platform.new_version");
    } else if (kind < 480) {
      const auto& [f, rel] = pick(files);
      const std::int64_t into = chance(50) ? f.parent_id : folder;
      const std::string into_path = into == f.parent_id ? parent_of(rel) : folder_path;
      const std::string name = chance(50) ? f.name : platform_name();
      const std::string to = join(into_path, name);
      if (name_taken(into, name) || too_long(to)) return;
      note(who + "move " + rel + " (" + std::to_string(f.id) + ") -> " + to);
      // The engine may have taken the name since: the platform refuses and nothing happens.
      if (!pm.move_file(f.id, into, name, author)) {
        note("  refused: the name is taken there");
        return;
      }
      m.moved(side::platform, rel, f.current().md5(), to);
      if (unreadable_here(rel)) m.moved_while_unreadable_here(rel, to);
      count("platform.move_file");
    } else if (kind < 510 && files.size() > 1) {  // a file moved over another: the other goes first
      const auto& [f, rel] = pick(files);
      const auto& [g, target] = pick(files);
      if (f.id == g.id || f.parent_id != g.parent_id) return;
      note(who + "move " + rel + " over " + target);
      if (!pm.remove_file(g.id, author)) return;
      m.deleted(side::platform, target, g.current().md5());
      if (!pm.move_file(f.id, f.parent_id, g.name, author)) {
        note("  refused");
        return;
      }
      m.moved(side::platform, rel, f.current().md5(), target);
      if (unreadable_here(rel)) m.moved_while_unreadable_here(rel, target);
      count("platform.rename_over");
    } else if (kind < 530) {  // a rename changing only the case
      const auto& [f, rel] = pick(files);
      std::string name = f.name;
      auto letter = std::find_if(name.begin(), name.end(), [](char ch) { return std::isalpha(static_cast<unsigned char>(ch)); });
      if (letter == name.end()) return;
      *letter = std::isupper(static_cast<unsigned char>(*letter)) ? static_cast<char>(std::tolower(*letter))
                                                                  : static_cast<char>(std::toupper(*letter));
      if (name_taken(f.parent_id, name)) return;
      note(who + "case rename " + rel + " -> " + name);
      if (!pm.move_file(f.id, f.parent_id, name, author)) return;
      m.moved(side::platform, rel, f.current().md5(), join(parent_of(rel), name));
      if (unreadable_here(rel)) m.moved_while_unreadable_here(rel, join(parent_of(rel), name));
      count("platform.case_rename");
    } else if (kind < 620) {
      const auto& [f, rel] = pick(files);
      note(who + "delete " + rel + " (" + std::to_string(f.id) + ")");
      if (!pm.remove_file(f.id, author)) return;
      m.deleted(side::platform, rel, f.current().md5());
      if (unreadable_here(rel)) m.deleted_while_unreadable_here(rel, held_while_unreadable(rel));
      count("platform.delete_file");
    } else if (kind < 720) {
      if (level >= 2) return;
      const std::string name = platform_folder_name();
      const std::string rel = join(folder_path, name);
      if (name_taken(folder, name) || too_long(rel + "/p000.txt")) return;
      note(who + "new folder " + rel);
      const std::int64_t made_id = pm.add_folder(folder, name, author);
      m.made_folder(side::platform, rel);
      count("platform.new_folder");
      count_name(side::platform, rel);
      const bool bulk = full && chance(6);
      const int n = bulk ? 100 + draw(200) : chance(40) ? 1 + draw(5) : 0;
      for (int i = 0; i < n; ++i) {
        char file[16];
        std::snprintf(file, sizeof file, "p%03d.txt", i);
        const std::string bytes = content(50 + draw(500));
        pm.add_file(made_id, file, bytes, author);
        m.wrote(side::platform, join(rel, file), "", md5(bytes));
        platform_written.push_back(bytes);
      }
      if (bulk) count("platform.bulk_files");
    } else if (kind < 800 && folders.size() > 1) {
      const auto [moved, moved_level, moved_path] = folders[1 + static_cast<std::size_t>(draw(static_cast<int>(folders.size()) - 1))];
      const bool stays = chance(50);
      const auto moved_record = pm.find_folder(moved);
      if (!moved_record) return;
      const std::int64_t into = stays ? moved_record->parent_id : folder;
      const std::string into_path = stays ? parent_of(moved_path) : folder_path;
      // No folder below itself, none deeper than two levels (it may hold one level itself).
      if (below_folder(into, moved) || (!stays && level >= 1)) return;
      const std::string name = chance(50) ? moved_record->name : platform_folder_name();
      const std::string to = join(into_path, name);
      if (name_taken(into, name) || to == moved_path || too_long(to + "/" + std::string(60, 'x'))) return;
      const auto seen = seen_below_on_platform(moved_path);
      note(who + "move folder " + moved_path + " (" + std::to_string(moved) + ") -> " + to);
      // A name taken where the folder is or goes is refused and that part does not happen.
      if (name != moved_record->name && !pm.rename_folder(moved, name, author)) {
        note("  rename refused: the name is taken there");
        return;
      }
      const std::string renamed = join(parent_of(moved_path), name);
      if (renamed != moved_path) m.moved_folder(side::platform, moved_path, renamed, seen);
      if (into != moved_record->parent_id) {
        // What the move carries, by the places it leaves.
        const auto carried = seen_below_on_platform(renamed);
        if (!pm.move_folder(moved, into, author)) {
          note("  move refused: the name is taken there");
        } else {
          m.moved_folder(side::platform, renamed, to, carried);
        }
      }
      refuse_deletions_here();
      count("platform.move_folder");
    } else if (kind < 850 && folders.size() > 1) {
      const auto [gone, gone_level, gone_path] = folders[1 + static_cast<std::size_t>(draw(static_cast<int>(folders.size()) - 1))];
      const auto seen = seen_below_on_platform(gone_path);
      note(who + "delete folder " + gone_path + " (" + std::to_string(gone) + ")");
      if (!pm.remove_folder(gone, author)) return;
      std::vector<std::string> on_disk_folders, on_disk_files;
      std::vector<std::pair<std::string, std::string>> unreadable;  // path, what it held
      listing(on_disk_folders, on_disk_files);
      for (const std::string& rel : on_disk_files)
        if (randommodel::below(rel, gone_path) && unreadable_here(rel)) unreadable.emplace_back(rel, held_while_unreadable(rel));
      m.deleted_folder(side::platform, gone_path, seen);
      for (const auto& [rel, held] : unreadable) m.deleted_while_unreadable_here(rel, held);
      count("platform.delete_folder");
    } else if (kind < 880) {  // a file brought back from the platform's bin where it was
      std::vector<fakeplatform::file> binned;
      for (const auto& f : pm.every_file())
        if (f.deleted && !f.versions.empty()) {
          const auto parent = pm.find_folder(f.parent_id);
          if (parent && !parent->deleted && below_folder(f.parent_id, c.sync_root) && !name_taken(f.parent_id, f.name))
            binned.push_back(f);
        }
      if (binned.empty()) return;
      const auto& f = pick(binned);
      std::string path;
      for (const auto& [id, lvl, p] : folders)
        if (id == f.parent_id) path = join(p, f.name);
      if (path.empty()) return;
      note(who + "restore " + path + " (" + std::to_string(f.id) + ") from the bin");
      const std::string bytes = f.content();
      if (!pm.restore_file(f.id, bytes, author)) return;
      m.restored(path, md5(bytes));
      count("platform.restore_from_bin");
    } else if (kind < 900) {  // an old version made current again
      std::vector<std::pair<fakeplatform::file, std::string>> versioned;
      for (const auto& fr : files)
        if (fr.first.versions.size() > 1) versioned.push_back(fr);
      if (versioned.empty()) return;
      const auto& [f, rel] = pick(versioned);
      const std::string old = f.versions[static_cast<std::size_t>(draw(static_cast<int>(f.versions.size()) - 1))].content;
      if (md5(old) == f.current().md5()) return;
      note(who + "restore an old version of " + rel);
      pm.add_version(f.id, old, author);
      m.wrote(side::platform, rel, f.current().md5(), md5(old));
      count("platform.restore_old_version");
    } else if (kind < 930) {  // another user's lock, taken and given back
      const auto& [f, rel] = pick(files);
      if (f.lock) {
        note("platform: " + rel + " unlocked");
        if (pm.unlock_file(f.id)) count("platform.unlock");
        locked.erase(f.id);
      } else {
        note("platform: another user locks " + rel);
        if (pm.lock_file(f.id, other)) {
          locked.insert(f.id);
          count("platform.lock_by_other");
        }
      }
    } else if (kind < 960 && folders.size() > 1) {  // a folder shared read-only, and writable again
      const auto [id, lvl, path] = folders[1 + static_cast<std::size_t>(draw(static_cast<int>(folders.size()) - 1))];
      const auto record = pm.find_folder(id);
      if (!record) return;
      fakeplatform::rights r = record->access;
      if (read_only.count(id)) {
        r.can_write = r.can_edit = r.can_delete = true;
        note("platform: " + path + " writable again");
        pm.set_rights(id, r);
        read_only.erase(id);
        count("platform.share_writable_again");
        // What the share refused meanwhile waits, as after a full quota, for the notice's retry
        // or the next start: a restart stands for both (drawn while the program is down, the
        // coming start is that start).
        if (c.running()) restart(0);
      } else {
        r.can_write = r.can_edit = r.can_delete = false;
        note("platform: " + path + " shared read-only");
        pm.set_rights(id, r);
        read_only[id] = path;
        // The user's rename of it, still on its way, may now be refused and put back.
        for (const auto& [from, to] : m.shared_read_only_before_move(path))
          if (randommodel::lowered(from) == randommodel::lowered(to)) case_renamed_shares[to] = from;
        refuse_deletions_here();
        count("platform.read_only_share");
      }
      made = false;
    } else {  // the quota full, and room again
      if (quota_full) {
        note("platform: room again");
        c.uploads->set_quota(std::nullopt);
        quota_full = false;
        count("platform.quota_freed");
        // The refused uploads wait for the notice's retry, which the user asks for after making
        // room, or for the next start: a restart stands for both (drawn while the program is
        // down, the coming start is that start).
        if (c.running()) restart(0);
      } else {
        note("platform: the quota is full");
        c.uploads->set_quota(0);
        quota_full = true;
        count("platform.quota_full");
      }
      made = false;
    }
    if (made && same_account) count("platform.same_account");
  }

  // --- faults ------------------------------------------------------------------------------------
  // A body that is not what the route answers: cut JSON, or bytes of nothing.
  std::string garbled() {
    static const std::vector<std::string> bodies = {"{\"events\":[{\"id\":", "<html>502 Bad Gateway</html>", "{}",
                                                    "[1,2", std::string("\0\xff\xfe", 3), "null"};
    return pick(bodies);
  }
  void fault_step() {
    fakeplatform::fault f;
    f.times = 1 + draw(2);
    std::string name;
    const auto route = [&](const char* method, const char* path) {
      f.method = method;
      f.path = path;
    };
    static const std::vector<std::pair<std::string, std::string>> routes = {
        {"GET", "/api/file/{id}/download"}, {"POST", "/api/sync/check"},     {"PUT", "/api/sync/upload/{task}"},
        {"GET", "/api/sync/event/{n}"},     {"PUT", "/api/file/{id}"},        {"PUT", "/api/folder/{id}"},
        {"DELETE", "/api/folder/{id}"},     {"DELETE", "/api/file/{id}"},     {"POST", "/api/folder"},
        {"GET", "/api/folder/{id}"},        {"GET", "/api/folders"},          {"GET", "/api/hash/{id}"},
        {"POST", "/api/hash/{id}"},         {"GET", "/api/file/{id}"},        {"GET", "/api/file/{id}/versions"},
        {"GET", "/api/account"},            {"PUT", "/api/lock/{id}"},        {"GET", "/api/path"}};
    static const std::vector<int> settled = {0, 1, 3, 5, 6, 7, 9, 10};
    switch (full ? draw(30) : pick(settled)) {
      case 0: route("GET", "/api/file/{id}/download"); f.status = chance(50) ? 500 : 503; f.refuse = true; name = "fault.download_refused"; break;
      case 1: route("GET", "/api/file/{id}/download"); f.cut_after = 200 + draw(20000); name = "fault.download_cut"; break;
      case 2: route("GET", "/api/file/{id}/download"); f.body = garbled(); f.replace_body = true; name = "fault.download_garbled"; break;
      case 3: route("POST", "/api/sync/check"); f.status = chance(50) ? 503 : 429; f.refuse = true; name = "fault.check_refused"; break;
      case 4: route("POST", "/api/sync/check"); f.body = garbled(); f.replace_body = true; f.refuse = true; f.status = 200; name = "fault.check_garbled"; break;
      case 5: route("PUT", "/api/sync/upload/{task}"); f.body_cut_after = 100 + draw(300000); f.times = 1; name = "fault.upload_body_cut"; break;
      case 6: route("PUT", "/api/sync/upload/{task}"); f.body_stall_after = 100 + draw(300000); f.times = 1; stalls = true; name = "fault.upload_body_stall"; break;
      case 7: route("GET", "/api/sync/event/{n}"); f.status = 503; f.refuse = true; name = "fault.feed_refused"; break;
      case 8: route("GET", "/api/sync/event/{n}"); f.body = garbled(); f.replace_body = true; f.refuse = true; f.status = 200; name = "fault.feed_garbled"; break;
      case 9:  // the work is done, its answer lost
        f.path = chance(50) ? "/api/folder" : "/api/file/{id}";
        f.method = f.path == "/api/folder" ? "POST" : "DELETE";
        f.status = 500;
        name = "fault.answer_lost";
        break;
      case 10: route("PUT", "/api/lock/{id}"); f.status = 423; f.refuse = true; name = "fault.lock_refused"; break;
      case 11: route("PUT", chance(50) ? "/api/file/{id}" : "/api/folder/{id}"); f.status = chance(50) ? 500 : 503; f.refuse = true; name = "fault.move_refused"; break;
      case 12: route("PUT", chance(50) ? "/api/file/{id}" : "/api/folder/{id}"); f.status = 500; name = "fault.move_answer_lost"; break;
      case 13: route("DELETE", "/api/folder/{id}"); f.status = 503; f.refuse = true; name = "fault.folder_delete_refused"; break;
      case 14: route("DELETE", "/api/folder/{id}"); f.status = 500; name = "fault.folder_delete_answer_lost"; break;
      case 15: route("POST", "/api/folder"); f.status = 503; f.refuse = true; name = "fault.folder_create_refused"; break;
      case 16: route("GET", chance(50) ? "/api/folder/{id}" : "/api/folders"); f.status = 503; f.refuse = true; name = "fault.listing_refused"; break;
      case 17: route("GET", chance(50) ? "/api/folder/{id}" : "/api/folders"); f.body = garbled(); f.replace_body = true; f.refuse = true; f.status = 200; name = "fault.listing_garbled"; break;
      case 18: route(chance(50) ? "GET" : "POST", "/api/hash/{id}"); f.status = 503; f.refuse = true; name = "fault.hash_refused"; break;
      case 19: route(chance(50) ? "GET" : "POST", "/api/hash/{id}"); f.body = garbled(); f.replace_body = true; f.refuse = true; f.status = 200; name = "fault.hash_garbled"; break;
      case 20: route("GET", "/api/file/{id}/versions"); f.status = 503; f.refuse = true; name = "fault.versions_refused"; break;
      case 21: {  // the token refused once on some route
        const auto& [method, path] = pick(routes);
        route(method.c_str(), path.c_str());
        f.status = 401;
        f.refuse = true;
        name = "fault.token_refused";
        break;
      }
      case 22: route("GET", "/api/account"); f.status = chance(50) ? 503 : 401; f.refuse = true; name = "fault.account_refused"; break;
      case 23: {
        const auto& [method, path] = pick(routes);
        route(method.c_str(), path.c_str());
        f.delay_ms = 200 + draw(5000);
        name = "fault.delay";
        break;
      }
      case 24: {
        const auto& [method, path] = pick(routes);
        if (path == "/api/sync/upload/{task}") return;
        route(method.c_str(), path.c_str());
        f.stall = true;
        stalls = true;
        name = "fault.stall_answer";
        break;
      }
      case 25: {
        const auto& [method, path] = pick(routes);
        route(method.c_str(), path.c_str());
        f.drop_header = fakeplatform::version_header;
        name = "fault.header_dropped";
        break;
      }
      case 26: {  // a refusal that lets the first few through
        const auto& [method, path] = pick(routes);
        route(method.c_str(), path.c_str());
        f.skip = 1 + draw(5);
        f.status = 503;
        f.refuse = true;
        name = "fault.after_n_pass";
        break;
      }
      case 27: down_for("fault.platform_down", 503, true, 15000 + draw(60000)); return;
      case 28: down_for("fault.platform_restart", 0, false, 1000 + draw(4000)); return;
      default: down_for("fault.token_expired_for_a_while", 401, true, 3000 + draw(15000)); return;
    }
    note("fault: " + name + " " + f.method + " " + f.path + " status=" + std::to_string(f.status) +
         (f.refuse ? " refused" : "") + " skip=" + std::to_string(f.skip) + " times=" + std::to_string(f.times));
    c.server.add_fault(f);
    count(name);
    ++done.faults;
  }
  // Every route answers `status` (refused), or every connection is cut (the double going down and
  // up again), for a while; later steps clear it.
  void down_for(const std::string& name, int status, bool refuse, int ms) {
    fakeplatform::fault f;
    f.path = "*";
    f.times = -1;
    if (status) {
      f.status = status;
      f.refuse = refuse;
    } else {
      f.cut_after = 0;
    }
    note("fault: " + name + " for " + std::to_string(ms) + " ms");
    c.server.add_fault(f);
    down_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    count(name);
    ++done.faults;
  }
  bool platform_down() const { return down_until && std::chrono::steady_clock::now() < *down_until; }
  void end_down_time() {
    if (down_until && std::chrono::steady_clock::now() >= *down_until) {
      note("fault: the platform answers again");
      c.server.clear_faults();
      down_until.reset();
    }
  }

  // --- the program ---------------------------------------------------------------------------------
  void note_leftovers() {
    // What its transfers leave in the temporary folders may stay (a later run may take it up).
    std::error_code ec;
    for (const char* kind : {"Uploads", "Downloads"})
      for (const auto& entry : fs::directory_iterator(oscompat::app_temp_dir() + "/" + kind, ec))
        killed_leftovers.insert(std::string(kind) + "/" + entry.path().filename().string());
  }
  // A power cut: what the store wrote to its logs since their last checkpoint was never flushed
  // (the store syncs them only there), so the tail after some commit of it is gone; the shared
  // index goes with the memory.
  void drop_unflushed_logs() {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(testenv::root(), ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const std::string path = it->path().string();
      if (path.size() < 4 || path.compare(path.size() - 4, 4, "-wal") != 0 || randommodel::below(path, c.local)) continue;
      const std::string base = path.substr(0, path.size() - 4);
      const std::string shm = testenv::read_file(base + "-shm");
      const std::string wal = testenv::read_file(path);
      if (shm.size() < 100 || wal.size() < 32) continue;
      std::uint32_t max_frame = 0, backfilled = 0;
      std::uint16_t page = 0;
      std::memcpy(&page, shm.data() + 14, 2);
      std::memcpy(&max_frame, shm.data() + 16, 4);
      std::memcpy(&backfilled, shm.data() + 96, 4);
      const std::size_t page_size = page == 1 ? 65536 : page;
      if (page_size == 0 || max_frame <= backfilled) continue;
      // The commit frames after the checkpoint: the log may end after any of them, or at it.
      std::vector<std::uint32_t> ends = {backfilled};
      for (std::uint32_t frame = backfilled + 1; frame <= max_frame; ++frame) {
        const std::size_t offset = 32 + (frame - 1) * (24 + page_size);
        if (offset + 24 > wal.size()) break;
        const auto* h = reinterpret_cast<const unsigned char*>(wal.data() + offset + 4);
        if ((h[0] | h[1] | h[2] | h[3]) != 0) ends.push_back(frame);
      }
      const std::uint32_t keep = pick(ends);
      note("  power cut: " + fs::path(path).filename().string() + " keeps " + std::to_string(keep) + " of " +
           std::to_string(max_frame) + " frames (" + std::to_string(backfilled) + " checkpointed)");
      ::truncate(path.c_str(), static_cast<off_t>(32 + keep * (24 + page_size)));
      ::unlink((base + "-shm").c_str());
    }
  }
  // 0 stop, 1 kill, 2 power cut, 3 stop and the feed position lost; sometimes a change while it is
  // down, unless `change_while_down` is false.
  void restart(int how, bool change_while_down = true) {
    // The file system is writable again first: the engine's start on a read-only folder is
    // another matter than the one drawn.
    if (read_only_fs) read_only_or_writable();
    if (how == 3) {
      note("engine: SIGTERM, its feed position lost, and start again");
      if (stalls) c.server.release_stalls();
      ASSERT_EQ(c.stop(), 0) << "the program did not end cleanly on SIGTERM";
      clean_stop = m.now();
      ++done.restarts;
      // A platform deletion it had not handled leaves the file here, though it may have been
      // seen settled after that deletion.
      kept_here_when_feed_position_lost();
      lose_feed_position();
      count("engine.feed_position_lost");
    } else if (how == 0) {
      note("engine: SIGTERM and start again");
      // A request whose body was all sent waits for its answer through a stop (only a
      // connection's time-out would end it): the stalled answers go first.
      if (stalls) c.server.release_stalls();
      const int code = c.stop();
      ASSERT_EQ(code, 0) << "the program did not end cleanly on SIGTERM";
      clean_stop = m.now();
      ++done.restarts;
      count("engine.restart");
    } else {
      note(how == 1 ? "engine: SIGKILL and start again" : "engine: power cut and start again");
      // A power cut's loss is settled at the next start: a change made while the engine is down
      // meets records that never knew what it acts on.
      if (how == 2)
        m.lost_records(clean_stop, "a power cut took back the engine's records since its last clean stop");
      else if (!c.idle())
        m.forgot_since(idle_at, "the engine was killed during its work");
      c.kill();
      ++done.kills;
      note_leftovers();
      if (how == 2) drop_unflushed_logs();
      count(how == 1 ? "engine.kill" : "engine.power_cut");
    }
    paused = false;
    // Sometimes a change while it is down.
    if (change_while_down && chance(50)) {
      count("engine.change_while_down");
      chance(50) || platform_down() ? local_step() : platform_step();
    }
    // Without its position the engine starts over as on a first synchronisation: what it had
    // not settled since it was last idle is settled again from both sides as they are.
    if (how == 3) m.lost_records(idle_at, "the engine lost its feed position", true);
    start();
  }
  // The files here the model holds deleted by the platform: the engine, stopped, had not handled
  // those deletions.
  void kept_here_when_feed_position_lost() {
    std::vector<std::string> folders, files;
    listing(folders, files);
    for (const std::string& f : files)
      if (!unreadable_here(f) && m.kept_when_feed_position_lost(f, disk_md5(f)))
        note("  " + f + " is still here: the platform's deletion of it had not come down");
  }
  // The engine's record of how far it read the platform's feed is gone (a store restored from
  // an older copy, a position the platform no longer keeps).
  void lose_feed_position() { c.lose_feed_position(); }

  // --- a small disk of the task folder's own (root only) ---------------------------------------
  // The task folder becomes a small file system of its own, mounted in this thread's mount
  // table (the engine inherits it): it can fill up and be made read-only.
  void small_disk() {
    if (!root_user) {
      note("no small disk: mounting one needs root here (a full disk and a read-only file system are not drawn)");
      return;
    }
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", c.local.c_str(), "tmpfs", 0, "size=96m,mode=0755") != 0) {
      note(std::string("no small disk: ") + std::strerror(errno));
      return;
    }
    on_small_disk = true;
    note("the task folder is a small disk of its own (96 MB)");
  }
  std::string filler() const { return c.local + "/.filler"; }
  void disk_full_or_room() {
    if (disk_full) {
      // On a read-only file system nothing can be deleted: the disk stays full.
      if (::unlink(filler().c_str()) != 0 && errno != ENOENT) {
        note(std::string("local: no room can be made: ") + std::strerror(errno));
        return;
      }
      note("local: room on the disk again");
      disk_full = false;
      count("local.disk_room");
      // A download the full disk refused paused every transfer and told the user, who made room
      // and says so: the transfers go on.
      if (!paused && c.running()) c.command("resume");
      return;
    }
    struct statvfs vfs {};
    if (::statvfs(c.local.c_str(), &vfs) != 0) return;
    note("local: the disk is full");
    const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::posix_fallocate(fd, 0, static_cast<off_t>(vfs.f_bavail) * static_cast<off_t>(vfs.f_frsize));
    // What the reservation left, to the last block.
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
    disk_full = true;
    count("local.disk_full");
  }
  void read_only_or_writable() {
    const unsigned long flags = MS_REMOUNT | (read_only_fs ? 0 : MS_RDONLY);
    note(read_only_fs ? "local: the file system is writable again" : "local: the file system is read-only");
    if (::mount("tmpfs", c.local.c_str(), "tmpfs", flags, "size=96m,mode=0755") != 0) {
      note(std::string("  refused: ") + std::strerror(errno));
      return;
    }
    read_only_fs = !read_only_fs;
    count(read_only_fs ? "local.read_only_fs" : "local.read_write_fs");
  }
  void more_step() {
    if (!full) return;
    const int d = more_draw(100);
    if (on_small_disk && d < 4) disk_full_or_room();
    else if (on_small_disk && d < 8) read_only_or_writable();
    else if (d >= 98) restart(3);
    if (!newer_draws || ::testing::Test::HasFatalFailure()) return;
    const int n = newer_draw(100);
    if (n < 3) clock_jump();
    else if (n < 5) platform_process_restart();
  }

  // The double's process restarts: every connection and the listener close, nothing answers for
  // a few seconds (connections refused), then the same port and certificate serve again with
  // the platform's state as it was (the double lives in this process: its state stays in memory).
  void platform_process_restart() {
    const int down_ms = 500 + newer_draw(8000);
    note("fault: the platform's process restarts, down for " + std::to_string(down_ms) + " ms");
    if (stalls) c.server.release_stalls();
    c.server.restart(down_ms);
    count("fault.platform_process_restart");
    ++done.faults;
  }

  // --- the engine's wall clock ---------------------------------------------------------------------
  // The engine runs with a wall clock of its own (libfaketime, preloaded): an offset from the
  // true time read from a file, which a step changes while the engine runs, as a clock that NTP
  // or a user sets. Its monotonic clock stays true, as the kernel's does through such a jump.
  void own_clock() {
    static const char* const libraries[] = {"/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1",
                                            "/usr/lib/faketime/libfaketimeMT.so.1"};
    for (const char* library : libraries) {
      if (::access(library, R_OK) != 0) continue;
      clock_file = testenv::make_temp_dir("clock") + "/offset";
      if (!testenv::write_file(clock_file, "+0\n")) return;
      engine_environment = {std::string("LD_PRELOAD=") + library, "FAKETIME_TIMESTAMP_FILE=" + clock_file,
                            "FAKETIME_CACHE_DURATION=1", "DONT_FAKE_MONOTONIC=1"};
      return;
    }
    clock_file.clear();
    note("no clock of the engine's own: libfaketime is not installed (no clock jump is drawn)");
  }
  void clock_jump() {
    if (clock_file.empty()) return;
    // Forward up to six hours, back up to 45 minutes: the double's certificate took effect an
    // hour before the run began.
    const bool back = newer_draw(2) == 0 && clock_offset_s > -1800;
    const long by = back ? -(60 + newer_draw(900)) : 600 + newer_draw(10800);
    if (!back && clock_offset_s + by > 6 * 3600) return;
    clock_offset_s += by;
    note("engine: its clock jumps " + std::string(back ? "back " : "forward ") + std::to_string(std::labs(by)) +
         " s (now " + std::to_string(clock_offset_s) + " s from the true time)");
    const std::string text = (clock_offset_s < 0 ? "" : "+") + std::to_string(clock_offset_s) + "\n";
    if (!testenv::write_file(clock_file + ".part", text) || ::rename((clock_file + ".part").c_str(), clock_file.c_str()) != 0)
      return;
    count(back ? "engine.clock_back" : "engine.clock_forward");
  }

  // Starts the program. One that finds the platform refusing its connection ends at once
  // (code 2) where the program waits for it: it is started again once the platform answers.
  void start() {
    rights_given_back = false;
    // A first synchronisation that had not ended runs again from nothing.
    m.started(starts == 0 || c.first_sync_over());
    for (int attempt = 0;; ++attempt) {
      if (platform_down()) {
        note("engine: waits for the platform to answer again");
        c.server.clear_faults();
        down_until.reset();
      }
      // A down time that ended since the last step ends at the start, not at the next step.
      end_down_time();
      c.spawn("tok-ada", engine_environment);
      // A stall holds for a step at most, and a start is not a step: the start's stalled
      // answers and bodies go on as soon as they are held.
      const auto release_held_stalls = [&] {
        if (stalls && c.server.held_answers() + c.server.held_stalls() > 0) c.server.release_stalls();
      };
      if (!c.sync_line(90000, release_held_stalls).empty()) {
        ++starts;
        return;
      }
      // A start that must list the platform's folders again (its first synchronisation was not
      // over) ends when the listing is refused; the user starts the program again.
      if (c.exit_code() == 3 && attempt < 5 &&
          testenv::read_file(c.output).find("Impossible de r\xc3\xa9" "cup\xc3\xa9rer le listing du dossier distant") !=
              std::string::npos) {
        note("engine: the platform refused the listing its start needs; the faults end, started again");
        c.server.clear_faults();
        down_until.reset();
        continue;
      }
      // A start whose downloads the full disk refused waits, paused, for the user to make room.
      if (c.exit_code() == 3 && disk_full && attempt < 5 &&
          testenv::read_file(c.output).find("Espace disque local insuffisant") != std::string::npos) {
        note("engine: the full disk paused its start; the user makes room, started again");
        disk_full_or_room();
        continue;
      }
      if (c.exit_code() != 2 || attempt == 5) break;
      note("engine: the platform refused the connection; started again");
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    FAIL() << "the program did not reach Sync (exit code " << c.exit_code() << ")";
  }

  void step(int i) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    note("step " + std::to_string(i) + " at +" + std::to_string(ms.count()) + " ms");
    // A stalled body or answer holds for a step at most.
    if (stalls) c.server.release_stalls();
    // Settled, not only idle: a platform change it has not read yet is not settled.
    if (c.settled()) idle_at = m.now();
    end_down_time();
    if (!held.empty() && chance(40)) write_held(std::next(held.begin(), draw(static_cast<int>(held.size())))->first);
    more_step();
    if (::testing::Test::HasFatalFailure()) return;
    const int kind = draw(100);
    if (kind < 45)
      local_step();
    else if (kind < 78)
      platform_down() ? local_step() : platform_step();
    else if (kind < 87)
      fault_step();
    else if (kind < 91)
      restart(0);
    else if (kind < 94 || (!full && kind < 98))
      restart(1);
    else if (kind < 96)
      restart(2);
    else if (kind < 98)
      pause_or_resume();
    // else: a quiet moment
    if (::testing::Test::HasFatalFailure()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(draw(chance(20) ? 4000 : 800)));
  }
  void pause_or_resume() {
    note(paused ? "engine: resume" : "engine: pause");
    if (c.command(paused ? "resume" : "pause")) {
      paused = !paused;
      if (!paused) count("engine.pause_resume");
    }
  }

  // --- the end ---------------------------------------------------------------------------------------
  void finish() {
    note("end: faults off");
    c.server.clear_faults();
    c.server.release_stalls();
    down_until.reset();
    if (paused) {
      c.command("resume");
      count("engine.pause_resume");
    }
    // The user's day ends: the writers close, the rights come back, the editors close (their
    // lock files go, wherever folder moves took them), the quota and the shares are as before.
    while (!held.empty()) close_held(held.begin()->first);
    if (read_only_fs) read_only_or_writable();
    if (disk_full) disk_full_or_room();
    restore_modes();
    std::error_code ec;
    std::vector<fs::path> locks;
    for (auto it = fs::recursive_directory_iterator(c.local, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->path().filename().string().rfind("~$", 0) == 0 && !it->is_symlink(ec)) locks.push_back(it->path());
    for (const fs::path& lock : locks) fs::remove(lock, ec);
    for (std::int64_t id : locked) c.model().unlock_file(id);
    for (const auto& [id, path] : read_only) {
      if (auto f = c.model().find_folder(id)) {
        fakeplatform::rights r = f->access;
        r.can_write = r.can_edit = r.can_delete = true;
        c.model().set_rights(id, r);
      }
    }
    // What a full quota or a read-only share refused, and what the engine could not read or write
    // here, is settled at the next start (the user's retry, or the next session): the day ends
    // with one.
    const bool refused_meanwhile = quota_full || !read_only.empty() || rights_given_back;
    read_only.clear();
    if (quota_full) {
      c.uploads->set_quota(std::nullopt);
      quota_full = false;
    }
    if (refused_meanwhile && c.running()) {
      note("end: the program is started again for what was refused or unreadable");
      restart(0, false);
      if (::testing::Test::HasFatalFailure()) return;
    }
    if (!c.running()) start();
    if (::testing::Test::HasFatalFailure()) return;
    if (full && chance(20)) {  // a kill while the engine converges
      std::this_thread::sleep_for(std::chrono::milliseconds(draw(3000)));
      note("end: SIGKILL while converging, and start again");
      if (!c.idle()) m.forgot_since(idle_at, "the engine was killed during its work");
      c.kill();
      ++done.kills;
      note_leftovers();
      count("engine.kill_while_converging");
      start();
      if (::testing::Test::HasFatalFailure()) return;
    }
    // Links are left out by the check itself: never synchronised.
    agreement::expected e;
    for (const std::string& left : killed_leftovers) e.left_by_kill(left);
    e.apart_names([](const std::string& name) { return never_synchronised(name); },
                  "never synchronised: hidden, or a name the platform refuses");
    if (!refused_names.empty()) e.parked("a name the platform refuses waits in the retry list");
    for (const std::string& twin : refused_case_twins())
      e.apart(twin, "a share renamed here by case alone, the rename lost: the platform refuses the new name");
    // A file moved here to a name the platform refuses: the new name cannot be sent, and the
    // engine keeps the old one on the platform rather than delete it there; the next start's
    // comparison, which finds it gone here, deletes it.
    for (const auto& [from, starts_then] : refused_moves)
      if (starts_then == starts && !taken(from))
        e.apart(from, "the old name stays on the platform while the new one, refused there, is not there");
    for (const auto& group : spelling_groups())
      e.spellings(group, "another composition of the name is synchronised: the others stay here");
    {
      std::vector<std::string> folders, files;
      listing(folders, files);
      for (const auto& group : randommodel::case_twin_folders(folders))
        e.spellings(group, "a folder of the name but for case is synchronised: the others stay here");
    }
    EXPECT_TRUE(c.agrees(e, 240000));
    check_nothing_lost();
    check_conflict_names();
    check_nothing_escaped();
    check_model(apart_paths());
  }

  // The names of a folder on disk that differ only by their Unicode composition (the run draws
  // "café" composed and decomposed), each group's paths.
  std::vector<std::vector<std::string>> spelling_groups() {
    std::vector<std::string> folders, files;
    listing(folders, files);
    std::map<std::string, std::vector<std::string>> by_form;
    for (const auto* list : {&folders, &files})
      for (const std::string& rel : *list)
        if (!rel.empty()) by_form[join(parent_of(rel), normalize_nfc_utf8(name_of(rel)))].push_back(rel);
    std::vector<std::vector<std::string>> groups;
    for (const auto& [form, paths] : by_form)
      if (paths.size() > 1) groups.push_back(paths);
    return groups;
  }

  // The paths on disk no platform item should mirror: hidden names and names the platform
  // refuses (with what lies below them).
  std::set<std::string> apart_paths() {
    std::set<std::string> apart;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(c.local, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      const std::string rel = it->path().string().substr(c.local.size() + 1);
      if (it->is_symlink(ec)) continue;
      if (never_synchronised(name)) {
        apart.insert(rel);
        if (it->is_directory(ec)) it.disable_recursion_pending();
      }
    }
    return apart;
  }

  // The shares renamed here by case alone whose new name lies here only, beside the platform's.
  std::set<std::string> refused_case_twins() {
    if (case_renamed_shares.empty()) return {};
    std::vector<std::string> folders, files;
    listing(folders, files);
    std::set<std::string> on_disk(folders.begin(), folders.end());
    on_disk.insert(files.begin(), files.end());
    std::vector<std::tuple<std::int64_t, int, std::string>> platform_folders;
    std::vector<std::pair<fakeplatform::file, std::string>> platform_files;
    platform_listing(c.sync_root, 0, "", platform_folders, platform_files);
    std::set<std::string> on_platform;
    for (const auto& [id, level, path] : platform_folders) on_platform.insert(path);
    for (const auto& [f, path] : platform_files) on_platform.insert(path);
    return randommodel::refused_case_twins(case_renamed_shares, on_disk, on_platform);
  }

  // The end state the model expects.
  void check_model(const std::set<std::string>& apart) {
    std::vector<std::string> folders, files;
    listing(folders, files);
    const auto left_out = [&](const std::string& rel) {
      for (const auto& a : apart)
        if (randommodel::below(rel, a)) return true;
      return false;
    };
    std::vector<randommodel::occurrence> current;
    for (const auto& f : files)
      if (!left_out(f)) current.push_back({f, disk_md5(f)});
    std::set<std::string> current_folders;
    for (const auto& f : folders)
      if (!f.empty() && !left_out(f)) current_folders.insert(f);
    std::set<std::string> trash;
    std::error_code ec;
    const std::string trash_files = oscompat::trash::trash_dir_for(c.local) + "/files";
    for (auto it = fs::recursive_directory_iterator(trash_files, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file(ec) && !it->is_symlink(ec)) trash.insert(md5(testenv::read_file(it->path().string())));
    const auto faults = m.check(current, current_folders, trash, apart, platform_contents());
    for (const std::string& fault : faults) ADD_FAILURE() << "the end state is not the expected one: " << fault;
    if (faults.empty()) return;
    // What the sides agreed on, to read the failure against.
    std::string state = "the end state (path, MD5):";
    for (const auto& o : current) state += "\n  \"" + o.path + "\" " + o.md5.substr(0, 8);
    for (const auto& f : current_folders) state += "\n  \"" + f + "/\"";
    for (const auto& t : trash) state += "\n  in the Trash: " + t.substr(0, 8);
    std::cout << state << std::endl;
  }

  // The MD5s of every version the platform holds, its bin's included.
  std::set<std::string> platform_contents() {
    std::set<std::string> held;
    for (const auto& f : c.model().every_file())
      for (const auto& v : f.versions) held.insert(v.content.md5());
    return held;
  }

  // Every content either side wrote and did not replace or delete itself exists somewhere.
  void check_nothing_lost() {
    std::set<std::string> kept;
    std::error_code ec;
    const auto add_files_below = [&](const std::string& top) {
      for (auto it = fs::recursive_directory_iterator(top, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) kept.insert(md5(testenv::read_file(it->path().string())));
    };
    add_files_below(c.local);
    add_files_below(oscompat::trash::trash_dir_for(c.local) + "/files");
    for (const auto& f : c.model().every_file())
      for (const auto& v : f.versions) kept.insert(md5(v.content));
    for (const auto& [sum, path] : local_written) {
      EXPECT_TRUE(kept.count(sum)) << "lost: a content written here at " << path;
    }
    for (const std::string& bytes : platform_written) {
      EXPECT_TRUE(kept.count(md5(bytes))) << "lost: a content written on the platform: " << bytes.substr(0, bytes.find('\n'));
    }
  }

  // A name with the conflict word is a conflict copy's.
  void check_conflict_names() {
    std::vector<std::string> folders, files;
    listing(folders, files);
    for (const std::string& rel : files) {
      const std::string name = name_of(rel);
      if (name.find("Conflit") != std::string::npos) {
        EXPECT_TRUE(randommodel::is_conflict_copy_name(name)) << "a conflict copy named otherwise: " << rel;
      }
    }
  }

  // Nothing behind a link reached the platform, nothing was written outside the task folder.
  void check_nothing_escaped() {
    const std::string secret = md5(testenv::read_file(outside + "/secret.txt"));
    for (const auto& f : c.model().every_file()) {
      for (const auto& v : f.versions) {
        EXPECT_NE(md5(v.content), secret) << "the linked file's bytes reached the platform as " << f.name;
      }
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(outside, ec)) {
      EXPECT_EQ(entry.path().filename().string(), "secret.txt") << "written outside the task: " << entry.path();
    }
  }

  const std::uint64_t seed;
  const int steps;
  std::mt19937_64 rng;
  std::mt19937_64 more{seed ^ 0x9e3779b97f4a7c15ULL};
  std::mt19937_64 newer{seed ^ 0xc2b2ae3d27d4eb4fULL};
  // QUELT_SYNC_NEWER_DRAWS=0: none of the newer draws (a clock jump, the double's restart), to
  // replay a seed found before they came.
  const bool newer_draws = [] {
    const char* v = std::getenv("QUELT_SYNC_NEWER_DRAWS");
    return !(v && std::string(v) == "0");
  }();
  const bool full;
  enginechild::engine_child c;
  randommodel::model m;
  std::int64_t other = 0;
  bool root_user = false;
  std::string outside;
  std::vector<std::string> log;
  std::map<std::string, int> drawn;
  std::map<std::string, std::string> local_written;  // MD5 -> path and first line of the write, of what this
                                                     // side wrote and kept
  const std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  std::vector<std::string> platform_written;         // what the other account wrote
  std::set<std::string> killed_leftovers;  // in the temporary folders when the program was killed
  std::set<std::string> refused_names;     // local paths whose name the platform refuses
  std::map<std::string, std::string> case_renamed_shares;  // read-only shares renamed by case: new -> old
  std::map<std::string, int> refused_moves;  // old paths of files moved to such a name -> starts then
  int starts = 0;                            // the program's starts that reached Sync
  std::map<std::string, int> held;         // files a writer holds open -> descriptor
  std::map<std::string, std::string> held_before;
  struct taken_rights {
    mode_t mode = 0;          // before
    bool folder = false;
  };
  std::map<inode, taken_rights> modes;  // files and folders whose rights were changed
  std::vector<std::pair<std::string, bool>> mode_paths;  // where they were at this step's listing (a folder?)
  std::vector<std::string> held_paths;  // where the held files were at this step's listing
  std::map<inode, std::string> frozen_files;                 // unreadable file -> the MD5 it held
  std::map<inode, std::vector<disk_entry>> frozen_folders;  // unreadable folder -> what it held
  bool rights_given_back = false;  // since the engine's last start: what they kept from it comes at its next
  std::set<std::int64_t> locked;           // files another user locked
  std::map<std::int64_t, std::string> read_only;  // folders shared read-only
  std::vector<std::pair<std::string, std::string>> local_folder_moves;  // from, to: maybe unsent
  struct deletion_here {
    std::string rel;
    std::uint64_t since = 0;
    std::set<std::int64_t> folders;  // the platform's folders it may stand for
  };
  std::vector<deletion_here> deletions_here;  // folders the user deleted here
  std::uint64_t idle_at = 0;     // the model's clock when the engine was last seen idle
  std::uint64_t clean_stop = 0;  // ... when it last stopped cleanly (its store flushed)
  bool quota_full = false;
  bool paused = false;
  bool on_small_disk = false;  // the task folder is a small file system of its own
  bool disk_full = false;      // ... filled up by a file beside the task's
  bool read_only_fs = false;   // ... mounted read-only for a while
  std::optional<std::chrono::steady_clock::time_point> down_until;
  std::string clock_file;                        // the engine's clock offset, read by libfaketime
  std::vector<std::string> engine_environment;   // what the engine's start adds to its environment
  long clock_offset_s = 0;
  int writes = 0;
  bool stalls = false;  // a stall fault was added
  figures done;
};

std::optional<std::uint64_t> environment_number(const char* name) {
  const char* text = std::getenv(name);
  if (!text || !*text) return std::nullopt;
  try {
    return std::stoull(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

constexpr int kSteps = 30;

}  // namespace

// The seed of QUELT_SYNC_SEED (scripts/soak.sh draws one per run); skipped without it.
TEST(RandomDay, the_seed_of_the_environment) {
  const auto seed = environment_number("QUELT_SYNC_SEED");
  if (!seed) GTEST_SKIP() << "QUELT_SYNC_SEED is not set";
  // QUELT_SYNC_SETTLED=1 draws the first random runs' set alone.
  const auto settled = environment_number("QUELT_SYNC_SETTLED");
  random_run r(*seed, static_cast<int>(environment_number("QUELT_SYNC_STEPS").value_or(kSteps)),
               settled && *settled == 1 ? profile::settled : profile::full);
  r.run();
}
