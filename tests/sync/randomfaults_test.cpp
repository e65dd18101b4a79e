// Faults the seeded random runs found, each replayed as a small fixed case on the engine's
// program against the double, through the real watcher, ending with the agreement check.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <string>

#include "enginechild.h"
#include "testenv.h"

namespace {

// A file renamed here to a name that differs only by letter case ends under its new name
// alone, here and on the platform.
TEST(RandomRunFaults, a_file_renamed_to_another_case_of_its_name_is_not_kept_under_both) {
  enginechild::engine_child c;
  c.model().add_file(c.sync_root, "e", "seed content of e\n", c.user);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(c.local + "/e") == "seed content of e\n"; }, 60000));
  ASSERT_TRUE(c.agrees());
  ASSERT_EQ(std::rename((c.local + "/e").c_str(), (c.local + "/E").c_str()), 0);
  EXPECT_TRUE(c.agrees());
  EXPECT_FALSE(c.model().file_named(c.sync_root, "e")) << "the old name stayed on the platform";
  EXPECT_TRUE(c.model().file_named(c.sync_root, "E"));
}

}  // namespace

namespace {

// A file written while every request of the platform is refused (the platform down for a
// while) reaches the platform once it answers again: its attempts run out meanwhile, but they
// failed for want of a platform, not for anything of the file's own.
TEST(RandomRunFaults, a_file_written_while_the_platform_is_down_is_sent_once_it_answers) {
  enginechild::engine_child c;
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(c.agrees());
  fakeplatform::fault down;
  down.path = "*";
  down.times = -1;
  down.status = 503;
  down.refuse = true;
  c.server.add_fault(down);
  const std::string path = c.local + "/written-while-down.txt";
  ASSERT_TRUE(testenv::write_file(path, "written while the platform is down\n"));
  // Down until the file's attempts are all used, and the engine has gone on knocking a while.
  ASSERT_TRUE(testenv::wait_until(
      [&] { return testenv::read_file(c.output).find("Max attempt. fina=" + path) != std::string::npos; }, 120000));
  const std::size_t then = c.server.request_count();
  testenv::wait_until([&] { return c.server.request_count() >= then + 5; }, 60000);
  c.server.clear_faults();
  EXPECT_TRUE(c.agrees({}, 180000));
  EXPECT_TRUE(c.model().file_named(c.sync_root, "written-while-down.txt"));
}

}  // namespace
