/*
 * Drives one cachemanager object through its calls for configuration, tasks, properties, sync
 * entries and path states, and checks the values read back. Each test starts on newly created
 * files, because the fixture deletes the old ones before it asks for the store. The last test
 * swaps two of the files for directories while the store exists, to pin down what the calls return
 * when their file cannot be opened.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>

#include "fs/appfolders.h"
#include "store/cachemanager.h"

namespace {

// The process-wide store on fresh files of the isolated per-user folder.
class StoreOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    cachemanager::dropInstance();
    // The files go before getInstance() so that the store's start-up finds none and creates them
    // anew.
    for (const auto& p : {config_db_path(), folderscache_db_path(), statescache_db_path()})
      ::unlink(p.c_str());
    store_ = cachemanager::getInstance();
  }
  void TearDown() override {
    // rmdir has no effect on a regular file; it is there for the directory that the last test puts
    // in place of config.db.
    cachemanager::dropInstance();
    ::rmdir(config_db_path().c_str());
  }
  cachemanager* store_ = nullptr;
};

}  // namespace

TEST_F(StoreOperations, ConfigurationTasksAndProperties) {
  configuration c;
  c.apiHost = "files.example.test";
  c.username = "zoe";
  c.accountid = "acc-1";
  c.access_token = "at";
  c.refresh_token = "rt";
  c.uploadLimited = true;
  c.maxUpload = 1048576;
  EXPECT_FALSE(store_->loadConfiguration());

  taskconfig t;
  t.local_folder = "/home/zoe/Sync";
  t.remote_folder_id = 42;
  // The id must be in t before t is copied into c.tasks, since the loaded configuration is
  // compared with c.
  t.id = store_->addTask(t);
  ASSERT_GT(t.id, 0);
  c.tasks = {t};
  ASSERT_TRUE(store_->saveConfiguration(c));
  auto loaded = store_->loadConfiguration();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, c);
  EXPECT_EQ(store_->getAccountId(), QStringLiteral("acc-1"));

  EXPECT_TRUE(store_->addSyncFolders(t.id, {7, 8}));
  EXPECT_EQ(store_->getSyncFolders(t.id), (QList<qint64>{7, 8}));

  ASSERT_TRUE(store_->setProperty("disconnectmode", "true"));
  ASSERT_TRUE(store_->setProperty("disconnectmode", "true"));
  std::string value;
  bool found = false;
  EXPECT_TRUE(store_->getProperty("disconnectmode", value, found));
  EXPECT_TRUE(found);
  EXPECT_EQ(value, "true");
  EXPECT_TRUE(store_->delete_property("disconnectmode"));
  // The return value tells whether the read worked, found whether the name exists: here true and
  // false.
  EXPECT_TRUE(store_->getProperty("disconnectmode", value, found));
  EXPECT_FALSE(found);

  EXPECT_TRUE(store_->addTaskSync(t.id, "import", false));
  EXPECT_TRUE(store_->setTaskAlreadySynced(t.id, true));
  std::string priority;
  bool synced = false;
  // Three outcomes: 1 for a row, -1 for none, and 0 in the last test, where the file cannot be
  // opened.
  EXPECT_EQ(store_->getTaskSync(t.id, priority, synced), 1);
  EXPECT_EQ(priority, "import");
  EXPECT_TRUE(synced);
  EXPECT_TRUE(store_->setTaskSync(t.id, false, "export"));
  auto all = store_->getAllTaskSync();
  ASSERT_EQ(all.size(), 1);
  EXPECT_EQ(all[0].taskid, t.id);
  EXPECT_FALSE(all[0].alreadysync);
  EXPECT_TRUE(store_->deleteTaskSync(t.id));
  EXPECT_EQ(store_->getTaskSync(t.id, priority, synced), -1);

  EXPECT_TRUE(store_->deleteTask(t.id));
  EXPECT_FALSE(store_->loadConfiguration());
}

TEST_F(StoreOperations, PathStates) {
  EXPECT_TRUE(store_->add_state("/home/zoe/Sync/a.txt", 2, 1));
  // Both writes use state 2, so a path stored twice would show up twice in the list below.
  EXPECT_TRUE(store_->add_state("/home/zoe/Sync/a.txt", 2, 3));
  EXPECT_TRUE(store_->add_states({{"/home/zoe/Sync/b", {2, 1}}, {"/home/zoe/Sync/c", {1, 1}}}));
  auto syncing = store_->getStatesByState(2);
  std::sort(syncing.begin(), syncing.end());
  EXPECT_EQ(syncing, (std::vector<std::string>{"/home/zoe/Sync/a.txt", "/home/zoe/Sync/b"}));
  EXPECT_TRUE(store_->delete_states({{"/home/zoe/Sync/a.txt", {}}}));
  EXPECT_EQ(store_->getStatesByState(2), (std::vector<std::string>{"/home/zoe/Sync/b"}));
  EXPECT_TRUE(store_->add_syncdir("/home/zoe/Sync"));
  EXPECT_TRUE(store_->delete_syncdir("/home/zoe/Sync"));
}

TEST_F(StoreOperations, UnopenableFileGivesEmptyResults) {
  ::unlink(config_db_path().c_str());
  ASSERT_EQ(::mkdir(config_db_path().c_str(), 0700), 0);
  ::unlink(statescache_db_path().c_str());
  ASSERT_EQ(::mkdir(statescache_db_path().c_str(), 0700), 0);
  EXPECT_FALSE(store_->loadConfiguration());
  EXPECT_EQ(store_->addTask(taskconfig()), 0);
  EXPECT_TRUE(store_->getAccountId().isEmpty());
  // A value set beforehand shows that a failed read leaves the output argument alone.
  std::string priority = "untouched";
  bool synced = true;
  EXPECT_EQ(store_->getTaskSync(1, priority, synced), 0);
  EXPECT_EQ(priority, "untouched");
  std::string value;
  bool found = false;
  EXPECT_FALSE(store_->getProperty("x", value, found));
  EXPECT_FALSE(store_->setProperty("x", "y"));
  EXPECT_FALSE(store_->add_state("/a", 1, 1));
  EXPECT_TRUE(store_->getStatesByState(1).empty());
  ::rmdir(statescache_db_path().c_str());
}
