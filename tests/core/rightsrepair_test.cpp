// Rebuilding drifted rights from a folder up to its task's root, on real folders and the
// emulated access lists.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fs/fileoperations.h"
#include "tasktreesdouble.h"
#include "filelayerdoubles.h"
#include "fs/ntfsrights.h"
#include "fs/rightsrepair.h"
#include "logtap.h"
#include "store/configurationmanager.h"
#include "store_fixture.h"
#include "testenv.h"

namespace {

// Holds the three flags in the order get_rights fills them. The equality operator lets one
// EXPECT_EQ compare a whole triple, such as {false, false, true}.
struct rights {
  bool w, m, d;
  bool operator==(const rights& o) const { return w == o.w && m == o.m && d == o.d; }
};

// The flags start as true, so a false in the result can only have been written by get_rights.
rights read_rights(const std::string& path) {
  rights r{true, true, true};
  fenwa::ntfs::get_rights(path, r.w, r.m, r.d);
  return r;
}

}  // namespace

// Sets up two tasks and a folder chain Root/a/b that belongs to the second one, so a repair has to
// find the right task before it can climb. The tree and the platform answer through doubles, while
// the folders are created on disk.
class RightsRepairTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    configurationmanager::dropInstance();
    root_ = home_ + "/Root";
    a_ = root_ + "/a";
    b_ = a_ + "/b";
    ASSERT_TRUE(create_directory(root_));
    ASSERT_TRUE(create_directory(a_));
    ASSERT_TRUE(create_directory(b_));
    configuration c;
    c.apiHost = "h.test";
    store_->saveConfiguration(c);
    taskconfig t;
    t.local_folder = home_ + "/Elsewhere";
    t.remote_folder_id = 1;
    first_task_ = store_->addTask(t);
    ASSERT_TRUE(create_directory(t.local_folder));
    c.tasks.push_back(t);
    // The first task carries its stored id into the record, while the second is pushed without
    // one. The save below stores the second, and its id is then read back through the manager.
    c.tasks.back().id = first_task_;
    t.local_folder = root_;
    t.remote_folder_id = 10;
    c.tasks.push_back(t);
    ASSERT_TRUE(store_->saveConfiguration(c));
    configurationmanager::getInstance();
    task_ = configurationmanager::getInstance()->getConfiguration().tasks.at(1).id;

    // The task's remote tree: Root (10) > a (20) > b (30).
    const std::map<std::string, qint64> ids = {{root_, 10}, {a_, 20}, {b_, 30}};
    const std::map<qint64, qint64> parents = {{30, 20}, {20, 10}};
    trees_test::Answers h;
    h.get_root_path_unlocked = [this](int task) {
      if (task == task_) return root_;
      if (task == first_task_) return home_ + "/Elsewhere";
      return std::string();
    };
    // Only folder lookups for the second task can find an id. A file lookup, another task or an
    // unlisted path gives 0, which stands for no such folder.
    h.get_id_by_path_unlocked = [this, ids](int task, const std::string& path, bool file, bool folder, int) {
      if (task != task_ || file || !folder) return qint64(0);
      auto it = ids.find(path);
      return it == ids.end() ? qint64(0) : it->second;
    };
    // Root (10) has no entry in the parent map, so the climb ends there: 30 leads to 20, 20 to 10,
    // and 10 to 0.
    h.get_folder_parent_id_unlocked = [this, parents](int task, qint64 id, int tree) {
      if (task != task_ || tree == 1) return qint64(0);
      auto it = parents.find(id);
      return it == parents.end() ? qint64(0) : it->second;
    };
    trees_test::hand(h);
  }
  void TearDown() override {
    fenwa::ntfs::clean_rights(home_);
    // The handler captures this fixture, so it must be dropped before the fixture is destroyed.
    filelayer_test::handed_queries().reset();
    configurationmanager::dropInstance();
    StoreTest::TearDown();
  }

  // The platform answers from `platform` (folder id -> can_write, can_delete); an id without
  // an answer makes the lookup raise.
  void platform_answers(std::map<qint64, std::pair<bool, bool>> platform) {
    filelayer_test::handed_queries().on_folder_fields(
        [this, platform](genericcontainer<std::string>& out, std::int64_t id, int depth,
                         const std::list<std::string>&) {
          {
            std::lock_guard<std::mutex> g(asked_mutex_);
            // Recorded before the answer is looked up, so an id whose lookup then fails still
            // shows in asked_.
            asked_.push_back(id);
          }
          EXPECT_EQ(depth, 1);
          auto it = platform.find(id);
          if (it == platform.end()) return;
          out.set("can_write", it->second.first);
          out.set("can_delete", it->second.second);
        });
  }

  std::string root_, a_, b_;
  int task_ = 0;
  int first_task_ = 0;
  std::mutex asked_mutex_;
  std::vector<std::int64_t> asked_;
};

