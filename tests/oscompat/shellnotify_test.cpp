#include <gtest/gtest.h>

#include <thread>
#include <vector>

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

// A chain of items notified at once is recorded and published as if each had been notified in
// turn: every item once, in order, an odd name whole, nothing for an empty chain.
TEST(ShellNotify, EachItemOfAChainInOrder) {
  const std::string path = sh::published_path();
  ASSERT_FALSE(path.empty());
  sh::change_notify(sh::SHCNE_ATTRIBUTES, sh::SHCNF_PATHW, "/before");
  sh::published_position at;
  bool restarted = false;
  sh::read_published(path, at, restarted);
  sh::clear_recorded_notifications();

  const std::vector<std::string> chain = {"/t/d/odd\nname\tx.txt", "/t/d", "/t"};
  sh::change_notify_each(sh::SHCNE_ATTRIBUTES, sh::SHCNF_PATHW, {});
  sh::change_notify_each(sh::SHCNE_ATTRIBUTES, sh::SHCNF_PATHW, chain);
  for (const auto& got : {sh::recorded_notifications(), sh::read_published(path, at, restarted)}) {
    ASSERT_EQ(got.size(), chain.size());
    for (std::size_t i = 0; i < chain.size(); ++i) {
      EXPECT_EQ(got[i].event, sh::SHCNE_ATTRIBUTES);
      EXPECT_EQ(got[i].flags, sh::SHCNF_PATHW);
      EXPECT_EQ(got[i].item1, chain[i]);
      EXPECT_EQ(got[i].item2, "");
    }
  }
  sh::clear_recorded_notifications();
}

// Another process of the user reads the notifications from the published file, each once, a
// path with a line feed or a tab whole; once the file was emptied, it is told so.
TEST(ShellNotify, PublishedToOtherProcessesLineByLine) {
  const std::string path = sh::published_path();
  ASSERT_FALSE(path.empty());
  sh::change_notify(sh::SHCNE_ATTRIBUTES, sh::SHCNF_PATHW, "/before");
  sh::published_position offset;
  bool restarted = true;
  EXPECT_FALSE(sh::read_published(path, offset, restarted).empty());
  EXPECT_FALSE(restarted);

  sh::change_notify(sh::SHCNE_ATTRIBUTES, sh::SHCNF_PATHW, "/a/odd\nname\tx\\y.txt");
  sh::change_notify(sh::SHCNE_ASSOCCHANGED, sh::SHCNF_IDLIST);
  auto got = sh::read_published(path, offset, restarted);
  EXPECT_FALSE(restarted);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].event, sh::SHCNE_ATTRIBUTES);
  EXPECT_EQ(got[0].flags, sh::SHCNF_PATHW);
  EXPECT_EQ(got[0].item1, "/a/odd\nname\tx\\y.txt");
  EXPECT_EQ(got[1].event, sh::SHCNE_ASSOCCHANGED);
  EXPECT_EQ(got[1].item1, "");
  EXPECT_TRUE(sh::read_published(path, offset, restarted).empty());

  // Past the limit a new file starts: the reader learns it may have missed some.
  const std::string long_name = "/" + std::string(1000, 'n');
  for (std::size_t written = 0; written <= sh::kPublishedLimit + 2000; written += long_name.size())
    sh::change_notify(sh::SHCNE_ATTRIBUTES, sh::SHCNF_PATHW, long_name);
  sh::change_notify(sh::SHCNE_ATTRIBUTES, sh::SHCNF_PATHW, "/last");
  got = sh::read_published(path, offset, restarted);
  EXPECT_TRUE(restarted);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().item1, "/last");
  sh::clear_recorded_notifications();
}
