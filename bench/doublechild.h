#pragma once
// The platform test double in a forked child process, so that a benchmark measures only the
// client's memory. The client of this process trusts the child's CA.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "api/httptransport.h"
#include "benchsupport.h"
#include "fakeplatform.h"

namespace bench {

class double_child {
 public:
  // Serves the routes that `install` adds until this object goes.
  explicit double_child(const std::function<void(fakeplatform::server&)>& install) {
    int report[2], stop[2];
    if (pipe(report) != 0) return;
    if (pipe(stop) != 0) {
      ::close(report[0]);
      ::close(report[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      ::close(report[0]);
      ::close(stop[1]);
      serve(install, report[1], stop[0]);
    }
    ::close(report[1]);
    ::close(stop[0]);
    stop_fd_ = stop[1];
    std::string line;
    char c;
    while (::read(report[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(report[0]);
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) return;
    port_ = std::stoi(line.substr(0, space));
    set_ca_bundle_path(line.substr(space + 1));
  }
  ~double_child() {
    if (stop_fd_ >= 0) ::close(stop_fd_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  double_child(const double_child&) = delete;
  double_child& operator=(const double_child&) = delete;

  // 0 when the child did not start.
  int port() const { return port_; }

 private:
  [[noreturn]] static void serve(const std::function<void(fakeplatform::server&)>& install, int report_fd,
                                 int stop_fd) {
    fakeplatform::server srv;
    srv.start();
    install(srv);
    const std::string line = std::to_string(srv.port()) + " " + srv.write_ca_file(private_home()) + "\n";
    if (::write(report_fd, line.data(), line.size()) < 0) _exit(1);
    char c;
    while (::read(stop_fd, &c, 1) > 0) {
    }
    srv.stop();
    _exit(0);
  }

  pid_t pid_ = -1;
  int stop_fd_ = -1;
  int port_ = 0;
};

// Up to count bytes of the file from first on, read with pread.
inline std::string read_file_at(int fd, std::uint64_t first, std::uint64_t count) {
  std::string out(count, '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(first + done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

// The download address of a file kept on disk: one byte range per request read with pread, so
// the served content never sits in memory whole; a HEAD or a request without a range gets an
// empty 200.
inline fakeplatform::response serve_file_range(const std::string& path, const fakeplatform::recorded_request& req) {
  unsigned long long first = 0, last = 0;
  if (req.method == "HEAD" || std::sscanf(req.header("Range").c_str(), "bytes=%llu-%llu", &first, &last) != 2)
    return fakeplatform::response::text(200, "application/octet-stream", "");
  const int fd = ::open(path.c_str(), O_RDONLY);
  auto r = fakeplatform::response::text(206, "application/octet-stream", read_file_at(fd, first, last - first + 1));
  ::close(fd);
  return r;
}

}  // namespace bench
