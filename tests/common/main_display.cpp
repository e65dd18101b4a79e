#include <gtest/gtest.h>

#include <QApplication>
#include <QSystemTrayIcon>

#include "displayenv.h"
#include "testenv.h"

// Tests of real windows: each test process gets its own X server with a tray host before the
// QApplication exists. Listing the tests needs neither.
int main(int argc, char** argv) {
  return displayenv::main_with_display(argc, argv, [&] {
    QApplication app(argc, argv);
    // The tray host claims the tray a moment after it starts.
    testenv::wait_until([] {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      return QSystemTrayIcon::isSystemTrayAvailable();
    });
    return RUN_ALL_TESTS();
  });
}
