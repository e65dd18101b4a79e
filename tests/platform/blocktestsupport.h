#pragma once
// Shared set-up of the block transfer tests: the test double with its block routes, a user
// whose token the client sends, and files of random bytes on both sides.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "api/apifunctions.h"
#include "blockroutes.h"
#include "platformtestsupport.h"
#include "store/configurationmanager.h"
#include "transfer/connectionspeedmanager.h"
#include "transfer/transferbroadcast.h"

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kSub = 65536;

// n bytes of a fixed pseudo-random sequence.
inline std::string random_bytes(std::size_t n, std::uint64_t seed = 1) {
  std::mt19937_64 gen(seed);
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    const std::uint64_t v = gen();
    for (std::size_t k = 0; k < 8 && i + k < n; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
  }
  return s;
}

class block_fixture : public platform_fixture {
 protected:
  void SetUp() override {
    platform_fixture::SetUp();
    // The transfer registers are process-wide: cases run in one process start from new ones.
    ConnectionSpeedManager::testing::reset();
    TransferBroadcast::testing::reset();
    fakeplatform::add_block_routes(*server);
    user_id = server->platform().add_user("ada", "pw", "tok-blocks");
    root_id = server->platform().find_user(user_id)->root_id;
    api = std::make_unique<apifunctions>(true, "127.0.0.1", server->port());
    api->set_token("tok-blocks");
    folder = testenv::make_temp_dir("blocks");
  }

  // A remote file with this content; returns its id.
  std::int64_t remote_file(const std::string& content, const std::string& name = "f.bin") {
    return server->platform().add_file(root_id, name, content, user_id);
  }
  // A local file with this content; returns its path.
  std::string local_file(const std::string& content, const std::string& name = "local.bin") {
    const std::string path = folder + "/" + name;
    EXPECT_TRUE(testenv::write_file(path, content));
    return path;
  }

  std::int64_t user_id = 0;
  std::int64_t root_id = 0;
  std::unique_ptr<apifunctions> api;
  std::string folder;
};
