#pragma once
// What tests hand the engine in place of the application's diagnostic report
// (handlers/diagnosticreports.h): one for the process, handed when a test asks for it; each call
// goes to the function the test set for it. Without one nothing is sent (false), ended or asked.
#include <functional>
#include <string>

#include "handlers/diagnosticreports.h"
#include "runtimedoubles.h"

namespace runtimetest {

struct DiagnosticReportsDouble final : DiagnosticReports {
  watched<std::function<bool(bool, const std::string&, const std::string&)>> onSend;
  watched<std::function<void(bool)>> onEnd;
  watched<std::function<void(const std::string&, const std::string&)>> onRequest;

  bool sendLogs(bool interactive, const std::string& tag, const std::string& text) override {
    bool sent = false;
    onSend.call_into(sent, interactive, tag, text);
    return sent;
  }
  void endLogReport(bool storeTime) override { onEnd(storeTime); }
  void requestLogReport(const std::string& reason, const std::string& text) override { onRequest(reason, text); }
  void clear() {
    onSend = nullptr;
    onEnd = nullptr;
    onRequest = nullptr;
  }
};

inline DiagnosticReportsDouble& diagnostic_reports() {
  static DiagnosticReportsDouble* const d = new DiagnosticReportsDouble();
  ::diagnostic_reports::use(d);
  return *d;
}

}  // namespace runtimetest
