/*
 * Puts the user check, the locking and the logging around one loopback connection. connect goes
 * ahead only if the program's named lock exists, and keeps the connection only if the listener
 * runs under this process's effective user; data may be sent after that. A failed connect, send or
 * receive closes the socket, while a failed wait for room leaves it open.
 */
#include "tcpclient.h"

#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>

#include "diaglib/diaglog.h"
#include "oscompat/namedmutex.h"
#include "oscompat/peeruid.h"
#include "oscompat/username.h"

namespace {

constexpr int kInfo = 1;
constexpr int kError = 3;

}  // namespace

TcpClient::TcpClient(int timeout_ms, int receive_timeout_ms)
    : timeout_ms_(timeout_ms), receive_timeout_ms_(receive_timeout_ms) {}

TcpClient::~TcpClient() { socket_.close(); }

bool TcpClient::connect(std::uint16_t port) {
  // The program runs for this user only while its lock exists: without it nobody serves.
  if (!oscompat::named_mutex::exists(oscompat::program_instance_mutex_name())) return false;
  LogLine(kInfo) << "Connexion";

  std::unique_lock<std::shared_mutex> lock(socket_lock_);
  // An open connection is kept as it is, and the port passed in is then ignored.
  if (socket_.is_open()) return true;

  using failure = loopback::outcome::failure;
  const loopback::outcome connected = socket_.connect(port, timeout_ms_);
  if (!connected.ok()) {
    switch (connected.what) {
      case failure::socket:
        LogLine(kError) << "connect error socket " << connected.error;
        break;
      case failure::nonblocking:
        LogLine(kError) << "connect error ioctlsocket " << connected.error;
        break;
      case failure::blocking:
        LogLine(kError) << "connect error ioctlsocket2 " << connected.error;
        break;
      case failure::wait:
        LogLine(kError) << "select failed";
        break;
      case failure::timed_out:
        LogLine(kError) << "select timed-out";
        break;
      default:
        LogLine(kError) << "connect error " << connected.error;
        break;
    }
    // The loopback client leaves a failed socket open; without this, isConnected would report a
    // connection.
    disconnect();
    return false;
  }
  // Only the program of this user hears a path: a port published before a crash may since be
  // held by another user's listener.
  const std::optional<uid_t> owner = oscompat::tcp_peer_uid(socket_.fd());
  // An owner that cannot be found out is refused like a foreign one, before any byte is sent.
  if (!owner || *owner != ::geteuid()) {
    LogLine(kError) << "connect error: the listener belongs to another user ("
                    << (owner ? std::to_string(*owner) : std::string("unknown")) << ")";
    disconnect();
    return false;
  }
  LogLine(kInfo) << "Connect\uFFFD";
  return true;
}

// Takes no lock itself: connect and receiveData call it while holding socket_lock_ exclusively,
// and a std::shared_mutex must not be locked again by its owner.
void TcpClient::disconnect() {
  if (socket_.is_open()) LogLine(kInfo) << "D\uFFFDconnexion";
  socket_.close();
}

bool TcpClient::isConnected() {
  std::shared_lock<std::shared_mutex> lock(socket_lock_);
  return socket_.is_open();
}

bool TcpClient::waitToWrite() {
  const loopback::outcome ready = socket_.wait_writable(timeout_ms_);
  if (ready.ok()) return true;
  if (ready.what == loopback::outcome::failure::wait) LogLine(kError) << "error waitToWrite err:" << ready.error;
  LogLine(kError) << "error waitToRead no set";
  return false;
}

bool TcpClient::sendData(const char* data, std::size_t length) {
  if (!waitToWrite()) {
    LogLine(kError) << "sendData waitToWrite error";
    return false;
  }
  if (!socket_.is_open()) {
    LogLine(kError) << "sendData INVALID_SOCKET error";
    return false;
  }
  if (socket_.send(data, length, timeout_ms_).ok()) return true;
  // Part of the line may already be out; closing keeps the next request from being joined to that
  // fragment.
  disconnect();
  LogLine(kError) << "sendData send error";
  return false;
}

bool TcpClient::receiveData(std::string& answer) {
  // Held for the whole answer, so isConnected on another thread waits until the program closes or
  // the receive fails.
  std::unique_lock<std::shared_mutex> lock(socket_lock_);
  if (!socket_.is_open()) {
    LogLine(kError) << "receiveData INVALID_SOCKET";
    return false;
  }
  const loopback::outcome received = socket_.receive_until_closed(answer, receive_timeout_ms_);
  // The socket stays open on this side after a complete answer; the caller has to disconnect
  // before the next request.
  if (received.ok()) return true;
  if (received.what == loopback::outcome::failure::timed_out) {
    LogLine(kError) << "receiveData timed-out after " << receive_timeout_ms_ << " ms";
  } else {
    LogLine(kError) << "receiveData recv error " << received.error;
  }
  disconnect();
  return false;
}
