#pragma once
// The program's composition root: it builds the program's parts and hands each what it needs.
// Only the program's entry (and the tests that run the program's start-up in process) link it.
#include <memory>
#include <string>
#include <vector>

#include "main/hubthreads.h"

class TcpServer;
class gui_services;
class startup_gui;

// The hub's threads as the program runs them: the GUI's updater, and the engine's
// initialisation thread, which starts the engine and then the local server.
class ProgramHubThreads final : public HubThreadFactory {
 public:
  ProgramHubThreads(TcpServer& server, startup_gui& gui) : server(server), gui(gui) {}
  QThread* createInitThread() override;

 private:
  TcpServer& server;
  startup_gui& gui;
};

// What the application main runs with, built before it and kept while it runs: the local
// server, handed the application's update offer and the GUI's dialogs and made the program's
// server; the hub's threads, which hand it and the GUI's start-up part to the initialisation
// thread; the shell integration, handed the windows' tray icon and handed to the configuration
// holder's switch; the GUI the application main runs with (`gui()`). Its construction fails
// (std::runtime_error) when a service of `unhanded_services()` was not handed.
class ProgramRoot {
 public:
  ProgramRoot();
  ~ProgramRoot();
  ProgramRoot(const ProgramRoot&) = delete;
  ProgramRoot& operator=(const ProgramRoot&) = delete;

  gui_services& gui() { return *windows; }

 private:
  ProgramHubThreads threads;
  std::unique_ptr<gui_services> windows;
};

// The services the lower libraries are handed once for the process that are not handed yet, by
// name; none once the root is built.
std::vector<std::string> unhanded_services();

// The program: "--help" and "--version" are answered before anything starts; then OpenSSL and
// libcurl, then the pre-scan of the arguments, which chooses between forwarding an OAuth
// redirect, the service and the desktop client. The exit code.
int program_main(int argc, char** argv);
