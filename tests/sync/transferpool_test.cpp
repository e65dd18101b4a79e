// The engine's transfer pool against the double: small files keep every thread of the pool
// busy, and the pool's system threads live on from one transfer to the next.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <set>
#include <string>

#include "agreement.h"
#include "platformtask_fixture.h"
#include "testenv.h"

namespace {

constexpr int kPool = 4;

// The process's threads that Qt named after the pool's class (the name is cut to 15 bytes).
std::set<std::string> pool_threads() {
  std::set<std::string> out;
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    const std::string tid = e->d_name;
    if (tid == "." || tid == "..") continue;
    std::ifstream comm("/proc/self/task/" + tid + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == "FileTransferThr") out.insert(tid);
  }
  ::closedir(dir);
  return out;
}

}  // namespace

// Twice the pool's size of small files in each direction: the first half holds every thread of
// the pool at once, the second half runs on the same system threads once the first is let go.
TEST(TransferPool, small_files_keep_every_thread_busy_and_the_threads_live_on) {
  platformtask::sync_task t(platformtask::road(10));
  t.feed_seen();
  t.d.start_manager();
  t.d.on_engine([&] { t.d.manager()->applyPlatformThreadCounts(kPool, kPool); });
  ASSERT_TRUE(t.d.enter_sync());

  struct kase {
    const char* name;
    bool up;
  };
  for (const kase c : {kase{"uploads", true}, kase{"downloads", false}}) {
    SCOPED_TRACE(c.name);
    fakeplatform::fault hold;
    if (c.up) {
      hold.method = "PUT";
      hold.path = "/api/sync/upload/{task}";
      hold.body_stall_after = 0;
    } else {
      hold.method = "GET";
      hold.path = "/api/file/{id}/download";
      hold.stall = true;
    }
    hold.times = -1;
    t.d.platform().add_fault(hold);
    const auto held = [&] { return c.up ? t.d.platform().held_stalls() : t.d.platform().held_answers(); };

    std::set<std::string> names;
    for (int i = 0; i < 2 * kPool; ++i) {
      const std::string name = std::string(c.up ? "up" : "down") + std::to_string(i) + ".bin";
      const std::string bytes(4096, static_cast<char>((c.up ? 'a' : 'A') + i));
      names.insert(name);
      if (c.up)
        ASSERT_TRUE(testenv::write_file(t.at(name), bytes));
      else
        ASSERT_GT(t.d.model().add_file(t.remote_root, name, bytes, t.d.user_id()), 0);
    }
    const auto done = [&] {
      int n = 0;
      for (const auto& f : t.d.model().files_in(t.remote_root))
        if (names.count(f.name) && testenv::read_file(t.at(f.name)) == f.content()) ++n;
      return n;
    };

    ASSERT_TRUE(testenv::wait_until([&] { return held() == kPool; })) << held();
    const std::set<std::string> threads = pool_threads();
    EXPECT_EQ(threads.size(), static_cast<std::size_t>(kPool));
    // The next files wait for a thread: one held transfer per thread, never more.
    EXPECT_EQ(done(), 0);

    t.d.platform().release_stalls();
    ASSERT_TRUE(testenv::wait_until([&] { return done() >= kPool && held() == kPool; })) << done() << " " << held();
    EXPECT_EQ(pool_threads(), threads);

    t.d.platform().clear_faults();
    t.d.platform().release_stalls();
    ASSERT_TRUE(testenv::wait_until([&] { return done() == 2 * kPool && t.idle(); })) << done();
    EXPECT_EQ(pool_threads(), threads);
  }
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}
