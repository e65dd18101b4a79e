// Files that change while the engine handles them, on the road from the watched folder to the
// double: a file still being written waits until it has settled, and a file changed after it
// was hashed is hashed again before anything is sent. Either way the platform gets one stream
// with the final content.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agreement.h"
#include "api/apifunctions.h"
#include "platformtask_fixture.h"
#include "testenv.h"

namespace {

struct settling_task : platformtask::sync_task {
  explicit settling_task(int divisor) : sync_task(platformtask::road(divisor)) {}
  bool platform_has(const std::string& name, const std::string& bytes) {
    for (const auto& f : d.model().files_in(remote_root))
      if (f.name == name && f.content() == bytes) return true;
    return false;
  }
  // The version count of the platform's file of that name; 0 when there is none.
  std::size_t versions_of(const std::string& name) {
    for (const auto& f : d.model().files_in(remote_root))
      if (f.name == name) return f.versions.size();
    return 0;
  }
  // Upload streams sent (each announces its MD5: a file changed under it is refused).
  int streams() {
    int n = 0;
    for (const auto& q : d.platform().journal()) n += q.method == "PUT" && q.path.rfind("/api/sync/upload/", 0) == 0;
    return n;
  }
};

// Clears the hook however the test ends.
struct after_reads_hook {
  explicit after_reads_hook(std::function<void(const std::string&)> fn) {
    apifunctions::set_after_upload_reads_for_tests(std::move(fn));
  }
  ~after_reads_hook() { apifunctions::set_after_upload_reads_for_tests({}); }
};

}  // namespace

// Written in pieces for about 4 s, with the file open all along: the watcher's timers at their
// real length, so that the pieces come well within one pass of each other.
TEST(SettlingFiles, a_file_written_in_pieces_is_sent_once_with_its_final_content) {
  settling_task t(1);
  ASSERT_TRUE(t.d.enter_sync());
  ASSERT_TRUE(testenv::wait_until([&] { return t.idle(); }));
  t.d.platform().clear_journal();

  const int fd = ::open(t.at("slow.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  std::string content;
  for (int i = 0; i < 14; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string piece(20000 + i, static_cast<char>('a' + i));
    ASSERT_EQ(::write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    content += piece;
  }
  EXPECT_EQ(t.streams(), 0);
  ::close(fd);

  ASSERT_TRUE(testenv::wait_until([&] { return t.platform_has("slow.bin", content) && t.idle(); }, 60000));
  EXPECT_EQ(t.streams(), 1);
  EXPECT_EQ(t.versions_of("slow.bin"), 1u);
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// The file grows once its reads are done, before its stream: it is read again and sent once,
// with what it holds then.
TEST(SettlingFiles, a_change_between_the_hashing_and_the_stream_reads_the_file_again) {
  settling_task t(10);
  ASSERT_TRUE(t.d.enter_sync());
  ASSERT_TRUE(testenv::wait_until([&] { return t.idle(); }));
  t.d.platform().clear_journal();

  const std::string path = t.at("grows.bin");
  const std::string first(300000, 'g');
  const std::string added = "and a tail written while the upload was under way";
  std::atomic<int> reads{0};
  after_reads_hook hook([&](const std::string& p) {
    if (p == path && reads++ == 0) std::ofstream(path, std::ios::app | std::ios::binary) << added;
  });
  ASSERT_TRUE(testenv::write_file(path, first));

  ASSERT_TRUE(testenv::wait_until([&] { return t.platform_has("grows.bin", first + added) && t.idle(); }, 60000));
  EXPECT_GE(reads.load(), 2);
  EXPECT_TRUE(t.logged("a change pendant sa lecture : nouvelle lecture avant l'envoi"));
  EXPECT_EQ(t.streams(), 1);
  EXPECT_EQ(t.versions_of("grows.bin"), 1u);
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// Rewritten in place: the upload reads the file while it is empty, and the new content is
// written while the platform takes the empty version. That version is the engine's own: the new
// content follows it at its name, with no conflict copy and nothing brought down over it.
TEST(SettlingFiles, a_rewrite_through_the_empty_file_during_its_upload_follows_the_empty_version) {
  settling_task t(10);
  ASSERT_TRUE(t.d.enter_sync());
  ASSERT_TRUE(testenv::wait_until([&] { return t.idle(); }));

  const std::string path = t.at("café.txt");
  const std::string first(40000, 'f');
  ASSERT_TRUE(testenv::write_file(path, first));
  ASSERT_TRUE(testenv::wait_until([&] { return t.platform_has("café.txt", first) && t.idle(); }, 60000));

  // The empty version is taken by the platform; its answer waits until the new content is written.
  fakeplatform::fault held;
  held.method = "PUT";
  held.path = "/api/file/{id}/upload";
  held.stall = true;
  held.gate = "emptied";
  t.d.platform().add_fault(held);
  ASSERT_TRUE(testenv::write_file(path, ""));
  ASSERT_TRUE(testenv::wait_until([&] { return t.d.platform().held_answers() == 1; }, 60000));
  ASSERT_TRUE(t.platform_has("café.txt", ""));
  const std::string last = "the content written while the empty one was being sent";
  ASSERT_TRUE(testenv::write_file(path, last));
  t.d.platform().open_gate("emptied");

  EXPECT_TRUE(agreement::agree(t.d, t.task));
  EXPECT_EQ(testenv::read_file(path), last);
  EXPECT_TRUE(t.platform_has("café.txt", last));
  std::vector<std::string> names;
  for (const auto& f : t.d.model().files_in(t.remote_root)) names.push_back(f.name);
  EXPECT_EQ(names, std::vector<std::string>{"café.txt"});
}
