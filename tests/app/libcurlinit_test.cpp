// OpenSSL stays whole until a process that made a libcurl_init has ended: no clean-up at exit
// runs beside threads that are still ending.
#include <gtest/gtest.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "libcurlinit.h"
#include "processspawn.h"

namespace {

// Registered before OpenSSL starts, so it runs after any exit handler OpenSSL adds: ends the
// process with 3 when OpenSSL was torn down by then.
void check_openssl_at_exit() {
  unsigned char byte = 0;
  if (OPENSSL_init_crypto(0, nullptr) != 1 || RAND_bytes(&byte, 1) != 1) ::_exit(3);
}

}  // namespace

// Run in a child process started by the next test.
TEST(LibcurlInitChild, UsesOpenSslOnAThreadAndExits) {
  if (!std::getenv("QUELT_OPENSSL_EXIT_CHILD")) GTEST_SKIP() << "only run as a child";
  ASSERT_EQ(std::atexit(check_openssl_at_exit), 0);
  libcurl_init curl;
  // A thread with OpenSSL state of its own, as the engine's transfer threads have.
  std::thread([] {
    unsigned char bytes[8];
    EXPECT_EQ(RAND_bytes(bytes, sizeof bytes), 1);
  }).join();
}

TEST(LibcurlInit, OpenSslIsStillUsableWhenTheProcessExits) {
  testenv::spawn_options options;
  options.env["QUELT_OPENSSL_EXIT_CHILD"] = "1";
  options.error_to_output = true;
  const testenv::run_result run =
      testenv::run("/proc/self/exe", {"/proc/self/exe", "--gtest_filter=LibcurlInitChild.*"}, options);
  ASSERT_TRUE(run.finished) << run.output;
  ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
}
