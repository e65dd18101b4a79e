/*
 * Checks the block-hash queries at two levels. The jsonparsing functions are first fed literal
 * answer bodies; the same queries then run through api against the test server, whose stored bytes
 * supply the expected digests. Both levels rely on one numbering: a sub-block's index is its block
 * number times 16 plus its place in the block. The fixture tests store a file first, query it by
 * id, and then read the server's journal or inject faults.
 */
#include <gtest/gtest.h>

#include "api/jsonparsing_hash.h"
#include "blocktestsupport.h"
#include "runtime/corvaneexception.h"

using fakeplatform::md5_text;
using fakeplatform::sub_block_signature;

// An empty array is a valid answer without hashes, while a missing key, a non-array or broken JSON
// gives no value at all. Elements that are not texts are dropped without failing the rest.
TEST(jsonparsing_hash, block_md5_list) {
  struct row {
    const char* body;
    bool some;
    std::vector<std::string> list;
  } rows[] = {
      {R"({"hashes":["a","b"]})", true, {"a", "b"}},
      {R"({"hashes":[]})", true, {}},
      {R"({"hashes":["a",7,null,"d"]})", true, {"a", "d"}},
      {R"({"hashes":"a"})", false, {}},
      {R"({"other":[]})", false, {}},
      {R"(["a"])", false, {}},
      {R"({"hashes":[)", false, {}},
  };
  for (const auto& r : rows) {
    auto got = jsonparsing::get_md5_hashes(r.body);
    ASSERT_EQ(got.has_value(), r.some) << r.body;
    if (got) {
      EXPECT_EQ(*got, r.list) << r.body;
    }
  }
}

TEST(jsonparsing_hash, sub_block_lists_and_their_refusals) {
  // The last argument is the number of blocks asked for, which the answer has to match. 4294967295
  // is the largest signature that fits 32 bits, the neighbour of the refused 4294967296 below.
  auto ok = jsonparsing::get_md5_for_sub_blocks(
      R"({"hashes":[[{"xor":1,"md5":"a"},{"xor":0,"md5":"b"}],[{"xor":4294967295,"md5":"c"}]]})", 2);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<std::vector<std::string>>{{"a", "b"}, {"c"}}));

  const char* refused[] = {
      R"({"hashes":[[{"xor":1,"md5":"a"}]]})",                  // one block fewer than asked
      R"({"hashes":[[{"xor":1,"md5":"a"}],{"xor":1}]})",         // an element that is no array
      R"({"hashes":[[{"xor":-1,"md5":"a"}],[]]})",               // negative signature
      R"({"hashes":[[{"xor":1.5,"md5":"a"}],[]]})",              // fractional signature
      R"({"hashes":[[{"xor":4294967296,"md5":"a"}],[]]})",       // beyond 32 bits
      R"({"hashes":[[{"md5":"a"}],[]]})",                        // no signature
      R"({"hashes":[[{"xor":1,"md5":5}],[]]})",                  // md5 not a text
      R"({"hashes":{}})",
      "not json",
  };
  for (const char* body : refused) {
    EXPECT_FALSE(jsonparsing::get_md5_for_sub_blocks(body, 2)) << body;
    // Two block numbers ask for as many blocks as the count 2 above, so a body with two elements
    // is refused for its content, not its length.
    EXPECT_FALSE(jsonparsing::get_xor_and_md5_sigs(body, {3, 9})) << body;
  }
}

TEST(jsonparsing_hash, signature_table_numbers_sub_blocks_and_keeps_zero_signatures_apart) {
  // The block numbers give the base of each index: block 3 starts at 3 * 16 = 48, so its entries
  // are 48, 49 and 50, and block 10 starts at 160.
  auto table = jsonparsing::get_xor_and_md5_sigs(
      R"({"hashes":[[{"xor":7,"md5":"a"},{"xor":0,"md5":"z"},{"xor":7,"md5":"b"}],[{"xor":9,"md5":"c"}]]})",
      {3, 10});
  ASSERT_TRUE(table);
  EXPECT_EQ(table->size(), 2u);
  EXPECT_EQ(table->max_load_factor(), 1.0f);
  const auto& seven = table->at(7);
  ASSERT_EQ(seven.size(), 2u);  // same signature: one list, answer order
  EXPECT_EQ(seven[0].md5, "a");
  EXPECT_EQ(seven[0].index, 48u);
  EXPECT_EQ(seven[1].md5, "b");
  EXPECT_EQ(seven[1].index, 50u);  // the zero-signature entry still counts in the numbering
  EXPECT_FALSE(seven[0].found);
  EXPECT_EQ(table->at(9)[0].index, 160u);
  EXPECT_EQ(table->count(0), 0u);
  ASSERT_EQ(table->unsigned_blocks.size(), 1u);
  EXPECT_EQ(table->unsigned_blocks[0].index, 49u);
  // One list answers for two blocks asked for, so the table is refused instead of being half
  // filled.
  EXPECT_FALSE(jsonparsing::get_xor_and_md5_sigs(R"({"hashes":[[]]})", {1, 2}));
}

