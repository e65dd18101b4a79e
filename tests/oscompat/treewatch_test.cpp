/*
 * Runs tree_watcher against real folders and checks the changes it reports, their paths and their
 * order. In most tests a collector waits on its own thread and turns each change into a short
 * text, while the test alters the disk and waits until the expected texts have arrived. Where the
 * test needs changes to pile up unread, it starts the collector only afterwards. Since the kernel
 * queues events in order, a file made last serves as a marker: once it is seen, everything before
 * it has been read. Stopping, lost roots, queue overflow and the watch limit have tests of their
 * own.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "oscompat/treewatch.h"
#include "testenv.h"

using oscompat::tree_watcher;

namespace {

// Creates each leading part in turn: "/t/a" makes "/t", then "/t/a", where find returns npos and
// the loop ends. Errors are ignored, since the upper folders usually exist already.
void mkdirs(const std::string& path) {
  std::string cur;
  for (std::size_t pos = 0; pos != std::string::npos;) {
    pos = path.find('/', pos + 1);
    cur = path.substr(0, pos);
    ::mkdir(cur.c_str(), 0755);
  }
}

// A failed ASSERT here returns only from touch; the calling test is marked failed but runs on.
void touch(const std::string& path, const std::string& bytes = "x") { ASSERT_TRUE(testenv::write_file(path, bytes)); }

void append(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of the statement, so the write and its close have
  // both happened when append returns.
  std::ofstream(path, std::ios::app | std::ios::binary) << bytes;
}

// One change as text: "+" added, "-" removed, "~" modified, "<" old name, ">" new name, "="
// closed after write; a trailing "/" for a folder, a leading "*" for an entry found by walking
// a new folder.
std::string text(const tree_watcher::change& c) {
  // The action number is the index: 1 is added, 2 removed, 3 modified, 4 and 5 the old and new
  // name, 6 closed after write. A folder "x/in/deep" found by walking thus reads "*+x/in/deep/".
  static const char* signs = "?+-~<>=";
  std::string s = c.scanned ? "*" : "";
  s += signs[c.action];
  s += c.name;
  if (c.is_dir) s += "/";
  return s;
}

// Runs the waits on a thread of its own, as the folder watcher does, and keeps what they say.
class collector {
 public:
  // The watcher is kept by reference and must outlive the collector, so the tests declare it
  // first.
  explicit collector(tree_watcher& w) : w_(w), thread_([this] { run(); }) {}
  ~collector() {
    // Without the stop, the thread could stay blocked in wait and the join would never return.
    w_.stop();
    thread_.join();
  }

  // Waits until `pred` holds over the changes seen so far.
  template <class Pred>
  bool until(Pred pred) {
    // The predicate runs with the mutex held, so it must not call changes() or another method that
    // locks.
    return testenv::wait_until([&] {
      std::lock_guard<std::mutex> lock(m_);
      return pred(changes_);
    });
  }
  // Looks for presence only; order is checked separately with index_of on a copy of the changes.
  bool until_seen(const std::vector<std::string>& wanted) {
    return until([&](const std::vector<std::string>& seen) {
      for (const auto& w : wanted)
        if (std::find(seen.begin(), seen.end(), w) == seen.end()) return false;
      return true;
    });
  }
  bool until_outcome(bool tree_watcher::outcome::*flag) {
    return testenv::wait_until([&] {
      std::lock_guard<std::mutex> lock(m_);
      for (const auto& o : outcomes_)
        if (o.*flag) return true;
      return false;
    });
  }
  std::vector<std::string> changes() {
    std::lock_guard<std::mutex> lock(m_);
    return changes_;
  }
  std::vector<tree_watcher::outcome> outcomes() {
    std::lock_guard<std::mutex> lock(m_);
    return outcomes_;
  }
  bool ended() {
    std::lock_guard<std::mutex> lock(m_);
    return ended_;
  }
  // Drops the changes but keeps the outcomes, so until_outcome can still find one that came
  // earlier.
  void clear() {
    std::lock_guard<std::mutex> lock(m_);
    changes_.clear();
  }

 private:
  void run() {
    for (;;) {
      std::vector<tree_watcher::change> batch;
      // Called without the mutex, because it can block for long and the test must be able to look
      // at the results meanwhile.
      tree_watcher::outcome o = w_.wait(batch);
      std::lock_guard<std::mutex> lock(m_);
      for (const auto& c : batch) changes_.push_back(text(c));
      outcomes_.push_back(o);
      // The final outcome is stored before ended_ is set, under one lock, so once ended() is true
      // the last entry of outcomes() is the one that ended the loop.
      if (o.state != tree_watcher::status::changes) {
        ended_ = true;
        return;
      }
    }
  }

  tree_watcher& w_;
  std::mutex m_;
  std::vector<std::string> changes_;
  std::vector<tree_watcher::outcome> outcomes_;
  bool ended_ = false;
  // Declared last because members are built in this order: the thread starts using the others at
  // once.
  std::thread thread_;
};

// Returns the size of the list when the text is absent, so a missing entry compares as later than
// every real one.
std::size_t index_of(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<std::size_t>(std::find(v.begin(), v.end(), s) - v.begin());
}

}  // namespace

TEST(TreeWatcher, ReportsChangesAnywhereInTheTreeWithTheirPaths) {
  const std::string root = testenv::make_temp_dir();
  mkdirs(root + "/a/b/c");
  mkdirs(root + "/d");
  touch(root + "/a/b/c/old.txt");
  tree_watcher w;
  // The trailing slash must not show up in the reported names, which are relative to the root.
  ASSERT_TRUE(w.open(root + "/"));
  // The five are the root, a, a/b, a/b/c and d.
  EXPECT_EQ(w.watched_folders(), 5u);
  EXPECT_FALSE(w.limit_reached());
  collector c(w);

  touch(root + "/a/b/c/new.txt");
  append(root + "/a/b/c/old.txt", "more");
  ASSERT_EQ(::unlink((root + "/a/b/c/new.txt").c_str()), 0);
  ASSERT_EQ(::rmdir((root + "/d").c_str()), 0);
  ASSERT_EQ(::mkdir((root + "/e").c_str(), 0755), 0);
  ASSERT_TRUE(c.until_seen({"+a/b/c/new.txt", "~a/b/c/old.txt", "-a/b/c/new.txt", "-d/", "+e/"}));
  auto seen = c.changes();
  EXPECT_LT(index_of(seen, "+a/b/c/new.txt"), index_of(seen, "-a/b/c/new.txt"));
  EXPECT_EQ(w.watched_folders(), 5u);  // d gone, e new
}

TEST(TreeWatcher, RenamesArePairedAndMovesAcrossTheEdgeAreRemovalsOrAdditions) {
  const std::string base = testenv::make_temp_dir();
  const std::string root = base + "/root", outside = base + "/outside";
  mkdirs(root + "/x/y");
  mkdirs(outside + "/in/deep");
  touch(root + "/f.txt");
  touch(root + "/x/g.txt");
  touch(outside + "/in/deep/h.txt");
  touch(outside + "/in/.hidden");
  tree_watcher w;
  ASSERT_TRUE(w.open(root));
  collector c(w);

  ASSERT_EQ(::rename((root + "/f.txt").c_str(), (root + "/f2.txt").c_str()), 0);
  ASSERT_EQ(::rename((root + "/x/g.txt").c_str(), (root + "/x/y/g.txt").c_str()), 0);  // across folders
  // The other half of this rename lies outside the tree, so it is reported as a plain removal.
  ASSERT_EQ(::rename((root + "/f2.txt").c_str(), (outside + "/f2.txt").c_str()), 0);
  // A folder moved in brings content for which there are no events; the walk finds it, hidden file
  // included, hence the "*" entries.
  ASSERT_EQ(::rename((outside + "/in").c_str(), (root + "/x/in").c_str()), 0);
  ASSERT_TRUE(c.until_seen({"<f.txt", ">f2.txt", "<x/g.txt", ">x/y/g.txt", "-f2.txt", "+x/in/", "*+x/in/deep/",
                            "*+x/in/deep/h.txt", "*+x/in/.hidden"}));
  auto seen = c.changes();
  // The two halves of a rename must be neighbours, the old name directly before the new one.
  EXPECT_EQ(index_of(seen, "<f.txt") + 1, index_of(seen, ">f2.txt"));
  EXPECT_EQ(index_of(seen, "<x/g.txt") + 1, index_of(seen, ">x/y/g.txt"));
  EXPECT_LT(index_of(seen, "+x/in/"), index_of(seen, "*+x/in/deep/h.txt"));

  // The folder moved in is watched down to its last level; the one moved out no longer is.
  c.clear();
  touch(root + "/x/in/deep/later.txt");
  ASSERT_EQ(::rename((root + "/x/y").c_str(), (outside + "/y").c_str()), 0);
  touch(outside + "/y/unseen.txt");
  // Made last, so once it is seen, an event for the unseen file would have been read before it.
  touch(root + "/marker");
  ASSERT_TRUE(c.until_seen({"+x/in/deep/later.txt", "-x/y/", "+marker"}));
  for (const auto& s : c.changes()) EXPECT_EQ(s.find("unseen"), std::string::npos) << s;
  EXPECT_EQ(w.watched_folders(), 4u);  // root, x, x/in, x/in/deep
}

TEST(TreeWatcher, PathsBelowARenamedFolderFollowIt) {
  const std::string root = testenv::make_temp_dir();
  mkdirs(root + "/a/b/c");
  tree_watcher w;
  ASSERT_TRUE(w.open(root));
  // All made before the watcher reads any of it: renamed twice, and a new folder put at the
  // name in between, whose watch is then set up before the renames are read.
  ASSERT_EQ(::rename((root + "/a").c_str(), (root + "/A").c_str()), 0);
  touch(root + "/A/b/c/one");
  ASSERT_EQ(::rename((root + "/A/b").c_str(), (root + "/A/B").c_str()), 0);
  ASSERT_EQ(::rename((root + "/A/B").c_str(), (root + "/A/BB").c_str()), 0);
  ASSERT_EQ(::mkdir((root + "/A/B").c_str(), 0755), 0);
  touch(root + "/A/BB/c/two");
  touch(root + "/A/B/three");
  collector c(w);
  // "three" carries a "*" because it already existed when the watch on the new A/B was set up. The
  // file in A/BB/c comes as an event, from a watch placed when the folder was still a/b/c.
  ASSERT_TRUE(c.until_seen({"<a/", ">A/", "+A/b/c/one", "<A/b/", ">A/B/", "<A/B/", ">A/BB/", "+A/B/",
                            "+A/BB/c/two", "*+A/B/three"}));
  // The root, A, A/BB, A/BB/c and A/B.
  EXPECT_EQ(w.watched_folders(), 5u);
  touch(root + "/A/BB/c/four");
  touch(root + "/A/B/five");
  ASSERT_TRUE(c.until_seen({"+A/BB/c/four", "+A/B/five"}));
}

TEST(TreeWatcher, ANewFolderFilledBeforeItsWatchIsWalked) {
  const std::string root = testenv::make_temp_dir();
  tree_watcher w;
  ASSERT_TRUE(w.open(root));
  // Made while nobody reads: by the time the watcher sees the first folder, the rest exists.
  mkdirs(root + "/n/m/o");
  touch(root + "/n/m/o/f1");
  touch(root + "/n/f2");
  collector c(w);
  ASSERT_TRUE(c.until_seen({"+n/", "*+n/m/", "*+n/m/o/", "*+n/m/o/f1", "*+n/f2"}));
  auto seen = c.changes();
  // The folder itself is reported before anything found inside it.
  EXPECT_EQ(seen.front(), "+n/");
  EXPECT_EQ(w.watched_folders(), 4u);
  touch(root + "/n/m/o/f3");
  ASSERT_TRUE(c.until_seen({"+n/m/o/f3"}));
}

TEST(TreeWatcher, HiddenFoldersAreLeftUnwatchedWhenAsked) {
  const std::string root = testenv::make_temp_dir();
  mkdirs(root + "/.git/objects");
  mkdirs(root + "/src");
  tree_watcher w(tree_watcher::options{true});
  ASSERT_TRUE(w.open(root));
  EXPECT_EQ(w.watched_folders(), 2u);  // root and src
  collector c(w);

  touch(root + "/.git/objects/unseen");
  touch(root + "/.profile");  // the entries themselves are still reported
  // Under its new name the folder is no longer hidden, so it is walked and watched. The file made
  // in it earlier now appears for the first time, as a "*" entry.
  ASSERT_EQ(::rename((root + "/.git").c_str(), (root + "/git").c_str()), 0);
  ASSERT_TRUE(c.until_seen({"+.profile", "<.git/", ">git/", "*+git/objects/", "*+git/objects/unseen"}));
  // The opposite direction: src becomes hidden and its watch is dropped, which leaves three.
  ASSERT_EQ(::rename((root + "/src").c_str(), (root + "/.src").c_str()), 0);
  touch(root + "/git/objects/seen");
  ASSERT_TRUE(c.until_seen({"<src/", ">.src/", "+git/objects/seen"}));
  EXPECT_EQ(w.watched_folders(), 3u);  // root, git, git/objects
  auto seen = c.changes();
  // An index equal to the size means the text was never seen.
  EXPECT_EQ(index_of(seen, "+.git/objects/unseen"), seen.size());
}

// Closes after writing come only when asked, after the writes they end; a later write is
// reported again.
TEST(TreeWatcher, ClosesAfterWritingAreReportedWhenAsked) {
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked);
    const std::string root = testenv::make_temp_dir();
    mkdirs(root + "/sub");
    tree_watcher::options opts;
    opts.report_closes = asked;
    tree_watcher w(opts);
    ASSERT_TRUE(w.open(root));
    collector c(w);
    touch(root + "/sub/a.txt");
    ASSERT_TRUE(c.until_seen({"~sub/a.txt"}));
    // The close of the first write must arrive before the clear, or it could be taken for that of
    // the later write.
    if (asked) { ASSERT_TRUE(c.until_seen({"=sub/a.txt"})); }
    c.clear();
    append(root + "/sub/a.txt", "more");
    touch(root + "/b.txt");  // the order of the kernel's queue: a.txt's changes come first
    ASSERT_TRUE(c.until_seen({"+b.txt"}));
    // The close of b.txt comes after that of a.txt in the queue, so both are in the list copied
    // below.
    if (asked) { ASSERT_TRUE(c.until_seen({"=b.txt"})); }
    auto seen = c.changes();
    EXPECT_LT(index_of(seen, "~sub/a.txt"), index_of(seen, "+b.txt"));
    if (asked) {
      EXPECT_LT(index_of(seen, "~sub/a.txt"), index_of(seen, "=sub/a.txt"));
      // Rules out a missing close, which would also have passed the line above because index_of
      // then returns the size.
      EXPECT_LT(index_of(seen, "=sub/a.txt"), seen.size());
    } else {
      for (const auto& s : seen) EXPECT_NE(s[0], '=') << s;
    }
  }
}

TEST(TreeWatcher, OverflowIsReportedAndWatchingGoesOn) {
  const std::string root = testenv::make_temp_dir();
  mkdirs(root + "/sub");
  tree_watcher w;
  ASSERT_TRUE(w.open(root));
  // Used when the kernel's own setting cannot be read.
  long queue = 16384;
  if (std::FILE* f = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
    if (std::fscanf(f, "%ld", &queue) != 1) queue = 16384;
    std::fclose(f);
  }
  // More events than the kernel keeps, with nobody reading; a folder made among them.
  for (long i = 0; i < queue + 10; ++i) {
    // Each file has a name of its own, so the kernel cannot merge the events, and creating more
    // files than the queue holds must overflow it.
    int fd = ::open((root + "/sub/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  mkdirs(root + "/late/inner");
  collector c(w);
  ASSERT_TRUE(c.until_outcome(&tree_watcher::outcome::overflow));
  // The root, sub, late and late/inner. The events for the last two came when the queue was
  // already full, so only a new walk of the disk can find them.
  EXPECT_EQ(w.watched_folders(), 4u);  // set up again from the disk
  touch(root + "/late/inner/after");
  ASSERT_TRUE(c.until_seen({"+late/inner/after"}));
}

TEST(TreeWatcher, ALostRootEndsTheWatch) {
  for (const bool remove : {true, false}) {
    const std::string base = testenv::make_temp_dir();
    const std::string root = base + "/root";
    mkdirs(root);
    tree_watcher w;
    ASSERT_TRUE(w.open(root));
    collector c(w);
    if (remove)
      ASSERT_EQ(::rmdir(root.c_str()), 0);
    else
      ASSERT_EQ(::rename(root.c_str(), (base + "/moved").c_str()), 0);
    // Waiting for the end first guarantees that outcomes() is not empty when its last entry is
    // taken.
    ASSERT_TRUE(testenv::wait_until([&] { return c.ended(); })) << remove;
    auto last = c.outcomes().back();
    EXPECT_EQ(last.state, tree_watcher::status::failed);
    EXPECT_TRUE(last.root_lost);
    EXPECT_FALSE(w.is_open());
  }
}

TEST(TreeWatcher, StopWakesABlockedWaitAndEveryLaterOne) {
  const std::string root = testenv::make_temp_dir();
  tree_watcher w;
  ASSERT_TRUE(w.open(root));
  std::mutex m;
  std::condition_variable cv;
  bool waiting = false, returned = false;
  tree_watcher::outcome got;
  std::thread t([&] {
    {
      // Set just before the wait begins, so the stop may come shortly before the thread blocks or
      // while it is blocked; either way the wait must return.
      std::lock_guard<std::mutex> lock(m);
      waiting = true;
    }
    cv.notify_all();
    std::vector<tree_watcher::change> out;
    got = w.wait(out);
    std::lock_guard<std::mutex> lock(m);
    returned = true;
    cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return waiting; });
  }
  w.stop();
  {
    std::unique_lock<std::mutex> lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return returned; }));
  }
  t.join();
  EXPECT_EQ(got.state, tree_watcher::status::stopped);
  std::vector<tree_watcher::change> out;
  touch(root + "/f");
  // A change is pending, yet the stop wins and nothing is delivered: once stopped, the watcher
  // stays stopped.
  EXPECT_EQ(w.wait(out).state, tree_watcher::status::stopped);
  EXPECT_TRUE(out.empty());
}

TEST(TreeWatcher, RootsThatCannotBeWatched) {
  const std::string dir = testenv::make_temp_dir();
  touch(dir + "/file");
  tree_watcher w;
  EXPECT_FALSE(w.open(dir + "/missing"));
  // errno must be read directly after the failed open, before another call can change it.
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(w.open(dir + "/file"));
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_FALSE(w.is_open());
  std::vector<tree_watcher::change> out;
  // Waiting without an open root fails at once and does not block.
  EXPECT_EQ(w.wait(out).state, tree_watcher::status::failed);
}

// The watch limit of a user namespace of its own, so the test lowers no limit of the machine.
TEST(TreeWatcher, TheWatchLimitIsReportedNeverSkippedSilently) {
  const std::string root = testenv::make_temp_dir();
  // With the root this makes seven folders, more than the limit of four set below.
  for (int i = 0; i < 6; ++i) mkdirs(root + "/d" + std::to_string(i));
  const std::string other = testenv::make_temp_dir();
  // The child enters a user namespace and lowers the limit there, so the parent keeps its own. It
  // leaves through _exit and so never runs on into the remaining tests.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Read before unshare, because in the new namespace the ids have no mapping yet and would read
    // as the overflow id.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER) != 0) ::_exit(77);
    // The kernel lets an unprivileged process write gid_map only after setgroups has been denied,
    // so this comes first.
    testenv::write_file("/proc/self/setgroups", "deny");
    if (!testenv::write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !testenv::write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n") ||
        !testenv::write_file("/proc/sys/user/max_inotify_watches", "4\n"))
      ::_exit(77);
    // Each check sets its own bit, so the exit status tells which ones failed: 5 means the first
    // and the third. The highest sum, 31, cannot be confused with 77, which stands for a skip.
    int rc = 0;
    if (tree_watcher::watch_limit() != 4) rc |= 1;
    tree_watcher w;
    if (!w.open(root)) rc |= 2;
    // The open succeeds with part of the tree: four watches cover the root and three of its six
    // folders, and the flag says the rest is unwatched.
    if (!w.limit_reached() || w.watched_folders() != 4) rc |= 4;
    // Past the limit while watching: a new folder that cannot be watched is reported. Made in
    // the root, the one folder sure to be watched.
    ::mkdir((root + "/new").c_str(), 0755);
    std::vector<tree_watcher::change> out;
    tree_watcher::outcome o = w.wait(out);
    if (!o.limit_reached) rc |= 8;
    // The root itself: opening fails with the limit's error.
    tree_watcher w2;
    // The first watcher still holds all four watches, so not even a root can get one; inotify
    // reports this as ENOSPC.
    if (w2.open(other) || errno != ENOSPC) rc |= 16;
    ::_exit(rc);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no user namespaces here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
