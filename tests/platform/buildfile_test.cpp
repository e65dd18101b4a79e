/*
 * Checks build_file, which brings a temporary file to the content of a remote one from a list of
 * actions: adds are fetched from the platform in ranged requests, copies are read from a local
 * source. The list comes from the planning functions or is made by hand, and is run against a
 * double whose answers can be replaced. The result code, the file on disk and the Range headers in
 * the journal then show what was done, and the MD5 of the whole remote file has the last word.
 */
#include <gtest/gtest.h>

#include "blocktestsupport.h"
#include "runtime/corvaneexception.h"
#include "transfer/blockshandler.h"
#include "transfer/connectionspeedmanager.h"
#include "transfer/transferbroadcast.h"
#include "transfer/transfertimer.h"

using namespace blockshandler;
using fakeplatform::md5_text;
using fakeplatform::response;

namespace {

// Adds to the block fixture a way to plan a download and a view of the ranges that were asked for.
class build_test : public block_fixture {
 protected:
  void SetUp() override {
    // Has to come first: it resets the broadcast, and an instance fetched earlier would not be the
    // one the test uses.
    block_fixture::SetUp();
    TransferBroadcast::getInstance();  // its flushes run on this thread
  }

  // The download plan of the remote file into the temporary file at path.
  block_action_list plan(const std::string& path, std::int64_t id, std::uint64_t size) {
    auto remote = api->get_md5_hashes(id);
    EXPECT_TRUE(remote);
    auto local = compute_md5_hashes(path);
    EXPECT_TRUE(local);
    auto list = generate_download_actions(*local, *remote, path, size, id, api.get());
    EXPECT_TRUE(list);
    // Fetching the hashes made requests of its own; with them gone, the journal shows just what
    // build_file sends.
    server->clear_journal();
    return list ? std::move(*list) : block_action_list();
  }

  // Takes GET requests alone, so the HEAD of a simulated download does not show up here.
  std::vector<std::string> range_headers() const {
    std::vector<std::string> out;
    for (const auto& q : server->journal())
      if (q.method == "GET" && q.has_header("Range")) out.push_back(q.header("Range"));
    return out;
  }
};

// Makes adds by hand, one whole sub-block each: index 2 becomes position 131072 with length 65536.
// The content must reach to the end of the highest sub-block named, as the MD5 is taken over 65536
// bytes.
block_action_list adds_at(const std::vector<std::uint32_t>& sub_blocks, const std::string& content) {
  block_action_list list;
  for (std::uint32_t s : sub_blocks)
    list.push_back(std::make_unique<baaddblock>(s * kSub, kSub, md5_text(content.data() + s * kSub, kSub)));
  return list;
}

}  // namespace

TEST_F(build_test, from_nothing_in_as_few_ranged_requests_as_the_limits_allow) {
  const std::string remote = random_bytes(200 * kSub);  // 200 adjacent sub-blocks, 12.5 MiB
  const std::int64_t id = remote_file(remote);
  const std::string temp = local_file("");
  block_action_list actions = plan(temp, id, remote.size());
  // The plan has one add for each sub-block, even where they touch; joining them into ranges is
  // left to build_file.
  ASSERT_EQ(actions.size(), 200u);

  safe_transfer_timer timer(3, temp, remote.size(), transfer_download);
  EXPECT_EQ(build_file(temp, temp, md5_text(remote.data(), remote.size()), &actions, id, api.get(), &timer, false),
            build_ok);
  EXPECT_EQ(testenv::read_file(temp), remote);
  // Neighbouring adds merge up to 10 MiB for one request: 160 sub-blocks make 10485760 bytes, and
  // the other 40 end at 200 * 65536 - 1 = 13107199.
  EXPECT_EQ(range_headers(), (std::vector<std::string>{"bytes=0-10485759", "bytes=10485760-13107199"}));
  // Bytes were really fetched, so no simulated download is due.
  EXPECT_EQ(requests_to("HEAD", "/api/file/"), 0u);

  // The timer registered the transfer and reported what came in.
  auto transfers = ConnectionSpeedManager::getInstance()->transfers();
  ASSERT_EQ(transfers.size(), 1u);
  const TransferInProgress& entry = transfers.begin()->second.front();
  EXPECT_EQ(entry.transferId, timer.transfer_id);
  EXPECT_EQ(entry.taskId, 3);
  EXPECT_EQ(entry.size, remote.size());
  // Asks just for progress, not for the full size.
  EXPECT_GT(entry.transferredBytes, 0u);
}

