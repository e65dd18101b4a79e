// libcurl is initialised once per process, as the program entry does.
#include <curl/curl.h>
#include <gtest/gtest.h>

namespace {

class curl_environment : public ::testing::Environment {
 public:
  void SetUp() override { curl_global_init(CURL_GLOBAL_ALL); }
  void TearDown() override { curl_global_cleanup(); }
};

const auto* registered = ::testing::AddGlobalTestEnvironment(new curl_environment);

}  // namespace
