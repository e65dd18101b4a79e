#pragma once
// The file-manager extensions' client of the program's local protocol: one short TCP
// connection per request to 127.0.0.1, opened only while the program runs for this user.
#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <string>

#include "loopbackclient.h"

class TcpClient {
 public:
  // How long an answer may take at most: beyond the server's own 30 s wait for its answer to
  // leave, so a server that stalls fails the request instead of holding the file manager.
  static constexpr int kReceiveTimeoutMs = 35000;

  // `timeout_ms` bounds the connect and the wait to write (below 1 ms: no bound).
  explicit TcpClient(int timeout_ms, int receive_timeout_ms = kReceiveTimeoutMs);
  virtual ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // True when a connection to 127.0.0.1 is open afterwards (also when one was). Nothing is
  // tried, and nothing logged, while the program's per-user lock is absent; a listener of
  // another user is left at once, before a byte was sent.
  bool connect(std::uint16_t port);
  virtual void disconnect();
  bool isConnected();
  // The socket becomes writable within the time-out (a zero time-out polls).
  bool waitToWrite();
  // One send of the whole buffer.
  bool sendData(const char* data, std::size_t length);
  // Appends what arrives until the peer closes.
  bool receiveData(std::string& answer);

 protected:
  const int timeout_ms_;
  const int receive_timeout_ms_;
  loopback::client socket_;
  std::shared_mutex socket_lock_;  // exclusive in connect and receiveData, shared in isConnected
};