class hash_requests : public block_fixture {};

TEST_F(hash_requests, block_list_sub_blocks_and_signatures_of_the_stored_version) {
  // Two full blocks and a third made of three full sub-blocks plus 100 bytes, so the short tail is
  // hashed as well.
  const std::string content = random_bytes(2 * kMiB + 3 * kSub + 100);
  const std::int64_t id = remote_file(random_bytes(kMiB, 9));
  // The first version is 1 MiB, a single block; the three blocks expected below can only come from
  // this newer one.
  server->platform().add_version(id, content);

  auto blocks = api->get_md5_hashes(id);
  ASSERT_TRUE(blocks);
  ASSERT_EQ(blocks->size(), 3u);
  EXPECT_EQ((*blocks)[2], md5_text(content.data() + 2 * kMiB, 3 * kSub + 100));

  // Asked out of order on purpose: the lists come back in the order of the request, block 2 first.
  auto subs = api->get_md5_for_sub_blocks(id, {2, 0});
  ASSERT_TRUE(subs);
  ASSERT_EQ(subs->size(), 2u);
  EXPECT_EQ((*subs)[0].size(), 4u);  // the last block holds four sub-blocks, the last one short
  EXPECT_EQ((*subs)[0][3], md5_text(content.data() + 2 * kMiB + 3 * kSub, 100));
  EXPECT_EQ((*subs)[1].size(), 16u);

  auto table = api->get_xor_and_md5_sigs(id, {1});
  ASSERT_TRUE(table);
  // Sub-block 5 of block 1, hence the index 1 * 16 + 5 = 21 below.
  const char* sub5 = content.data() + kMiB + 5 * kSub;
  const auto& list = table->at(sub_block_signature(sub5, kSub));
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].index, 21u);
  EXPECT_EQ(list[0].md5, md5_text(sub5, kSub));

  auto journal = server->journal();
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[0].method, "GET");
  EXPECT_EQ(journal[0].path, "/api/hash/" + std::to_string(id));
  EXPECT_EQ(journal[1].method, "POST");
  EXPECT_EQ(journal[1].body, "{ \"offsets\": [2, 0] }");
  EXPECT_EQ(journal[2].body, "{ \"offsets\": [1] }");
  EXPECT_EQ(journal[2].header("Content-Type"), "application/json; charset=utf-8");
}

TEST_F(hash_requests, empty_file_gives_an_empty_list) {
  auto blocks = api->get_md5_hashes(remote_file(""));
  ASSERT_TRUE(blocks);
  EXPECT_TRUE(blocks->empty());
}

TEST_F(hash_requests, status_403_throws_code_6_and_other_statuses_give_none) {
  const std::int64_t id = remote_file(random_bytes(100));
  fakeplatform::fault forbidden;
  forbidden.path = "/api/hash/{id}";
  // One for each of the three calls that must throw.
  forbidden.times = 3;
  forbidden.status = 403;
  server->add_fault(forbidden);
  auto expect_403 = [](auto call, const std::string& name) {
    try {
      call();
      ADD_FAILURE() << name << " did not throw";
    } catch (const corvaneexception& e) {
      EXPECT_EQ(e.code, 6);
      EXPECT_EQ(e.message, "");
      EXPECT_EQ(e.call_stack(), std::list<std::string>{name});
    }
  };
  expect_403([&] { api->get_md5_hashes(id); }, "apifunctions::get_md5_hashes()");
  expect_403([&] { api->get_md5_for_sub_blocks(id, {0}); }, "apifunctions::get_md5_for_sub_blocks()");
  expect_403([&] { api->get_xor_and_md5_sigs(id, {0}); }, "apifunctions::get_xor_and_md5_sigs()");

  // 201 and 206 count as successes in HTTP, yet they give no value here either.
  for (int status : {201, 206, 404, 500}) {
    // Faults left from the round before would otherwise answer first with their own status.
    server->clear_faults();
    fakeplatform::fault other = forbidden;
    other.status = status;
    server->add_fault(other);
    EXPECT_FALSE(api->get_md5_hashes(id)) << status;
    EXPECT_FALSE(api->get_md5_for_sub_blocks(id, {0})) << status;
    EXPECT_FALSE(api->get_xor_and_md5_sigs(id, {0})) << status;
  }
}
