#pragma once
// The message dialogs the login shows live in the GUI library, which installs these hooks
// when it starts; tests install it too. Without a GUI nothing is shown.
#include <QString>

#include <functional>

class QObject;

namespace hooks {

struct MessageDialog {
  // Types and button bits of a dialog.
  enum Type { Info = 0, Alert = 1, Error = 2 };
  enum Buttons { Ok = 1, Cancel = 2, Continue = 4 };

  // Shows a modal dialog without waiting for it, parented to the active window, deleted when
  // closed; `details`, when given, shows under the text, selectable. The object has the signal
  // finished(int) (1 accepted, 0 rejected) and the slots hide() and close(). Null without a GUI.
  using Open = std::function<QObject*(int type, int buttons, const QString& text, const QString& details)>;
  // Shows a modal dialog, raised and active, and waits until it is closed; its result.
  // -1 without a GUI.
  using Run = std::function<int(int type, int buttons, const QString& text, const QString& title)>;

  static void install_open(Open fn);
  static void install_run(Run fn);
  static QObject* open(int type, int buttons, const QString& text, const QString& details = QString());
  static int run(int type, int buttons, const QString& text, const QString& title);
};

}  // namespace hooks
