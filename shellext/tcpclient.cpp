/*
 * TCP client for the user's own running program: it connects under a time-out, sends data and
 * reads an answer until the peer closes. connect goes on only while the program's lock exists, and
 * keeps the socket only when the listener runs under the same user id. A failed step after that
 * closes the socket again, so socket_ >= 0 stands for a usable connection. connect and receiveData
 * hold socket_lock_ exclusively while they call disconnect, which therefore must not take the lock
 * itself.
 */
#include "tcpclient.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "diaglib/diaglog.h"
#include "oscompat/namedmutex.h"
#include "oscompat/peeruid.h"
#include "oscompat/username.h"

namespace {

constexpr int kInfo = 1;
constexpr int kError = 3;

// Waits until the socket is writable: a time-out below 1 ms waits without bound when
// `zero_polls` is false, and only polls when it is true.
int wait_writable(int fd, int timeout_ms, bool zero_polls) {
  // poll skips a negative descriptor and would simply wait, without end for a wait of -1, so a
  // closed socket is reported here.
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  pollfd p{fd, POLLOUT, 0};
  int wait = timeout_ms < 1 ? (zero_polls ? 0 : -1) : timeout_ms;
  int n;
  do {
    n = ::poll(&p, 1, wait);
  } while (n < 0 && errno == EINTR);
  // POLLERR and POLLHUP count as ready, because the next socket call then gives the cause. A
  // descriptor that shows only POLLNVAL counts as not ready.
  if (n > 0 && !(p.revents & (POLLOUT | POLLERR | POLLHUP))) return 0;
  return n;
}

bool set_blocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  // Changes the one flag and keeps the others that F_GETFL returned.
  flags = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

}  // namespace

TcpClient::TcpClient(int timeout_ms, int receive_timeout_ms)
    : timeout_ms_(timeout_ms), receive_timeout_ms_(receive_timeout_ms) {}

TcpClient::~TcpClient() { closeSocket(); }

void TcpClient::closeSocket() {
  if (socket_ >= 0) ::close(socket_);
  // The reset makes a second call harmless; without it the destructor could close a number that by
  // then belongs to another file.
  socket_ = -1;
}

bool TcpClient::connect(std::uint16_t port, const std::string& host) {
  // The program runs for this user only while its lock exists: without it nobody serves.
  if (!oscompat::named_mutex::exists(oscompat::program_instance_mutex_name())) return false;
  LogLine(kInfo) << "Connexion";

  std::unique_lock<std::shared_mutex> lock(socket_lock_);
  // An open connection is kept as it is, whatever port and host are asked for now.
  if (socket_ >= 0) return true;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* result = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &result); rc != 0) {
    LogLine(kError) << "connect error addr_info " << rc;
    disconnect();
    return false;
  }
  socket_ = ::socket(result->ai_family, result->ai_socktype | SOCK_CLOEXEC, result->ai_protocol);
  if (socket_ < 0) {
    LogLine(kError) << "connect error socket " << errno;
    ::freeaddrinfo(result);
    disconnect();
    return false;
  }
  // Non-blocking for the connect call alone, which would otherwise wait for the system's own
  // time-out and not for timeout_ms_.
  if (!set_blocking(socket_, false)) {
    LogLine(kError) << "connect error ioctlsocket " << errno;
    ::freeaddrinfo(result);
    disconnect();
    return false;
  }
  // The immediate result says only that the connection is under way.
  (void)::connect(socket_, result->ai_addr, result->ai_addrlen);
  ::freeaddrinfo(result);
  // The connection goes on in the background after this; the later send calls rely on a blocking
  // socket.
  if (!set_blocking(socket_, true)) {
    LogLine(kError) << "connect error ioctlsocket2 " << errno;
    disconnect();
    return false;
  }

  int ready = wait_writable(socket_, timeout_ms_, false);
  if (ready < 0) {
    LogLine(kError) << "select failed";
    disconnect();
    return false;
  }
  if (ready == 0) {
    LogLine(kError) << "select timed-out";
    disconnect();
    return false;
  }
  // A refused connection is writable here too: only the socket's error tells.
  int error = 0;
  socklen_t len = sizeof error;
  if (::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
    // error is still 0 when getsockopt itself failed, and errno then holds the reason.
    LogLine(kError) << "connect error " << (error ? error : errno);
    disconnect();
    return false;
  }
  // Only the program of this user hears a path: a port published before a crash may since be
  // held by another user's listener.
  const std::optional<uid_t> owner = oscompat::tcp_peer_uid(socket_);
  // An owner that cannot be found out is refused like a foreign one.
  if (!owner || *owner != ::geteuid()) {
    LogLine(kError) << "connect error: the listener belongs to another user ("
                    << (owner ? std::to_string(*owner) : std::string("unknown")) << ")";
    disconnect();
    return false;
  }
  LogLine(kInfo) << "Connect\uFFFD";
  return true;
}

void TcpClient::disconnect() {
  if (socket_ >= 0) LogLine(kInfo) << "D\uFFFDconnexion";
  closeSocket();
}

bool TcpClient::isConnected() {
  std::shared_lock<std::shared_mutex> lock(socket_lock_);
  return socket_ >= 0;
}

bool TcpClient::waitToWrite() {
  // Unlike in connect, a time-out below 1 ms only polls here and does not wait without end.
  int ready = wait_writable(socket_, timeout_ms_, true);
  if (ready < 0) LogLine(kError) << "error waitToWrite err:" << errno;
  if (ready > 0) return true;
  LogLine(kError) << "error waitToRead no set";
  return false;
}

bool TcpClient::sendData(const char* data, std::size_t length) {
  if (!waitToWrite()) {
    LogLine(kError) << "sendData waitToWrite error";
    return false;
  }
  if (socket_ < 0) {
    LogLine(kError) << "sendData INVALID_SOCKET error";
    return false;
  }
  // A peer that went away must not end the host process with SIGPIPE.
  ssize_t sent;
  do {
    sent = ::send(socket_, data, length, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent > 0) return true;
  disconnect();
  LogLine(kError) << "sendData send error";
  return false;
}

// Appends to answer without clearing it, and what arrived before a failure stays in it. Success
// means that the peer closed its side, so a peer that keeps the connection open ends in the
// time-out.
bool TcpClient::receiveData(std::string& answer) {
  char buffer[1024];
  std::unique_lock<std::shared_mutex> lock(socket_lock_);
  if (socket_ < 0) {
    LogLine(kError) << "receiveData INVALID_SOCKET";
    return false;
  }
  while (true) {
    pollfd p{socket_, POLLIN, 0};
    int ready;
    do {
      // The time-out covers each wait for more data, not the whole answer: with 1000 ms, a peer
      // that sends something every 900 ms is never timed out.
      ready = ::poll(&p, 1, receive_timeout_ms_);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
      LogLine(kError) << "receiveData timed-out after " << receive_timeout_ms_ << " ms";
      disconnect();
      return false;
    }
    // A failed poll is turned into a failed recv, so both share the error path below with errno
    // intact.
    ssize_t n = ready < 0 ? -1 : ::recv(socket_, buffer, sizeof buffer - 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return true;
    if (n < 0) {
      LogLine(kError) << "receiveData recv error " << errno;
      disconnect();
      return false;
    }
    answer.append(buffer, static_cast<std::size_t>(n));
  }
}
