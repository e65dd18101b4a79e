/*
 * Carries report calls from the engine to the functions the application installed. Each hook has
 * its own function-local slot, and a caller runs the function it gets from the slot only when one
 * is set, so the engine also works with no report service. Draining the queue sends each stored
 * request and hands the result straight to the end hook.
 */
#include "handlers/reporthooks.h"

#include <memory>
#include <mutex>

#include "events/pendingoperations.h"
#include "runtime/applogger.h"
#include "runtime/hookslot.h"

namespace hooks {
namespace {
hook_slot<Reports::SendLogs>& send_slot() {
  static hook_slot<Reports::SendLogs> s;
  return s;
}
hook_slot<Reports::EndLogReport>& end_slot() {
  static hook_slot<Reports::EndLogReport> s;
  return s;
}
hook_slot<Reports::RequestLogReport>& request_slot() {
  static hook_slot<Reports::RequestLogReport> s;
  return s;
}
}  // namespace

void Reports::install(SendLogs send, EndLogReport end, RequestLogReport request) {
  send_slot().set(std::move(send));
  end_slot().set(std::move(end));
  request_slot().set(std::move(request));
}

bool Reports::send_logs(bool interactive, const std::string& tag, const std::string& text) {
  if (auto fn = send_slot().get()) return fn(interactive, tag, text);
  log_warning("[LOG] impossible d'envoyer le rapport : aucun service de rapport");
  return false;
}

void Reports::end_log_report(bool storeTime) {
  if (auto fn = end_slot().get()) fn(storeTime);
}

void Reports::request_log_report(const std::string& reason, const std::string& text) {
  if (auto fn = request_slot().get()) fn(reason, text);
}

void Reports::send_queued_reports() {
  for (const auto& op : PendingOperationRegistry::getInstance()->takeQueued(OperationUploadBugReport)) {
    // The cast relies on the type asked for above: an operation queued as OperationUploadBugReport
    // has to be an evuploadbugreport.
    const auto& request = static_cast<const evuploadbugreport&>(*op);
    // With no sender installed send_logs gives false, and the end hook still runs with that
    // result.
    end_log_report(send_logs(false, request.reason, request.text));
  }
}

}  // namespace hooks
