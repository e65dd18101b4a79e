#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <functional>

#include "blocktestsupport.h"
#include "fs/appfolders.h"
#include "transfer/blockshandler.h"
#include "transfer/uploadstream.h"
#include "uploadsupport.h"

extern char** environ;

class killed_upload : public upload_fixture {
 protected:
  // One upload of the file in a process of its own, with this process's private home.
  pid_t spawn_upload(const std::string& path) {
    const std::vector<std::string> args = {QUELT_UPLOAD_CHILD_PATH, std::to_string(server->port()), ca_file, "tok-lea",
                                           path, std::to_string(my_root), root, std::to_string(my_root)};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    return pid;
  }
  static int wait_status(pid_t pid) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return status;
  }
  // Uploads the file in a process killed once the platform holds `held` bytes of upload `id`
  // (`while_held` runs then); the bytes the platform kept. Faults and journal are clear after.
  std::uint64_t killed_during_upload(const std::string& path, const std::string& id, long long held,
                                     const std::function<void()>& while_held = {}) {
    fakeplatform::fault stall;
    stall.path = "/api/sync/upload/{task}";
    stall.body_stall_after = held;
    server->add_fault(stall);
    const pid_t first = spawn_upload(path);
    EXPECT_TRUE(tasks->wait_held(id, held, 60000));
    if (while_held) while_held();
    EXPECT_EQ(::kill(first, SIGKILL), 0);
    const int status = wait_status(first);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // The platform reads on what the dead process's system still delivers, up to its end.
    server->release_stalls();
    EXPECT_TRUE(tasks->wait_idle(id));
    // The broken request reaches the journal once its handler is over.
    EXPECT_TRUE(testenv::wait_until([&] {
      for (const auto& q : server->journal())
        if (q.method == "PUT") return true;
      return false;
    }));
    server->clear_faults();
    server->clear_journal();
    return tasks->held(id);
  }
};

// A process killed while its stream runs leaves its caches and the bytes the platform read;
// the next process that uploads the same file sends only the rest, and cancels nothing.
TEST_F(killed_upload, the_next_process_resumes_from_what_the_platform_holds) {
  const std::string content = random_bytes(12 * kMiB + 77, 31);
  const std::string path = local("killed.bin", content);
  const std::string id = apifunctions::upload_id("killed.bin", content.size(), md5_of(content), my_root);
  const std::string header_cache = uploads_temp_folder() + id + "_h";
  const std::string offsets_cache = uploads_temp_folder() + id + "_o";
  const long long held = 3 * kMiB + 1000;
  auto header = blockshandler::build_new_file_header(my_root, "killed.bin", md5_of(content), content.size());
  const std::uint64_t kept = killed_during_upload(path, id, held, [&] {
    EXPECT_EQ(testenv::read_file(header_cache), std::string(header->data.get(), header->size));
    std::string offsets = "{ \"offsets\": [ ";
    for (std::uint64_t b = 0; b * kMiB < content.size(); ++b)
      offsets += std::string(b ? ", " : "") + "{ \"position\": " + std::to_string(b * kMiB) +
                 ", \"length\": " + std::to_string(std::min<std::uint64_t>(kMiB, content.size() - b * kMiB)) + " }";
    EXPECT_EQ(testenv::read_file(offsets_cache), offsets + " ] }");
  });
  EXPECT_GE(kept, static_cast<std::uint64_t>(held));
  EXPECT_TRUE(present(header_cache));
  EXPECT_TRUE(present(offsets_cache));

  const pid_t second = spawn_upload(path);
  const int second_status = wait_status(second);
  ASSERT_TRUE(WIFEXITED(second_status));
  EXPECT_EQ(WEXITSTATUS(second_status), 0);
  const auto files = model().files_in(my_root);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].content() == content);

  // The whole stream as one request would have carried it; the second sent its tail.
  std::string whole(header->data.get(), header->size);
  for (std::uint64_t first_byte = 0; first_byte < content.size(); first_byte += kMiB) {
    const std::uint64_t n = std::min<std::uint64_t>(kMiB, content.size() - first_byte);
    std::string head(13, '\0');
    for (int i = 0; i < 8; ++i) head[1 + i] = static_cast<char>((first_byte >> (8 * (7 - i))) & 0xff);
    for (int i = 0; i < 4; ++i) head[9 + i] = static_cast<char>((n >> (8 * (3 - i))) & 0xff);
    whole += head + content.substr(first_byte, n);
  }
  whole += '\xFF';
  std::vector<fakeplatform::recorded_request> puts;
  int checks = 0, cancels = 0;
  for (const auto& q : server->journal()) {
    if (q.method == "PUT" && q.path == "/api/sync/upload/" + id) puts.push_back(q);
    if (q.path == "/api/sync/check") ++checks;
    if (q.method == "DELETE") ++cancels;
  }
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(cancels, 0);
  ASSERT_EQ(puts.size(), 1u);
  ASSERT_LT(kept, whole.size());
  EXPECT_EQ(puts[0].header("Content-Length"), std::to_string(whole.size() - kept));
  EXPECT_TRUE(puts[0].body == whole.substr(kept));
  EXPECT_FALSE(present(header_cache));
  EXPECT_FALSE(present(offsets_cache));
  EXPECT_FALSE(tasks->exists(id));
}

// A process killed during an upload, then the file changes: the next upload sends the new
// content under its own id, and the one given up is cancelled on the platform with its caches
// removed; nothing else is cancelled.
TEST_F(killed_upload, an_upload_given_up_because_its_file_changed_is_cancelled_with_its_caches) {
  const std::string before = random_bytes(16 * kMiB + 11, 37);  // more than the sockets hold
  const std::string path = local("changed.bin", before);
  const std::string old_id = apifunctions::upload_id("changed.bin", before.size(), md5_of(before), my_root);
  killed_during_upload(path, old_id, 2 * kMiB);
  EXPECT_TRUE(tasks->exists(old_id));

  const std::string after = random_bytes(16 * kMiB + 12, 41);
  ASSERT_TRUE(testenv::write_file(path, after));
  const std::string new_id = apifunctions::upload_id("changed.bin", after.size(), md5_of(after), my_root);
  const int status = wait_status(spawn_upload(path));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto files = model().files_in(my_root);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].content() == after);
  std::vector<std::string> cancels;
  for (const auto& q : server->journal())
    if (q.method == "DELETE") cancels.push_back(q.path);
  EXPECT_EQ(cancels, std::vector<std::string>{"/api/sync/upload/" + old_id});
  EXPECT_FALSE(tasks->exists(old_id));
  for (const std::string& id : {old_id, new_id})
    for (const char* end : {"_h", "_o"}) EXPECT_FALSE(present(uploads_temp_folder() + id + end)) << id << end;
}
