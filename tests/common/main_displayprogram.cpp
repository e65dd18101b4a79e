#include <gtest/gtest.h>

#include "displayenv.h"

// Tests that run the program's own start-up in the test process: a private X server with a
// tray host as for the display tests, but no application object, which the start-up makes.
int main(int argc, char** argv) {
  return displayenv::main_with_display(argc, argv, [] { return RUN_ALL_TESTS(); });
}
