/*
 * Keeps the dialogs handed at start-up in one process-wide holder and passes open and run on to
 * them. The holder is asked anew on each call, so a later hand-over takes effect at once.
 */
#include "api/messagedialogs.h"

#include "runtime/handedservice.h"

namespace message_dialogs {
namespace {
handed_service<MessageDialogs> g_dialogs("the login needs the message dialogs");
}  // namespace

void use(MessageDialogs* dialogs) { g_dialogs.use(dialogs); }
MessageDialogs* handed() { return g_dialogs.get(); }

QObject* open(int type, int buttons, const QString& text, const QString& details) {
  MessageDialogs* d = handed();
  return d ? d->open(type, buttons, text, details) : nullptr;
}
int run(int type, int buttons, const QString& text, const QString& title) {
  MessageDialogs* d = handed();
  return d ? d->run(type, buttons, text, title) : -1;
}
}  // namespace message_dialogs
