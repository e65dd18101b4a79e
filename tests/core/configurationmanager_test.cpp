// The configuration holder on the real store and real folders: copies, concurrent changes,
// tasks added and removed with their shortcut, icon, rights, states and caches.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fs/fileinfo.h"
#include "fs/fileoperations.h"
#include "fs/ntfsrights.h"
#include "fs/pathqueries.h"
#include "oscompat/shelllink.h"
#include "records/remoteevententity.h"
#include "store/configurationmanager.h"
#include "store/shellintegration.h"
#include "store_fixture.h"
#include "testenv.h"

// Fixture around the one holder that getInstance() hands out to the whole process. Tests write
// through store_ as well as through the holder, then compare the record in memory with the rows
// and files on disk.
class ConfigurationHolderTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The base set-up comes first, so the next getInstance() starts from this test's store and not
    // from a record kept by an earlier test.
    configurationmanager::dropInstance();
    config_db_ = store_->path_of(dbfile::config);
    links_ = known_links_folder();
  }
  void TearDown() override {
    // Dropped in the reverse order of SetUp(), so no holder is left over when the base fixture
    // takes its store down.
    configurationmanager::dropInstance();
    StoreTest::TearDown();
  }

  std::string folder(const std::string& name) {
    const std::string p = home_ + "/" + name;
    EXPECT_TRUE(create_directory(p));
    return p;
  }

  // What the setup flow stores: the settings and a first task.
  int seed(const std::string& local_folder, std::int64_t remote_id) {
    configuration c;
    c.apiHost = "h.test";
    c.username = "user";
    c.accountid = "42";
    // The settings row is written even though the task table is still empty (the result
    // then says false).
    store_->saveConfiguration(c);
    // The first task goes in through the store, not the holder: holder->addTask() gives 0 while
    // the task table is empty, as a later test shows, whereas the store's own addTask() accepts a
    // first row.
    taskconfig t;
    t.local_folder = local_folder;
    t.remote_folder_id = remote_id;
    const int id = store_->addTask(t);
    EXPECT_GT(id, 0);
    return id;
  }

  int task_rows() { return count(config_db_, "task"); }

  std::string config_db_;
  std::string links_;
};

TEST_F(ConfigurationHolderTest, FirstStartHoldsADefaultRecord) {
  auto* holder = configurationmanager::getInstance();
  EXPECT_TRUE(holder->isNewConfiguration());
  EXPECT_EQ(holder->getConfiguration(), configuration());

  // The setup flow stores a configuration; the flag stays set until the program restarts.
  seed(folder("Sync"), 5);
  // seed() wrote through the store and bypassed the holder, so reload() is what brings the new row
  // into the record.
  holder->reload();
  EXPECT_EQ(holder->getConfiguration().apiHost, "h.test");
  EXPECT_TRUE(holder->isNewConfiguration());
  // Dropping the instance plays the restart: the next holder finds a stored configuration and
  // starts with the flag clear.
  configurationmanager::dropInstance();
  EXPECT_FALSE(configurationmanager::getInstance()->isNewConfiguration());
}

TEST_F(ConfigurationHolderTest, CopiesAreIndependentOfTheHolder) {
  seed(folder("Sync"), 5);
  auto* holder = configurationmanager::getInstance();
  // Taken by value before the changes. The save and the reload both run before it is checked, so
  // it has to survive edits to the record as well as its replacement.
  const configuration copy = holder->getConfiguration();
  holder->setUsername("other");
  // Two pairs of switch and limit, upload first: 12 ends up in maxUpload and 34 in maxDownload.
  holder->setSpeedLimits(true, 12, true, 34);
  ASSERT_TRUE(holder->save());
  holder->reload();
  EXPECT_EQ(copy.username, "user");
  EXPECT_FALSE(copy.uploadLimited);
  const configuration now = holder->getConfiguration();
  EXPECT_EQ(now.username, "other");
  EXPECT_TRUE(now.uploadLimited);
  EXPECT_EQ(now.maxUpload, 12);
  EXPECT_EQ(now.maxDownload, 34);
}

