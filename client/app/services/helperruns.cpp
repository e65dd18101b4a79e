/*
 * Queues the shell extension work as pool jobs. Installing, updating, unregistering and finalizing
 * share one mutex, so a second request waits in its pool thread until the first has ended. An
 * installation moves the pending libraries, runs the installer and then stores the switch; an
 * update registers missing overlays before the installer runs.
 */
#include "services/helperruns.h"

#include <mutex>
#include <string>

#include "helperinstaller/extensionlibraries.h"
#include "fs/fileoperations.h"
#include "fs/pathqueries.h"
#include "runtime/applogger.h"
#include "services/jobs.h"
#include "shellextensions.h"
#include "store/configurationmanager.h"

namespace {

void logPlain(const std::string& text) { applogger::instance()->log(text, 2, 0); }

// Every flag of a registration or unregistration run.
constexpr int kAllSteps = 15;

// One helper run at a time, whoever asks.
std::mutex& runMutex() {
  // Shared by the whole process and created at the first run, so it covers jobs asked for by
  // different windows.
  static std::mutex m;
  return m;
}

void storeHelper(bool on) {
  configurationmanager* settings = configurationmanager::getInstance();
  // The setter alone is not enough here: save() follows so that the switch is still there at the
  // next start.
  settings->setHelper(on, false);
  settings->save();
}

void movePendingLibraries() {
  // Joined without a separator, so the install folder must end with one: "/opt/app/" gives
  // "/opt/app/Bin/dllexplorer".
  const std::string folder = installFolder();
  const std::string pending = folder + "Bin/dllexplorer";
  const std::string bin = folder + "Bin";
  logPlain("[DLL] Path : " + pending);
  // No pending folder means nothing to move; the caller goes on to the installer all the same.
  if (!genericfilesystem::exists(pending)) {
    logPlain("[DLL] Le path dllexplorer n'existe pas. Impossible de copier les DLL avant l'installation de "
             "l'utilitaire");
    return;
  }
  logPlain("[DLL] Copie les DLL apres validation de l'installation de l'utilitaire");
  // Each library and its 64-bit twin, from the pending folder into Bin.
  for (const std::string& name : extension_libraries::file_names(true)) {
    unsigned error = 0;
    genericfilesystem::move(pending + "/" + name, bin + "/" + name, error);  // a failed move is not reported
  }
}

class ProgramHelperRuns : public HelperRuns {
 public:
  void installOrUpdate(bool install, QObject* receiver, std::function<void(bool)> done) override {
    appjobs::run(
        receiver,
        [install] {
          std::lock_guard<std::mutex> lock(runMutex());
          if (install) {
            // Must come before installShellExtensions, so that the installer finds the new
            // libraries already in Bin.
            movePendingLibraries();
          } else if (!areOverlaysRegistered()) {
            logPlain("[DLL] Enregistrement COM obsolete (migration) : enregistrement force des DLL QueltDadaz");
            // The result is not kept: the answer to the receiver is that of the installer below.
            registerShellExtensions(kAllSteps);
          }
          const bool ok = installShellExtensions(install);
          // Stored on whatever the result: the next start then checks and tries again.
          if (install) storeHelper(true);
          return ok;
        },
        std::move(done));
  }

  void unregisterAll(QObject* receiver, std::function<void(bool)> done) override {
    appjobs::run(
        receiver,
        [] {
          std::lock_guard<std::mutex> lock(runMutex());
          return unregisterShellExtensions(kAllSteps);
        },
        std::move(done));
  }

  void finalizeUpdate(QObject* receiver, std::function<void(bool)> done) override {
    appjobs::run(
        receiver,
        [] {
          // Taken inside the job, so the asking thread never blocks on another run.
          std::lock_guard<std::mutex> lock(runMutex());
          return finalizeShellExtensionUpdate();
        },
        std::move(done));
  }

  void storeSwitch(bool on, QObject* receiver, std::function<void()> done) override {
    // Does not take the run mutex, so the switch is stored without waiting for a helper run in
    // progress.
    appjobs::run(receiver, [on] { storeHelper(on); }, std::move(done));
  }
};

}  // namespace

HelperRuns& programHelperRuns() {
  static ProgramHelperRuns runs;
  return runs;
}
