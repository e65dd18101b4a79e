// The test-only resets of the process-wide transfer registers, so that cases run one after the
// other in one process each find them as new.
#include <boost/date_time/posix_time/posix_time.hpp>

#include <mutex>

#include "transfer/connectionspeedmanager.h"
#include "transfer/transferbroadcast.h"

// The groups of fields are reset one after the other, each under its own mutex and with no two
// locks held together.
void ConnectionSpeedManager::testing::reset() {
  ConnectionSpeedManager* m = ConnectionSpeedManager::getInstance();
  const boost::posix_time::ptime now = boost::posix_time::microsec_clock::local_time();
  {
    std::lock_guard<std::mutex> lock(m->mutex);
    m->transferMap.clear();
    m->keyOfTransfer.clear();
    // Ids start over, so a timer started before the reset can carry the same id as a transfer
    // started after it.
    m->nextTransferId = 0;
    m->paused = false;
  }
  {
    std::lock_guard<std::mutex> lock(m->downloadLimitMutex);
    m->downloadLimit = 0;
    m->downloadWindowBytes = 0;
    m->downloadWindowStart = now;
  }
  {
    std::lock_guard<std::mutex> lock(m->uploadLimitMutex);
    m->uploadLimit = 0;
    m->uploadWindowBytes = 0;
    m->uploadWindowStart = now;
  }
  {
    std::lock_guard<std::mutex> lock(m->progressMutex);
    m->initialising = false;
  }
  m->stageTwo = false;
  m->stageThree = false;
  m->newSyncStage1Percent = 0;
  m->generatingEventsPercent = 0;
}

void TransferBroadcast::testing::reset() {
  TransferBroadcast* b = TransferBroadcast::getInstance();
  // One lock spans all three clears, so another holder of the mutex can't find one emptied and the
  // others still filled.
  std::lock_guard<std::mutex> lock(b->mutex);
  b->entries.clear();
  b->byPath.clear();
  b->marked.clear();
}