TEST_F(ConfigurationHolderTest, SettersChangeTheirFieldsOnly) {
  seed(folder("Sync"), 5);
  auto* holder = configurationmanager::getInstance();
  // The watcher type belongs to a task, so its setter needs the id that the store gave the seeded
  // row.
  const int task_id = holder->getConfiguration().tasks.at(0).id;
  proxysettings proxy;
  proxy.useproxy = true;
  proxy.host = "proxy.test";
  proxy.port = 3128;
  holder->setAccessToken("at");
  holder->setRefreshToken("rt");
  holder->setAccountId("77");
  holder->setAcceptReports(false);
  holder->setAutoLock(false);
  holder->setConfigLocked(true);
  holder->setStartupLaunch(false);
  holder->setLocksNotifications(false);
  holder->setTransfersNotifications(false);
  holder->setFwTrash(false);
  holder->setOsTrash(true);
  holder->setRightsEnabled(false);
  holder->setProxySettings(proxy);
  holder->setTaskFileWatcherType(task_id, Poller);
  // Nothing has been saved at this point, so these checks cover the setters' effect on the record
  // in memory. The literals below are the expected values; this copy is the actual one.
  configuration expected = holder->getConfiguration();
  EXPECT_EQ(expected.access_token, "at");
  EXPECT_EQ(expected.refresh_token, "rt");
  EXPECT_EQ(expected.accountid, "77");
  EXPECT_FALSE(expected.acceptReports);
  EXPECT_FALSE(expected.autoLock);
  EXPECT_TRUE(expected.isConfigLocked);
  EXPECT_FALSE(expected.startupLaunch);
  EXPECT_FALSE(expected.locksNotifications);
  EXPECT_FALSE(expected.transfersNotifications);
  EXPECT_FALSE(expected.fwTrash);
  EXPECT_TRUE(expected.osTrash);
  EXPECT_FALSE(expected.rightsenabled);
  EXPECT_EQ(expected.proxy, proxy);
  EXPECT_EQ(expected.tasks.at(0).filewatchertype, Poller);

  // Fields set above get different values here, so one that was left out would show: the account
  // goes from 77 to 9, the lock from true to false and the rights switch from false to true.
  holder->setConnectionSettings("other.test", 8443, false, "9", "name", "a2", "r2", false, "/l.log", proxysettings(),
                                false, true);
  const configuration c = holder->getConfiguration();
  EXPECT_EQ(c.apiHost, "other.test");
  EXPECT_EQ(c.port, 8443);
  EXPECT_FALSE(c.useSsl);
  EXPECT_EQ(c.accountid, "9");
  EXPECT_EQ(c.username, "name");
  EXPECT_EQ(c.access_token, "a2");
  EXPECT_EQ(c.refresh_token, "r2");
  EXPECT_FALSE(c.consoleLogging);
  EXPECT_EQ(c.logFile, "/l.log");
  EXPECT_EQ(c.proxy, proxysettings());
  EXPECT_FALSE(c.isConfigLocked);
  EXPECT_TRUE(c.rightsenabled);
  EXPECT_FALSE(c.fwTrash);  // untouched by the connection settings
}

