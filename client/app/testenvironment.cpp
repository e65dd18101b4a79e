/*
 * Hands one divisor from the environment to the start-up clock, the login wait and the installer
 * launch pause.
 */
#include "testenvironment.h"

#include <cstdlib>

#include "api/apimanager.h"
#include "applicationinitialisation.h"
#include "updatecheck.h"

void apply_test_environment() {
  const char* divisor = std::getenv("QUELT_TEST_STARTUP_WAIT_DIVISOR");
  if (!divisor) return;
  applicationinitialisation::startupclock::set_divisor(std::atoi(divisor));
  apimanager::set_login_wait_divisor(std::atoi(divisor));
  // Text without a number reads as 0, which must not divide; 10 gives 500 ms.
  if (std::atoi(divisor) > 0) updatecheck::testing::set_launch_pause_ms(5000 / std::atoi(divisor));
}
