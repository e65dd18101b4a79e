/*
 * Counts the bytes of one transfer and passes them to the GUI broadcast and to the speed manager.
 * start() has to come first, because the id it obtains identifies the transfer in later reports
 * and pause queries. The safe variant runs the same steps under a mutex, for a timer shared by
 * several threads.
 */
#include "transfer/transfertimer.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <QString>

#include "api/apifunctions.h"
#include "transfer/connectionspeedmanager.h"
#include "transfer/transferbroadcast.h"

transfertimer::transfertimer(std::int32_t task, const std::string& file_path, std::uint64_t bytes,
                             TransferDirection dir)
    : task_id(task),
      path(file_path),
      size(bytes),
      last_report(boost::posix_time::microsec_clock::local_time()),
      direction(dir) {}

transfertimer::~transfertimer() = default;

void transfertimer::start() {
  transfer_id = ConnectionSpeedManager::getInstance()->startTransfer(task_id, path, size, direction);
}

// Every chunk reaches the notifications at once; the speed manager gets them in batches,
// every report_interval_ms (0 while a limit applies, so a limited transfer is throttled
// chunk by chunk). The report blocks while transfers are paused or over their limit.
void transfertimer::progress(std::uint64_t bytes, bool wait) {
  pending_bytes += bytes;
  TransferBroadcast::getInstance()->addTransferProgress(QString::fromStdString(path), bytes);
  if (report_interval_ms == 0) {
    report_interval_ms = apifunctions::update_transfer_in_progress(transfer_id, pending_bytes, wait);
    pending_bytes = 0;
    return;
  }
  const boost::posix_time::ptime now = boost::posix_time::microsec_clock::local_time();
  // Returning here keeps pending_bytes, so three chunks of 1000 bytes within one interval add up,
  // and the next chunk after it reports 4000 at once.
  if (now - last_report < boost::posix_time::microseconds(report_interval_ms * 1000)) return;
  report_interval_ms = apifunctions::update_transfer_in_progress(transfer_id, pending_bytes, wait);
  // The clock is read again because the report may have blocked; the next interval counts from its
  // return.
  last_report = boost::posix_time::microsec_clock::local_time();
  pending_bytes = 0;
}

void transfertimer::stop() {}

bool transfertimer::is_paused() {
  ConnectionSpeedManager* manager = ConnectionSpeedManager::getInstance();
  return manager->isPaused() || manager->isTransferPaused(transfer_id);
}

safe_transfer_timer::safe_transfer_timer(std::int32_t task, const std::string& file_path,
                                         std::uint64_t bytes, TransferDirection dir)
    : transfertimer(task, file_path, bytes, dir) {}

safe_transfer_timer::~safe_transfer_timer() = default;

// The base method is called by its qualified name: an unqualified call would re-enter this one and
// lock the mutex twice.
void safe_transfer_timer::start() {
  std::lock_guard<std::mutex> lock(mutex);
  transfertimer::start();
}

// The mutex stays held while the report blocks, so other calls on the same timer wait until it
// returns.
void safe_transfer_timer::progress(std::uint64_t bytes, bool wait) {
  std::lock_guard<std::mutex> lock(mutex);
  transfertimer::progress(bytes, wait);
}

// Taking the lock makes the caller wait for a progress call still running on another thread.
void safe_transfer_timer::stop() { std::lock_guard<std::mutex> lock(mutex); }

bool safe_transfer_timer::is_paused() {
  std::lock_guard<std::mutex> lock(mutex);
  return transfertimer::is_paused();
}