// Each writer changes its own fields and then saves the whole record. A save that worked from an
// outdated copy would put back the other thread's old value, and the final comparison would catch
// it.
TEST_F(ConfigurationHolderTest, TwoThreadsSavingAtOnceKeepBothChanges) {
  seed(folder("Sync"), 5);
  auto* holder = configurationmanager::getInstance();
  constexpr int kRounds = 25;
  // Holds all three threads at the start line, so that their loops overlap instead of running one
  // after the other.
  std::atomic<bool> go{false};
  std::atomic<int> torn{0};
  std::thread a([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < kRounds; ++i) {
      holder->setUsername("a" + std::to_string(i));
      holder->save();
    }
  });
  std::thread b([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < kRounds; ++i) {
      holder->setSpeedLimits(true, i + 1, false, 0);
      holder->save();
    }
  });
  std::thread reader([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 4 * kRounds; ++i) {
      const configuration c = holder->getConfiguration();
      // Neither writer touches the host or the tasks, so any other value means that the reader saw
      // a record in the middle of being replaced. Failures are counted in an atomic and checked
      // after the joins.
      if (c.apiHost != "h.test" || c.tasks.size() != 1) ++torn;
    }
  });
  go = true;
  a.join();
  b.join();
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  // A fresh holder has to read the database, so the last values are checked as stored and not just
  // as held in memory.
  configurationmanager::dropInstance();
  const configuration stored = configurationmanager::getInstance()->getConfiguration();
  // With 25 rounds the last name is "a24", since the names count from 0, and the last limit is 25,
  // since the limits count from 1.
  EXPECT_EQ(stored.username, "a" + std::to_string(kRounds - 1));
  EXPECT_TRUE(stored.uploadLimited);
  EXPECT_EQ(stored.maxUpload, kRounds);
}

TEST_F(ConfigurationHolderTest, TasksAreAddedWithShortcutIconAndRow) {
  const std::string first = folder("First");
  const std::string second = folder("Second");
  // A task has to exist already, otherwise addTask() below would give 0 and add no row.
  seed(first, 5);
  auto* holder = configurationmanager::getInstance();
  const int id = holder->addTask(second, 6, OneWayFromServer, OverrideRemote);
  ASSERT_GT(id, 0);
  EXPECT_EQ(task_rows(), 2);
  const configuration c = holder->getConfiguration();
  ASSERT_EQ(c.tasks.size(), 2u);
  EXPECT_EQ(c.tasks[1].id, id);
  EXPECT_EQ(c.tasks[1].local_folder, second);
  EXPECT_EQ(c.tasks[1].sync_mode, OneWayFromServer);
  EXPECT_EQ(c.tasks[1].override_mode, OverrideRemote);
  oscompat::shelllink::link l;
  // The shortcut is named after the last part of the folder's path: ".../Second" gives
  // "Second.lnk".
  ASSERT_TRUE(oscompat::shelllink::load(links_ + "/Second.lnk", l));
  EXPECT_EQ(l.target, second);
  EXPECT_NE(testenv::read_file(second + "/desktop.ini").find("IconResource="), std::string::npos);
}

TEST_F(ConfigurationHolderTest, AddingToAnEmptyTableGivesZeroButStillMakesIconAndShortcut) {
  const std::string only = folder("Only");
  configuration c;
  c.apiHost = "h.test";
  // Settings are stored but no task, which is the state in which the holder's addTask() adds no
  // row.
  store_->saveConfiguration(c);
  auto* holder = configurationmanager::getInstance();
  // A result of 0 does not mean that nothing happened: the shortcut and the icon file are made
  // without a row, so a caller cannot treat 0 as "no trace left".
  EXPECT_EQ(holder->addTask(only, 9, TwoWays, NoOverride), 0);
  EXPECT_EQ(task_rows(), 0);
  EXPECT_TRUE(genericfilesystem::exists(links_ + "/Only.lnk"));
  EXPECT_TRUE(genericfilesystem::exists(only + "/desktop.ini"));
}

