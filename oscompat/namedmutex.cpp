/*
 * Builds a recursive, thread-owned mutex from two layers. Within one handle, busy_, owner_ and
 * count_, guarded by m_, let one thread at a time through; between handles, the flock on the lock
 * file decides. wait reserves the handle first, then polls for the flock, then writes the owner
 * mark; the last release clears the mark, drops the flock and frees the handle. A mark found right
 * after taking the flock means that the previous owner went away without releasing. attach must
 * succeed before wait or release can.
 */
#include "oscompat/namedmutex.h"

#include "oscompat/kernelobjects.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace oscompat {
namespace {


// The owner mark: "pid tid" of the owning thread, present while the mutex is owned.
void write_owner_mark(int fd) {
  std::string mark = std::to_string(::getpid()) + " " + std::to_string(::syscall(SYS_gettid)) + "\n";
  if (::ftruncate(fd, 0) == 0) {
    ssize_t n = ::pwrite(fd, mark.data(), mark.size(), 0);
    (void)n;
  }
}

// One byte is enough: the mark's presence matters, its text is not parsed.
bool has_owner_mark(int fd) {
  char c;
  return ::pread(fd, &c, 1, 0) == 1;
}

}  // namespace

named_mutex::~named_mutex() { close(); }

bool named_mutex::exists(const std::string& name) {
  return kernel_object_exists(kernel_object_base(name, "mutex"));
}

std::uint32_t named_mutex::attach(const std::string& name, bool create, bool* first) {
  close();
  if (name.empty()) return ERROR_INVALID_NAME;
  std::string base = kernel_object_base(name, "mutex");
  if (base.empty()) return ERROR_ACCESS_DENIED;
  int fd = -1;
  bool missing = false;
  bool joined = presence_.join(
      base, create, first,
      [&](bool is_first) {
        // Opened inside `setup`, so under the guard: no other handle can join between the test for
        // being first and the clearing of an old mark.
        fd = ::open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        // A new mutex starts free: a mark left by an earlier generation means nothing now.
        if (is_first && flock_retry(fd, LOCK_EX | LOCK_NB) == 0) {
          if (::ftruncate(fd, 0) != 0) {
            ::close(fd);
            // Reset so that the failure path after join doesn't close the descriptor a second
            // time.
            fd = -1;
            return false;
          }
          flock_retry(fd, LOCK_UN);
        }
        return true;
      },
      &missing);
  if (!joined) {
    if (fd >= 0) ::close(fd);
    return missing ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
  }
  lock_fd_ = fd;
  return ERROR_SUCCESS;
}

std::uint32_t named_mutex::create(const std::string& name, bool initial_owner,
                                  bool* already_existed) {
  bool first = false;
  std::uint32_t rc = attach(name, true, &first);
  if (already_existed) *already_existed = rc == ERROR_SUCCESS && !first;
  if (rc != ERROR_SUCCESS) return rc;
  if (initial_owner && first) {
    std::uint32_t w = wait(0);
    // WAIT_ABANDONED also gives ownership, so it counts as success here.
    if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED) {
      close();
      return ERROR_ACCESS_DENIED;
    }
  }
  return ERROR_SUCCESS;
}

std::uint32_t named_mutex::open(const std::string& name) {
  bool first = false;
  return attach(name, false, &first);
}

std::uint32_t named_mutex::acquire_file_lock(std::uint32_t timeout_ms) {
  using clock = std::chrono::steady_clock;
  // For INFINITE this is a date some 49 days off, but the checks below ignore it.
  auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  auto step = std::chrono::milliseconds(1);
  while (true) {
    if (flock_retry(lock_fd_, LOCK_EX | LOCK_NB) == 0) return WAIT_OBJECT_0;
    if (errno != EWOULDBLOCK) return WAIT_FAILED;
    if (timeout_ms != INFINITE && clock::now() >= deadline) return WAIT_TIMEOUT;
    auto pause = step;
    if (timeout_ms != INFINITE) {
      // The cast drops fractions, so with under a millisecond left the pause is 0 and the loop
      // retries without sleeping until the deadline.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
      if (left < pause) pause = left;
    }
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    // flock has no timed form, hence the polling. The pauses run 1, 2, 4, 8, 16 and 32 ms and then
    // stay at 32.
    if (step < std::chrono::milliseconds(20)) step *= 2;
  }
}

