/*
 * Tests the two ways msgdispatch hands records between threads: by named group with post and take,
 * and by key with add_message and take_messages_with_key. Taking moves the matching records out to
 * the caller in the order they were posted, so a second take finds nothing. Most tests use a bus
 * of their own; the last one covers the shared instance and its recreation.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "runtime/msgdispatch.h"

using record = genericcontainer<std::string>;

namespace {
msgdispatch::record_ptr make(const std::string& key, int value) {
  auto r = std::make_unique<record>();
  r->set<int>(key, value);
  return r;
}
}  // namespace

TEST(MessageBus, GroupIsTakenWholeInPostOrder) {
  msgdispatch bus;
  bus.post(make("n", 1), "new_group");
  bus.post(make("n", 2), "new_group");
  auto got = bus.take("new_group");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got.front()->get<int>("n"), 1);
  EXPECT_EQ(got.back()->get<int>("n"), 2);
  EXPECT_TRUE(bus.take("new_group").empty());
  bus.post(make("n", 3), "new_group");
  EXPECT_EQ(bus.take("new_group").size(), 1u);
}

TEST(MessageBus, TakingAnUnknownGroupCreatesNothing) {
  msgdispatch bus;
  EXPECT_TRUE(bus.take("never").empty());
  EXPECT_TRUE(bus.take("never").empty());
}

TEST(MessageBus, GroupNamesCompareByteForByte) {
  msgdispatch bus;
  bus.post(make("n", 1), "gui_msgs");
  bus.post(make("n", 2), "GUI_msgs");
  auto upper = bus.take("GUI_msgs");
  ASSERT_EQ(upper.size(), 1u);
  EXPECT_EQ(upper.front()->get<int>("n"), 2);
  auto lower = bus.take("gui_msgs");
  ASSERT_EQ(lower.size(), 1u);
  EXPECT_EQ(lower.front()->get<int>("n"), 1);
}

TEST(MessageBus, KeyedMessagesAreTakenByKeyInOrder) {
  msgdispatch bus;
  bus.add_message(make("msg_close_app", 1));   // A
  bus.add_message(make("msg_sync_paused", 0));  // B
  bus.add_message(make("msg_close_app", 3));   // C
  // A null record is accepted and ignored; the takes below must not trip over it.
  bus.add_message(nullptr);
  // Taking by key lifts out A and C and leaves B, which was queued between them, for its own key.
  auto got = bus.take_messages_with_key("msg_close_app");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got.front()->get<int>("msg_close_app"), 1);
  EXPECT_EQ(got.back()->get<int>("msg_close_app"), 3);
  auto rest = bus.take_messages_with_key("msg_sync_paused");
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_TRUE(bus.take_messages_with_key("msg_sync_paused").empty());
  EXPECT_TRUE(bus.take_messages_with_key("msg_close_app").empty());
}

TEST(MessageBus, ManyThreadsPostAndOneTakesEverything) {
  msgdispatch bus;
  const int kThreads = 4, kEach = 500;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&bus, t] {
      for (int i = 0; i < kEach; ++i) bus.post(make("n", t * kEach + i), "g");
    });
  size_t taken = 0;
  std::vector<int> last(kThreads, -1);
  auto drain = [&] {
    for (auto& r : bus.take("g")) {
      int n = r->get<int>("n");
      // The number encodes its poster: 1203 / 500 gives thread 2, whose record 203 this is.
      // Starting last at -1 lets record 0 of thread 0 pass the comparison.
      int t = n / kEach;
      EXPECT_GT(n, last[t]);  // each poster's records stay in its order
      last[t] = n;
      ++taken;
    }
  };
  while (taken < size_t(kThreads * kEach)) {
    drain();
    if (taken < size_t(kThreads * kEach)) std::this_thread::yield();
  }
  for (auto& p : posters) p.join();
  // With the posters joined nothing more can arrive, so this last drain would reveal records
  // delivered twice as a count above 2000.
  drain();
  EXPECT_EQ(taken, size_t(kThreads * kEach));
}

TEST(MessageBus, InstanceIsSharedAndRecreatedAfterDestroy) {
  msgdispatch* first = msgdispatch::instance();
  EXPECT_EQ(first, msgdispatch::instance());
  first->post(make("n", 1), "left_behind");
  msgdispatch::destroy_instance();
  // The pointer in first is dead after the destroy, so the bus is fetched again; the record posted
  // before must not reappear in it.
  EXPECT_TRUE(msgdispatch::instance()->take("left_behind").empty());
}