TEST_F(ConfigurationHolderTest, TasksAreRemovedWithEverythingTheyLeftBehind) {
  const std::string first = folder("First");
  const std::string second = folder("Second");
  seed(first, 5);
  auto* holder = configurationmanager::getInstance();
  const int first_id = holder->getConfiguration().tasks.at(0).id;
  const int second_id = holder->addTask(second, 6, TwoWays, NoOverride);
  ASSERT_GT(second_id, 0);
  // what the running task left: a path state, a cached tree, a deny entry of the program
  ASSERT_TRUE(store_->add_syncdir(second));
  ASSERT_TRUE(store_->add_syncdir(first));
  FolderInfoCustom root;
  root.id = 600;
  root.name = "Second";
  root.local_path = QString::fromStdString(second);
  // The same object is stored twice with another id and another task, so each task owns one cached
  // root and the count further down shows whose was removed.
  ASSERT_TRUE(store_->add_folder(&root, second_id, true, true, false));
  root.id = 500;
  ASSERT_TRUE(store_->add_folder(&root, first_id, true, true, false));
  const std::string sub = folder("Second/sub");
  fenwa::ntfs::set_rights(sub, false, false, false);
  bool w = true, m = true, d = true;
  fenwa::ntfs::get_rights(sub, w, m, d);
  // Proves that the denial took hold. Without it, the check after the removal could pass on rights
  // that had never been taken away.
  ASSERT_FALSE(w);

  EXPECT_TRUE(holder->removeTask(second_id));
  EXPECT_FALSE(genericfilesystem::exists(links_ + "/Second.lnk"));
  EXPECT_FALSE(genericfilesystem::exists(second + "/desktop.ini"));
  // The flag w is still false from the earlier reading, so a true value must come from this call.
  fenwa::ntfs::get_rights(sub, w, m, d);
  EXPECT_TRUE(w && m && d);
  EXPECT_EQ(task_rows(), 1);
  const std::string states_db = store_->path_of(dbfile::statescache);
  const std::string folders_db = store_->path_of(dbfile::folderscache);
  // Each table held one entry per task, so 1 means that the removal took the second task's entry
  // and spared the first's.
  EXPECT_EQ(count(states_db, "syncdir"), 1);
  EXPECT_EQ(count(folders_db, "LocalFolders"), 1);
  ASSERT_EQ(holder->getConfiguration().tasks.size(), 1u);
  EXPECT_FALSE(holder->isNewConfiguration());

  // an unknown id: false, but the record is still written and reloaded
  holder->setUsername("changed");
  EXPECT_FALSE(holder->removeTask(9999));
  // save() was not called after setUsername(), so a new holder that finds "changed" proves that
  // removeTask() wrote the record despite its false result.
  configurationmanager::dropInstance();
  // The pointer has to be fetched again, because the old one belongs to the dropped instance.
  holder = configurationmanager::getInstance();
  EXPECT_EQ(holder->getConfiguration().username, "changed");

  // the last task: every cache is cleared and the holder falls back to a default record
  EXPECT_TRUE(holder->removeTask(first_id));
  EXPECT_EQ(count(states_db, "syncdir"), 0);
  EXPECT_EQ(count(folders_db, "LocalFolders"), 0);
  EXPECT_TRUE(holder->isNewConfiguration());
  EXPECT_TRUE(holder->getConfiguration().tasks.empty());
}

TEST_F(ConfigurationHolderTest, ResetRemovesEveryTask) {
  const std::string first = folder("First");
  const std::string second = folder("Second");
  seed(first, 5);
  auto* holder = configurationmanager::getInstance();
  ASSERT_GT(holder->addTask(second, 6, TwoWays, NoOverride), 0);
  holder->resetConfiguration();
  EXPECT_TRUE(holder->isNewConfiguration());
  EXPECT_EQ(holder->getConfiguration(), configuration());
  EXPECT_FALSE(genericfilesystem::exists(links_ + "/First.lnk"));
  EXPECT_FALSE(genericfilesystem::exists(links_ + "/Second.lnk"));
  // Checks the stored side too: a new holder finds no configuration to bring back.
  configurationmanager::dropInstance();
  EXPECT_TRUE(configurationmanager::getInstance()->isNewConfiguration());
}

// The shell integration as the switch sees it: it journals the runs it is asked for.
struct JournalledShellIntegration : ShellIntegration {
  // Kept as text in call order, so one vector comparison covers which step ran, with which flags,
  // and in what order.
  std::vector<std::string> calls;
  bool registerExtensions(int flags) override {
    calls.push_back("register " + std::to_string(flags));
    return true;
  }
  bool unregisterExtensions(int flags) override {
    calls.push_back("unregister " + std::to_string(flags));
    return true;
  }
};

