#pragma once
// A bounded connection flood on a loopback port from other processes: each of `loops` forked
// children (user 65534 when the caller is root, else the caller's own user) connects, sends a
// request line, reads until the server closes or resets, and starts again, until stopped or
// until its count or time bound is reached. No threads and no allocation in the children.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "timescale.h"

namespace loopback {

class connect_flood {
 public:
  static constexpr unsigned kOtherUser = 65534;

  connect_flood(std::uint16_t port, int loops, long max_connections_each, int max_seconds) {
    // Worked out before the fork: the children call nothing that may lock.
    const int answer_wait_ms = testenv::scaled_ms(5000);
    int progress[2], stop[2], report[2];
    if (::pipe2(progress, O_CLOEXEC) != 0 || ::pipe2(stop, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) return;
    progress_ = progress[0];
    stop_ = stop[1];
    report_ = report[0];
    for (int i = 0; i < loops; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(progress[0]);
        ::close(stop[1]);
        ::close(report[0]);
        ::_exit(run(port, max_connections_each, max_seconds, answer_wait_ms, progress[1], stop[0], report[1]));
      }
      if (pid > 0) children_.push_back(pid);
    }
    ::close(progress[1]);
    ::close(stop[0]);
    ::close(report[1]);
  }
  ~connect_flood() { stop(); }
  connect_flood(const connect_flood&) = delete;
  connect_flood& operator=(const connect_flood&) = delete;

  // Whether every child runs under another user than the caller.
  static bool from_another_user() { return ::geteuid() == 0; }
  // Waits until every child has made its first connections; false after `timeout_ms`.
  bool wait_started(int timeout_ms) {
    std::size_t seen = 0;
    while (seen < children_.size()) {
      pollfd p{progress_, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) return false;
      char bytes[64];
      const ssize_t n = ::read(progress_, bytes, sizeof bytes);
      if (n <= 0) return false;
      seen += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Stops the children and waits for them; the connections they made in all.
  long stop() {
    if (stop_ >= 0) ::close(stop_);
    stop_ = -1;
    for (pid_t pid : children_) {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    children_.clear();
    if (report_ >= 0) {
      long count = 0;
      while (::read(report_, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) total_ += count;
      ::close(report_);
      report_ = -1;
    }
    if (progress_ >= 0) ::close(progress_);
    progress_ = -1;
    return total_;
  }

 private:
  static long now_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
  }
  static int run(std::uint16_t port, long max_connections, int max_seconds, int answer_wait_ms, int progress, int stop,
                 int report) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
          ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
        return 2;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const long deadline = now_ms() + max_seconds * 1000L;
    long count = 0;
    bool told = false;
    while (count < max_connections && now_ms() < deadline) {
      pollfd p{stop, POLLIN, 0};
      if (::poll(&p, 1, 0) != 0) break;  // the stop pipe closed
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) break;
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        ::send(fd, "get_root\n", 9, MSG_NOSIGNAL);
        char buffer[256];
        pollfd in{fd, POLLIN, 0};
        while (::poll(&in, 1, answer_wait_ms) > 0 && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        ++count;
      }
      ::close(fd);
      if (!told && count >= 50) {
        told = ::write(progress, "s", 1) == 1;
      }
    }
    if (!told) (void)::write(progress, "s", 1);
    (void)::write(report, &count, sizeof count);
    return 0;
  }

  std::vector<pid_t> children_;
  int progress_ = -1, stop_ = -1, report_ = -1;
  long total_ = 0;
};

}  // namespace loopback