std::uint32_t named_mutex::wait(std::uint32_t timeout_ms) {
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> lk(m_);
  if (lock_fd_ < 0) return WAIT_FAILED;
  auto me = std::this_thread::get_id();
  // A nested wait by the owner only counts up. It needs as many releases, and the flock is left
  // alone until the last of them.
  if (busy_ && owner_ == me) {
    ++count_;
    return WAIT_OBJECT_0;
  }
  if (timeout_ms == INFINITE) {
    cv_.wait(lk, [&] { return !busy_; });
  } else if (!cv_.wait_until(lk, deadline, [&] { return !busy_; })) {
    return WAIT_TIMEOUT;
  }
  // close() also clears busy_ and wakes the waiters, so the handle may be gone by now.
  if (lock_fd_ < 0) return WAIT_FAILED;
  busy_ = true;
  owner_ = me;
  // The file lock gets only what the wait for other threads left over: of 100 ms with 30 spent,
  // 70. Even with 0 left, one try is made.
  std::uint32_t left = INFINITE;
  if (timeout_ms != INFINITE) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    left = ms > 0 ? static_cast<std::uint32_t>(ms) : 0;
  }
  // m_ is free during the polling so that other threads can time out in their own waits; busy_
  // keeps them away from the flock meanwhile.
  lk.unlock();
  std::uint32_t rc = acquire_file_lock(left);
  lk.lock();
  if (rc != WAIT_OBJECT_0) {
    busy_ = false;
    owner_ = std::thread::id();
    cv_.notify_all();
    return rc;
  }
  // Must be read before this thread's own mark overwrites it.
  bool abandoned = has_owner_mark(lock_fd_);
  write_owner_mark(lock_fd_);
  count_ = 1;
  return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
}

bool named_mutex::release(std::uint32_t* error) {
  std::lock_guard<std::mutex> lk(m_);
  if (lock_fd_ < 0) {
    if (error) *error = ERROR_INVALID_HANDLE;
    return false;
  }
  if (!busy_ || owner_ != std::this_thread::get_id() || count_ == 0) {
    if (error) *error = ERROR_NOT_OWNER;
    return false;
  }
  if (--count_ == 0) {
    // Cleared while the flock is still held. After the unlock, another handle could already have
    // written its own mark, and this would erase it.
    if (::ftruncate(lock_fd_, 0) != 0) {
      // Leaving the mark would make the next owner see an abandoned mutex; still release.
    }
    flock_retry(lock_fd_, LOCK_UN);
    busy_ = false;
    owner_ = std::thread::id();
    cv_.notify_all();
  }
  if (error) *error = ERROR_SUCCESS;
  return true;
}

void named_mutex::release_from_signal_handler() noexcept {
  int fd = lock_fd_;
  if (fd < 0) return;
  // ftruncate and flock are async-signal-safe; no lock of the handle is taken.
  if (::ftruncate(fd, 0) != 0) {
  }
  ::flock(fd, LOCK_UN);
}

void named_mutex::close() {
  std::unique_lock<std::mutex> lk(m_);
  if (lock_fd_ >= 0) {
    // Closing drops the flock but keeps an owner's mark: the mutex is left abandoned.
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
  busy_ = false;
  owner_ = std::thread::id();
  count_ = 0;
  cv_.notify_all();
  lk.unlock();
  // Comes after the lock file is closed. Were the presence given up first, a newcomer could count
  // as first yet fail to get the flock, and so keep the old mark.
  presence_.leave();
}

}  // namespace oscompat
