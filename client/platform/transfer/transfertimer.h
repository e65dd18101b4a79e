#pragma once
// The object through which one running transfer reports its progress. The transfer
// procedure owns it on its stack; the HTTP client's progress callback feeds it every
// chunk. The plain timer serves one thread; the safe one serialises its operations.
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <mutex>
#include <string>

using TransferDirection = std::int32_t;  // 0 download, 1 upload
constexpr TransferDirection transfer_download = 0;
constexpr TransferDirection transfer_upload = 1;

class transfertimer {
 public:
  transfertimer(std::int32_t task_id, const std::string& path, std::uint64_t size,
                TransferDirection direction);
  // Not virtual: timers are always destroyed as the type that was created, by their owner.
  ~transfertimer();
  transfertimer(const transfertimer&) = delete;
  transfertimer& operator=(const transfertimer&) = delete;

  // Registers the transfer with the speed manager.
  virtual void start();
  // New bytes since the previous call; may block while transfers are paused or throttled.
  virtual void progress(std::uint64_t bytes, bool wait);
  virtual void stop();
  virtual bool is_paused();

  std::int32_t transfer_id = 0;
  std::int32_t task_id = 0;
  std::string path;
  std::uint64_t pending_bytes = 0;
  std::uint64_t size = 0;
  boost::posix_time::ptime last_report;
  TransferDirection direction = transfer_download;
  std::int64_t report_interval_ms = 0;
};

class safe_transfer_timer : public transfertimer {
 public:
  safe_transfer_timer(std::int32_t task_id, const std::string& path, std::uint64_t size,
                      TransferDirection direction);
  ~safe_transfer_timer();

  void start() override;
  void progress(std::uint64_t bytes, bool wait) override;
  // Only waits for an operation another thread runs on this timer.
  void stop() override;
  bool is_paused() override;

 private:
  std::mutex mutex;  // std::mutex: a thread checker sees it
};