TEST_F(RightsRepairTest, RebuildsFromTheFolderUpToTheTaskRoot) {
  for (const auto& p : {root_, a_, b_}) fenwa::ntfs::set_rights(p, false, false, false);
  // For a (20), can_write is false and can_delete is true, which has to come out as {false, false,
  // true}: the first two flags follow can_write and the third follows can_delete.
  platform_answers({{30, {true, true}}, {20, {false, true}}, {10, {true, true}}});
  logtap log;
  fenwa::ntfs::resolve_w0m0d0(b_);
  // The walk asks from the deepest folder upwards, one question per level, and includes the root.
  EXPECT_EQ(asked_, (std::vector<std::int64_t>{30, 20, 10}));
  EXPECT_EQ(read_rights(b_), (rights{true, true, true}));
  EXPECT_EQ(read_rights(a_), (rights{false, false, true}));  // the platform allows deletions only
  EXPECT_EQ(read_rights(root_), (rights{true, true, true}));
  EXPECT_TRUE(log.has(logtap::debug, "[FSR] Resolution des problemes de W0M0D0")) << log.dump();
}

TEST_F(RightsRepairTest, AFailedPlatformAnswerStopsTheWalkThere) {
  for (const auto& p : {root_, a_, b_}) fenwa::ntfs::set_rights(p, false, false, false);
  platform_answers({{30, {true, true}}});  // no answer for a (20)
  // The failure reaches the caller, and id 10 is then not asked about.
  EXPECT_ANY_THROW(fenwa::ntfs::resolve_w0m0d0(b_));
  EXPECT_EQ(asked_, (std::vector<std::int64_t>{30, 20}));
  EXPECT_EQ(read_rights(b_), (rights{true, true, true}));   // done before: kept
  EXPECT_EQ(read_rights(a_), (rights{true, true, true}));   // its own entries were cleaned first
  EXPECT_EQ(read_rights(root_), (rights{false, false, false}));  // never reached
}

TEST_F(RightsRepairTest, AFolderOutsideEveryTaskChangesNothing) {
  const std::string outside = home_ + "/Outside";
  ASSERT_TRUE(create_directory(outside));
  fenwa::ntfs::set_rights(outside, false, false, false);
  // With no answers registered, a lookup would raise, so an unexpected walk could not pass
  // unnoticed.
  platform_answers({});
  logtap log;
  fenwa::ntfs::resolve_w0m0d0(outside);
  EXPECT_TRUE(asked_.empty());
  EXPECT_EQ(read_rights(outside), (rights{false, false, false}));
  EXPECT_TRUE(log.has(logtap::debug, "[FSR] Resolution des problemes de W0M0D0")) << log.dump();
  EXPECT_TRUE(log.has(logtap::debug, "[FSR] Le dossier n'a pas pu etre associ a une tache de synchro"))
      << log.dump();
}

TEST_F(RightsRepairTest, APathTheTreeDoesNotKnowAsAFolderStartsNoWalk) {
  // a refused move onto a file path asks for a repair on that file path
  const std::string file = a_ + "/file.txt";
  ASSERT_TRUE(testenv::write_file(file, "x"));
  fenwa::ntfs::set_rights(a_, false, false, false);
  // Folder a has a favourable answer ready, so a walk that began at the parent folder would turn
  // its rights to true and be caught below.
  platform_answers({{20, {true, true}}});
  fenwa::ntfs::resolve_w0m0d0(file);
  EXPECT_TRUE(asked_.empty());
  EXPECT_EQ(read_rights(a_), (rights{false, false, false}));
}
