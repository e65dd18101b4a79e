#pragma once
// The diagnostic report of the application layer above the engine, as the engine's report
// requests, the local server's extension check and the task start use it. The program's
// start-up hands the application's (diagnostic_reports::use); tests hand the application's or
// their own.
#include <string>

class DiagnosticReports {
 public:
  virtual ~DiagnosticReports() = default;
  // Builds and uploads a report; `interactive` posts progress to the GUI, `tag` ends the name
  // of the report's folder, `text` (when not empty) becomes "report.txt". The upload's result.
  virtual bool sendLogs(bool interactive, const std::string& tag, const std::string& text) = 0;
  // Ends an automatic report: clears the in-progress mark and, with true, stores its time.
  virtual void endLogReport(bool storeTime) = 0;
  // Asks for an automatic report without waiting; the application's rules decide whether one is
  // queued (one at a time, one a day) as a pending operation, which the engine's worker sends.
  virtual void requestLogReport(const std::string& reason, const std::string& text) = 0;
};

namespace diagnostic_reports {
// Handed once for the process; a missing one is refused (std::invalid_argument).
void use(DiagnosticReports* reports);
// Null before it is handed.
DiagnosticReports* handed();

// The handed report's calls. Before it is handed: nothing is sent (false, logged), ended or
// asked for.
bool send_logs(bool interactive, const std::string& tag, const std::string& text);
void end_log_report(bool storeTime);
void request_log_report(const std::string& reason, const std::string& text);
// Sends the queued report requests, each without interaction with its reason as the tag and
// its text, and ends each with its result.
void send_queued_reports();
}  // namespace diagnostic_reports
