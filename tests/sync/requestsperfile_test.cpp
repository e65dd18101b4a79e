// Requests the engine makes for one file, read from the double's journal: within the handling of
// one change no question goes to the platform twice.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "agreement.h"
#include "platformtask_fixture.h"
#include "testenv.h"

namespace {

struct counted_task : platformtask::sync_task {
  counted_task() : sync_task(platformtask::road(10)) {}
  bool platform_has(qint64 folder, const std::string& name, const std::string& bytes) {
    for (const auto& f : d.model().files_in(folder))
      if (f.name == name && f.content() == bytes) return true;
    return false;
  }
  // The requests since the journal was last cleared, the feed's long polls left out, as
  // "<method> <target>"; the journal is cleared for the next change.
  std::vector<std::string> take_requests() {
    std::vector<std::string> out;
    for (const auto& q : d.platform().journal())
      if (q.path.rfind("/api/sync/event", 0) != 0) out.push_back(q.method + " " + q.target);
    d.platform().clear_journal();
    return out;
  }
  static std::vector<std::string> asked_twice(const std::vector<std::string>& requests) {
    std::map<std::string, int> seen;
    std::vector<std::string> out;
    for (const auto& r : requests)
      if (++seen[r] == 2) out.push_back(r);
    return out;
  }
  static int count(const std::vector<std::string>& requests, const std::string& prefix) {
    int n = 0;
    for (const auto& r : requests) n += r.rfind(prefix, 0) == 0;
    return n;
  }
};

}  // namespace

TEST(RequestsPerFile, a_file_going_up_or_down_asks_no_question_twice) {
  counted_task t;
  const qint64 sub = t.d.model().add_folder(t.remote_root, "Sub", t.d.user_id());
  ASSERT_TRUE(t.d.enter_sync());
  ASSERT_TRUE(testenv::wait_until([&] {
    struct stat st {};
    return ::stat(t.at("Sub").c_str(), &st) == 0 && t.idle();
  }));
  t.take_requests();

  struct kase {
    const char* name;
    std::string relative;
    qint64 folder;
    bool up;
  };
  const kase cases[] = {
      {"upload at the top", "up.txt", t.remote_root, true},
      {"upload below", "Sub/up.txt", sub, true},
      {"download at the top", "down.txt", t.remote_root, false},
      {"download below", "Sub/down.txt", sub, false},
  };
  for (const kase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = std::string("bytes of ") + c.name;
    const std::string name = c.relative.substr(c.relative.rfind('/') + 1);
    if (c.up)
      ASSERT_TRUE(testenv::write_file(t.at(c.relative), bytes));
    else
      ASSERT_GT(t.d.model().add_file(c.folder, name, bytes, t.d.user_id()), 0);
    ASSERT_TRUE(testenv::wait_until([&] {
      return t.platform_has(c.folder, name, bytes) && testenv::read_file(t.at(c.relative)) == bytes && t.idle();
    }));
    const auto requests = t.take_requests();
    EXPECT_EQ(t.asked_twice(requests), std::vector<std::string>{}) << ::testing::PrintToString(requests);
    // A new file is looked up by its path once where its path names one folder only.
    if (c.up && c.folder == t.remote_root) { EXPECT_EQ(t.count(requests, "GET /api/path?"), 1); }
  }

  // A new version made on the platform: the record its event fetched serves the download.
  qint64 down = 0;
  for (const auto& f : t.d.model().files_in(t.remote_root))
    if (f.name == "down.txt") down = f.id;
  ASSERT_GT(t.d.model().add_version(down, "changed there"), 0);
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(t.at("down.txt")) == "changed there" && t.idle(); }));
  const auto requests = t.take_requests();
  EXPECT_EQ(t.asked_twice(requests), std::vector<std::string>{}) << ::testing::PrintToString(requests);
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// An upload and the feed's echo of it (the new file and its dates): the echo asks nothing, also
// when it comes while the upload is still finishing (its dates' answer slow). A rewrite of the
// same bytes then sends its dates alone: the conflict test's record shows the platform holds them.
TEST(RequestsPerFile, an_own_upload_echoes_without_a_question_and_the_same_bytes_send_only_dates) {
  for (const int dates_delay_ms : {0, 1500}) {
    SCOPED_TRACE("dates answered after " + std::to_string(dates_delay_ms) + " ms");
    counted_task t;
    ASSERT_TRUE(t.d.enter_sync());
    ASSERT_TRUE(testenv::wait_until([&] { return t.idle(); }));
    t.take_requests();
    fakeplatform::fault slow;
    slow.method = "PUT";
    slow.path = "/api/file/{id}";
    slow.delay_ms = dates_delay_ms;
    slow.times = -1;
    if (dates_delay_ms > 0) t.d.platform().add_fault(slow);

    ASSERT_TRUE(testenv::write_file(t.at("up.txt"), "bytes"));
    ASSERT_TRUE(testenv::wait_until([&] { return t.platform_has(t.remote_root, "up.txt", "bytes"); }));
    // Both echoes are in the feed once the dates are set; each is then stored as handled.
    qint64 id = 0;
    for (const auto& f : t.d.model().files_in(t.remote_root))
      if (f.name == "up.txt") id = f.id;
    const std::string dates = "PUT /api/file/" + std::to_string(id);
    ASSERT_TRUE(testenv::wait_until([&] {
      for (const auto& q : t.d.platform().journal())
        if (q.method + " " + q.path == dates) return true;
      return false;
    }));
    const qint64 last = t.d.model().last_event_id();
    ASSERT_TRUE(testenv::wait_until([&] { return platformtask::status_of(last, t.task) == "true" && t.idle(); }));
    auto requests = t.take_requests();
    requests.erase(std::remove(requests.begin(), requests.end(), "HEAD /api/account?_query=account.id"),
                   requests.end());  // the engine's periodic connection check
    EXPECT_EQ(t.count(requests, "GET /api/file/"), 0) << ::testing::PrintToString(requests);
    EXPECT_EQ(requests.size(), 4u) << ::testing::PrintToString(requests);

    // The same bytes written again: a new date, nothing else to send.
    ::usleep(20000);
    ASSERT_TRUE(testenv::write_file(t.at("up.txt"), "bytes"));
    ASSERT_TRUE(testenv::wait_until([&] {
      for (const auto& q : t.d.platform().journal())
        if (q.method + " " + q.path == dates) return t.idle();
      return false;
    }));
    const auto again = t.take_requests();
    EXPECT_EQ(t.count(again, "POST /api/sync/check"), 0) << ::testing::PrintToString(again);
    EXPECT_EQ(t.count(again, "PUT /api/sync/upload/"), 0) << ::testing::PrintToString(again);
    EXPECT_EQ(t.count(again, dates), 1) << ::testing::PrintToString(again);
    EXPECT_TRUE(agreement::agree(t.d, t.task));
  }
}
