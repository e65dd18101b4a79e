#include "testenvironment.h"

#include <cstdlib>

#include "applicationinitialisation.h"

void apply_test_environment() {
  const char* divisor = std::getenv("QUELT_TEST_STARTUP_WAIT_DIVISOR");
  if (divisor) applicationinitialisation::startupclock::set_divisor(std::atoi(divisor));
}
