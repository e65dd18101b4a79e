// Repair and reset of the configuration, as the settings page runs them, on the engine of the
// engine tests: the tasks' synchronisation rows, the folders they remove, the file-manager
// entry (written by the real registry tool) and the restart through the restart script.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

#include <sys/stat.h>
#include <unistd.h>

#include "configurationrepair.h"
#include "enginedriver.h"
#include "fs/appfolders.h"
#include "fs/pathqueries.h"
#include "handlers/commandfile.h"
#include "oscompat/registry.h"
#include "shellextensions.h"
#include "store/cachemanager.h"
#include "applicationquit.h"
#include "testenv.h"

namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A program folder with the registry tool and a restart script that leaves a mark.
struct program_folder {
  program_folder() {
    bin = testenv::make_temp_dir("prog") + "/Bin";
    QDir().mkpath(QString::fromStdString(bin));
    marker = bin + "/restarted";
    EXPECT_TRUE(testenv::write_file(bin + "/reboot.cmd", "echo \"$QUELT_PREVIOUS_PID\" > '" + marker + "'\n"));
    EXPECT_EQ(::symlink(QUELT_REG_PATH, (bin + "/reg").c_str()), 0);
    commandfile::testing::set_folder(bin);
    shellextensions::testing::set_program_folder(bin);
    configurationrepair::testing::set_restart_pause_ms(0);
  }
  ~program_folder() {
    commandfile::testing::set_folder("");
    shellextensions::testing::set_program_folder("");
  }
  // The script's shell makes the file before it writes the line: wait for the line itself.
  bool restarted() const {
    return testenv::wait_until([&] { return testenv::read_file(marker) == std::to_string(::getpid()) + "\n"; });
  }
  std::string bin, marker;
};

int task_in(enginedriver::driver& d, const std::string& name) {
  const std::string folder = testenv::make_temp_dir("task") + "/" + name;
  QDir().mkpath(QString::fromStdString(folder));
  return d.add_task(folder, d.model().add_folder(d.user_root(), name, d.user_id()), "upload", true);
}

}  // namespace

TEST(ConfigurationRepair, every_task_is_marked_for_a_first_synchronisation_and_the_program_restarts) {
  enginedriver::driver d;
  program_folder p;
  const int one = task_in(d, "One"), two = task_in(d, "Two");
  QDir().mkpath(QString::fromStdString(legacy_temp_folder()));
  ASSERT_TRUE(testenv::write_file(legacy_temp_folder() + "/left.tmp", "x"));

  configurationrepair::repairConfiguration();
  for (const int task : {one, two}) {
    std::string priority;
    bool synced = true;
    ASSERT_EQ(cachemanager::getInstance()->getTaskSync(task, priority, synced), 1);
    EXPECT_FALSE(synced) << task;
    EXPECT_EQ(priority, "none") << task;
  }
  EXPECT_FALSE(exists(legacy_temp_folder()));
  EXPECT_TRUE(p.restarted());
  EXPECT_TRUE(application_quits());
}

TEST(ConfigurationRepair, without_a_task_nothing_changes_and_nothing_restarts) {
  enginedriver::driver d;
  program_folder p;
  QDir().mkpath(QString::fromStdString(legacy_temp_folder()));
  ASSERT_TRUE(testenv::write_file(legacy_temp_folder() + "/left.tmp", "x"));
  configurationrepair::repairConfiguration();
  EXPECT_TRUE(exists(legacy_temp_folder() + "/left.tmp"));
  EXPECT_FALSE(exists(p.marker));
}

// A reset leaves the running program's store alone, marks it for the next start and restarts;
// the next start, before it opens the store, forgets everything of its own and nothing else.
TEST(ConfigurationRepair, a_reset_forgets_everything_of_its_own_at_the_next_start_and_nothing_else) {
  const std::string entry = "Software\\Classes\\CLSID\\{172b0f4b-2dc5-4a96-993a-e450f228727d}";
  std::string config, partial, foreign;
  {
    enginedriver::driver d;
    program_folder p;
    config = config_folder();
    partial = downloads_temp_folder() + "partial.bin";
    // Another program's file in the system's temporary folder.
    foreign = QDir::tempPath().toStdString() + "/other-program.txt";
    task_in(d, "Sync");
    ASSERT_TRUE(addNavigationPaneShortcut());
    ASSERT_EQ(oscompat::registry::open_key(oscompat::registry::hive::current_user, entry),
              oscompat::registry::ERROR_SUCCESS);
    ASSERT_TRUE(testenv::write_file(partial, "half a download"));
    ASSERT_TRUE(testenv::write_file(foreign, "not ours"));
    ASSERT_TRUE(exists(config + "config.db"));

    EXPECT_FALSE(configurationrepair::resetPending());
    configurationrepair::resetConfiguration();
    EXPECT_TRUE(configurationrepair::resetPending());
    EXPECT_TRUE(exists(config + "config.db")) << "the running program's store stays under it";
    EXPECT_EQ(oscompat::registry::open_key(oscompat::registry::hive::current_user, entry),
              oscompat::registry::ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(p.restarted());
    EXPECT_TRUE(application_quits());
  }

  EXPECT_TRUE(configurationrepair::applyPendingReset());
  EXPECT_FALSE(exists(config));
  EXPECT_FALSE(exists(partial));
  EXPECT_EQ(testenv::read_file(foreign), "not ours");
  EXPECT_FALSE(configurationrepair::resetPending());
  EXPECT_FALSE(configurationrepair::applyPendingReset()) << "once";
}
