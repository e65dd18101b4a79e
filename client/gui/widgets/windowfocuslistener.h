#pragma once
// Watches the application's keyboard focus and signals when no window of the application is
// active any more. Code that opens a modal or native dialog stops it while the dialog is open
// and starts it again afterwards.
#include <QObject>

class QWidget;

class windowfocuslistener : public QObject {
  Q_OBJECT

 public:
  // Creates the listener on first use; it always lives on the GUI thread.
  static windowfocuslistener* instance();
  // Connects the application's focus changes to the listener. Each call adds one
  // connection: every stop is paired with one start.
  static void start();
  // Removes the listener's own connections to the application's focus changes; other
  // receivers of that signal keep theirs. True when it was listening.
  static bool stop();
  static void destroyInstance();

 signals:
  void focusLost();

 public slots:
  void onFocusChanged(QWidget* old, QWidget* now);

 private:
  windowfocuslistener() = default;
};
