#pragma once
// A running double with the feed, file and folder routes, one user, and a client logged in as
// that user; the disconnect hook records its calls.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "api/apifunctions.h"
#include "filelayerdoubles.h"
#include "logtap.h"
#include "platformtestsupport.h"
#include "runtimedoubles.h"
#include "runtime/translations.h"
#include "store/cachemanager.h"
#include "store/configurationmanager.h"
#include "treeroutes.h"

// Lets the tests set what the listing calls have learnt.
class test_client : public apifunctions {
 public:
  using apifunctions::apifunctions;
  void set_listing_timeout(int seconds) { learned_listing_timeout = seconds; }
};

class tree_fixture : public platform_fixture {
 protected:
  void SetUp() override {
    platform_fixture::SetUp();
    translations::instance()->load_for_locale("en_US");
    fakeplatform::install_feed_routes(*server);
    fakeplatform::install_tree_routes(*server);
    me = model().add_user("marie", "pw", "token-marie", "Marie Curie");
    my_root = model().find_user(me)->root_id;
    configurationmanager::getInstance()->setUsername("marie");
    client = std::make_unique<test_client>(true, "127.0.0.1", server->port());
    client->set_token("token-marie");
    runtimetest::platform_connection().onDisconnect = ([this](bool logout) {
      ++disconnects;
      if (logout) ++logouts;
    });
  }
  void TearDown() override {
    runtimetest::platform_connection().onDisconnect = nullptr;
    filelayer_test::hand_features();
    configurationmanager::getInstance()->setUsername("");
    platform_fixture::TearDown();
  }

  fakeplatform::platform_model& model() { return server->platform(); }
  // Stores the account id the root listing compares owners with.
  void store_account_id(const std::string& id) {
    configuration c;
    c.accountid = id;
    c.username = "marie";
    // The settings row is written; the result also counts the tasks, of which there are none.
    cachemanager::getInstance()->saveConfiguration(c);
    ASSERT_EQ(cachemanager::getInstance()->getAccountId().toStdString(), id);
  }
  std::vector<fakeplatform::recorded_request> requests_to(const std::string& path_prefix) const {
    std::vector<fakeplatform::recorded_request> out;
    for (const auto& r : server->journal())
      if (r.path.compare(0, path_prefix.size(), path_prefix) == 0) out.push_back(r);
    return out;
  }

  std::int64_t me = 0;
  std::int64_t my_root = 0;
  std::unique_ptr<test_client> client;
  std::atomic<int> disconnects{0};
  std::atomic<int> logouts{0};
};
