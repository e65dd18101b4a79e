#include "loopbackclient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace loopback {

namespace {

using failure = outcome::failure;

outcome fail(failure what, int error = 0) { return outcome{what, error}; }

// Waits for `events` on the socket: 1 ready, 0 timed out (or an event other than asked),
// -1 failed with errno set. A time-out below 1 ms waits without bound unless `zero_polls`.
int wait_for(int fd, short events, int timeout_ms, bool zero_polls) {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  pollfd p{fd, events, 0};
  // A time-out of 250 stays 250, while 0 becomes 0 (look once) with zero_polls and -1 (no bound)
  // without it.
  const int wait = timeout_ms < 1 ? (zero_polls ? 0 : -1) : timeout_ms;
  int n;
  do {
    n = ::poll(&p, 1, wait);
  } while (n < 0 && errno == EINTR);
  // Errors and hang-ups count as ready, so that the caller's next socket call can fetch the real
  // reason.
  if (n > 0 && !(p.revents & (events | POLLERR | POLLHUP))) return 0;
  return n;
}

bool set_blocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  flags = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

}  // namespace

std::string outcome::describe() const {
  switch (what) {
    case failure::none:
      return "no error";
    case failure::timed_out:
      return "timed out";
    case failure::not_connected:
      return "not connected";
    case failure::nonblocking:
    case failure::blocking:
      return "the socket's mode could not be set";
    default:
      return std::strerror(error);
  }
}

client::~client() { close(); }

void client::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

outcome client::connect(std::uint16_t port, int timeout_ms) {
  // A client can be connected again: the former descriptor is closed first, or it would leak when
  // fd_ is overwritten.
  close();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd_ < 0) return fail(failure::socket, errno);
  // In blocking mode ::connect itself could wait far longer than the time-out; this way the poll
  // below sets the bound.
  if (!set_blocking(fd_, false)) return fail(failure::nonblocking, errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // The immediate result says only that the connection is under way.
  (void)::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (!set_blocking(fd_, true)) return fail(failure::blocking, errno);

  const int ready = wait_for(fd_, POLLOUT, timeout_ms, false);
  if (ready < 0) return fail(failure::wait, errno);
  if (ready == 0) return fail(failure::timed_out);
  // A refused connection is writable too: only the socket's error tells.
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return fail(failure::refused, errno);
  if (error != 0) return fail(failure::refused, error);
  return {};
}

outcome client::wait_writable(int timeout_ms) const {
  const int ready = wait_for(fd_, POLLOUT, timeout_ms, true);
  if (ready < 0) return fail(failure::wait, errno);
  if (ready == 0) return fail(failure::timed_out);
  return {};
}

outcome client::send(const char* data, std::size_t length, int timeout_ms) const {
  if (fd_ < 0) return fail(failure::not_connected);
  if (outcome room = wait_writable(timeout_ms); !room.ok()) return room;
  while (length > 0) {
    // The kernel may take only a part: if 4 of 10 bytes go out, data moves on by 4 and 6 remain
    // for the next round.
    const ssize_t sent = ::send(fd_, data, length, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return fail(failure::send, sent < 0 ? errno : 0);
    data += sent;
    length -= static_cast<std::size_t>(sent);
  }
  return {};
}

outcome client::receive_until_closed(std::string& answer, int timeout_ms) const {
  if (fd_ < 0) return fail(failure::not_connected);
  char buffer[1024];
  while (true) {
    const int ready = wait_for(fd_, POLLIN, timeout_ms, false);
    if (ready == 0) return fail(failure::timed_out);
    // When the wait failed, recv is skipped and errno still holds poll's error, so the checks
    // below serve both calls.
    const ssize_t n = ready < 0 ? -1 : ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes mean the peer has closed, which marks the end of the answer. Bytes appended
    // before a later failure stay in the string.
    if (n == 0) return {};
    if (n < 0) return fail(failure::receive, errno);
    answer.append(buffer, static_cast<std::size_t>(n));
  }
}

outcome client::wait_closed(int timeout_ms) const {
  if (fd_ < 0) return fail(failure::not_connected);
  // The end is fixed once, so a peer that keeps sending cannot prolong the wait: with 500 ms and
  // data after 200, the next poll gets about 300.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buffer[256];
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    // This must come before wait_for, which would take a rest of 0 as a wait without bound.
    if (left <= 0) return fail(failure::timed_out);
    const int ready = wait_for(fd_, POLLIN, static_cast<int>(left), false);
    if (ready == 0) return fail(failure::timed_out);
    const ssize_t n = ready < 0 ? -1 : ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return {};
    if (n < 0) return fail(failure::receive, errno);
  }
}

}  // namespace loopback
