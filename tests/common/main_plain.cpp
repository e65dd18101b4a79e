/*
 * Runs the linked tests between testenv's isolate and cleanup, without Qt.
 */
#include <gtest/gtest.h>

#include "testenv.h"

int main(int argc, char** argv) {
  testenv::isolate();
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  testenv::cleanup();
  return rc;
}
