#include <gtest/gtest.h>

#include <QApplication>
#include <QSystemTrayIcon>

#include <cstdio>

#include "displayenv.h"
#include "testenv.h"

// Tests of real windows: each test process gets its own X server with a tray host before the
// QApplication exists. Listing the tests needs neither.
int main(int argc, char** argv) {
  testenv::isolate();
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  if (!displayenv::start()) {
    testenv::cleanup();
    return 1;
  }
  int rc;
  {
    QApplication app(argc, argv);
    // The tray host claims the tray a moment after it starts.
    testenv::wait_until([] {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      return QSystemTrayIcon::isSystemTrayAvailable();
    });
    rc = RUN_ALL_TESTS();
  }
  displayenv::stop();
  testenv::cleanup();
  return rc;
}
