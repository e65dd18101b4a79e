// The engine driving its own block transfer threads against the platform test double: what it
// queues is carried out by the pool's real threads, and the outcome comes back to the engine.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "blockroutes.h"
#include "enginedriver.h"
#include "fs/fileinfo.h"
#include "tasktreesdouble.h"
#include "testenv.h"
#include "trees/foldertrees.h"
#include "uploadroutes.h"

namespace {

// The task's trees as far as the transfers ask them (their roots, the record of a transferred
// file), until the engine's own trees answer.
struct transfer_trees {
  std::mutex m;
  std::vector<std::pair<std::string, std::int64_t>> files;  // local path, remote id

  transfer_trees(const std::string& local_root, std::int64_t remote_root) {
    trees_test::Answers h;
    h.get_root_path = [local_root](int) { return local_root; };
    h.get_root_folder_id = [remote_root](int, bool) { return static_cast<qint64>(remote_root); };
    h.add_remote_file_to_lists = [this](int, const std::string& path, const FileInfoCustom& file, apifunctions*,
                                        const boost::posix_time::ptime&) {
      std::lock_guard<std::mutex> g(m);
      files.emplace_back(path, file.id);
    };
    trees_test::hand(h);
  }
  ~transfer_trees() { trees_test::hand(); }
  bool has(const std::string& path, std::int64_t id) {
    std::lock_guard<std::mutex> g(m);
    for (const auto& f : files)
      if (f.first == path && f.second == id) return true;
    return false;
  }
};

}  // namespace

TEST(EngineBlockTransfers, the_pool_downloads_and_uploads_with_the_block_transfer_threads) {
  enginedriver::options o;
  o.real_transfers = true;
  enginedriver::driver d(o);
  fakeplatform::add_block_routes(d.platform());
  fakeplatform::install_upload_routes(d.platform());

  d.model().set_next_id(1000);  // the upload stream carries ids in 32 bits
  const std::string local = testenv::make_temp_dir("sync");
  const std::int64_t folder = d.model().add_folder(d.user_root(), "Sync", d.user_id());
  const int task = d.add_task(local, folder);
  transfer_trees trees(local, folder);
  EventManager* em = d.start_manager();
  em->setThreadCounts(2);
  d.presync();
  ASSERT_TRUE(d.wait_for_phase(Sync));

  const std::string remote_content(200000, 'r');
  const std::int64_t remote_id = d.model().add_file(folder, "down.bin", remote_content, d.user_id());
  auto down = QSharedPointer<RemoteEventEntity>::create(RemoteOriginPlatform);
  down->eventId = 7;
  down->setType(RemoteAddFile);
  down->setObjectId(remote_id);
  down->setParentId(folder);
  down->setTaskId(task);
  down->setLocalParentPath(local);
  down->setLocalPath(local + "/down.bin");
  d.on_engine([&] { em->addDownloadEvent(down, false); });

  const std::string up_path = local + "/up.txt";
  ASSERT_TRUE(testenv::write_file(up_path, "made here"));
  auto up = QSharedPointer<LocalEvent>::create(LocalOriginWatcher);
  up->setType(LocalAdd);
  up->isFile = true;
  up->setSource(up_path);
  up->setTaskId(task);
  up->setParentId(folder);
  d.on_engine([&] { em->addUploadEvent(up); });

  // Both runs end and the engine settles them: the download booked as done, the upload on the
  // platform, nothing running or queued.
  const auto uploaded = [&] {
    for (const auto& f : d.model().files_in(folder))
      if (f.name == "up.txt" && f.content() == "made here") return f.id;
    return std::int64_t{0};
  };
  // The feed brings the platform's own events for both files meanwhile; the download may run
  // after they settle, so its record in the trees is part of what is waited for.
  ASSERT_TRUE(testenv::wait_until([&] {
    if (uploaded() == 0 || !trees.has(local + "/down.bin", remote_id)) return false;
    bool settled = false;
    d.on_engine([&] {
      const auto s = em->poolState();
      settled = down->cancelled && s.runningDownloads == 0 && s.runningUploads == 0 &&
                em->downloadEvents().isEmpty() && em->uploadEvents().isEmpty();
    });
    return settled;
  }));
  EXPECT_EQ(testenv::read_file(local + "/down.bin"), remote_content);
  EXPECT_TRUE(trees.has(local + "/down.bin", remote_id));
  EXPECT_TRUE(trees.has(up_path, uploaded()));
}
