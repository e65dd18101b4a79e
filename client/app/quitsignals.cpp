/*
 * Carries a signal from the handler, where very few calls are allowed, to the event loop through a
 * non-blocking socket pair: on_signal writes to end 0, and the notifier on end 1 empties it and
 * quits.
 */
#include "quitsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};

void on_signal(int signo) {
  // The write may change errno, which the interrupted code may be about to read.
  const int saved = errno;
  const char byte = static_cast<char>(signo);
  const ssize_t n = ::write(g_pipe[0], &byte, 1);
  (void)n;
  errno = saved;
}

}  // namespace

bool quit_on_termination_signals(QCoreApplication* app) {
  if (g_pipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    return false;
  }
  auto* notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, app);
  QObject::connect(notifier, &QSocketNotifier::activated, app, [] {
    char bytes[16];
    // Reads until the empty socket gives -1, so several waiting signals make one quit: 20 bytes
    // take reads of 16 and 4.
    while (::read(g_pipe[1], bytes, sizeof bytes) > 0) {
    }
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}
