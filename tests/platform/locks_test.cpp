// The lock list, taking and releasing locks, against the test double's lock routes.
#include <gtest/gtest.h>

#include "../core/logcapture.h"
#include "accesstestsupport.h"
#include "api/apifunctions.h"
#include "api/jsonparsing_locks.h"

using locks = access_fixture;

// Ten elements go in and two come out. An element is dropped when its id is a string, missing or
// fractional, when its owner_id is a number or its owner null, when readable is 1 instead of a
// boolean, when writeable is absent, or when it is not an object at all. One bad element does not
// spoil its neighbours, and the order of the kept ones is preserved.
TEST(jsonparsing_locks, malformed_elements_are_skipped) {
  const std::string owner40(40, 'o');
  // The first id is 2^32 + 1, so a parser that narrowed it to 32 bits would return 1. The last id
  // is negative and must still be kept.
  const std::string body = R"([
      {"file": 4294967297, "owner_id": "u1", "owner": ")" + owner40 + R"(", "readable": true, "writeable": false},
      {"file": "12", "owner_id": "u", "owner": "x", "readable": true, "writeable": true},
      {"owner_id": "u", "owner": "x", "readable": true, "writeable": true},
      {"file": 13, "owner_id": 5, "owner": "x", "readable": true, "writeable": true},
      {"file": 14, "owner_id": "u", "owner": "x", "readable": 1, "writeable": true},
      {"file": 15, "owner_id": "u", "owner": "x", "readable": true},
      {"file": 16, "owner_id": "u", "owner": null, "readable": true, "writeable": true},
      {"file": 1.5, "owner_id": "u", "owner": "x", "readable": true, "writeable": true},
      7,
      {"file": -3, "owner_id": "u2", "owner": "y", "readable": false, "writeable": true}
    ])";
  auto files = jsonparsing::get_lock_files(body);
  // Fatal on purpose, since the lines below index files[0] and files[1].
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0]->id, 4294967297);  // read whole, never cut to 32 bits
  ASSERT_NE(files[0]->lock, nullptr);
  EXPECT_EQ(files[0]->lock->owner, owner40);  // never shortened
  EXPECT_EQ(files[0]->lock->owner_id, "u1");
  EXPECT_TRUE(files[0]->lock->readable);
  EXPECT_FALSE(files[0]->lock->writeable);
  EXPECT_EQ(files[0]->name, "");  // only the id and the lock are filled
  EXPECT_EQ(files[1]->id, -3);
  EXPECT_TRUE(files[1]->lock->writeable);

  // An object in place of the array and a cut-off text both give an empty list, not an exception.
  EXPECT_TRUE(jsonparsing::get_lock_files(R"({"file": 1})").empty());
  EXPECT_TRUE(jsonparsing::get_lock_files("[").empty());
}

// Locks one file through the API and another directly in the model under a different user, so that
// the listing can be compared for both owners before and after the unlock.
TEST_F(locks, lock_list_lock_and_unlock) {
  auto& model = server->platform();
  const auto docs = model.add_folder(root_id, "Docs", user_id);
  const auto mine = model.add_file(docs, "mine.txt", "a", user_id);
  const auto theirs = model.add_file(docs, "theirs.txt", "b", other_id);
  model.add_file(docs, "free.txt", "c", user_id);
  ASSERT_TRUE(model.lock_file(theirs, other_id));

  EXPECT_EQ(api->lock_file(mine), LockFileResult::Locked);
  EXPECT_EQ(last_request().target, "/api/lock/" + std::to_string(mine));
  EXPECT_EQ(server->journal().back().method, "PUT");
  // Looks in the model itself, so a Locked result without any effect on the platform would be
  // noticed.
  ASSERT_TRUE(model.find_file(mine)->lock);

  auto files = api->get_lock_files(docs);
  EXPECT_EQ(last_request().target, "/api/locks/" + std::to_string(docs));
  // The folder holds three files, but free.txt has no lock and is left out.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0]->id, mine);
  EXPECT_EQ(files[0]->lock->owner, "Ada Lovelace");
  // Here writeable follows the asking user: true for the user's own lock, false for the one held
  // by other_id.
  EXPECT_TRUE(files[0]->lock->writeable);
  EXPECT_EQ(files[1]->id, theirs);
  EXPECT_EQ(files[1]->lock->owner_id, std::to_string(other_id));
  EXPECT_FALSE(files[1]->lock->writeable);

  EXPECT_TRUE(api->unlock_file(mine));
  EXPECT_EQ(last_request().target, "/api/lock/" + std::to_string(mine) + "?all");
  EXPECT_EQ(server->journal().back().method, "DELETE");
  EXPECT_FALSE(model.find_file(mine)->lock);
  // Only the lock on theirs.txt is left, which shows that the unlock touched one file and not the
  // whole folder.
  EXPECT_EQ(api->get_lock_files(docs).size(), 1u);
}

