// Runs the engine on one task against the platform at the given address until SIGTERM or
// SIGINT, or until the engine asks the program to quit (a restart), with the store in the
// process's XDG folders. Usage:
//   QUELT_ENGINE_TOKEN=<token> quelt_engine_run <host> <port> <CA file> <local folder> <remote root id>
// The token comes from the environment, never the command line, which every local user can read.
// The task config.db holds on the folder is continued; without one, a new task starts with its
// first synchronisation. QUELT_COMMAND_FOLDER names the folder of the restart command files
// (the program's folder when unset); QUELT_ENGINE_SYNC_WAIT_S how long the start may take to reach
// Sync (60 s when unset: a first synchronisation of a large tree takes longer). Prints "sync <task id>" once the engine is in Sync with the task
// watched. A line "state <file>" on standard input makes it write what it holds of the task
// (its pending work, its trees and their rows, as JSON) to that file, whole once the file
// exists; "pending <file>" the same without the trees and rows; "heap <file>" the allocator's
// own account of the heap (malloc_info's XML: what is in use, apart from what it holds free,
// which the resident size counts too); "pause" and "resume" pause and resume every transfer as the
// program's pause does. Ends with 0 after a signal or the engine's quit, 64 on bad usage, 2 when the platform refused the
// connection, 3 when the engine did not reach Sync (the folder could not be watched, or presync
// did not end), 4 when the folder's stored task names another remote root.
#include <malloc.h>
#include <signal.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "api/apimanager.h"
#include "api/transferstop.h"
#include "applicationinitialisation.h"
#include "enginehost.h"
#include "handlers/commandfile.h"
#include "libcurlinit.h"
#include "locks/lockregistry.h"
#include "runtime/applogger.h"
#include "testenv.h"
#include "transfer/connectionspeedmanager.h"

namespace {

// Answers the "state" and "pending" lines of standard input until it ends or the engine stops.
struct state_requests {
  std::mutex mutex;  // held while a request is served, and by the stop
  enginehost::host* engine = nullptr;
  int task = 0;

  void serve() {
    for (std::string line; std::getline(std::cin, line);) {
      if (line.rfind("heap ", 0) == 0) {
        write_heap(line.substr(5));
        continue;
      }
      if (line == "pause" || line == "resume") {
        ConnectionSpeedManager* speed = ConnectionSpeedManager::getInstance();
        line == "pause" ? speed->pauseAll() : speed->resumeAll();
        continue;
      }
      const bool whole = line.rfind("state ", 0) == 0;
      if (!whole && line.rfind("pending ", 0) != 0) continue;
      const std::string file = line.substr(whole ? 6 : 8);
      std::lock_guard<std::mutex> g(mutex);
      if (!engine) return;
      testenv::write_file(file + ".part",
                          enginehost::to_json(whole ? engine->state_of(task) : engine->pending_of(task)));
      std::rename((file + ".part").c_str(), file.c_str());
    }
  }
  static void write_heap(const std::string& file) {
    const std::string part = file + ".part";
    if (FILE* out = std::fopen(part.c_str(), "w")) {
      malloc_info(0, out);
      std::fclose(out);
      std::rename(part.c_str(), file.c_str());
    }
  }
  void stop() {
    std::lock_guard<std::mutex> g(mutex);
    engine = nullptr;
  }
};

}  // namespace

