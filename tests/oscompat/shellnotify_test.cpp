#include <gtest/gtest.h>

#include <thread>

#include "oscompat/shellnotify.h"

namespace sh = oscompat::shell;

TEST(ShellNotify, RecordsInOrder) {
  sh::clear_recorded_notifications();
  sh::change_notify(sh::SHCNE_ATTRIBUTES, sh::SHCNF_PATHW, "/a/b.txt");
  sh::change_notify(sh::SHCNE_ATTRIBUTES, sh::SHCNF_PATHW, "/a");
  sh::change_notify(sh::SHCNE_ASSOCCHANGED, sh::SHCNF_IDLIST);
  auto got = sh::recorded_notifications();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].event, sh::SHCNE_ATTRIBUTES);
  EXPECT_EQ(got[0].flags, sh::SHCNF_PATHW);
  EXPECT_EQ(got[0].item1, "/a/b.txt");
  EXPECT_EQ(got[1].item1, "/a");
  EXPECT_EQ(got[2].event, sh::SHCNE_ASSOCCHANGED);
  EXPECT_EQ(got[2].item1, "");
  sh::clear_recorded_notifications();
  EXPECT_TRUE(sh::recorded_notifications().empty());
}

TEST(ShellNotify, KeepsOnlyTheMostRecent) {
  sh::clear_recorded_notifications();
  std::thread t([] {
    for (std::size_t i = 0; i < sh::kSinkCapacity + 5; ++i) {
      sh::change_notify(sh::SHCNE_ATTRIBUTES, sh::SHCNF_PATHW, std::to_string(i));
    }
  });
  t.join();
  auto got = sh::recorded_notifications();
  ASSERT_EQ(got.size(), sh::kSinkCapacity);
  EXPECT_EQ(got.front().item1, "5");
  EXPECT_EQ(got.back().item1, std::to_string(sh::kSinkCapacity + 4));
  sh::clear_recorded_notifications();
}
