#include "handlers/reporthooks.h"

#include <chrono>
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
}  // namespace

void Reports::install(SendLogs send, EndLogReport end) {
  send_slot().set(std::move(send));
  end_slot().set(std::move(end));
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
  // One a day: a damaged cache meets the same case on every event.
  static std::mutex m;
  static std::chrono::steady_clock::time_point last;
  static bool asked = false;
  {
    std::lock_guard<std::mutex> g(m);
    const auto now = std::chrono::steady_clock::now();
    if (asked && now - last < std::chrono::hours(24)) return;
    asked = true;
    last = now;
  }
  PendingOperationRegistry::getInstance()->add(std::make_unique<evuploadbugreport>(reason, text));
}

}  // namespace hooks
