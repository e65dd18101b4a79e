#pragma once
// Shared set-up of the lock, quota, rights and root tests: the double with its access routes,
// two users, and a client logged in as the first.
#include <memory>
#include <string>

#include "accessroutes.h"
#include "api/apifunctions.h"
#include "platformtestsupport.h"

class access_fixture : public platform_fixture {
 protected:
  void SetUp() override {
    platform_fixture::SetUp();
    fakeplatform::add_access_routes(*server);
    auto& model = server->platform();
    user_id = model.add_user("ada", "pw", "tok-ada", "Ada Lovelace");
    other_id = model.add_user("bob", "pw", "tok-bob", "Bob");
    root_id = model.find_user(user_id)->root_id;
    api = std::make_unique<apifunctions>(true, "127.0.0.1", server->port());
    api->set_token("tok-ada");
  }

  fakeplatform::recorded_request last_request() { return server->journal().back(); }
  std::int64_t user_id = 0;
  std::int64_t other_id = 0;
  std::int64_t root_id = 0;
  std::unique_ptr<apifunctions> api;
};
