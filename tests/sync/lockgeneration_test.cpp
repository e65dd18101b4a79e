/*
 * Checks how locks held on the platform become local lock records, overlay notifications and
 * engine events. The fixture prepares a platform folder with three locked files and starts the
 * engine's manager; each test then builds small trees by hand and passes them to a generating
 * function. One test starts from a cached remote tree and an API client, the other from a listing
 * whose nodes already carry lock records. Results are read back from the process-wide lock
 * registry, the manager's remote queue and the states gathered by the overlay callback.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>

#include "accessroutes.h"
#include "api/apimanager.h"
#include "../common/testenv.h"
#include "enginedriver.h"
#include "fs/fileinfo.h"
#include "locks/lockgeneration.h"
#include "locks/lockregistry.h"
#include "runtimedoubles.h"

namespace {

// Links the node both ways, since the folder's list and the file's parent pointer are separate
// fields. The id may be 0, as for a local file not yet tied to a platform one.
FileInfoCustom* add_file_node(FolderInfoCustom* folder, std::int64_t id, const std::string& name) {
  auto* f = new FileInfoCustom();
  f->id = id;
  f->name = name;
  f->parent = folder;
  f->parent_id = folder->id;
  folder->files.push_back(f);
  return f;
}

// A null folder makes a root: parent_id is 0 and no list receives the node, so the caller must
// hold the returned pointer itself.
FolderInfoCustom* add_folder_node(FolderInfoCustom* folder, std::int64_t id, const std::string& name, int syncType) {
  auto* f = new FolderInfoCustom();
  f->id = id;
  f->name = name;
  f->parent = folder;
  f->parent_id = folder ? folder->id : 0;
  f->sync_type = syncType;
  if (folder) folder->folders.push_back(f);
  return f;
}

// The locks are set on the platform before the manager starts. Two are held by grace and one by
// the task's own account, so both kinds of record can be told apart.
struct LockGeneration : ::testing::Test {
  LockGeneration() {
    fakeplatform::add_access_routes(d.platform());
    auto& m = d.model();
    grace = m.add_user("grace", "pw", "tok-grace", "Grace Hopper");
    root = m.add_folder(d.user_root(), "Sync", d.user_id());
    docs = m.add_folder(root, "docs", d.user_id());
    theirs = m.add_file(docs, "theirs.txt", "a", d.user_id());
    mine = m.add_file(docs, "mine.txt", "b", d.user_id());
    unseen = m.add_file(docs, "unseen.txt", "c", d.user_id());
    m.lock_file(theirs, grace);
    m.lock_file(mine, d.user_id());
    m.lock_file(unseen, grace);
    local = testenv::make_temp_dir("task");
    task = d.add_task(local, root);
    ::mkdir((local + "/docs").c_str(), 0755);
    // Only this file is put on disk; mine.txt and unseen.txt exist on the platform alone.
    testenv::write_file(local + "/docs/theirs.txt", "a");
    ::chmod((local + "/docs/theirs.txt").c_str(), 0640);
    em = d.start_manager();
    // Keeps only notifying calls for this task, as "path=state". The mutex guards the list, which
    // the tests also read.
    runtimetest::overlay_states().onLockState = ([this](int t, const std::string& path, int state, bool notify) {
      std::lock_guard<std::mutex> g(m_);
      if (t == task && notify) states.push_back(path + "=" + std::to_string(state));
    });
  }
  // The callback captures this fixture, so it is cleared before the members it writes to are
  // destroyed.
  ~LockGeneration() override {
    runtimetest::overlay_states().onLockState = nullptr;
    lockregistry::drop_instance();
  }
  enginedriver::driver d;
  std::int64_t grace = 0, root = 0, docs = 0, theirs = 0, mine = 0, unseen = 0;
  std::string local;
  int task = 0;
  EventManager* em = nullptr;
  std::mutex m_;
  std::vector<std::string> states;
};

}  // namespace

TEST_F(LockGeneration, cached_remote_tree_gives_records_and_lock_events_for_files_not_there_yet) {
  // The cached remote tree: the root is partial, "docs" fully synchronised.
  std::unique_ptr<FolderInfoCustom> tree(add_folder_node(nullptr, root, "Sync", 3));
  // unseen.txt is left out of this folder on purpose: its lock must come out as an event rather
  // than a record.
  FolderInfoCustom* docsNode = add_folder_node(tree.get(), docs, "docs", 7);
  add_file_node(docsNode, theirs, "theirs.txt");
  add_file_node(docsNode, mine, "mine.txt");
  const std::string owner = std::to_string(d.user_id());

  // The nodes built here carry no lock records, so the holders have to be learned through this
  // client.
  apifunctions client = apimanager::instance()->get_api_client();
  generate_lock2(client, task, tree.get(), 1, local, owner, true);  // one-way: nothing
  // State 1 is what the registry answers for a path without a record.
  EXPECT_EQ(lockregistry::get_instance()->get_lock_state(local + "/docs/theirs.txt"), 1);
  EXPECT_TRUE(em->remoteEvents().isEmpty());

  generate_lock2(client, task, tree.get(), 2, local, owner, true);
  std::string holder;
  EXPECT_EQ(lockregistry::get_instance()->get_lock_owner(local + "/docs/theirs.txt", holder), 3);
  EXPECT_EQ(holder, "Grace Hopper");
  EXPECT_EQ(lockregistry::get_instance()->get_lock_state(local + "/docs/mine.txt"), 2);
  struct stat st {};
  ASSERT_EQ(::stat((local + "/docs/theirs.txt").c_str(), &st), 0);
  // The fixture gave the file mode 0640, so 0000 shows that the record for another user's lock
  // took every permission away.
  EXPECT_EQ(st.st_mode & 07777, 0000u);
  {
    std::lock_guard<std::mutex> g(m_);
    EXPECT_EQ(states, (std::vector<std::string>{local + "/docs/theirs.txt=3", local + "/docs/mine.txt=2"}));
  }
  // The locked file the tree does not hold yet: a lock event for the engine.
  const auto q = em->remoteEvents();
  // Stops the test here on a wrong count, because the lines below index the first element.
  ASSERT_EQ(q.size(), 1);
  EXPECT_EQ(q[0]->type, RemoteLock);
  EXPECT_EQ(q[0]->objectId, unseen);
  EXPECT_EQ(q[0]->parentId, docs);
  EXPECT_EQ(q[0]->taskId, task);
}

TEST_F(LockGeneration, first_sync_listing_registers_matching_local_files_and_releases_its_lock_records) {
  std::unique_ptr<FolderInfoCustom> localTree(add_folder_node(nullptr, root, "Sync", 7));
  FolderInfoCustom* localDocs = add_folder_node(localTree.get(), docs, "docs", 7);
  // The id is 0 while the listing has the platform's id, so the two nodes cannot be matched by
  // file id.
  add_file_node(localDocs, 0, "theirs.txt");
  std::unique_ptr<FolderInfoCustom> listing(add_folder_node(nullptr, root, "Sync", 7));
  FolderInfoCustom* listedDocs = add_folder_node(listing.get(), docs, "docs", 7);
  FileInfoCustom* listedTheirs = add_file_node(listedDocs, theirs, "theirs.txt");
  listedTheirs->lock = new lockinfo(std::to_string(grace), true, false, "Grace Hopper");
  FileInfoCustom* listedMissing = add_file_node(listedDocs, unseen, "unseen.txt");
  listedMissing->lock = new lockinfo(std::to_string(grace), true, false, "Grace Hopper");

  // One-way: no records, but the lock records of the listing are released all the same.
  generate_listing_locks(task, localTree.get(), listing.get(), 1, local, std::to_string(d.user_id()), true);
  EXPECT_EQ(listedTheirs->lock, nullptr);
  EXPECT_EQ(listedMissing->lock, nullptr);
  EXPECT_EQ(lockregistry::get_instance()->get_lock_state(local + "/docs/theirs.txt"), 1);

  // The first call cleared the pointer, so a new record is needed for the second call to have a
  // lock to register.
  listedTheirs->lock = new lockinfo(std::to_string(grace), true, false, "Grace Hopper");
  generate_listing_locks(task, localTree.get(), listing.get(), 2, local, std::to_string(d.user_id()), false);
  EXPECT_EQ(lockregistry::get_instance()->get_lock_state(local + "/docs/theirs.txt"), 3);
  EXPECT_EQ(lockregistry::get_instance()->get_lock_state(local + "/docs/unseen.txt"), 1);
  EXPECT_EQ(listedTheirs->lock, nullptr);
  // The list covers both calls: the first asked for notification but made no record, the second
  // made one with notification off.
  std::lock_guard<std::mutex> g(m_);
  EXPECT_TRUE(states.empty());  // notify clear
}