TEST_F(build_test, several_ranges_come_from_one_multipart_answer) {
  const std::string remote = random_bytes(kMiB + 300);
  const std::int64_t id = remote_file(remote);
  std::string temp_content = remote;
  // The changed bytes lie in sub-blocks 0, 1 and 3. The first two touch and become one range, 0 to
  // 131071; the third stands alone from 3 * 65536 = 196608. Both go into a single request.
  for (std::uint64_t at : {std::uint64_t(5), kSub + 9, 3 * kSub}) temp_content[at] ^= 1;
  const std::string temp = local_file(temp_content);
  block_action_list actions = plan(temp, id, remote.size());
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(build_file(temp, temp, md5_text(remote.data(), remote.size()), &actions, id, api.get(), nullptr, false),
            build_ok);
  EXPECT_EQ(range_headers(), std::vector<std::string>{"bytes=0-131071,196608-262143"});
  EXPECT_EQ(testenv::read_file(temp), remote);
}

TEST_F(build_test, gaps_split_requests_at_20_ranges) {
  const std::string remote = random_bytes(42 * kSub);
  const std::int64_t id = remote_file(remote);
  std::vector<std::uint32_t> every_other;
  // Taking every second sub-block leaves no two that touch, so none of the 21 can merge and the
  // limit on ranges is what splits them.
  for (std::uint32_t s = 0; s < 42; s += 2) every_other.push_back(s);  // 21 separate adds
  std::string temp_content = remote;
  for (std::uint32_t s : every_other) temp_content[s * kSub] ^= 1;
  const std::string temp = local_file(temp_content);
  block_action_list actions = adds_at(every_other, remote);
  EXPECT_EQ(build_file(temp, temp, md5_text(remote.data(), remote.size()), &actions, id, api.get(), nullptr, false),
            build_ok);
  auto headers = range_headers();
  ASSERT_EQ(headers.size(), 2u);
  // 19 commas separate 20 ranges; the one left over, sub-block 40, needs a second request.
  EXPECT_EQ(std::count(headers[0].begin(), headers[0].end(), ','), 19);
  EXPECT_EQ(headers[1], "bytes=" + std::to_string(40 * kSub) + "-" + std::to_string(41 * kSub - 1));
}

TEST_F(build_test, older_copy_with_zero_signature_sub_blocks_rebuilds_right) {
  // Sub-block 17 begins with 32 zero bytes, so the platform gives it signature 0; the older
  // copy has 5 bytes more inside block 1, which shifts the rest.
  std::string remote = random_bytes(3 * kMiB + 4000);
  remote.replace(17 * kSub, 32, std::string(32, '\0'));
  const std::int64_t id = remote_file(remote);
  std::string older = remote;
  // Sub-blocks 16 to 31 make up block 1, so the insertion lies inside it and what follows is no
  // longer aligned with the remote file.
  older.insert(20 * kSub, "12345");
  const std::string source = local_file(older, "older.bin");
  const std::string temp = local_file("", "temp.bin");

  auto remote_list = api->get_md5_hashes(id);
  auto list = generate_missing_parts_actions(*remote_list, *compute_md5_hashes(source), source, remote.size(), id,
                                             api.get());
  ASSERT_TRUE(list);
  // The older copy has the bytes of sub-block 17 too, but a signature of 0 does not serve to find
  // them, so the plan must fetch that sub-block as an add.
  EXPECT_TRUE(std::any_of(list->begin(), list->end(), [](const auto& a) {
    return a->type() == 0 && a->position == 17 * kSub && static_cast<const baaddblock&>(*a).length == kSub;
  }));
  EXPECT_EQ(std::count_if(list->begin(), list->end(), [](const auto& a) { return a->type() == 1; }), 1);
  EXPECT_EQ(build_file(source, temp, md5_text(remote.data(), remote.size()), &*list, id, api.get(), nullptr, false),
            build_ok);
  EXPECT_EQ(testenv::read_file(temp), remote);
  // The source is only read; the result goes to the temporary file.
  EXPECT_EQ(testenv::read_file(source), older);
}

