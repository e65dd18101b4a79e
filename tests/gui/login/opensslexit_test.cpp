// A GUI test binary keeps OpenSSL whole until it has ended, as the program does: the jobs'
// pool threads count as ended (Qt's wait returns) before their thread-locals, which give back
// their connection shares through OpenSSL's locks, are destroyed.
#include <gtest/gtest.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "fakeplatform.h"
#include "processspawn.h"

namespace {

// Registered before the test's first use of OpenSSL: ends the process with 3 when OpenSSL
// was torn down by an exit handler that use added.
void check_openssl_at_exit() {
  unsigned char byte = 0;
  if (OPENSSL_init_crypto(0, nullptr) != 1 || RAND_bytes(&byte, 1) != 1) ::_exit(3);
}

}  // namespace

// Run in a child process started by the next test.
TEST(GuiOpenSslExitChild, StartsThePlatformDoubleAndExits) {
  if (!std::getenv("QUELT_GUI_OPENSSL_EXIT_CHILD")) GTEST_SKIP() << "only run as a child";
  ASSERT_EQ(std::atexit(check_openssl_at_exit), 0);
  // OpenSSL's first use in a login test: the double's certificates and TLS context.
  fakeplatform::server server;
  server.start();
  std::thread([] {
    unsigned char bytes[8];
    EXPECT_EQ(RAND_bytes(bytes, sizeof bytes), 1);
  }).join();
  server.stop();
}

TEST(GuiOpenSslExit, OpenSslIsStillUsableWhenTheBinaryExits) {
  testenv::spawn_options options;
  options.env["QUELT_GUI_OPENSSL_EXIT_CHILD"] = "1";
  options.error_to_output = true;
  const testenv::run_result run = testenv::run(
      "/proc/self/exe", {"/proc/self/exe", "--gtest_filter=GuiOpenSslExitChild.*"}, options);
  ASSERT_TRUE(run.finished) << run.output;
  ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
}
