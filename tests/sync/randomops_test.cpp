// Seeded random runs of the engine's program against the double: each step draws, from the
// seed, a change of the task folder on disk or a change of the platform's folder made by another
// account, at a random moment; between steps the program is sometimes stopped and started
// again, sometimes killed; a fault plan drawn from the same seed makes the double refuse, cut or
// stall some requests. At the end the faults are off and, once the engine is idle, every side
// agrees, every content either side wrote still exists somewhere (on disk, on the platform as a
// version, in the Trash), every conflict copy is named as the conflict rules name it, and
// nothing behind a link reached the platform or was written outside the task folder.
//
// A failure prints the seed and the steps; QUELT_SYNC_SEED=<seed> replays it (with
// QUELT_SYNC_STEPS=<n> for another length) through RandomSyncReplay. Every run ends with a line
// "random run: seed=... steps=... restarts=... kills=... faults=..." that scripts/soak.sh adds up.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "enginechild.h"
#include "oscompat/trash.h"
#include "oscompat/xdgpaths.h"
#include "routehelpers.h"
#include "testenv.h"

namespace {

namespace fs = std::filesystem;

struct figures {
  int steps = 0, restarts = 0, kills = 0, faults = 0;
};

class random_run {
 public:
  random_run(std::uint64_t seed, int steps) : seed(seed), steps(steps), rng(seed) {
    other = c.model().add_user("other", "pw", "tok-other", "Another Account");
    outside = testenv::make_temp_dir("outside");
    EXPECT_TRUE(testenv::write_file(outside + "/secret.txt", "secret " + std::to_string(seed)));
  }
  ~random_run() {
    if (::testing::Test::HasFailure()) {
      std::cerr << "--- random run: seed " << seed << " (replay: QUELT_SYNC_SEED=" << seed << " QUELT_SYNC_STEPS=" << steps
                << ") ---\n";
      for (const std::string& s : log) std::cerr << s << "\n";
      // What changed the platform, in arrival order (the double's journal).
      std::cerr << "--- platform writes ---\n";
      for (const auto& r : c.server.journal())
        if (r.method != "GET" && r.method != "HEAD")
          std::cerr << r.sequence << " " << r.method << " " << r.target << " (" << r.body.size() << " bytes)\n";
    }
    std::cout << "random run: seed=" << seed << " steps=" << done.steps << " restarts=" << done.restarts
              << " kills=" << done.kills << " faults=" << done.faults << std::endl;
  }