TEST_F(build_test, copies_only_simulate_the_download_and_the_md5_decides) {
  const std::string remote = random_bytes(2 * kMiB);
  const std::int64_t id = remote_file(remote);
  // Holds the two MiB of the remote file in reverse order, so the right result can come only from
  // copying each to its new place.
  const std::string source = local_file(remote.substr(kMiB) + remote.substr(0, kMiB), "swapped.bin");
  const std::string temp = local_file("", "temp.bin");
  block_action_list copies;
  // The first argument is the offset in the source, the second the index of the block to write:
  // the MiB at 1048576 becomes block 0, and the one at 0 becomes block 1.
  copies.push_back(std::make_unique<bacopymasterblock>(kMiB, 0));
  copies.push_back(std::make_unique<bacopymasterblock>(0, 1));
  const std::string md5 = md5_text(remote.data(), remote.size());
  EXPECT_EQ(build_file(source, temp, md5, &copies, id, api.get(), nullptr, false), build_ok);
  EXPECT_EQ(testenv::read_file(temp), remote);
  // With no range to fetch, the platform would not see a download, so build_file sends one HEAD to
  // the download address instead.
  EXPECT_EQ(requests_to("HEAD", "/api/file/" + std::to_string(id) + "/download"), 1u);
  EXPECT_TRUE(range_headers().empty());

  // Nothing to do on a file that ends with an extra tail: the MD5 check refuses it.
  const std::string longer = local_file(remote + "tail", "longer.bin");
  block_action_list nothing;
  // An empty list is valid and changes nothing, so the 4 extra bytes stay and the MD5 differs. The
  // simulated download is sent in this case as well.
  EXPECT_EQ(build_file(longer, longer, md5, &nothing, id, api.get(), nullptr, false), build_md5_mismatch);
  EXPECT_EQ(requests_to("HEAD", "/api/file/"), 2u);
}

TEST_F(build_test, failures_and_their_result_codes) {
  const std::string remote = random_bytes(kMiB);
  const std::int64_t id = remote_file(remote);
  const std::string md5 = md5_text(remote.data(), remote.size());
  block_action_list one = adds_at({2}, remote);
  block_action_list two = adds_at({2, 5}, remote);
  auto whole_file = [&](const fakeplatform::recorded_request&, fakeplatform::platform_model&) {
    return response::text(200, "application/octet-stream", remote);
  };
  auto empty_206 = [](const fakeplatform::recorded_request&, fakeplatform::platform_model&) {
    return response::text(206, "application/octet-stream", "");
  };
  // Answers with the part for sub-block 2 alone, although the request of this row asks for
  // sub-block 5 too.
  auto one_part = [&](const fakeplatform::recorded_request&, fakeplatform::platform_model&) {
    return response::text(206, "multipart/byteranges; boundary=XY",
                          fakeplatform::multipart_byteranges(remote, {{2 * kSub, 3 * kSub - 1}}, "XY"));
  };
  struct row {
    const char* what;
    std::function<response(const fakeplatform::recorded_request&, fakeplatform::platform_model&)> route;
    const block_action_list* actions;
    std::string expected_md5;
    int result;
  } rows[] = {
      {"the wrong MD5", nullptr, &one, std::string(32, '0'), build_md5_mismatch},
      // Later routes win over the double's own.
      {"a server that ignores ranges", whole_file, &one, md5, build_no_parts},
      {"an empty single-range answer", empty_206, &one, md5, build_no_parts},
      {"fewer parts than ranges", one_part, &two, md5, build_no_parts},
  };
  // The order of the rows matters: a route that was added stays for the rows after it, so the row
  // without one must come first to reach the double's own answer.
  for (const auto& r : rows) {
    if (r.route) server->add_route("GET", "/api/file/{id}/download", r.route);
    // The file already has the remote content, so a mismatch in the first row can come only from
    // the expected MD5.
    const std::string temp = local_file(remote, "temp.bin");
    EXPECT_EQ(build_file(temp, temp, r.expected_md5, r.actions, id, api.get(), nullptr, false), r.result) << r.what;
  }

  const std::string temp = local_file(remote, "temp.bin");
  EXPECT_EQ(build_file("", temp, md5, &one, id, api.get(), nullptr, false), build_invalid_parameters);
  EXPECT_EQ(build_file(temp, temp, md5, nullptr, id, api.get(), nullptr, false), build_invalid_parameters);
  EXPECT_EQ(build_file(temp, temp, md5, &one, id, nullptr, nullptr, false), build_invalid_parameters);
  // A missing temporary file is an error like a missing source: build_file does not create it.
  EXPECT_EQ(build_file(temp, folder + "/missing", md5, &one, id, api.get(), nullptr, false), build_open_failed);
  EXPECT_EQ(build_file(folder + "/missing", temp, md5, &one, id, api.get(), nullptr, false), build_open_failed);
  block_action_list past_end;
  // The source has 1 MiB, so a copy from offset 5 MiB finds nothing to read.
  past_end.push_back(std::make_unique<bacopymasterblock>(5 * kMiB, 0));
  EXPECT_EQ(build_file(temp, temp, md5, &past_end, id, api.get(), nullptr, false), build_read_failed);
}

