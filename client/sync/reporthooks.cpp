/*
 * Routes report requests to two replaceable functions, each in its own slot created on first use.
 */
#include "reporthooks.h"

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
}  // namespace

void Reports::install(SendLogs send, EndLogReport end) {
  send_slot().set(std::move(send));
  end_slot().set(std::move(end));
}

bool Reports::send_logs(bool interactive, const std::string& tag, const std::string& text) {
  // The function is fetched once, so the test and the call use the same one. False can also be
  // that function's own answer.
  if (auto fn = send_slot().get()) return fn(interactive, tag, text);
  log_warning("[LOG] impossible d'envoyer le rapport : aucun service de rapport");
  return false;
}

void Reports::end_log_report(bool storeTime) {
  if (auto fn = end_slot().get()) fn(storeTime);
}

}  // namespace hooks
