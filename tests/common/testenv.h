#pragma once
// Test isolation: every test binary runs with HOME and the XDG folders pointed at a
// private temporary folder, so nothing touches the real home.
#include <cstdint>
#include <string>

namespace testenv {

// Root of this process's private temporary tree (created at start, removed at exit).
const std::string& root();

// A fresh empty folder under root(), unique per call.
std::string make_temp_dir(const std::string& hint = "t");

// Points HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR and TMPDIR
// at folders under root(). Called by the test mains before any test runs.
void isolate();

// Points HOME, the XDG folders and TMPDIR at new private folders below `base`; false when one
// cannot be made.
bool point_home_folders_at(const std::string& base);

// Removes root() and everything below it.
void cleanup();

// Writes a whole file (binary); returns false on failure.
bool write_file(const std::string& path, const std::string& bytes);
// Reads a whole file (binary); empty when missing.
std::string read_file(const std::string& path);
// A port of 127.0.0.1 that nothing listens on right now.
std::uint16_t free_loopback_port();

// Waits until pred() holds, polling; returns whether it held before the time-out.
template <class Pred>
bool wait_until(Pred pred, int timeout_ms = 20000);

}  // namespace testenv

#include <chrono>
#include <thread>

namespace testenv {

// A thread that is joined when it goes out of scope, so that an assertion that ends a test
// early waits for it instead of aborting the binary (a joinable std::thread terminates it).
class joining_thread : public std::thread {
 public:
  using std::thread::thread;
  joining_thread(joining_thread&&) = default;
  joining_thread& operator=(joining_thread&&) = default;
  ~joining_thread() {
    if (joinable()) join();
  }
};

}  // namespace testenv

template <class Pred>
bool testenv::wait_until(Pred pred, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}
