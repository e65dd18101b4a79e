#pragma once
// The diagnostic report of the application layer, as the engine's report request uses it. The
// application installs the hooks when it starts; tests install the real ones too.
#include <functional>
#include <string>

namespace hooks {

struct Reports {
  // Builds and uploads a report; `interactive` posts progress to the GUI, `tag` ends the name
  // of the report's folder, `text` (when not empty) becomes "report.txt". The upload's result.
  using SendLogs = std::function<bool(bool interactive, const std::string& tag, const std::string& text)>;
  // Ends an automatic report: clears the in-progress mark and, with true, stores its time.
  using EndLogReport = std::function<void(bool storeTime)>;
  // Asks for an automatic report; the application's rules decide whether one is queued.
  using RequestLogReport = std::function<void(const std::string& reason, const std::string& text)>;
  static void install(SendLogs send, EndLogReport end, RequestLogReport request = nullptr);
  // False, with nothing sent, while nothing is installed.
  static bool send_logs(bool interactive, const std::string& tag, const std::string& text);
  static void end_log_report(bool storeTime);
  // Asks for a report without waiting: the installed rules queue it as a pending operation
  // (one at a time, one a day), which the engine's worker sends. Nothing while none is
  // installed.
  static void request_log_report(const std::string& reason, const std::string& text);
  // Sends the queued report requests, each without interaction with its reason as the tag and
  // its text, and ends each with its result.
  static void send_queued_reports();
};

}  // namespace hooks
