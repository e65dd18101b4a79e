/*
 * Copies the edited settings into the shared configuration holder and saves them once at the end,
 * all in one pool job. The job works on its own copy of the settings, so the dialog may close
 * meanwhile, and save()'s result becomes the answer.
 */
#include "services/settingswriteout.h"

#include <mutex>

#include "services/jobs.h"
#include "store/configurationmanager.h"

namespace {

class ProgramSettingsWriteOut : public SettingsWriteOut {
 public:
  void write(const configuration& config, QObject* receiver, std::function<void(bool)> done) override {
    appjobs::run(
        receiver,
        [this, config] {
          // Write-outs land in the order the dialogs ended.
          std::lock_guard<std::mutex> lock(order);
          configurationmanager* holder = configurationmanager::getInstance();
          holder->setStartupLaunch(config.startupLaunch);
          holder->setTransfersNotifications(config.transfersNotifications);
          holder->setAutoLock(config.autoLock);
          holder->setAcceptReports(config.acceptReports);
          holder->setHelper(config.helper, true);
          holder->setConfigLocked(config.isConfigLocked);
          holder->setProxySettings(config.proxy);
          holder->setSpeedLimits(config.uploadLimited, config.maxUpload, config.downloadLimited, config.maxDownload);
          return holder->save();
        },
        std::move(done));
  }

 private:
  // Held from the first setter through save(), so two write-outs cannot mix their values in the
  // holder.
  std::mutex order;
};

}  // namespace

SettingsWriteOut& programSettingsWriteOut() {
  // Static, so the mutex is shared by all callers and outlives the object that asked; the jobs use
  // it through `this`.
  static ProgramSettingsWriteOut writer;
  return writer;
}
