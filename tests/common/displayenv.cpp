/*
 * Brings up a headless X server, a session bus and a tray host as child processes and points this
 * process's environment at them. The server and the bus each announce readiness with one line on a
 * pipe, which start reads before exporting the address; the tray host is only launched. The child
 * pids are shared by the whole file, so a process has one display, and stop ends the children in
 * reverse order of their start. The environment must be set before a QApplication exists, so
 * main_with_display calls the tests after start.
 */
#include "displayenv.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "testenv.h"

namespace displayenv {
namespace {

std::string g_display;
pid_t g_server = -1;
pid_t g_tray = -1;
pid_t g_bus = -1;

// Forks and runs the program; the child dies with the test process, so a crashed test
// leaves no server behind. `keep_fd` stays open in the child.
pid_t spawn(const std::vector<std::string>& args, int keep_fd = -1) {
  // The argument array is built before the fork, so the child only makes system calls; execv needs
  // the null at the end.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // A parent that died before prctl took effect sends no death signal, so the child checks that it
  // still has the same parent.
  if (::getppid() != parent) ::_exit(127);
  // Quiet children: their chatter is not the test's.
  int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) {
    ::dup2(null, 1);
    ::dup2(null, 2);
  }
  // Drops the inherited descriptors, including the read end of the pipe; keep_fd is the one whose
  // number the child got on its command line.
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != keep_fd) ::close(fd);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

void end(pid_t& pid) {
  // kill takes 0 or -1 as a whole set of processes, so an unset pid must stop here; the reset to
  // -1 below makes a second call do nothing.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

// Reads the line a server writes once it accepts connections (a display number, a bus address).
bool read_line(int fd, std::string& number) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // Polling in 200 ms slices lets the 30 second limit end the wait for a silent child. End of
    // file before the newline counts as failure, and so does an empty line.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char c = 0;
    ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) return false;
    if (c == '\n') return !number.empty();
    number.push_back(c);
  }
  return false;
}

// Includes the system's configuration and rejects the installed Manrope faces.
std::string write_font_config() {
  const std::string dir = testenv::make_temp_dir("fontconfig");
  const std::string path = dir + "/fonts.conf";
  testenv::write_file(path,
                      "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                      "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
                      "  <selectfont><rejectfont><pattern><patelt name=\"family\"><string>Manrope</string>"
                      "</patelt></pattern></rejectfont></selectfont>\n"
                      "</fontconfig>\n");
  return path;
}

}  // namespace

bool start(int width, int height) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  g_server = spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp",
                    "-noreset"},
                   fds[1]);
  ::close(fds[1]);
  std::string number;
  // The parent's own write end is closed by now, so a server that exits early gives end of file at
  // once instead of using up the wait.
  const bool ready = g_server > 0 && read_line(fds[0], number);
  ::close(fds[0]);
  if (!ready) {
    std::fprintf(stderr, "displayenv: Xvfb did not start (is the xvfb package installed?)\n");
    end(g_server);
    return false;
  }
  g_display = ":" + number;
  ::setenv("DISPLAY", g_display.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::setenv("QT_AUTO_SCREEN_SCALE_FACTOR", "0", 1);
  ::setenv("QT_SCALE_FACTOR", "1", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("FONTCONFIG_FILE", write_font_config().c_str(), 1);
  // A private session bus, with no status-notifier watcher: Qt embeds its tray icon in the tray
  // host, and notification services are the tests' own.
  int bus_fds[2];
  std::string address;
  if (::pipe(bus_fds) == 0) {
    g_bus = spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                   "--print-address=" + std::to_string(bus_fds[1])},
                  bus_fds[1]);
    ::close(bus_fds[1]);
    // A bus that fails is not fatal: its address is unset and start still succeeds.
    if (g_bus > 0 && read_line(bus_fds[0], address)) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    } else {
      std::fprintf(stderr, "displayenv: dbus-daemon did not start (is the dbus package installed?)\n");
      end(g_bus);
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    ::close(bus_fds[0]);
  }
  ::unsetenv("QT_QPA_PLATFORMTHEME");
  // Launched after the variables are set, because it inherits DISPLAY from this process.
  g_tray = spawn({"/usr/bin/trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height",
                  "24", "--SetDockType", "true", "--SetPartialStrut", "false"});
  if (g_tray <= 0) std::fprintf(stderr, "displayenv: trayer did not start (is the trayer package installed?)\n");
  return true;
}

void stop() {
  end(g_tray);
  end(g_bus);
  end(g_server);
  g_display.clear();
}

int main_with_display(int& argc, char** argv, const std::function<int()>& tests) {
  testenv::isolate();
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  if (!start()) {
    testenv::cleanup();
    return 1;
  }
  const int rc = tests();
  stop();
  testenv::cleanup();
  return rc;
}

const std::string& display() { return g_display; }

}  // namespace displayenv
