/*
 * Keeps each transfer as an entry in a per-path list, with an index from transfer id to list key
 * so a progress report finds its entry by id. An entry is queued or started, fed by
 * updateTransferInProgress, marked finished or cancelled, and dropped by a separate removal call.
 * One mutex guards lists, index and pause flag; each direction's byte window has its own. A report
 * updates its entry under the first mutex, releases it, then enters throttle under the direction's
 * mutex, so a throttled thread does not block readers of the lists.
 */
#include "transfer/connectionspeedmanager.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <mutex>
#include <thread>

#include "api/apifunctions.h"
#include "fs/pathqueries.h"
#include "runtime/corvaneexception.h"

namespace {

using boost::posix_time::ptime;

ptime now() { return boost::posix_time::microsec_clock::local_time(); }

// Bounds how late a waiting transfer notices a resume or an interruption: about 0.8 s.
constexpr auto kPausePoll = std::chrono::milliseconds(800);
constexpr auto kThrottleStep = std::chrono::milliseconds(20);
// Returned to the reporting thread when no limit is set, and for a transfer that is not running.
constexpr std::int64_t kUnlimitedInterval = 500;
const boost::posix_time::time_duration kSampleLength = boost::posix_time::seconds(1);
const boost::posix_time::time_duration kWindowLength = boost::posix_time::seconds(3);

}  // namespace

// While the ring fills, slots from sampleIndex on still hold their initial zeros and would drag
// the mean down: with sampleIndex 2, only slots 0 and 1 count. After the first wrap all five do,
// and their order is irrelevant to a mean.
double TransferInProgress::speed() const {
  const std::uint32_t valid = samplesFilling ? sampleIndex : sample_count;
  if (valid == 0) return 0;
  double sum = 0;
  for (std::uint32_t i = 0; i < valid; ++i) sum += speedSamples[i];
  return sum / valid;
}

ConnectionSpeedManager::ConnectionSpeedManager() {
  // Both windows need a real date from the start, as throttle subtracts it from the current time.
  const ptime t = now();
  downloadWindowStart = t;
  uploadWindowStart = t;
}

ConnectionSpeedManager* ConnectionSpeedManager::getInstance() {
  static ConnectionSpeedManager* instance = new ConnectionSpeedManager();
  return instance;
}

// Call with the mutex held. The pointer leads into a vector, so it is valid only until the mutex
// is released or that list grows or shrinks. An unknown id gives null.
TransferInProgress* ConnectionSpeedManager::findLocked(std::int32_t transferId) {
  const auto key = keyOfTransfer.find(transferId);
  if (key == keyOfTransfer.end()) return nullptr;
  const auto list = transferMap.find(key->second);
  if (list == transferMap.end()) return nullptr;
  for (auto& e : list->second)
    if (e.transferId == transferId) return &e;
  return nullptr;
}

const TransferInProgress* ConnectionSpeedManager::findLocked(std::int32_t transferId) const {
  return const_cast<ConnectionSpeedManager*>(this)->findLocked(transferId);
}

std::int32_t ConnectionSpeedManager::addQueuedTransfer(std::int32_t taskId, const std::string& path,
                                                       std::int32_t direction) {
  std::lock_guard<std::mutex> lock(mutex);
  TransferInProgress e;
  e.transferId = nextTransferId++;
  e.taskId = taskId;
  e.path = path;
  e.direction = direction;
  e.state = transfer_queued;
  // The normalised path is the key, so spellings that normalise alike share one list; the entry
  // keeps the caller's spelling.
  const std::string key = genericfilesystem::normalise(path);
  transferMap[key].push_back(e);
  keyOfTransfer[e.transferId] = key;
  return e.transferId;
}

std::int32_t ConnectionSpeedManager::startTransfer(std::int32_t taskId, const std::string& path,
                                                   std::uint64_t size, std::int32_t direction) {
  std::lock_guard<std::mutex> lock(mutex);
  const std::string key = genericfilesystem::normalise(path);
  auto& list = transferMap[key];
  // An entry taken over from the queue keeps the id, task and path it was queued with, so an id
  // handed out by addQueuedTransfer stays valid.
  auto it = std::find_if(list.begin(), list.end(), [&](const TransferInProgress& e) {
    return e.state == transfer_queued && e.direction == direction;
  });
  TransferInProgress* entry;
  if (it != list.end()) {
    entry = &*it;
  } else {
    TransferInProgress e;
    e.transferId = nextTransferId++;
    e.taskId = taskId;
    e.path = path;
    e.direction = direction;
    list.push_back(e);
    // Taken after push_back, which may move the whole list; the address of the local copy would be
    // lost with this block.
    entry = &list.back();
    keyOfTransfer[e.transferId] = key;
  }
  const ptime t = now();
  entry->startTime = t;
  entry->lastActivity = t;
  // Sampling starts here, so time spent in the queue does not lower the first speed sample.
  entry->sampleStart = t;
  entry->size = size;
  // Started during a pause, the entry waits as paused until resumeAll turns it to running.
  entry->state = paused ? transfer_paused : transfer_running;
  return entry->transferId;
}

