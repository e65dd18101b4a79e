/*
 * Forwards report calls to the one service handed over at start-up, and does without it when none
 * is there. Queued requests are drained from the pending-operation registry and sent one after the
 * other on the calling thread.
 */
#include "handlers/diagnosticreports.h"

#include "events/pendingoperations.h"
#include "runtime/applogger.h"
#include "runtime/handedservice.h"

namespace diagnostic_reports {
namespace {
handed_service<DiagnosticReports> g_reports("the engine needs the diagnostic report");
}  // namespace

void use(DiagnosticReports* reports) { g_reports.use(reports); }
DiagnosticReports* handed() { return g_reports.get(); }

bool send_logs(bool interactive, const std::string& tag, const std::string& text) {
  if (DiagnosticReports* r = handed()) return r->sendLogs(interactive, tag, text);
  log_warning("[LOG] impossible d'envoyer le rapport : aucun service de rapport");
  return false;
}

void end_log_report(bool storeTime) {
  if (DiagnosticReports* r = handed()) r->endLogReport(storeTime);
}

void request_log_report(const std::string& reason, const std::string& text) {
  if (DiagnosticReports* r = handed()) r->requestLogReport(reason, text);
}

void send_queued_reports() {
  for (const auto& op : PendingOperationRegistry::getInstance()->takeQueued(OperationUploadBugReport)) {
    // The cast relies on the registry returning only operations of the requested type.
    const auto& request = static_cast<const evuploadbugreport&>(*op);
    // The result of the sending becomes storeTime, so a failed report does not record a time.
    end_log_report(send_logs(false, request.reason, request.text));
  }
}
}  // namespace diagnostic_reports
