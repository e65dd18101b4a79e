/*
 * Answers the state line from the engine's singletons at the moment of each call and stores no
 * result here. sharedEngineStatus hands out the installed object or a built-in one, and
 * setEngineStatus swaps the installed one under the same mutex. The mutex covers the pointer
 * alone, not the questions asked through it.
 */
#include "main/menu/enginestatus.h"

#include "api/apimanager.h"
#include "events/eventmanager.h"
#include "main/menu/mainmenucontroller.h"
#include "store/cachemanager.h"
#include "transfer/connectionspeedmanager.h"

#include <mutex>

namespace {
std::mutex g_installedMutex;
std::shared_ptr<EngineStatus> g_installed;

ConnectionSpeedManager* speed() { return ConnectionSpeedManager::getInstance(); }
}  // namespace

bool EngineStatus::updatePending() { return MainMenuController::isUpdatePending(); }

int EngineStatus::connectionState() { return apimanager::instance()->get_connection_state(); }

bool EngineStatus::paused() { return speed()->isPaused(); }

bool EngineStatus::initStage() { return speed()->initStage(); }

bool EngineStatus::initStageTotal() { return speed()->initStageTotal(); }

quint32 EngineStatus::stageOnePercent() { return speed()->newSyncStage1Percent; }

qint32 EngineStatus::eventGenerationPercent() { return speed()->generatingEventsPercent; }

bool EngineStatus::initialising() { return speed()->isInitialising(); }

bool EngineStatus::hasInitProgress() { return speed()->hasInitProgress(); }

bool EngineStatus::initProgress(double* seconds) { return speed()->initProgress(seconds); }

bool EngineStatus::unfinishedSyncChanges() { return cachemanager::getInstance()->hasUnfinishedSyncChanges(); }

// The manager is made by the GUI updater's first pass, on its thread: the GUI never makes it.
qint64 EngineStatus::remainingEvents() {
  EventManager* events = EventManager::existingInstance();
  if (!events) return 0;
  // With 1 event queued, 2 pending downloads and none running this gives -1, so callers must
  // accept values below zero.
  return qint64(events->queuedEventCount()) - events->pendingDownloads() + events->runningEventCount();
}

int EngineStatus::enginePhase() {
  EventManager* events = EventManager::existingInstance();
  return events ? events->phase() : Constructed;
}

// Stops at the first transfer in one of the three live states; entries in other states do not
// count.
bool EngineStatus::transfersInProgress() {
  for (const auto& path : speed()->transfers())
    for (const TransferInProgress& t : path.second)
      if (t.state == transfer_queued || t.state == transfer_running || t.state == transfer_paused) return true;
  return false;
}

std::shared_ptr<EngineStatus> sharedEngineStatus() {
  static const std::shared_ptr<EngineStatus> program = std::make_shared<EngineStatus>();
  std::lock_guard<std::mutex> lock(g_installedMutex);
  // The shared pointer is copied while the lock is held, so a swap on another thread cannot
  // destroy the object before the caller shares it.
  return g_installed ? g_installed : program;
}

void setEngineStatus(std::unique_ptr<EngineStatus> status) {
  std::lock_guard<std::mutex> lock(g_installedMutex);
  // A null status empties the pointer. The replaced object may be destroyed here with the lock
  // held, so its destructor must not call sharedEngineStatus or setEngineStatus.
  g_installed = std::move(status);
}