std::int64_t apifunctions::update_transfer_in_progress(std::int32_t transfer_id, std::uint64_t bytes, bool wait) {
  return ConnectionSpeedManager::getInstance()->updateTransferInProgress(transfer_id, bytes, wait);
}

std::int64_t ConnectionSpeedManager::updateTransferInProgress(std::int32_t transferId, std::uint64_t bytes,
                                                              bool) {
  std::int32_t direction = transfer_download;
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex);
    if (paused) {
      // Never sleep holding the manager's mutex. An interruption (the program quits, the
      // transfer is withdrawn) ends the wait: the transfer's next check raises it.
      lock.unlock();
      for (;;) {
        if (thread_interrupts::instance()->pending()) return 0;
        std::this_thread::sleep_for(kPausePoll);
        std::lock_guard<std::mutex> poll(mutex);
        if (!paused) break;
      }
      // Starts over under a fresh lock, as a new pause may have begun or the entry may be gone.
      // The bytes are not counted yet, so they enter the totals once.
      continue;
    }
    TransferInProgress* e = findLocked(transferId);
    if (!e) return 0;
    if (e->state != transfer_running) return kUnlimitedInterval;
    const ptime t = now();
    e->transferredBytes += bytes;
    e->sampleBytes += bytes;
    e->lastActivity = t;
    const auto elapsed = t - e->sampleStart;
    if (elapsed >= kSampleLength) {
      // Divides by the real elapsed time, since a sample closes only at the first report after a
      // full second: 3,000,000 bytes in 1,500 ms give 2,000,000 bytes per second.
      e->speedSamples[e->sampleIndex] = e->sampleBytes / (elapsed.total_milliseconds() / 1000.0);
      if (++e->sampleIndex > TransferInProgress::sample_count - 1) {
        e->sampleIndex = 0;
        e->samplesFilling = false;
      }
      e->sampleStart = t;
      e->sampleBytes = 0;
    }
    // Copied out because the entry may not be touched once the mutex is released.
    direction = e->direction;
    break;
  }
  if (direction == transfer_download) {
    // Held through the throttle's sleep, so threads of one direction take turns and share one
    // limit, while the other direction goes on.
    std::lock_guard<std::mutex> lock(downloadLimitMutex);
    return throttle(downloadWindowBytes, bytes, downloadLimit, downloadWindowStart);
  }
  std::lock_guard<std::mutex> lock(uploadLimitMutex);
  return throttle(uploadWindowBytes, bytes, uploadLimit, uploadWindowStart);
}

std::int64_t ConnectionSpeedManager::throttle(std::uint64_t& windowBytes, std::uint64_t bytes, double limit,
                                              ptime& windowStart) {
  // Counted even without a limit, so a limit set later meets an old total; the window's age check
  // below then discards it.
  windowBytes += bytes;
  if (limit == 0) return kUnlimitedInterval;
  // A total within one second's allowance passes whatever the elapsed time.
  if (limit >= static_cast<double>(windowBytes)) return 0;
  const ptime t = now();
  const auto elapsed = t - windowStart;
  if (elapsed >= kWindowLength) {
    windowStart = t;
    // The rate below reads this by reference, so a restarted window yields 0 and the call returns
    // at once.
    windowBytes = 0;
  }
  auto rate = [&](const boost::posix_time::time_duration& d) {
    return static_cast<double>(windowBytes) / (d.total_milliseconds() / 1000.0);
  };
  if (limit >= rate(elapsed)) return 0;
  // Waiting alone lowers the rate, as the total stays fixed: with a limit of 1,000,000 and
  // 2,000,000 bytes after 1 s, the loop ends about 2 s into the window.
  do {
    if (thread_interrupts::instance()->pending()) break;
    std::this_thread::sleep_for(kThrottleStep);
  } while (!(limit >= rate(now() - windowStart)));
  return 0;
}

void ConnectionSpeedManager::finishTransfer(std::int32_t transferId) {
  std::lock_guard<std::mutex> lock(mutex);
  if (TransferInProgress* e = findLocked(transferId)) e->state = transfer_finished;
}