  void run() {
    c.spawn();
    ASSERT_FALSE(c.sync_line().empty()) << "the program did not reach Sync";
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
  bool chance(int percent) { return draw(100) < percent; }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[static_cast<std::size_t>(draw(static_cast<int>(v.size())))];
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
  void note(const std::string& line) { log.push_back(line); }

  // --- the disk ---------------------------------------------------------------------------------
  std::string at(const std::string& rel) const { return c.local + (rel.empty() ? "" : "/" + rel); }
  static bool hidden(const std::string& name) { return !name.empty() && (name[0] == '.' || name[0] == '~'); }
  // Folders ("" for the task root) and files on disk, relative paths, links, hidden names and the
  // task folder's icon file (the program's own, never synchronised) aside.
  void listing(std::vector<std::string>& folders, std::vector<std::string>& files, const std::string& rel = "") {
    if (rel.empty()) folders.push_back("");
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(at(rel), ec)) {
      const std::string name = entry.path().filename().string();
      if (hidden(name) || entry.is_symlink(ec) || (rel.empty() && name == "desktop.ini")) continue;
      const std::string path = rel.empty() ? name : rel + "/" + name;
      if (entry.is_directory(ec)) {
        folders.push_back(path);
        listing(folders, files, path);
      } else if (entry.is_regular_file(ec)) {
        files.push_back(path);
      }
    }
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
  std::string file_name() {
    static const std::vector<std::string> names = {"a.txt", "b.txt", "c.txt", "d.doc", "e", "notes.fwd_cache.md"};
    return pick(names);
  }
  std::string folder_name() {
    static const std::vector<std::string> names = {"A", "B", "C", "old.fwd_cache.d"};
    return pick(names);
  }
  // What this side wrote is followed by content, not by path: the engine renames files itself
  // (conflict copies), and a later change of the file at whatever path it has then is this
  // side's own replacement of that content.
  void write_local(const std::string& rel, const std::string& bytes, bool append = false) {
    const std::string path = at(rel);
    forget_local(rel);
    FILE* f = std::fopen(path.c_str(), append ? "ab" : "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    const std::string now = testenv::read_file(path);
    const std::string first = now.substr(0, now.find('\n'));
    local_written[fakeplatform::md5_hex(now)] = rel + " (" + first + ")";
    note("  " + rel + " now begins \"" + first + "\" (" + std::to_string(now.size()) + " bytes)");
  }
  // The contents at that path (a file, or every file below a folder) are about to be replaced or
  // deleted by this side.
  void forget_local(const std::string& rel) {
    std::error_code ec;
    const fs::path top(at(rel));
    if (fs::is_symlink(top, ec)) return;
    if (fs::is_regular_file(top, ec)) {
      local_written.erase(fakeplatform::md5_hex(testenv::read_file(top.string())));
      return;
    }
    if (!fs::is_directory(top, ec)) return;
    for (auto it = fs::recursive_directory_iterator(top, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file(ec) && !it->is_symlink(ec))
        local_written.erase(fakeplatform::md5_hex(testenv::read_file(it->path().string())));
  }

  void local_step() {
    std::vector<std::string> folders, files;
    listing(folders, files);
    const int kind = draw(100);
    if (kind < 25 || files.empty()) {  // create (or overwrite) a file
      const std::string rel = join(pick(folders), file_name());
      if (fs::is_directory(at(rel))) return;
      note("local: write " + rel);
      write_local(rel, content());
    } else if (kind < 35) {  // same-size rewrite
      const std::string rel = pick(files);
      const std::size_t size = testenv::read_file(at(rel)).size();
      note("local: same-size rewrite " + rel);
      write_local(rel, content(std::max<std::size_t>(size, 1)));
    } else if (kind < 42) {
      const std::string rel = pick(files);
      note("local: append " + rel);
      write_local(rel, "\nappended " + std::to_string(++writes), true);
    } else if (kind < 52) {  // rename or move a file
      const std::string from = pick(files);
      const std::string to = join(chance(50) ? parent_of(from) : pick(folders), file_name());
      if (fs::exists(at(to))) return;
      note("local: move " + from + " -> " + to);
      ::rename(at(from).c_str(), at(to).c_str());
    } else if (kind < 60) {
      const std::string rel = pick(files);
      note("local: delete " + rel);
      forget_local(rel);
      ::unlink(at(rel).c_str());
    } else if (kind < 70) {  // a folder
      const std::string parent = pick(folders);
      if (depth(parent) >= 2) return;
      const std::string rel = join(parent, folder_name());
      if (fs::exists(at(rel))) return;
      note("local: mkdir " + rel);
      ::mkdir(at(rel).c_str(), 0755);
      // Sometimes files at once into the folder just made.
      const int n = chance(40) ? 1 + draw(8) : 0;
      for (int i = 0; i < n; ++i) write_local(join(rel, "f" + std::to_string(i) + ".txt"), content(50 + draw(500)));
      if (n) note("local: " + std::to_string(n) + " files into " + rel);
    } else if (kind < 78 && folders.size() > 1) {  // rename or move a folder
      const std::string from = folders[1 + static_cast<std::size_t>(draw(static_cast<int>(folders.size()) - 1))];
      const std::string into = chance(50) ? parent_of(from) : pick(folders);
      const std::string to = join(into, folder_name());
      if (to == from || to.rfind(from + "/", 0) == 0 || into.rfind(from, 0) == 0 || fs::exists(at(to)) ||
          depth(to) > 2)
        return;
      note("local: move folder " + from + " -> " + to);
      ::rename(at(from).c_str(), at(to).c_str());
    } else if (kind < 84 && folders.size() > 1) {
      const std::string rel = folders[1 + static_cast<std::size_t>(draw(static_cast<int>(folders.size()) - 1))];
      note("local: delete folder " + rel);
      forget_local(rel);
      std::error_code ec;
      fs::remove_all(at(rel), ec);
    } else if (kind < 94) {  // a change while the file's upload runs
      const std::string rel = join(pick(folders), file_name());
      if (fs::is_directory(at(rel))) return;
      note("local: write a large " + rel + " and change it during its upload");
      const auto before = c.server.last_request("PUT", "/api/sync/upload/{task}");
      write_local(rel, content(1500000 + draw(1000000)));
      testenv::wait_until([&] {
        const auto now = c.server.last_request("PUT", "/api/sync/upload/{task}");
        return now && (!before || now->sequence > before->sequence);
      }, 10000);
      switch (draw(4)) {
        case 0: write_local(rel, content(testenv::read_file(at(rel)).size())); break;
        case 1: write_local(rel, content()); break;
        case 2: write_local(rel, "\nappended " + std::to_string(++writes), true); break;
        default:
          forget_local(rel);
      ::unlink(at(rel).c_str());
      }
    } else if (kind < 97) {  // a link to something outside the task
      const std::string rel = join(pick(folders), chance(50) ? "link-file" : "link-folder");
      if (fs::exists(fs::symlink_status(at(rel)))) return;
      note("local: link " + rel);
      fs::path target = rel.find("link-file") != std::string::npos ? fs::path(outside + "/secret.txt") : fs::path(outside);
      std::error_code ec;
      fs::create_symlink(target, at(rel), ec);
    } else {  // an editor opens a document: its lock file beside it
      const std::string doc = pick(files);
      const std::string lock = join(parent_of(doc), "~$" + doc.substr(doc.rfind('/') + 1));
      note("local: editor lock " + lock);
      testenv::write_file(at(lock), "editor");
    }
  }

  // --- the platform, as another account ---------------------------------------------------------
  void platform_listing(std::int64_t folder, int level, std::vector<std::pair<std::int64_t, int>>& folders,
                        std::vector<fakeplatform::file>& files) {
    folders.emplace_back(folder, level);
    for (const auto& f : c.model().files_in(folder)) files.push_back(f);
    for (const auto& s : c.model().subfolders(folder)) platform_listing(s.id, level + 1, folders, files);
  }
  bool file_named(std::int64_t folder, const std::string& name) {
    for (const auto& f : c.model().files_in(folder))
      if (f.name == name) return true;
    return false;
  }
  bool folder_named(std::int64_t folder, const std::string& name) {
    for (const auto& f : c.model().subfolders(folder))
      if (f.name == name) return true;
    return false;
  }
  bool below(std::int64_t folder, std::int64_t top) {
    for (std::int64_t at = folder; at != 0;) {
      if (at == top) return true;
      auto f = c.model().find_folder(at);
      at = f ? f->parent_id : 0;
    }
    return false;
  }

  void platform_step() {
    auto& m = c.model();
    std::vector<std::pair<std::int64_t, int>> folders;
    std::vector<fakeplatform::file> files;
    platform_listing(c.sync_root, 0, folders, files);
    const auto [folder, level] = pick(folders);
    const int kind = draw(100);
    if (kind < 25 || files.empty()) {
      const std::string name = file_name();
      const std::string bytes = content();
      if (file_named(folder, name)) {
        for (const auto& f : m.files_in(folder))
          if (f.name == name) {
            note("platform: new version of " + name + " in " + std::to_string(folder));
            m.add_version(f.id, bytes, other);
            platform_written.push_back(bytes);
          }
      } else if (!folder_named(folder, name)) {
        note("platform: new file " + name + " in " + std::to_string(folder));
        m.add_file(folder, name, bytes, other);
        platform_written.push_back(bytes);
      }
    } else if (kind < 45) {
      const auto& f = pick(files);
      const std::string bytes = chance(30) ? content(f.content().size()) : content();
      note("platform: new version of " + f.name + " (" + std::to_string(f.id) + ")");
      m.add_version(f.id, bytes, other);
      platform_written.push_back(bytes);
    } else if (kind < 57) {
      const auto& f = pick(files);
      const std::int64_t into = chance(50) ? f.parent_id : folder;
      const std::string name = chance(50) ? f.name : file_name();
      if (file_named(into, name) || folder_named(into, name)) return;
      note("platform: move " + f.name + " (" + std::to_string(f.id) + ") -> " + std::to_string(into) + "/" + name);
      // The engine may have taken the name since: the platform refuses and nothing happens.
      if (!m.move_file(f.id, into, name, other)) note("  refused: the name is taken there");
    } else if (kind < 67) {
      const auto& f = pick(files);
      note("platform: delete " + f.name + " (" + std::to_string(f.id) + ")");
      m.remove_file(f.id, other);
    } else if (kind < 80) {
      if (level >= 2) return;
      const std::string name = folder_name();
      if (folder_named(folder, name) || file_named(folder, name)) return;
      note("platform: new folder " + name + " in " + std::to_string(folder));
      const std::int64_t made = m.add_folder(folder, name, other);
      if (chance(40))
        for (int i = 0; i < 1 + draw(5); ++i) {
          const std::string bytes = content(50 + draw(500));
          m.add_file(made, "p" + std::to_string(i) + ".txt", bytes, other);
          platform_written.push_back(bytes);
        }
    } else if (kind < 90 && folders.size() > 1) {
      const auto [moved, moved_level] = folders[1 + static_cast<std::size_t>(draw(static_cast<int>(folders.size()) - 1))];
      const bool stays = chance(50);
      const std::int64_t into = stays ? m.find_folder(moved)->parent_id : folder;
      // No folder below itself, none deeper than two levels (it may hold one level itself).
      if (below(into, moved) || (!stays && level >= 1)) return;
      const std::string name = chance(50) ? m.find_folder(moved)->name : folder_name();
      if (folder_named(into, name) || file_named(into, name)) return;
      note("platform: move folder " + std::to_string(moved) + " -> " + std::to_string(into) + "/" + name);
      // A name taken where the folder is or goes is refused and that part does not happen.
      if (name != m.find_folder(moved)->name && !m.rename_folder(moved, name, other))
        note("  rename refused: the name is taken there");
      if (into != m.find_folder(moved)->parent_id && !m.move_folder(moved, into, other))
        note("  move refused: the name is taken there");
    } else if (folders.size() > 1) {
      const auto [gone, gone_level] = folders[1 + static_cast<std::size_t>(draw(static_cast<int>(folders.size()) - 1))];
      note("platform: delete folder " + std::to_string(gone));
      m.remove_folder(gone, other);
    }
  }

  // --- faults ------------------------------------------------------------------------------------
  void fault_step() {
    fakeplatform::fault f;
    f.times = 1 + draw(2);
    switch (draw(8)) {
      case 0:
        f.method = "GET";
        f.path = "/api/file/{id}/download";
        f.status = chance(50) ? 500 : 503;
        f.refuse = true;
        break;
      case 1:
        f.method = "POST";
        f.path = "/api/sync/check";
        f.status = chance(50) ? 503 : 429;
        f.refuse = true;
        break;
      case 2:
        f.method = "PUT";
        f.path = "/api/sync/upload/{task}";
        f.body_cut_after = 100 + draw(300000);
        f.times = 1;
        break;
      case 3:
        f.method = "PUT";
        f.path = "/api/sync/upload/{task}";
        f.body_stall_after = 100 + draw(300000);
        f.times = 1;
        stalls = true;
        break;
      case 4:
        f.method = "GET";
        f.path = "/api/file/{id}/download";
        f.cut_after = 200 + draw(20000);
        break;
      case 5:
        f.method = "GET";
        f.path = "/api/sync/event/{n}";
        f.status = 503;
        f.refuse = true;
        break;
      case 6:  // the work is done, its answer lost
        f.path = chance(50) ? "/api/folder" : "/api/file/{id}";
        f.method = f.path == "/api/folder" ? "POST" : "DELETE";
        f.status = 500;
        break;
      default:
        f.method = "PUT";
        f.path = "/api/lock/{id}";
        f.status = 423;
        f.refuse = true;
        break;
    }
    note("fault: " + f.method + " " + f.path + " status=" + std::to_string(f.status) + (f.refuse ? " refused" : "") +
         " cut=" + std::to_string(f.cut_after) + " body_cut=" + std::to_string(f.body_cut_after) +
         " body_stall=" + std::to_string(f.body_stall_after) + " times=" + std::to_string(f.times));
    c.server.add_fault(f);
    ++done.faults;
  }

  // --- the program ---------------------------------------------------------------------------------
  void restart(bool kill) {
    if (kill) {
      note("engine: SIGKILL and start again");
      c.kill();
      ++done.kills;
      // What its transfers leave in the temporary folders may stay (a later run may take it up).
      std::error_code ec;
      for (const char* kind : {"Uploads", "Downloads"})
        for (const auto& entry : fs::directory_iterator(oscompat::app_temp_dir() + "/" + kind, ec))
          killed_leftovers.insert(std::string(kind) + "/" + entry.path().filename().string());
    } else {
      note("engine: SIGTERM and start again");
      // A request whose body was all sent waits for its answer through a stop (only a
      // connection's time-out would end it): the stalled answers go first.
      if (stalls) c.server.release_stalls();
      const int code = c.stop();
      ASSERT_EQ(code, 0) << "the program did not end cleanly on SIGTERM";
      ++done.restarts;
    }
    // Sometimes a change while it is down.
    if (chance(50)) chance(50) ? local_step() : platform_step();
    c.spawn();
    ASSERT_FALSE(c.sync_line().empty()) << "the program did not reach Sync again";
  }

  void step(int i) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    note("step " + std::to_string(i) + " at +" + std::to_string(ms.count()) + " ms");
    // A stalled body holds for a step at most.
    if (stalls) c.server.release_stalls();
    const int kind = draw(100);
    if (kind < 45)
      local_step();
    else if (kind < 80)
      platform_step();
    else if (kind < 88)
      fault_step();
    else if (kind < 93)
      restart(false);
    else if (kind < 98)
      restart(true);
    // else: a quiet moment
    if (::testing::Test::HasFatalFailure()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(draw(chance(20) ? 4000 : 800)));
  }

  // --- the end ---------------------------------------------------------------------------------------
  void finish() {
    note("end: faults off");
    c.server.clear_faults();
    c.server.release_stalls();
    // The editors close: their lock files go, wherever folder moves took them.
    std::error_code ec;
    std::vector<fs::path> locks;
    for (auto it = fs::recursive_directory_iterator(c.local, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->path().filename().string().rfind("~$", 0) == 0 && !it->is_symlink(ec)) locks.push_back(it->path());
    for (const fs::path& lock : locks) fs::remove(lock, ec);
    if (!c.running()) {
      c.spawn();
      ASSERT_FALSE(c.sync_line().empty());
    }
    // Links are left out by the check itself: never synchronised.
    agreement::expected e;
    for (const std::string& left : killed_leftovers) e.left_by_kill(left);
    EXPECT_TRUE(c.agrees(e, 180000));
    check_nothing_lost();
    check_conflict_names();
    check_nothing_escaped();
  }

  // Every content either side wrote and did not replace or delete itself exists somewhere.
  void check_nothing_lost() {
    std::set<std::string> kept;
    std::error_code ec;
    const auto add_files_below = [&](const std::string& top) {
      for (auto it = fs::recursive_directory_iterator(top, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) kept.insert(fakeplatform::md5_hex(testenv::read_file(it->path().string())));
    };
    add_files_below(c.local);
    add_files_below(oscompat::trash::trash_dir_for(c.local) + "/files");
    for (const auto& f : c.model().every_file())
      for (const auto& v : f.versions) kept.insert(fakeplatform::md5_hex(v.content));
    for (const auto& [md5, path] : local_written) {
      EXPECT_TRUE(kept.count(md5)) << "lost: a content written here at " << path;
    }
    for (const std::string& bytes : platform_written) {
      EXPECT_TRUE(kept.count(fakeplatform::md5_hex(bytes)))
          << "lost: a content written on the platform: " << bytes.substr(0, bytes.find('\n'));
    }
  }

  // A name with the conflict word is a conflict copy's: "<stem> Conflit dd.mm.yyyy hh.mm.ss[ (n)]<ext>".
  void check_conflict_names() {
    static const std::regex copy(R"(.+ Conflit \d{2}\.\d{2}\.\d{4} \d{2}\.\d{2}\.\d{2}( \([0-9]+\))?(\.[^.]+)*)");
    std::vector<std::string> folders, files;
    listing(folders, files);
    for (const std::string& rel : files) {
      const std::string name = rel.substr(rel.rfind('/') + 1);
      if (name.find("Conflit") != std::string::npos) {
        EXPECT_TRUE(std::regex_match(name, copy)) << "a conflict copy named otherwise: " << rel;
      }
    }
  }

  // Nothing behind a link reached the platform, nothing was written outside the task folder.
  void check_nothing_escaped() {
    const std::string secret = fakeplatform::md5_hex(testenv::read_file(outside + "/secret.txt"));
    for (const auto& f : c.model().every_file()) {
      for (const auto& v : f.versions) {
        EXPECT_NE(fakeplatform::md5_hex(v.content), secret) << "the linked file's bytes reached the platform as " << f.name;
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
  enginechild::engine_child c;
  std::int64_t other = 0;
  std::string outside;
  std::vector<std::string> log;
  std::map<std::string, std::string> local_written;  // MD5 -> path and first line of the write, of what this
                                                     // side wrote and kept
  const std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  std::vector<std::string> platform_written;         // what the other account wrote
  std::set<std::string> killed_leftovers;  // in the temporary folders when the program was killed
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

constexpr int kCiSteps = 30;

class RandomSync : public ::testing::TestWithParam<std::uint64_t> {};

}  // namespace

TEST_P(RandomSync, every_side_agrees_after_random_changes_faults_and_kills) {
  random_run r(GetParam(), static_cast<int>(environment_number("QUELT_SYNC_STEPS").value_or(kCiSteps)));
  r.run();
}

// CI's fixed seeds: ones that pass run after run on a loaded machine (seeds that still find a
// fault now and then are scripts/soak.sh's work, not CI's). The long ones are soak seeds that
// found a fault since mended.
INSTANTIATE_TEST_SUITE_P(CiSeeds, RandomSync,
                         ::testing::Values(3u, 7u, 8u, 9u, 1797361900u, 1797361925u, 1797361933u, 1797361940u,
                                           1797361949u, 1797369163u, 1797373744u, 1797375332u, 1797379120u,
                                           1797372053u, 1797373769u, 1797386400u, 1797386494u, 1797386411u,
                                           1797384558u, 1797382241u, 1797386424u, 1797389794u, 1797400611u));

// The seed of QUELT_SYNC_SEED, to replay a failure or for scripts/soak.sh.
TEST(RandomSyncReplay, the_seed_of_the_environment) {
  const auto seed = environment_number("QUELT_SYNC_SEED");
  if (!seed) GTEST_SKIP() << "QUELT_SYNC_SEED is not set";
  random_run r(*seed, static_cast<int>(environment_number("QUELT_SYNC_STEPS").value_or(kCiSteps)));
  r.run();
}
