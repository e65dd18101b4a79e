#pragma once
// Settings that only tests running the program as a child give it through its environment, as
// they name the journal folder and the test authority: a divisor that shortens the start-up's
// waits, the browser login's and the pause before the quit that follows an installer's start
// (QUELT_TEST_STARTUP_WAIT_DIVISOR). Without it the program waits as shipped.
void apply_test_environment();