// Only the state changes: later reports of this transfer return without counting their bytes, and
// the entry stays listed until removed.
void ConnectionSpeedManager::cancelTransfer(std::int32_t transferId) {
  std::lock_guard<std::mutex> lock(mutex);
  if (TransferInProgress* e = findLocked(transferId)) e->state = transfer_cancelled;
}

// Takes no lock itself; the caller must hold the mutex, which is not recursive.
void ConnectionSpeedManager::removeTransfer(std::int32_t transferId) {
  const auto key = keyOfTransfer.find(transferId);
  if (key == keyOfTransfer.end()) return;
  const auto it = transferMap.find(key->second);
  // Comes after the list lookup, which still reads the key stored in this index entry.
  keyOfTransfer.erase(key);
  if (it == transferMap.end()) return;
  auto& list = it->second;
  auto e = std::find_if(list.begin(), list.end(),
                        [&](const TransferInProgress& t) { return t.transferId == transferId; });
  if (e == list.end()) return;
  list.erase(e);
  if (list.empty()) transferMap.erase(it);
}

void ConnectionSpeedManager::removeTransfers(const std::vector<std::int32_t>& transferIds) {
  std::lock_guard<std::mutex> lock(mutex);
  for (std::int32_t id : transferIds) removeTransfer(id);
}

void ConnectionSpeedManager::removeEndedTransfers() {
  std::lock_guard<std::mutex> lock(mutex);
  const auto ended = [](const TransferInProgress& t) {
    return t.state == transfer_cancelled || t.state == transfer_finished;
  };
  for (auto it = transferMap.begin(); it != transferMap.end();) {
    auto& list = it->second;
    // The index is cleaned first, because remove_if overwrites the ended entries and their ids.
    for (const TransferInProgress& t : list)
      if (ended(t)) keyOfTransfer.erase(t.transferId);
    list.erase(std::remove_if(list.begin(), list.end(), ended), list.end());
    it = list.empty() ? transferMap.erase(it) : std::next(it);
  }
}

// Hands out a copy, so the caller can walk it without the mutex while transfers go on.
ConnectionSpeedManager::transfer_map ConnectionSpeedManager::transfers() const {
  std::lock_guard<std::mutex> lock(mutex);
  return transferMap;
}

bool ConnectionSpeedManager::isPaused() const {
  std::lock_guard<std::mutex> lock(mutex);
  return paused;
}

bool ConnectionSpeedManager::isTransferPaused(std::int32_t transferId) const {
  std::lock_guard<std::mutex> lock(mutex);
  const TransferInProgress* e = findLocked(transferId);
  return e && e->state == transfer_paused;
}

void ConnectionSpeedManager::pauseAll() {
  std::lock_guard<std::mutex> lock(mutex);
  if (!paused) emit pauseToggled(true);
  paused = true;
  // Queued entries are left alone, as startTransfer checks the flag itself; ended ones keep their
  // final state.
  for (auto& [key, list] : transferMap)
    for (auto& e : list)
      if (e.state == transfer_running) e.state = transfer_paused;
}

void ConnectionSpeedManager::resumeAll() {
  std::lock_guard<std::mutex> lock(mutex);
  if (paused) emit pauseToggled(false);
  paused = false;
  // Flag and states change under one lock, so a thread leaving the pause wait finds its transfer
  // running again.
  for (auto& [key, list] : transferMap)
    for (auto& e : list)
      if (e.state == transfer_paused) e.state = transfer_running;
}

void ConnectionSpeedManager::setDownloadLimit(double bytesPerSecond) {
  std::lock_guard<std::mutex> lock(downloadLimitMutex);
  downloadLimit = bytesPerSecond;
}

void ConnectionSpeedManager::setUploadLimit(double bytesPerSecond) {
  std::lock_guard<std::mutex> lock(uploadLimitMutex);
  uploadLimit = bytesPerSecond;
}

void ConnectionSpeedManager::setInitStage(bool on) {
  stageTwo = on;
  emit initProgressed();
}

void ConnectionSpeedManager::setInitStageTotal(bool on) {
  stageThree = on;
  emit initProgressed();
}

// Emits no signal, unlike the stage setters; a reader has to ask isInitialising.
void ConnectionSpeedManager::setInitialising(bool on) {
  std::lock_guard<std::mutex> lock(progressMutex);
  initialising = on;
}

bool ConnectionSpeedManager::isInitialising() const {
  std::lock_guard<std::mutex> lock(progressMutex);
  return initialising;
}