TEST_F(build_test, refusals_of_the_platform_pass_on_as_exceptions) {
  const std::string remote = random_bytes(kMiB);
  const std::int64_t id = remote_file(remote);
  const std::string md5 = md5_text(remote.data(), remote.size());
  block_action_list one = adds_at({1}, remote);
  block_action_list nothing;
  struct row {
    const char* method;
    int status;
    const block_action_list* actions;
    int code;
    // Innermost function first. The texts are compared exactly, and the entry for build_file has
    // brackets on the HEAD path but none on the GET path.
    std::list<std::string> stack;
  } rows[] = {
      {"GET", 409, &one, 19, {"apifunctions::get_file_parts()", "blockshandler::build_file"}},
      {"GET", 403, &one, 6, {"apifunctions::get_file_parts()", "blockshandler::build_file"}},
      {"HEAD", 403, &nothing, 6, {"apifunctions::fake_download()", "blockshandler::build_file()"}},
  };
  for (const auto& r : rows) {
    server->clear_faults();
    fakeplatform::fault f;
    f.method = r.method;
    f.path = "/api/file/{id}/download";
    f.status = r.status;
    server->add_fault(f);
    const std::string temp = local_file(remote, "temp.bin");
    try {
      // An empty list leads to the simulated download, which is how the HEAD row reaches its
      // fault.
      build_file(temp, temp, md5, r.actions, id, api.get(), nullptr, false);
      ADD_FAILURE() << r.status << " did not throw";
    } catch (const corvaneexception& e) {
      EXPECT_EQ(e.code, r.code);
      EXPECT_EQ(e.call_stack(), r.stack);
    }
  }
}

TEST_F(build_test, simulated_download_answers) {
  const std::int64_t id = remote_file("abc");
  struct row {
    int status;
    bool result;
  } rows[] = {{0, true}, {204, true}, {404, false}, {500, false}};
  // A status of 0 leaves the double's normal answer in place. Failures such as 404 and 500 come
  // back as false here, unlike the 403 of the case above, which throws.
  for (const auto& r : rows) {
    server->clear_faults();
    fakeplatform::fault f;
    f.method = "HEAD";
    f.status = r.status;
    server->add_fault(f);
    EXPECT_EQ(api->fake_download(id), r.result) << r.status;
  }
  EXPECT_FALSE(api->get_file_parts(id, {}, nullptr));  // no range, no request
  // The four rows made one request each; the call with no ranges added none.
  EXPECT_EQ(server->request_count(), 4u);
}
