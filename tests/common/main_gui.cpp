#include <gtest/gtest.h>

#include <QApplication>

#include "testenv.h"

// Widget tests get a QApplication; the test environment makes it offscreen.
int main(int argc, char** argv) {
  testenv::isolate();
  ::testing::InitGoogleTest(&argc, argv);
  int rc;
  {
    QApplication app(argc, argv);
    rc = RUN_ALL_TESTS();
  }
  testenv::cleanup();
  return rc;
}
