/*
 * Keeps the two dialog functions the GUI installs and passes calls on to them. The function is
 * fetched into a local first; when none is set, open() gives null and run() gives -1.
 */
#include "api/dialoghooks.h"

#include "runtime/hookslot.h"

namespace hooks {
namespace {
hook_slot<MessageDialog::Open> open_slot;
hook_slot<MessageDialog::Run> run_slot;
}  // namespace

void MessageDialog::install_open(Open fn) { open_slot.set(std::move(fn)); }
void MessageDialog::install_run(Run fn) { run_slot.set(std::move(fn)); }

QObject* MessageDialog::open(int type, int buttons, const QString& text, const QString& details) {
  auto fn = open_slot.get();
  return fn ? fn(type, buttons, text, details) : nullptr;
}

int MessageDialog::run(int type, int buttons, const QString& text, const QString& title) {
  auto fn = run_slot.get();
  return fn ? fn(type, buttons, text, title) : -1;
}

}  // namespace hooks
