#include <gtest/gtest.h>

#include <QCoreApplication>

#include "testenv.h"

// Qt-based libraries get a QCoreApplication for timers, threads and resources.
int main(int argc, char** argv) {
  testenv::isolate();
  ::testing::InitGoogleTest(&argc, argv);
  int rc;
  {
    QCoreApplication app(argc, argv);
    rc = RUN_ALL_TESTS();
  }
  testenv::cleanup();
  return rc;
}
