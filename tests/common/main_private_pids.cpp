#include <gtest/gtest.h>

#include "childrun.h"
#include "testenv.h"

// The tests run in a process table of their own: they start, find and stop programs by name.
int main(int argc, char** argv) {
  testenv::enter_private_process_table();
  testenv::isolate();
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  testenv::cleanup();
  return rc;
}