TEST_F(ConfigurationHolderTest, HelperSwitchRunsTheShellStepOnlyOnAChange) {
  // Handed for the process, as the program's start-up does: it outlives the test.
  static JournalledShellIntegration shell;
  // The object is static and would carry its journal into a repeated run of the test in the same
  // process.
  shell.calls.clear();
  EXPECT_THROW(shell_integration::use(nullptr), std::invalid_argument);
  shell_integration::use(&shell);
  EXPECT_EQ(shell_integration::handed(), &shell);
  const std::vector<std::string>& calls = shell.calls;
  auto* holder = configurationmanager::getInstance();
  // The calls below are traced from this starting value, so the test needs the switch to be on in
  // a default record.
  ASSERT_TRUE(holder->getConfiguration().helper);
  holder->setHelper(true, true);
  EXPECT_TRUE(calls.empty());
  // The value changes here, but the second argument is false: the record is updated and the shell
  // is left alone. In the call before, it was the unchanged value that kept the shell out.
  holder->setHelper(false, false);
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(holder->getConfiguration().helper);
  // The switch is off by now, so this call is a change and registers; the next one turns it off
  // again and unregisters.
  holder->setHelper(true, true);
  holder->setHelper(false, true);
  EXPECT_EQ(calls, (std::vector<std::string>{"register 15", "unregister 15"}));
  shell.calls.clear();
}

TEST_F(ConfigurationHolderTest, ResumePointOfTheStoredEvents) {
  struct scenario {
    std::vector<std::pair<qint64, bool>> stored;  // event id, processed
    std::uint64_t resume;
    std::vector<std::pair<std::uint64_t, bool>> pending;
    std::vector<qint64> left;  // event ids still stored afterwards
  };
  // The resume point is the last processed event before the first unprocessed one. With 10 and 11
  // done and 12 open it is 11, and 13 stays pending although it is done. Event 10 is deleted while
  // 11 is kept as the marker. If the first event is already open, the point is its id minus one,
  // so 12 gives 11. With no events it is 0.
  const std::vector<scenario> scenarios = {
      {{{10, true}, {11, true}, {12, false}, {13, true}}, 11, {{12, false}, {13, true}}, {11, 12, 13}},
      {{{12, false}, {13, false}}, 11, {{12, false}, {13, false}}, {12, 13}},
      {{{3, true}, {8, true}}, 8, {}, {8}},
      {{}, 0, {}, {}},
  };
  seed(folder("Sync"), 5);
  auto* holder = configurationmanager::getInstance();
  int task = 1;
  for (const auto& s : scenarios) {
    // Each scenario has its own task number, since they share one store and the events of an
    // earlier one are still there.
    SCOPED_TRACE(task);
    for (const auto& [id, processed] : s.stored) {
      RemoteEventEntity e(RemoteOriginPlatform);
      e.eventId = id;
      e.taskId = task;
      // The cancelled mark is what the scenario calls processed: events that carry it move the
      // resume point forward.
      e.setCancelled(processed);
      ASSERT_TRUE(store_->addEventNumber(e, true));
    }
    // The caller owns the returned object, hence the unique_ptr.
    std::unique_ptr<eventresume> r(holder->loadEventNumbers(task));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->resume_id, s.resume);
    const std::vector<std::pair<std::uint64_t, bool>> pending(r->pending.begin(), r->pending.end());
    EXPECT_EQ(pending, s.pending);
    std::vector<qint64> left;
    for (const auto& e : holder->getEventNumbers(task)) left.push_back(e.eventId);
    // Sorted so that the comparison does not depend on the order in which the store returns its
    // rows.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, s.left);
    ++task;
  }
  // Task 1 still holds events 11, 12 and 13 from the first scenario, so there is something to
  // delete.
  EXPECT_TRUE(holder->deleteEventNumbers(1));
  EXPECT_TRUE(holder->getEventNumbers(1).empty());
}