TEST_F(locks, virtual_roots_ask_for_folder_zero) {
  auto& model = server->platform();
  const auto file = model.add_file(root_id, "a.txt", "a", user_id);
  ASSERT_TRUE(model.lock_file(file, user_id));
  // Each negative id is sent as folder 0, never as itself. The locked file sits directly under
  // root_id and is still found through all three.
  for (std::int64_t id : {-1, -2, -3}) {
    auto files = api->get_lock_files(id);
    EXPECT_EQ(last_request().target, "/api/locks/0");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]->id, file);
  }
}

// Each status must lead to its own result: 423, 403 and 402 have a dedicated value, while 404 and
// 401 share Failed.
TEST_F(locks, lock_results_by_status) {
  LogCapture log;
  auto& model = server->platform();
  const auto theirs = model.add_file(root_id, "theirs.txt", "b", other_id);
  ASSERT_TRUE(model.lock_file(theirs, other_id));
  const auto readonly = model.add_file(root_id, "ro.txt", "b", user_id);
  fakeplatform::rights ro;
  ro.can_write = false;
  model.set_rights(readonly, ro);
  const auto plain = model.add_file(root_id, "p.txt", "b", user_id);

  EXPECT_EQ(api->lock_file(theirs), LockFileResult::LockedByOther);
  EXPECT_EQ(api->lock_file(readonly), LockFileResult::Forbidden);
  EXPECT_EQ(api->lock_file(987654321), LockFileResult::Failed);  // 404
  // The user could lock plain without trouble, so the result can only come from the forced 402.
  // The wrong token comes last because it would spoil every call after it.
  answer_next("/api/lock/{id}", 402);
  EXPECT_EQ(api->lock_file(plain), LockFileResult::PaymentRequired);
  api->set_token("wrong");
  EXPECT_EQ(api->lock_file(plain), LockFileResult::Failed);  // 401
  // Read once after all the calls, so it holds the lines of all of them. The texts are compared to
  // the letter, spelling included.
  const std::string text = log.text();
  EXPECT_NE(text.find("[ERROR] : [API] (423) Le fichier n'a pas pu etre verouille car il est deja verrouille par "
                      "quelqu'un d'autre"),
            std::string::npos);
  EXPECT_NE(text.find("[ERROR] : [API] (403) Le fichier n'a pas pu etre verrouille. Droits insuffisants."),
            std::string::npos);
  EXPECT_NE(text.find("[ERROR] : [API] (402) Le fichier n'a pas pu etre verrouille. La plateforme a expire, "
                      "paiement requis."),
            std::string::npos);
}

TEST_F(locks, failures_give_empty_lists_and_false) {
  LogCapture log;
  auto& model = server->platform();
  const auto file = model.add_file(root_id, "a.txt", "a", user_id);
  ASSERT_TRUE(model.lock_file(file, user_id));

  // Only 204 releases: a 200 answer is not taken for it.
  answer_next("/api/lock/{id}", 200);
  // The file is really locked by this user, so the false comes from the status alone.
  EXPECT_FALSE(api->unlock_file(file));

  EXPECT_TRUE(api->get_lock_files(987654321).empty());  // 404
  answer_next("/api/locks/{id}", 500);
  EXPECT_TRUE(api->get_lock_files(root_id).empty());
  // Two listings have failed by now, one with 404 and one with 500. A count of 1 means the 500
  // left no line of its own.
  EXPECT_EQ(log.count("get_lock_files"), 1);  // only 403 and 404 are logged
  EXPECT_EQ(log.count("[ERROR] : [API] (404||403) get_lock_files."), 1);
  api->set_token("wrong");
  EXPECT_FALSE(api->unlock_file(file));
}
