#pragma once
// Runs the built program as a child process, as a user starts it, for the tests of the
// program's start-up and of everything later built on it: from a private copy of the
// program's folder (so that stand-ins of the helper programs lie beside it), with the test
// process's private HOME, XDG folders and TMPDIR (testenv), and a journal folder of its own
// where the program records its program starts, shell notifications and desktop opens (and
// opens nothing for real). Readers of its log, its registry values and its journals, and a
// writer of its configuration through the program's own configuration holder.
//
// Several runs in one test share the HOME (one user); each has its own program folder.
#include <QJsonObject>

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/configuration.h"

namespace apptest {

// The program's file name in its folder.
inline constexpr const char* kProgramName = "QueltDadaz";

class program_run {
 public:
  // Makes the private program folder and journal folder; starts nothing.
  program_run();
  // Kills the program when it still runs (its output is printed when the test failed).
  ~program_run();
  program_run(const program_run&) = delete;
  program_run& operator=(const program_run&) = delete;

  const std::string& folder() const { return folder_; }
  std::string program() const { return folder_ + "/" + kProgramName; }
  const std::string& journal_folder() const { return journal_; }

  // Puts the helper stand-in beside the program under `name`, with its script (one rule a
  // line: "<first argument or *> <exit code> [<milliseconds to wait first>]").
  void add_standin(const std::string& name, const std::string& script = "");

  // Starts the program with these arguments (after argv[0]) and these environment variables
  // set; its standard output and error go to a file (output()).
  void start(const std::vector<std::string>& args = {}, const std::map<std::string, std::string>& env = {});
  pid_t pid() const { return pid_; }
  bool running();
  // Waits until the program handles SIGTERM itself, which it does from just before its event
  // loop on: from then on SIGTERM and SIGINT end it cleanly. False when it ended first or the
  // time-out passed.
  bool wait_for_event_loop(int timeout_ms = 60000);
  // Waits for the program's end: its exit code, 128 + the signal for a death by signal, -1
  // when it still runs after the time-out.
  int wait_exit(int timeout_ms = 60000);
  // Sends the signal and waits as wait_exit does.
  int stop(int signo, int timeout_ms = 60000);
  std::string output() const;

  // The journals, one object per line, oldest first. The exec journal holds the program's
  // starts ({"file", "args", "verb", "wait", "started", "timed_out", "exit_code"}) and the
  // stand-ins' runs ({"ran", "args", "uid", "euid", "cwd", "pid"}).
  std::vector<QJsonObject> exec_journal() const;
  std::vector<QJsonObject> shell_notifications() const;
  std::vector<QJsonObject> desktop_opens() const;

 private:
  std::string folder_;
  std::string journal_;
  std::string output_;
  pid_t pid_ = 0;
  int status_ = 0;
  bool ended_ = false;
};

// A listener on 127.0.0.1, on a free port or the one given, that takes one connection at a
// time and reads it to its end: the running instance, login or server the program talks to.
class loopback_listener {
 public:
  explicit loopback_listener(unsigned short port = 0);
  ~loopback_listener();
  loopback_listener(const loopback_listener&) = delete;
  loopback_listener& operator=(const loopback_listener&) = delete;

  // False when the port could not be taken (another process holds it).
  bool listening() const { return listening_; }
  unsigned short port() const { return port_; }
  // What the next connection sent before it closed, or up to and with the zero byte that ends
  // a login's hand-over; nullopt when none came in time.
  std::optional<std::string> receive(int timeout_ms);
  // The user of that connection's other end, looked up once it was read; none when the other
  // end was closed by then.
  std::optional<uid_t> peer_uid() const { return peer_uid_; }

 private:
  std::optional<uid_t> peer_uid_;
  int fd_ = -1;
  bool listening_ = false;
  unsigned short port_ = 0;
};

// The program's log file (log.txt of the test's data folder) and its lines.
std::string log_text();
std::vector<std::string> log_lines();
// Waits until the log holds the text; false after the time-out.
bool wait_for_log(const std::string& text, int timeout_ms = 30000);
// How many times the log holds the text.
int log_count(const std::string& text);
// The positions in the log of each text, in the order given; -1 for a text not found after
// the previous one. Tells whether lines came in order.
std::vector<long> log_positions(const std::vector<std::string>& texts);

// The registry value "Port" the running program publishes; none when it is missing.
std::optional<std::uint32_t> published_port();

// A configuration written as the program stores it, through its own configuration holder.
struct task_plan {
  std::string folder;
  std::int64_t remote_id = 0;
  int sync_mode = TwoWays;
  int override_mode = NoOverride;
};
struct config_plan {
  std::string api_host = "127.0.0.1";
  int port = 443;
  bool use_ssl = true;
  std::string username = "ada";
  std::string accountid = "1";
  std::string access_token;
  std::string refresh_token;
  bool helper = true;  // the shell utilities
  bool locked = false;
  std::vector<task_plan> tasks;
};
// Replaces the store (earlier tasks removed, the database files made afresh, so the first
// task is task 1) by these settings and tasks, stored as the setup flow stores them; the store
// is closed again, so the program reads them fresh. Settings without a task read back as no
// configuration, as the store has it. Properties written before are gone.
void write_configuration(const config_plan& plan);
// Adds a row to the configuration database's property table.
bool write_property(const std::string& name, const std::string& value);
// The configuration as the store holds it now, and whether it holds settings at all.
configuration read_configuration(bool* stored = nullptr);

}  // namespace apptest
