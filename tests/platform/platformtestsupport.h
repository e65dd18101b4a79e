#pragma once
// Shared set-up of the platform client tests: a running test double whose CA the client
// trusts through its CA-bundle setting (verification stays on).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/httptransport.h"
#include "fakeplatform.h"
#include "testenv.h"

class platform_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<fakeplatform::server>();
    server->start();
    ca_file = server->write_ca_file(testenv::make_temp_dir("ca"));
    set_ca_bundle_path(ca_file);
  }
  void TearDown() override {
    server->stop();
    set_ca_bundle_path(":/ca-bundle.crt");
  }
  std::string url(const std::string& path) const { return server->base_url() + path; }
  // The next request to path is answered with this status (the route's body kept), or with
  // this body when replace is set.
  void answer_next(const std::string& path, int status, const std::string& body = std::string(),
                   bool replace = false) {
    fakeplatform::fault f;
    f.path = path;
    f.status = status;
    f.body = body;
    f.replace_body = replace;
    server->add_fault(f);
  }

  // Requests the journal holds for a method and a path prefix.
  std::size_t requests_to(const std::string& method, const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& q : server->journal())
      if (q.method == method && q.path.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
  }

  std::unique_ptr<fakeplatform::server> server;
  std::string ca_file;
};

// A body of n bytes that is not all the same byte.
inline std::string pattern_bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return s;
}
