/*
 * Runs the process as a service under a manager reached over a Unix stream socket, trading
 * newline-terminated text with it. start_dispatcher connects, announces the name, starts the
 * service's main function on its own thread and turns incoming lines into handler calls on the
 * calling thread. That other thread is expected to register a handler first and then report its
 * states through the returned handle. Both sides meet in one global state whose descriptor is -1
 * while no dispatcher runs, which makes registration and reports fail.
 */
#include "oscompat/servicecontrol.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

namespace oscompat::service {
namespace {

// The one service of the process (own-process services only).
struct dispatcher_state {
  std::mutex lock;
  int fd = -1;
  std::string name;
  handler_fn handler = nullptr;
  // Atomic because the dispatch loop polls it without taking the lock.
  std::atomic<bool> stopped{false};
};

dispatcher_state g_state;

// A stream socket may accept only part of the text, so the loop resends the rest; MSG_NOSIGNAL
// turns a closed peer into a false result instead of SIGPIPE.
bool write_line(int fd, const std::string& line) {
  const std::string text = line + "\n";
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

int connect_manager() {
  const char* path = std::getenv(kControlChannelVariable);
  if (!path || !*path) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The >= keeps one byte of sun_path for the terminating null that strcpy writes.
  if (std::strlen(path) >= sizeof address.sun_path) return -1;
  std::strcpy(address.sun_path, path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

handler_fn current_handler() {
  std::lock_guard<std::mutex> guard(g_state.lock);
  return g_state.handler;
}

// The handler runs on a copy of the pointer with the lock released, since a handler that calls
// set_status takes the same non-recursive mutex.
void call_handler(std::uint32_t code) {
  if (handler_fn handler = current_handler()) handler(code);
}

// Hands the complete control lines to the handler once the service registered it: a control
// that comes sooner waits, as the manager sends none before.
void deliver_controls(std::string& pending) {
  if (!current_handler()) return;
  // An unfinished line stays for the next read: "control 1\ncont" calls the handler with 1 and
  // leaves "cont".
  for (std::size_t end; !g_state.stopped.load() && (end = pending.find('\n')) != std::string::npos;) {
    const std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    std::istringstream words(line);
    std::string word;
    std::uint32_t code = 0;
    if (words >> word >> code && word == "control") call_handler(code);
  }
}

}  // namespace

bool start_dispatcher(const std::string& name, service_main_fn service_main) {
  {
    std::lock_guard<std::mutex> guard(g_state.lock);
    if (g_state.fd >= 0) return false;
  }
  const int fd = connect_manager();
  if (fd < 0) return false;
  if (!write_line(fd, "service " + name)) {
    ::close(fd);
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(g_state.lock);
    // Must be set before the service thread starts, or its first register_handler would see -1 and
    // get null.
    g_state.fd = fd;
    g_state.name = name;
    g_state.handler = nullptr;
    g_state.stopped = false;
  }
  std::string argv0 = name;
  char* args[] = {argv0.data(), nullptr};
  std::thread service([service_main, &args] { service_main(1, args); });

  std::string pending;
  while (!g_state.stopped.load()) {
    deliver_controls(pending);
    if (g_state.stopped.load()) break;
    pollfd p{fd, POLLIN, 0};
    // Neither a new handler nor a stopped report wakes poll, so the 200 ms timeout bounds how long
    // either goes unnoticed.
    const int ready = ::poll(&p, 1, 200);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buffer[256];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The manager is gone: the system is going down.
      call_handler(control_shutdown);
      break;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
  }
  // The thread uses args and argv0 from this stack frame, so it must end before the function
  // returns.
  service.join();
  std::lock_guard<std::mutex> guard(g_state.lock);
  ::close(g_state.fd);
  g_state.fd = -1;
  g_state.handler = nullptr;
  return true;
}

status_handle register_handler(const std::string& name, handler_fn handler) {
  std::lock_guard<std::mutex> guard(g_state.lock);
  if (g_state.fd < 0 || name != g_state.name || !handler) return nullptr;
  g_state.handler = handler;
  return &g_state;
}

bool set_status(status_handle handle, const status& report) {
  if (handle != &g_state) return false;
  std::lock_guard<std::mutex> guard(g_state.lock);
  if (g_state.fd < 0) return false;
  // Sending under the lock keeps reports from several threads from mixing within a line.
  const bool sent = write_line(g_state.fd, "status " + std::to_string(report.current_state) + " " +
                                               std::to_string(report.check_point) + " " +
                                               std::to_string(report.wait_hint) + " " +
                                               std::to_string(report.controls_accepted) + " " +
                                               std::to_string(report.win32_exit_code));
  // Set even when the send failed, so the dispatch loop still ends.
  if (report.current_state == stopped) g_state.stopped = true;
  return sent;
}

}  // namespace oscompat::service
