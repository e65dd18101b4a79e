#pragma once
// The message dialogs the login shows the user, which live in the GUI library above. The
// program's start-up hands the GUI's (message_dialogs::use); tests hand the GUI's or none.
#include <QString>

class QObject;

class MessageDialogs {
 public:
  // Types and button bits of a dialog.
  enum Type { Info = 0, Alert = 1, Error = 2 };
  enum Buttons { Ok = 1, Cancel = 2, Continue = 4 };

  virtual ~MessageDialogs() = default;
  // Shows a modal dialog without waiting for it, parented to the active window, deleted when
  // closed; `details`, when given, shows under the text, selectable. The object has the signal
  // finished(int) (1 accepted, 0 rejected) and the slots hide() and close().
  virtual QObject* open(int type, int buttons, const QString& text, const QString& details) = 0;
  // Shows a modal dialog, raised and active, and waits until it is closed; its result.
  virtual int run(int type, int buttons, const QString& text, const QString& title) = 0;
};

namespace message_dialogs {
// Handed once for the process; a missing one is refused (std::invalid_argument).
void use(MessageDialogs* dialogs);
// Null before they are handed.
MessageDialogs* handed();

// The handed dialogs' calls. Before they are handed nothing is shown: open() answers null and
// run() -1.
QObject* open(int type, int buttons, const QString& text, const QString& details = QString());
int run(int type, int buttons, const QString& text, const QString& title);
}  // namespace message_dialogs
