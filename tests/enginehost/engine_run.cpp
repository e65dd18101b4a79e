// Runs the engine on one task against the platform at the given address until SIGTERM or
// SIGINT, with the store in the process's XDG folders. Usage:
//   QUELT_ENGINE_TOKEN=<token> quelt_engine_run <host> <port> <CA file> <local folder> <remote root id>
// The token comes from the environment, never the command line, which every local user can read.
// Prints "sync <task id>" once the engine is in Sync with the task watched. Ends with 0 after
// a signal, 64 on bad usage, 2 when the platform refused the connection, 3 when the engine did
// not reach Sync (the folder could not be watched, or presync did not end).
#include <signal.h>

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "enginehost.h"

int main(int argc, char** argv) {
  const char* token = std::getenv("QUELT_ENGINE_TOKEN");
  if (argc != 6 || token == nullptr || *token == '\0') {
    std::fprintf(stderr, "usage: QUELT_ENGINE_TOKEN=<token> %s <host> <port> <CA file> <local folder> <remote root id>\n",
                 argv[0]);
    return 64;
  }
  const std::string token_text = token;
  unsetenv("QUELT_ENGINE_TOKEN");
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
    where.token = token_text;
    enginehost::host engine(where);
    if (!engine.connected()) {
      std::fprintf(stderr, "the platform at %s:%s refused the connection\n", argv[1], argv[2]);
      return 2;
    }
    const int task = engine.add_task(argv[4], std::atoll(argv[5]));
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
