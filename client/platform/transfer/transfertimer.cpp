#include "transfer/transfertimer.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <QMutexLocker>

transfertimer::transfertimer(std::int32_t task, const std::string& file_path, std::uint64_t bytes,
                             TransferDirection dir)
    : task_id(task),
      path(file_path),
      size(bytes),
      last_report(boost::posix_time::microsec_clock::local_time()),
      direction(dir) {}

transfertimer::~transfertimer() = default;

// The speed manager and the transfer notifications hook in here; until they do, a timer
// only keeps count of what it was told.
void transfertimer::start() {}

void transfertimer::progress(std::uint64_t bytes, bool) { pending_bytes += bytes; }

void transfertimer::stop() {}

bool transfertimer::is_paused() { return false; }

safe_transfer_timer::safe_transfer_timer(std::int32_t task, const std::string& file_path,
                                         std::uint64_t bytes, TransferDirection dir)
    : transfertimer(task, file_path, bytes, dir) {}

safe_transfer_timer::~safe_transfer_timer() = default;

void safe_transfer_timer::start() {
  QMutexLocker lock(&mutex);
  transfertimer::start();
}

void safe_transfer_timer::progress(std::uint64_t bytes, bool wait) {
  QMutexLocker lock(&mutex);
  transfertimer::progress(bytes, wait);
}

void safe_transfer_timer::stop() { QMutexLocker lock(&mutex); }

bool safe_transfer_timer::is_paused() {
  QMutexLocker lock(&mutex);
  return transfertimer::is_paused();
}
