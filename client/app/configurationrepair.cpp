/*
 * Restarts the program, alone or after preparing a repair or a full reset. A repair resets the
 * synchronisation state of each task in the cache at once. A reset spans two processes: the
 * running one leaves a mark file, and the next one finds it, deletes the folders and then removes
 * the mark. Both end in restartApplication.
 */
#include "configurationrepair.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fs/appfolders.h"
#include "fs/fileoperations.h"
#include "fs/pathqueries.h"
#include "handlers/commandfile.h"
#include "oscompat/atomicwrite.h"
#include "runtime/applogger.h"
#include "shellextensions.h"
#include "store/cachemanager.h"
#include "trees/taskmanager.h"

namespace configurationrepair {
namespace {
std::atomic<int> g_restart_pause_ms{2000};

// Beside the configuration folder, which it outlives.
std::string reset_mark_path() { return app_data_folder() + "reset.pending"; }

// lstat does not follow links, so a dangling symbolic link still counts as existing; a failed call
// of whatever cause reads as absent.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}
}  // namespace

void repairConfiguration() {
  const QList<synctask> tasks = TaskManager::getInstance()->getTasks();
  if (tasks.isEmpty()) return;
  remove_legacy_temp_folder();
  for (const synctask& task : tasks) cachemanager::getInstance()->setTaskSync(task.taskId, false, "none");
  restartApplication();
}

void resetConfiguration() {
  // Written before anything else changes: if this fails, the file-manager entry stays and no
  // restart happens.
  if (!oscompat::write_file_atomic(reset_mark_path(), "reset\n")) {
    log_error("[APP] reinitialisation impossible : la marque " + QString::fromStdString(reset_mark_path()) +
              " n'a pas pu etre ecrite");
    return;
  }
  log_info("[APP] reinitialisation demandee : la configuration sera supprimee au prochain demarrage");
  unregisterShellExtensions(ShellExtensionInstaller::NavigationPaneStep);
  restartApplication();
}

bool resetPending() { return exists(reset_mark_path()); }

bool applyPendingReset() {
  const std::string mark = reset_mark_path();
  if (!exists(mark)) return false;
  // The program's own temporary folder only: the system's holds other programs' files.
  const std::string config_dir = config_folder();
  const std::string temp_dir = temp_folder_path();
  delete_fle_or_folder(config_dir, false, true);
  delete_fle_or_folder(temp_dir, false, true);
  // The mark outlives the folder: were it removed first, a failed or interrupted deletion would
  // lose the reset.
  if (exists(config_dir)) {
    // Tried again at the next start; what is left is read as it is meanwhile.
    log_error("[APP] reinitialisation : " + QString::fromStdString(config_dir) + " n'a pas pu etre supprime");
    return false;
  }
  ::unlink(mark.c_str());
  log_info("[APP] reinitialisation effectuee : configuration et fichiers temporaires supprimes");
  return true;
}

void restartApplication() {
  remove_legacy_temp_folder();
  // When called on the application's own thread, the queued quit is handled only after this
  // function returns, so after the pause and the script's start.
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, "quit", Qt::QueuedConnection);
  std::this_thread::sleep_for(std::chrono::milliseconds(g_restart_pause_ms.load()));
  commandfile::run("reboot.cmd");
}

namespace testing {
void set_restart_pause_ms(int ms) { g_restart_pause_ms = ms < 0 ? 0 : ms; }
}  // namespace testing

}  // namespace configurationrepair