int main(int argc, char** argv) {
  libcurl_init curl;  // before any other use of OpenSSL, as in the program
  const char* token = std::getenv("QUELT_ENGINE_TOKEN");
  if (argc != 6 || token == nullptr || *token == '\0') {
    std::fprintf(stderr, "usage: QUELT_ENGINE_TOKEN=<token> %s <host> <port> <CA file> <local folder> <remote root id>\n",
                 argv[0]);
    return 64;
  }
  const std::string token_text = token;
  unsetenv("QUELT_ENGINE_TOKEN");
  if (const char* commands = std::getenv("QUELT_COMMAND_FOLDER")) commandfile::testing::set_folder(commands);
  // The signals are taken by sigwait on a thread of their own, never by a thread the engine
  // starts; they end the event loop as the engine's own quit (a restart) does.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  QCoreApplication app(argc, argv);
  // The start runs on this thread, before the loop that takes the quit: a signal then ends its
  // waits and its platform requests, as the program's quit ends its start-up thread's.
  transferstop::set_thread_stop_flag(&applicationinitialisation::startup_stop_flag());
  std::thread([stop_signals] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    applicationinitialisation::stop_startup();
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  }).detach();

  // The host's last lines (its engine's end among them) reach the output before the process
  // ends: the log's writer would otherwise take them with it. Made before the host, so it ends
  // after it.
  struct end_of_log {
    int code = 0;
    ~end_of_log() {
      log_info("[DBG] Fin de l'hote du moteur, code=" + std::to_string(code));
      applogger::instance()->flush();
    }
  } log_end;

  enginehost::address where;
  where.host = argv[1];
  where.port = std::atoi(argv[2]);
  where.ca_file = argv[3];
  where.token = token_text;
  enginehost::host engine(where);
  if (!engine.connected()) {
    if (applicationinitialisation::startup_stopped()) return log_end.code = 0;  // a signal cut the login
    std::fprintf(stderr, "the platform at %s:%s refused the connection\n", argv[1], argv[2]);
    return log_end.code = 2;
  }
  // The program's start takes how another account's lock is held here from the platform's
  // public configuration (reading left to the user when "lock_read" is on): the same here.
  if (const auto config = apimanager::instance()->get_api_client().get_public_config())
    lockregistry::get_instance()->set_share_mode(config->lock_read ? 0 : 1);
  char resolved[PATH_MAX];
  const std::string folder = ::realpath(argv[4], resolved) ? resolved : argv[4];
  const int task = engine.open_task(folder, std::atoll(argv[5]));
  if (task == 0) {
    std::fprintf(stderr, "the task of %s names another remote root\n", folder.c_str());
    return log_end.code = 4;
  }
  // Its read of standard input may outlive the engine (and main): it serves nothing once
  // stopped, and lives as long as the process.
  static state_requests requests;
  // The program's window takes ended transfers out of the speed manager once it has shown them;
  // without a window this program does it, or every transfer would stay in memory.
  QTimer ended_transfers;
  QObject::connect(&ended_transfers, &QTimer::timeout,
                   [] { ConnectionSpeedManager::getInstance()->removeEndedTransfers(); });
  ended_transfers.start(1000);
  // The process's loop: the quit of a signal or of the engine (QCoreApplication::exit) ends it.
  QEventLoop loop;
  int sync_wait_s = 60;
  if (const char* wait = std::getenv("QUELT_ENGINE_SYNC_WAIT_S"))
    if (std::atoi(wait) > 0) sync_wait_s = std::min(std::atoi(wait), 86400);
  if (engine.enter_sync(sync_wait_s * 1000)) {
    {
      std::lock_guard<std::mutex> g(requests.mutex);
      requests.engine = &engine;
      requests.task = task;
    }
    std::thread([] { requests.serve(); }).detach();
    std::printf("sync %d\n", task);
    std::fflush(stdout);
  } else if (!applicationinitialisation::startup_stopped()) {
    std::fprintf(stderr, "the engine did not reach Sync\n");
    // A quit the engine asked for meanwhile (a restart) keeps its code.
    QMetaObject::invokeMethod(&app, [&loop] {
      if (loop.isRunning()) loop.exit(3);
    }, Qt::QueuedConnection);
  }
  int rc = loop.exec();
  // A signal's quit may have been taken before the loop ran (it then returns at once).
  if (applicationinitialisation::startup_stopped()) rc = 0;
  // A reconnection between two failed logins would hold the engine's thread, and the host's
  // end with it.
  apimanager::instance()->stop_connecting();
  requests.stop();
  return log_end.code = rc;
}
