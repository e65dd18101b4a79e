#pragma once
// Stands in for Windows named mutexes (CreateMutex, OpenMutex, WaitForSingleObject,
// ReleaseMutex): an flock on a file named after the mutex in runtime_dir(). The kernel drops
// the flock of a process that dies, and the owner mark left in the file then makes the next
// wait return WAIT_ABANDONED, as for a Windows mutex whose owner ended without releasing it.
//
// Ownership belongs to a thread and is recursive, as on Windows. Threads of one process that
// share a handle are serialised by the handle; separate handles (in one process or several)
// are serialised by the flock.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "oscompat/kernelobjects.h"

namespace oscompat {

class named_mutex {
 public:
  static constexpr std::uint32_t WAIT_OBJECT_0 = 0;
  static constexpr std::uint32_t WAIT_ABANDONED = 0x80;
  static constexpr std::uint32_t WAIT_TIMEOUT = 0x102;
  static constexpr std::uint32_t WAIT_FAILED = 0xFFFFFFFF;
  static constexpr std::uint32_t INFINITE = 0xFFFFFFFF;

  static constexpr std::uint32_t ERROR_SUCCESS = 0;
  static constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
  static constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
  static constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
  static constexpr std::uint32_t ERROR_INVALID_NAME = 123;
  static constexpr std::uint32_t ERROR_NOT_OWNER = 288;

  named_mutex() = default;
  ~named_mutex();
  named_mutex(const named_mutex&) = delete;
  named_mutex& operator=(const named_mutex&) = delete;

  // CreateMutex: opens the mutex, creating it when no handle to it exists anywhere. With
  // `initial_owner`, the calling thread owns a newly created mutex (an existing one is only
  // opened, as on Windows). `already_existed` is ERROR_ALREADY_EXISTS.
  std::uint32_t create(const std::string& name, bool initial_owner,
                       bool* already_existed = nullptr);
  // OpenMutex: ERROR_FILE_NOT_FOUND when no handle to the mutex exists anywhere.
  std::uint32_t open(const std::string& name);
  // WaitForSingleObject.
  std::uint32_t wait(std::uint32_t timeout_ms = INFINITE);
  // ReleaseMutex: false (ERROR_NOT_OWNER in *error) when the calling thread is not the owner.
  bool release(std::uint32_t* error = nullptr);
  // CloseHandle. A mutex still owned through this handle is left abandoned.
  void close();
  bool is_open() const { return lock_fd_ >= 0; }

  // Releases the ownership from any thread, even inside a signal handler (only
  // async-signal-safe calls): the crash hand-over, where the owning thread is not the one that
  // crashed. The handle is unusable afterwards except for close().
  void release_from_signal_handler() noexcept;

  // Whether some process holds a handle to the mutex.
  static bool exists(const std::string& name);

 private:
  std::uint32_t attach(const std::string& name, bool create, bool* first);
  std::uint32_t acquire_file_lock(std::uint32_t timeout_ms);

  object_presence presence_;
  int lock_fd_ = -1;
  std::mutex m_;
  std::condition_variable cv_;
  std::thread::id owner_;
  bool busy_ = false;  // a thread owns the mutex or is acquiring it through this handle
  unsigned count_ = 0;
};

}  // namespace oscompat
