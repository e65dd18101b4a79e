#include "configurationrepair.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <chrono>
#include <thread>

#include "fs/appfolders.h"
#include "fs/fileoperations.h"
#include "fs/pathqueries.h"
#include "handlers/commandfile.h"
#include "shellextensions.h"
#include "store/cachemanager.h"
#include "store/configurationmanager.h"
#include "trees/taskmanager.h"

namespace configurationrepair {
namespace {
std::atomic<int> g_restart_pause_ms{2000};
}  // namespace

void repairConfiguration() {
  const QList<synctask> tasks = TaskManager::getInstance()->getTasks();
  if (tasks.isEmpty()) return;
  remove_legacy_temp_folder();
  for (const synctask& task : tasks) cachemanager::getInstance()->setTaskSync(task.taskId, false, "none");
  restartApplication();
}

void resetConfiguration() {
  const configuration config = configurationmanager::getInstance()->getConfiguration();
  const std::string config_dir = config_folder();
  // The program's own temporary folder only: the system's holds other programs' files.
  const std::string temp_dir = temp_folder_path();
  cachemanager* store = cachemanager::getInstance();
  store->setProperty("disconnectmode", "true");
  for (const taskconfig& task : config.tasks) store->deleteTaskSync(task.id);
  unregisterShellExtensions(ShellExtensionInstaller::NavigationPaneStep);
  delete_fle_or_folder(config_dir, false, true);
  delete_fle_or_folder(temp_dir, false, true);
  restartApplication();
}

void restartApplication() {
  remove_legacy_temp_folder();
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, "quit", Qt::QueuedConnection);
  std::this_thread::sleep_for(std::chrono::milliseconds(g_restart_pause_ms.load()));
  commandfile::run("reboot.cmd");
}

namespace testing {
void set_restart_pause_ms(int ms) { g_restart_pause_ms = ms < 0 ? 0 : ms; }
}  // namespace testing

}  // namespace configurationrepair
