#include <gtest/gtest.h>

#include "api/apifunctions.h"
#include "platformtestsupport.h"
#include "runtime/applogger.h"

using fakeplatform::response;

// The log tells what failed, never the login's secrets.
TEST_F(platform_fixture, log_lines_of_failures_carry_no_secret) {
  const std::string log_path = testenv::make_temp_dir("log") + "/log.txt";
  applogger::instance()->set_file(log_path);

  server->add_route("", "/api/{what}", [](const auto&, auto&) { return response::json(200, "{}"); });
  fakeplatform::fault drop;
  drop.path = "/api/account";
  drop.drop_header = fakeplatform::version_header;
  server->add_fault(drop);
  fakeplatform::fault stall;
  stall.path = "/api/events";
  stall.stall = true;
  server->add_fault(stall);

  apifunctions api(true, "127.0.0.1", server->port());
  api.set_token("tok-SECRET-4711");
  api.set_proxy("127.0.0.1", 0, 1, "proxyuser", "proxy-SECRET-pw");
  api.api_client().set_adaptive_timeout(1, 1, 2);
  EXPECT_EQ(api.api_client().request("/api/account", 1, nullptr, "", nullptr, 0)->http_status, 200);
  EXPECT_EQ(api.api_client().request("/api/events", 1, nullptr, "", nullptr, 0)->transfer_state, 1);
  basic_http_client unprepared;
  EXPECT_EQ(unprepared.request("", 1, nullptr, "", nullptr, 0)->transfer_state, 3);

  applogger::destroy_instance();  // writes every queued line
  const std::string log = testenv::read_file(log_path);
  EXPECT_NE(log.find("[Mis] basic_http_client::request GET /api/account : erreur, headers manquants: "
                     "\"x-fenwaldtech-version\""),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[Mis] Une requete a timeout "), std::string::npos) << log;
  EXPECT_NE(log.find("[Mis] basic_http_client::request : Impossible de gnrer la requete"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
}
