/*
 * Runs a proxy process for as long as the object lives: the constructor writes a configuration
 * into a temporary folder, spawns the program and waits until its port accepts connections; stop()
 * or the destructor ends it. A failed start throws nothing by itself, so check running() before
 * using port.
 */
#pragma once
// Debian's tinyproxy as a real HTTP proxy for the tests: started on 127.0.0.1 on a free port,
// optionally asking for Basic credentials, stopped with the object.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "testenv.h"

extern char** environ;

class tinyproxy {
 public:
  static constexpr const char* program = "/usr/bin/tinyproxy";

  static bool installed() { return ::access(program, X_OK) == 0; }


  static bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }

  // Empty user: no credentials asked.
  explicit tinyproxy(const std::string& user = std::string(), const std::string& password = std::string()) {
    folder = testenv::make_temp_dir("tinyproxy");
    // Another process may take the free port before the proxy binds it, so a start that doesn't
    // answer is killed and tried again on a newly chosen port, five attempts at most.
    for (int attempt = 0; attempt < 5 && pid == 0; ++attempt) {
      port = testenv::free_loopback_port();
      std::string conf = "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n" +
                         "LogLevel Info\nLogFile \"" + folder + "/tinyproxy.log\"\nDisableViaHeader Yes\n";
      if (!user.empty()) conf += "BasicAuth " + user + " " + password + "\n";
      testenv::write_file(folder + "/tinyproxy.conf", conf);
      // argv needs writable char pointers, hence the named strings. With -d the proxy stays in the
      // foreground, so child remains the pid to signal and wait for.
      std::string prog = program, foreground = "-d", c = "-c", path = folder + "/tinyproxy.conf";
      char* argv[] = {prog.data(), foreground.data(), c.data(), path.data(), nullptr};
      pid_t child = 0;
      if (::posix_spawn(&child, program, nullptr, nullptr, argv, environ) != 0) return;
      if (testenv::wait_until([&] { return accepts(port); }, 10000)) {
        pid = child;
      } else {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
      }
    }
  }
  ~tinyproxy() { stop(); }
  tinyproxy(const tinyproxy&) = delete;
  tinyproxy& operator=(const tinyproxy&) = delete;

  bool running() const { return pid != 0; }
  void stop() {
    if (pid == 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    // Makes a second stop() do nothing, so the destructor may follow an explicit call.
    pid = 0;
  }
  std::string log() const { return testenv::read_file(folder + "/tinyproxy.log"); }

  int port = 0;

 private:
  std::string folder;
  pid_t pid = 0;
};
