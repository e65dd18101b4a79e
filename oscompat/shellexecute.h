#pragma once
// Stands in for ShellExecuteEx: starts a program given by absolute path with an argument
// vector (never through a shell, never looked up on PATH), or hands a document or folder to
// the desktop's opener. There is no elevation: the verb "runas" is recorded and the program
// runs as the user. A waited start is bounded: past its time-out the program is killed and
// the start fails.
//
// Every call is recorded, in order, in a process-wide journal that tests read, and in the
// test journal file of testjournal.h when the environment names one.
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace oscompat {

struct exec_request {
  std::string file;  // absolute path
  std::vector<std::string> args;
  bool elevate = false;  // verb "runas" instead of "open"
  bool wait = false;
  int timeout_ms = 120000;  // of a waited start
  // When not -1: an open descriptor of the program, which the caller checked; that very file
  // is started (never the path looked up again), and `file` names it in the records and as
  // argv[0]. Only a program: nothing else goes to the desktop's opener.
  int descriptor = -1;
  bool quiet = false;  // the program's output and error output go nowhere (a tool run for its exit code)
};

struct exec_record {
  std::string file;
  std::vector<std::string> args;
  std::string verb;  // "open" or "runas"
  bool wait = false;
  bool started = false;
  bool timed_out = false;         // started, then killed after the time-out
  std::optional<int> exit_code;   // of a waited program that ended by itself
};

// Starts the program or opens the document. A program that ends on a signal has exit code
// -1. The record says what happened; it is also the one appended to the journals.
exec_record shell_execute(const exec_request& request);

// At the quit: a waited start still running is killed within a tenth of a second, as at its
// time-out, and every later one as soon as it starts; for the rest of the process.
void end_waited_programs();

// Starts the program (absolute path, arguments after argv[0]) apart from this process's signal
// state: its own session, default signal handling, nothing blocked. Not recorded. The child's
// id, or -1 when it could not be started; the caller reaps it. Quiet: its standard output and
// error are /dev/null.
pid_t spawn_detached(const std::string& file, const std::vector<std::string>& args, bool quiet = false);

// The arguments of a Windows command-line text, split by the rules of the Windows C runtime:
// blanks separate arguments outside double quotes; 2n backslashes before a quote give n
// backslashes and the quote opens or closes a quoted part, 2n+1 give n and a literal quote;
// other backslashes are kept; "" inside a quoted part is a literal quote.
std::vector<std::string> split_command_line(const std::string& text);
// The argument between double quotes as split_command_line reads it back whole: a quote inside
// it and the backslashes before a quote (or before the closing one) are escaped.
std::string quote_command_line_argument(const std::string& argument);

// The recorded starts, oldest first; the most recent kExecJournalCapacity are kept.
inline constexpr std::size_t kExecJournalCapacity = 10000;
std::vector<exec_record> recorded_execs();
void clear_recorded_execs();

}  // namespace oscompat
