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
  static void install(SendLogs send, EndLogReport end);
  // False, with nothing sent, while nothing is installed.
  static bool send_logs(bool interactive, const std::string& tag, const std::string& text);
  static void end_log_report(bool storeTime);
  // Asks for a report without waiting: queued as a pending operation, at most one a day.
  static void request_log_report(const std::string& reason, const std::string& text);
};

}  // namespace hooks
