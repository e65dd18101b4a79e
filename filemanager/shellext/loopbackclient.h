#pragma once
// A blocking client of the program's local protocols on 127.0.0.1, shared by the extensions,
// the second start's knock and the login's URL-scheme forwarder. Every wait is bounded by the
// caller's time-out; each step tells how it ended, and the caller decides what to log or retry.
#include <cstddef>
#include <cstdint>
#include <string>

namespace loopback {

struct outcome {
  enum class failure {
    none,
    socket,        // no socket could be made (`error` is errno)
    nonblocking,   // the socket could not be switched to non-blocking
    blocking,      // ...nor back to blocking after the connect
    wait,          // waiting on the socket failed (`error` is errno)
    timed_out,     // the time-out passed first
    refused,       // the connection failed (`error` is the socket's error)
    not_connected, // no connection is open
    send,          // the send failed (`error` is errno)
    receive,       // the receive failed (`error` is errno)
  };
  failure what = failure::none;
  int error = 0;

  bool ok() const { return what == failure::none; }
  // For a person: the system's text for the error, or what timed out.
  std::string describe() const;
};

class client {
 public:
  client() = default;
  ~client();
  client(const client&) = delete;
  client& operator=(const client&) = delete;

  // Connects to 127.0.0.1:`port` within the time-out (below 1 ms: no bound). A socket that
  // failed stays open until close(), so the caller can tell a started attempt from none.
  outcome connect(std::uint16_t port, int timeout_ms);
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close();

  // The socket becomes writable within the time-out (below 1 ms: polls once).
  outcome wait_writable(int timeout_ms) const;
  // Waits for room as wait_writable, then sends the whole buffer. A peer that went away never
  // ends the process with SIGPIPE.
  outcome send(const char* data, std::size_t length, int timeout_ms) const;
  // Appends what arrives until the peer closes; each wait for data is bounded by the time-out.
  outcome receive_until_closed(std::string& answer, int timeout_ms) const;
  // Waits at most the time-out in all for the peer to close, dropping what it sends.
  outcome wait_closed(int timeout_ms) const;

 private:
  int fd_ = -1;
};

}  // namespace loopback
