#pragma once
// Waits in the application's event loop for the quit the code under test asked for.
#include <QCoreApplication>
#include <QTimer>

// True when a quit arrived; false after 20 s without one.
inline bool application_quits() {
  bool timed_out = false;
  QTimer::singleShot(20000, [&] {
    timed_out = true;
    QCoreApplication::exit(1);
  });
  return QCoreApplication::exec() == 0 && !timed_out;
}
