// Runs the engine on one task against the platform at the given address until SIGTERM or
// SIGINT, with the store in the process's XDG folders. Usage:
//   quelt_engine_run <host> <port> <CA file> <token> <local folder> <remote root id>
// Prints "sync <task id>" once the engine is in Sync with the task watched. Ends with 0 after
// a signal, 64 on bad usage, 2 when the platform refused the connection, 3 when the engine did
// not reach Sync (the folder could not be watched, or presync did not end).
#include <signal.h>

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

#include "enginehost.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s <host> <port> <CA file> <token> <local folder> <remote root id>\n", argv[0]);
    return 64;
  }
  // The signals are taken by sigwait below, never by a thread the engine starts.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  QCoreApplication app(argc, argv);
  int rc = 0;
  {
    enginehost::address where;
    where.host = argv[1];
    where.port = std::atoi(argv[2]);
    where.ca_file = argv[3];
    where.token = argv[4];
    enginehost::host engine(where);
    if (!engine.connected()) {
      std::fprintf(stderr, "the platform at %s:%s refused the connection\n", argv[1], argv[2]);
      return 2;
    }
    const int task = engine.add_task(argv[5], std::atoll(argv[6]));
    if (!engine.enter_sync()) {
      std::fprintf(stderr, "the engine did not reach Sync\n");
      rc = 3;
    } else {
      std::printf("sync %d\n", task);
      std::fflush(stdout);
      int signal = 0;
      sigwait(&stop_signals, &signal);
    }
  }
  return rc;
}
