/*
 * Exercises genericcontainer with string keys: typed values go in with set and come back with get,
 * which must name the stored type exactly. The later tests cover whole records, which are copied,
 * assigned, nested in lists and finally shared between threads. The threaded tests rely on the
 * container doing its own locking, since they add none around set, copy or assignment.
 */
#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <list>
#include <string>
#include <thread>

#include "runtime/genericcontainer.h"

using record = genericcontainer<std::string>;

TEST(GenericContainer, StoresAndReadsValuesOfManyTypes) {
  record r;
  r.set<unsigned int>("error_notif_id", 7u);
  r.set<int>("msg_close_app", 1);
  r.set<bool>("msg_sync_paused", true);
  r.set<unsigned long long>("ex_file_size", 1ull << 40);
  r.set<std::string>("message", "héllo");
  r.set<std::list<std::string>>("ex_call_stack", {"a", "b"});
  EXPECT_EQ(r.get<unsigned int>("error_notif_id"), 7u);
  EXPECT_EQ(r.get<int>("msg_close_app"), 1);
  EXPECT_TRUE(r.get<bool>("msg_sync_paused"));
  EXPECT_EQ(r.get<unsigned long long>("ex_file_size"), 1ull << 40);
  EXPECT_EQ(r.get<std::string>("message"), "héllo");
  EXPECT_EQ(r.get<std::list<std::string>>("ex_call_stack"), (std::list<std::string>{"a", "b"}));
  EXPECT_TRUE(r.has_key("message"));
  EXPECT_FALSE(r.has_key("Message"));
}

TEST(GenericContainer, ALiteralIsStoredAsText) {
  record r;
  {
    std::string temp = "transient";
    // The characters behind this pointer die with temp at the closing brace, so the record must
    // have made its own string by then.
    r.set("date", temp.c_str());
  }
  r.set("message", "literal");
  char buffer[] = "mutable";
  r.set("obj", buffer);
  buffer[0] = 'X';
  EXPECT_EQ(r.get<std::string>("obj"), "mutable");
  EXPECT_EQ(r.get<std::string>("date"), "transient");
  EXPECT_EQ(r.get<std::string>("message"), "literal");
}

TEST(GenericContainer, ANewTypeReplacesTheOldValue) {
  record r;
  r.set<int>("k", 5);
  r.set<bool>("k", false);
  EXPECT_FALSE(r.get<bool>("k"));
  // The second set replaced the int together with its type, so asking for the old type fails
  // instead of converting false to 0.
  EXPECT_THROW(r.get<int>("k"), std::bad_any_cast);
}

TEST(GenericContainer, AMissingKeyRaisesAPlainException) {
  record r;
  try {
    r.get<int>("absent");
    FAIL() << "no exception";
  } catch (const std::bad_any_cast&) {
    // std::bad_any_cast derives from std::exception, so its handler has to come first to tell the
    // two failures apart.
    FAIL() << "type-mismatch error for a missing key";
  } catch (const std::exception& e) {
    // typeid on a reference yields the dynamic type, so a class derived from std::exception would
    // fail here.
    EXPECT_EQ(typeid(e), typeid(std::exception));
  }
  EXPECT_THROW(r.get<std::string>("absent"), std::exception);
}

TEST(GenericContainer, CopiesAreIndependent) {
  record a;
  a.set<int>("x", 1);
  record b(a);
  record c;
  c.set<int>("y", 9);
  // Assignment replaces the whole content: the y that c held before is gone afterwards, not merged
  // with x.
  c = a;
  a.set<int>("x", 2);
  a.set<int>("z", 3);
  EXPECT_EQ(b.get<int>("x"), 1);
  EXPECT_EQ(c.get<int>("x"), 1);
  EXPECT_FALSE(b.has_key("z"));
  EXPECT_FALSE(c.has_key("y"));
}

TEST(GenericContainer, SelfAssignmentKeepsEverything) {
  record a;
  a.set<int>("x", 1);
  a.set<std::string>("s", "t");
  record& same = a;
  // An assignment that cleared its target before copying would lose both values here.
  a = same;
  EXPECT_EQ(a.get<int>("x"), 1);
  EXPECT_EQ(a.get<std::string>("s"), "t");
}

TEST(GenericContainer, RecordsHoldListsOfRecords) {
  record child;
  child.set<std::string>("name", "sub");
  record parent;
  parent.set<std::list<record>>("folders", {child, child});
  auto folders = parent.get<std::list<record>>("folders");
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders.front().get<std::string>("name"), "sub");
}

// Each set replaces a whole value; a copy taken meanwhile sees one of the values whole.
TEST(GenericContainer, ACopyDuringWritesSeesWholeValues) {
  record src;
  const std::string a(4096, 'a'), b(4096, 'b');
  src.set<std::string>("v", a);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The writer stops at 20000 rounds or as soon as the reader sets done, whichever comes first.
    for (int i = 0; i < 20000 && !done; ++i) src.set<std::string>("v", (i % 2) ? a : b);
  });
  for (int i = 0; i < 2000; ++i) {
    record copy(src);
    std::string v = copy.get<std::string>("v");
    ASSERT_TRUE(v == a || v == b);
    record assigned;
    assigned = src;
    v = assigned.get<std::string>("v");
    ASSERT_TRUE(v == a || v == b);
  }
  done = true;
  writer.join();
}

// Two records assigned to each other at the same time from two threads finish.
TEST(GenericContainer, CrossAssignmentFromTwoThreadsFinishes) {
  record x, y;
  x.set<int>("x", 1);
  y.set<int>("y", 2);
  std::thread t([&] {
    // If assignment locked its target and then its source, this thread could hold x and wait for y
    // while the other holds y and waits for x. Such a deadlock shows as a test that hangs, not as
    // a failed check.
    for (int i = 0; i < 20000; ++i) x = y;
  });
  for (int i = 0; i < 20000; ++i) y = x;
  t.join();
  SUCCEED();
}
