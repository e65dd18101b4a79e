#pragma once
// The diagnostic report: the program's log and configuration files and its crash dumps, each
// compressed, uploaded into a dated folder of an account on the support platform (a platform
// of the same kind as the user's). Reports are sent one at a time; each call blocks for the
// whole copy, compression and upload.
#include <string>
#include <vector>

class DiagnosticReports;

namespace diagnosticreport {

// Where reports go. Kept in the user's settings, the password protected for the user; nothing
// of it is built into the program.
struct support_login {
  std::string host;
  int port = 443;
  std::string account;
  std::string password;
};
bool store_support_login(const support_login& login);
// False when no complete login is stored.
bool read_support_login(support_login& login);
// Whether a complete support login is stored: without one no report is prepared or sent.
bool has_support_destination();

// Builds and uploads a report. `interactive` logs progress and result lines for the GUI; a
// non-empty `tag` ends the report folder's name; a non-empty `text` becomes "report.txt".
// Crash dumps go along only while the user accepts reports. The upload's result; on success
// the dumps it carried are deleted. Without a support destination nothing is copied and the
// result is false.
bool send_logs(bool interactive, const std::string& tag, const std::string& text);
// Asks for an automatic report (an anomaly the program found): queued for the engine's worker
// unless one is in progress, one was sent less than 24 hours ago, the program is not
// configured, no support destination is stored or the user refuses automatic reports. Does
// not wait.
void request_log_report(const std::string& tag, const std::string& description);
// True while a report is being sent.
bool log_report_is_running();
// Ends an automatic report: no longer in progress; with true, stores now as the last
// report's time.
void end_log_report(bool store_time);
// Microseconds since the epoch of the last report stored by end_log_report, 0 for none.
long long last_report_time();

// Every regular file below the Dumps folder; empty when it does not exist.
std::vector<std::string> list_dump_files();
// Deletes the files, then the Dumps folder once it is empty.
void delete_dump_files(const std::vector<std::string>& paths);
// Compresses every file of the folder into "<name>.cvarch"; with `delete_uncompressed` only the
// compressed files remain. The compression's result.
bool prepare_report_folder(const std::string& folder, bool delete_uncompressed);

// This report as the engine, the local server and the task start ask for and send reports
// (handlers/diagnosticreports.h). For the process.
DiagnosticReports& service();

}  // namespace diagnosticreport
