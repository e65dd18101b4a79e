#pragma once
// The dates request that ends an upload goes out beside the pool thread, which takes its next
// file meanwhile. Until its answer the path stays locked, a later transfer of the path waits
// for it, and the engine counts it as work still pending.
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "api/apifunctions.h"

namespace upload_dates {
// Dates requests of the process not answered yet.
int outstanding();
// Returns once no dates request of the path is out.
void wait_for(const std::string& path);
}  // namespace upload_dates

// One pool thread's sender: a thread of its own, started at the first request, with at most
// one request out; a second one waits for the first.
class upload_dates_sender {
 public:
  struct request {
    apifunctions client;  // the upload's own
    std::string path;  // locked by the upload; unlocked once answered
    std::int64_t file_id = 0;
    boost::posix_time::ptime creation, modification;
  };
  upload_dates_sender() = default;
  // Sends what was handed, then ends its thread.
  ~upload_dates_sender();
  upload_dates_sender(const upload_dates_sender&) = delete;
  upload_dates_sender& operator=(const upload_dates_sender&) = delete;

  void send(request r);
  // Returns once what was handed is answered.
  void drain();

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::unique_ptr<request> slot_;
  bool ending_ = false;
  std::thread thread_;
};
