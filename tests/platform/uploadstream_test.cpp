/*
 * Checks upload streams byte for byte, first in memory and then as requests to the platform
 * double. A stream is a header, optional copy records, chunks of file data and a final 0xFF. The
 * helpers build the expected bytes on their own, while plan() makes the action lists from which
 * the tested code derives copy records, ranges and the offsets cache. The stream_sender cases send
 * the same pieces through the transfer client and compare the journal, the stored files and the
 * errors raised.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "blocktestsupport.h"
#include "logtap.h"
#include "oscompat/threadid.h"
#include "runtime/corvaneexception.h"
#include "runtime/filehelpers.h"
#include "runtime/translations.h"
#include "transfer/blockshandler.h"
#include "transfer/uploadstream.h"
#include "uploadroutes.h"

using namespace blockshandler;

namespace {

// 32 hex digits, which take 16 raw bytes in a header.
const std::string kMd5 = "00112233445566778899aabbccddeeff";

std::string bytes_of(const block_buffer& b) { return std::string(b.data.get(), b.size); }

// The low n bytes of v, highest first: be(5, 4) is 00 00 00 05. Anything above n bytes is dropped
// silently, so n must suit the value.
std::string be(std::uint64_t v, int n) {
  std::string out;
  for (int i = n - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

std::string md5_raw(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// One add as it stands in the stream: a zero byte, the 8-byte position, the 4-byte length, then
// the data. The last offset is inclusive, so chunk(file, 0, 499) is 13 + 500 = 513 bytes.
std::string chunk(const std::string& file, std::uint64_t first, std::uint64_t last) {
  return std::string(1, '\0') + be(first, 8) + be(last - first + 1, 4) + file.substr(first, last - first + 1);
}

// Each step is type, position in the new file, value. The value is a length for type 0 (add) and a
// block number for types 1 (whole block) and 2 (sub-block). The order of the steps is kept, and
// another type would be skipped without notice.
block_action_list plan(std::initializer_list<std::tuple<int, std::uint64_t, std::uint32_t>> steps) {
  block_action_list list;
  for (const auto& [type, position, value] : steps) {
    if (type == 0) list.push_back(std::make_unique<baaddblock>(position, value, ""));
    if (type == 1) list.push_back(std::make_unique<bacopymasterblock>(position, value));
    if (type == 2) list.push_back(std::make_unique<bacopysubblock>(position, value));
  }
  return list;
}

// Everything a read function produces, asked `room` bytes at a time.
template <class State>
std::string drain(size_t (*read)(char*, size_t, size_t, void*), State& state, std::size_t room,
                  std::uint64_t length) {
  std::string out;
  std::vector<char> buffer(room);
  // Stops once the expected length is reached, so a read function isn't called again after its
  // last byte. One that ends early returns 0 and leaves the result short; one that overruns leaves
  // it too long, and the caller's comparison fails in both cases.
  while (out.size() < length) {
    const size_t n = read(buffer.data(), 1, room, &state);
    if (n == CURL_READFUNC_ABORT) return "ABORT";
    if (n == 0) break;
    out.append(buffer.data(), n);
  }
  return out;
}

}  // namespace

TEST(upload_stream, headers_and_copy_records_byte_for_byte) {
  auto fresh = build_new_file_header(7, "report.txt", kMd5, 5);
  ASSERT_TRUE(fresh);
  // 1 kind byte + 4 for the folder id + 4 for the name length + 10 for the name + 16 for the md5 +
  // 8 for the size = 43.
  EXPECT_EQ(fresh->size, 43u);
  EXPECT_EQ(bytes_of(*fresh), std::string(1, '\0') + be(7, 4) + be(10, 4) + "report.txt" + md5_raw(kMd5) + be(5, 8));

  // 0xFFFFFFFF is the largest id the field can hold, and the size has eight different bytes so
  // that a wrong byte order would show. An update carries no name.
  auto update = build_update_header(0xFFFFFFFF, kMd5, 0x0102030405060708ULL);
  ASSERT_TRUE(update);
  EXPECT_EQ(bytes_of(*update), std::string(1, '\x01') + be(0xFFFFFFFF, 4) + md5_raw(kMd5) + be(0x0102030405060708ULL, 8));

  // Ids the 32-bit field cannot carry are refused, never cut.
  EXPECT_FALSE(build_new_file_header(std::int64_t(1) << 32, "a", kMd5, 1));
  EXPECT_FALSE(build_new_file_header(-5, "a", kMd5, 1));
  EXPECT_FALSE(build_update_header((std::int64_t(1) << 32) + 7, kMd5, 1));

  // The stream's kind byte is 0x02 for a whole block and 0x01 for a sub-block.
  auto copies = build_copy_list(plan({{1, 0, 3}, {2, 1048576, 40}, {0, 2097152, 12}}));
  // The type numbers of plan() are not the kind bytes: type 1 is written as 0x02 and type 2 as
  // 0x01. Each record is 13 bytes, kind, block number and target position, and the add contributes
  // nothing.
  ASSERT_TRUE(copies);
  EXPECT_EQ(bytes_of(*copies), std::string(1, '\x02') + be(3, 4) + be(0, 8) + std::string(1, '\x01') + be(40, 4) +
                                   be(1048576, 8));
  // No list comes back although a copy follows the add. The plans here that do yield copy records
  // all put their copies ahead of the adds.
  EXPECT_FALSE(build_copy_list(plan({{0, 0, 10}, {1, 1048576, 0}})));
  EXPECT_FALSE(build_copy_list(block_action_list()));
}

TEST(upload_stream, offsets_cache_text_and_its_reader) {
  // Only the adds reach the cache text; the leading copy is left out, so two of the three steps
  // come back.
  const auto list = plan({{1, 0, 0}, {0, 0, 1048576}, {0, 3145728, 12}});
  EXPECT_EQ(write_offsets_json(list),
            "{ \"offsets\": [ { \"position\": 0, \"length\": 1048576 }, { \"position\": 3145728, \"length\": 12 } ] }");
  auto back = read_offsets_json(write_offsets_json(list));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[1]->position, 3145728u);
  // The downcast relies on the reader creating nothing but adds.
  EXPECT_EQ(static_cast<const baaddblock&>(*(*back)[1]).length, 12u);

  const std::string none = write_offsets_json(plan({{1, 0, 0}}));
  // A plan without adds still gives readable text. Reading it yields an empty list, which callers
  // must tell apart from the missing list that malformed text yields.
  EXPECT_EQ(none, "{ \"offsets\": [  ] }");
  ASSERT_TRUE(read_offsets_json(none));
  EXPECT_TRUE(read_offsets_json(none)->empty());

  // The length 4294967296 is 2^32, one more than 32 bits hold. In the last text the first entry is
  // good and the second is not: the whole text is refused, with no partial list.
  for (const char* bad : {"", "[]", "{}", "{\"offsets\": {}}", "{\"offsets\": [1]}",
                          "{\"offsets\": [{\"position\": -1, \"length\": 3}]}",
                          "{\"offsets\": [{\"position\": 1, \"length\": 4294967296}]}",
                          "{\"offsets\": [{\"position\": 1}]}", "{\"offsets\": [{\"length\": 1}]}",
                          "{\"offsets\": [{\"position\": 0, \"length\": 1}, {\"position\": \"2\", \"length\": 1}]}"})
    EXPECT_FALSE(read_offsets_json(bad)) << bad;
}

TEST(upload_stream, read_functions_produce_the_stream_and_resume_it_anywhere) {
  const std::string dir = testenv::make_temp_dir("stream");
  const std::string file = random_bytes(2000, 3);
  const std::string path = dir + "/f.bin";
  ASSERT_TRUE(testenv::write_file(path, file));
  auto header = build_new_file_header(7, "f.bin", kMd5, file.size());
  auto copies = build_copy_list(plan({{2, 500, 1}}));
  const auto actions = plan({{2, 500, 1}, {0, 0, 500}, {0, 1000, 1000}});

  // The chunks follow the order of the adds: 513 + 1013 bytes and the end marker make 1527.
  const std::string tail = chunk(file, 0, 499) + chunk(file, 1000, 1999) + "\xFF";
  const std::string whole = bytes_of(*header) + bytes_of(*copies) + tail;
  // Rooms of 1 and 7 bytes cut through the 13-byte chunk head, 13 just holds it, and 65536 is more
  // than the whole stream. The state is built anew for each room because reading advances it.
  for (std::size_t room : {1, 7, 13, 65536}) {
    block_upload_state st;
    st.path = path;
    st.header = &*header;
    st.copies = &*copies;
    st.ranges = split_add_ranges(actions);
    st.range_count = static_cast<std::uint32_t>(st.ranges.size());
    // This length covers chunk heads, data and the end marker, but neither the header nor the copy
    // records.
    EXPECT_EQ(chunks_length(st.ranges), tail.size());
    EXPECT_TRUE(drain(file_by_blocks_read_callback, st, room, whole.size()) == whole) << room;
  }

  // Resumed from any byte the platform holds: the rest of the chunks and the end marker.
  const auto ranges = split_add_ranges(actions);
  // The skip counts from the first chunk, not from the header. 5 falls inside the first head, 13
  // is the first data byte, 512 the last one of that chunk, 513 and 514 lie in the second head,
  // and the final value leaves only the end marker.
  for (std::uint64_t skip : {0ul, 5ul, 13ul, 15ul, 512ul, 513ul, 514ul, tail.size() - 1}) {
    block_resume_state st;
    st.path = path;
    st.ranges = &ranges;
    st.range_count = static_cast<std::uint32_t>(ranges.size());
    st.skip = skip;
    EXPECT_TRUE(drain(block_resume_read_callback, st, 100, tail.size() - skip) == tail.substr(skip)) << skip;
  }

  // A file shortened under the stream: the chunk past its end aborts.
  ASSERT_TRUE(testenv::write_file(path, file.substr(0, 1500)));
  block_upload_state st;
  st.path = path;
  st.header = &*header;
  st.ranges = split_add_ranges(actions);
  st.range_count = 2;
  // The chunk for bytes 0 to 499 can still be read; the one for 1000 to 1999 can't, as the file
  // now ends at 1500. The stream must abort rather than send fewer bytes than the chunk head
  // announces.
  EXPECT_EQ(drain(file_by_blocks_read_callback, st, 4096, whole.size()), "ABORT");
  EXPECT_EQ(refuse_seek_callback(nullptr, 0, SEEK_SET), CURL_SEEKFUNC_CANTSEEK);
}

TEST(upload_stream, a_long_add_is_cut_into_chunks_of_ten_mebibytes) {
  const auto ranges = split_add_ranges(plan({{0, 0, 25000000}}));
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[0]->last - ranges[0]->first + 1, 10485760u);
  EXPECT_EQ(ranges[1]->last - ranges[1]->first + 1, 10485760u);
  // 25000000 - 2 * 10485760 = 4028480 bytes remain for the third range.
  EXPECT_EQ(ranges[2]->last - ranges[2]->first + 1, 4028480u);
  // Each of the three chunks adds a 13-byte head, and the end marker adds one byte.
  EXPECT_EQ(chunks_length(ranges), 25000000u + 3 * 13 + 1);
}

// The senders against the double, whose ids are seeded below 2^32 so the stream can name them.
class stream_sender : public block_fixture {
 protected:
  void SetUp() override {
    block_fixture::SetUp();
    // The log check further down expects the French wording, so the locale must be set here.
    translations::instance()->load_for_locale("fr_FR");
    // Must come before add_user, so that the new user's root folder gets a small id too; the
    // stream header refuses ids of 2^32 and above.
    server->platform().set_next_id(100);
    user_id = server->platform().add_user("bo", "pw", "tok-small");
    root_id = server->platform().find_user(user_id)->root_id;
    api->set_token("tok-small");
    tasks = fakeplatform::install_upload_routes(*server);
  }
  std::shared_ptr<fakeplatform::upload_tasks> tasks;
};

TEST_F(stream_sender, a_new_file_and_a_new_version_reach_the_platform_as_streamed) {
  const std::string content = random_bytes(3 * kMiB + 100, 8);
  const std::string path = local_file(content);
  const std::string md5 = md5_file_hex(path);
  auto header = build_new_file_header(root_id, "new.bin", md5, content.size());
  // A single add over the whole content, below the chunk limit of ten mebibytes, so the expected
  // body has just one chunk.
  const auto adds = plan({{0, 0, static_cast<std::uint32_t>(content.size())}});
  auto file = api->transfer_client().upload_file_by_blocks(3, path, "/api/sync/upload/t1", *header, nullptr, adds);
  ASSERT_TRUE(file);
  const auto req = server->journal().back();
  EXPECT_EQ(req.method, "PUT");
  EXPECT_EQ(req.path, "/api/sync/upload/t1");
  EXPECT_EQ(req.header("Token"), "tok-small");
  EXPECT_FALSE(req.has_header("Authorization"));
  EXPECT_EQ(req.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(req.header("Accept"), "application/json");
  EXPECT_TRUE(req.body == bytes_of(*header) + chunk(content, 0, content.size() - 1) + "\xFF");
  auto stored = server->platform().find_file(file->id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->name, "new.bin");
  EXPECT_TRUE(stored->content() == content);

  // A new version: block 1 changed, the others copied from the stored version.
  std::string changed = content;
  // An XOR with a nonzero value is sure to change the byte. Its offset lies in block 1, so the
  // other blocks stay equal to the stored version.
  changed[kMiB + 5] ^= 0x55;
  ASSERT_TRUE(testenv::write_file(path, changed));
  auto update = build_update_header(file->id, md5_file_hex(path), changed.size());
  // Block 3 is the 100-byte rest of the file and is copied like a full block. The copies stand
  // first, the one add last, and only block 1 travels as data.
  const auto actions = plan({{1, 0, 0}, {1, 2 * kMiB, 2}, {1, 3 * kMiB, 3}, {0, kMiB, static_cast<std::uint32_t>(kMiB)}});
  auto copies = build_copy_list(actions);
  auto second = api->transfer_client().upload_file_by_blocks(3, path, "/api/sync/upload/t2", *update, &*copies, actions);
  ASSERT_TRUE(second);
  EXPECT_TRUE(server->journal().back().body ==
              bytes_of(*update) + bytes_of(*copies) + chunk(changed, kMiB, 2 * kMiB - 1) + "\xFF");
  EXPECT_TRUE(server->platform().find_file(file->id)->content() == changed);
  // The update adds a version to the same file id; the first one is kept.
  EXPECT_EQ(server->platform().find_file(file->id)->versions.size(), 2u);
}

TEST_F(stream_sender, the_double_keeps_a_stream_only_when_its_content_has_the_header_md5) {
  // Each size: one under a megabyte is assembled in memory, a small content goes back to memory,
  // a large one stays in the file it came into.
  const std::string wrong = md5_file_hex(local_file(random_bytes(100, 12), "other.bin"));
  struct row {
    std::uint64_t size;
    bool in_order;
    bool right_md5;
  } rows[] = {{600000, true, true},           {600000, true, false},           {600000, false, true},
              {600000, false, false},         {3 * kMiB + 100, true, true},    {3 * kMiB + 100, true, false},
              {3 * kMiB + 100, false, true},  {3 * kMiB + 100, false, false},  {17 * kMiB + 100, true, true},
              {17 * kMiB + 100, true, false}, {17 * kMiB + 100, false, true},  {17 * kMiB + 100, false, false}};
  int n = 0;
  for (const auto& r : rows) {
    const std::string what = std::to_string(r.size) + (r.in_order ? " in order" : " the end first") +
                             (r.right_md5 ? "" : ", another md5");
    const std::string content = random_bytes(r.size, 11);
    const std::string path = local_file(content);
    const std::string right = md5_file_hex(path);
    const std::string name = "n" + std::to_string(++n) + ".bin";
    auto header = build_new_file_header(root_id, name, r.right_md5 ? right : wrong, content.size());
    // 600000 bytes are split at 300000, the middle size at its half, and the largest at 2 MiB. The
    // tail of the largest is then itself longer than one chunk may be.
    const std::uint64_t split = std::min<std::uint64_t>(2 * kMiB, r.size / 2);
    const auto tail = static_cast<std::uint32_t>(r.size - split);
    // Out of order, the tail is streamed first and the start second, so the double has to place
    // the data by position before it can compare the md5.
    const auto adds = r.in_order ? plan({{0, 0, static_cast<std::uint32_t>(r.size)}})
                                 : plan({{0, split, tail}, {0, 0, static_cast<std::uint32_t>(split)}});
    std::unique_ptr<FileInfoCustom> file;
    // Stays -1 if nothing is thrown, so the check for code 0 below can't pass without an
    // exception.
    int code = -1;
    try {
      file = api->transfer_client().upload_file_by_blocks(1, path, "/api/sync/upload/m" + std::to_string(n), *header,
                                                         nullptr, adds);
    } catch (const corvaneexception& e) {
      code = e.code;
      EXPECT_EQ(e.message, "400") << what;
    }
    const std::string sent = server->journal().back().body;
    // Looks at the 9 bytes right after the header, the first chunk's zero byte and position, to
    // prove that the intended order really went out.
    EXPECT_EQ(sent.compare(bytes_of(*header).size(), 9, std::string(1, '\0') + be(r.in_order ? 0 : split, 8)), 0)
        << what;
    if (r.right_md5) {
      ASSERT_TRUE(file) << what;
      EXPECT_TRUE(server->platform().find_file(file->id)->content() == content) << what;
      EXPECT_EQ(server->platform().find_file(file->id)->current().md5(), right) << what;
    } else {
      EXPECT_EQ(code, 0) << what;
      // A refused stream must leave no file behind. Every row uses its own name, so a file stored
      // by an earlier row can't be found here.
      EXPECT_FALSE(server->platform().file_named(root_id, name)) << what;
    }
  }
}

TEST_F(stream_sender, failures_of_a_fresh_stream_and_of_a_resumed_one) {
  const std::string content = random_bytes(40000, 9);
  const std::string path = local_file(content);
  auto header = build_new_file_header(root_id, "x.bin", md5_file_hex(path), content.size());
  const auto adds = plan({{0, 0, 40000}});
  auto send = [&] {
    return api->transfer_client().upload_file_by_blocks(1, path, "/api/sync/upload/tx", *header, nullptr, adds);
  };
  struct row {
    int status;
    const char* body;
    int code;
    const char* message;
  } rows[] = {{403, "{}", 6, ""}, {500, "{}", 0, "500"}, {201, "{}", 0, "201"}};
  for (const auto& r : rows) {
    // Clears the faults of the row before, so that each send meets only its own answer.
    server->clear_faults();
    answer_next("/api/sync/upload/{task}", r.status);
    try {
      send();
      ADD_FAILURE() << r.status;
    } catch (const corvaneexception& e) {
      EXPECT_EQ(e.code, r.code) << r.status;
      EXPECT_EQ(e.message, r.message);
      EXPECT_EQ(e.call_stack().front(), "block_http_client::upload_file_by_blocks()");
    }
  }
  // A 200 that is no file record: none, with the answer in the log.
  {
    logtap tap;
    server->clear_faults();
    answer_next("/api/sync/upload/{task}", 0, "[1]", true);
    // An unreadable answer gives an empty result, not an exception, so callers must check the
    // pointer as well as catch.
    EXPECT_FALSE(send());
    const std::string log = tap.text();
    EXPECT_NE(log.find("\n-------\n" + server->base_url() + "/api/sync/upload/tx\n\n[API] Code HTTP 200 reçu. "
                       "upload_file_by_blocks()\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\n[1]\n-------"), std::string::npos) << log;
  }
  server->clear_faults();
  // The interruption of the thread ends the stream with code 5 (the file is large enough for
  // the request to be running when the transfer notices it).
  const std::string big = local_file(random_bytes(16 * kMiB, 10), "big.bin");
  auto big_header = build_new_file_header(root_id, "big.bin", md5_file_hex(big), 16 * kMiB);
  // The request is made for this same thread before the upload starts, since the call below blocks
  // until the stream ends.
  thread_interrupts::instance()->request(oscompat::current_thread_id(), "stop");
  try {
    api->transfer_client().upload_file_by_blocks(1, big, "/api/sync/upload/tb", *big_header, nullptr,
                                                 plan({{0, 0, static_cast<std::uint32_t>(16 * kMiB)}}));
    ADD_FAILURE();
  } catch (const corvaneexception& e) {
    EXPECT_EQ(e.code, 5);
    EXPECT_EQ(e.call_stack().back(), "block_http_client::upload_file_by_blocks()");
  }

  // A resume answered with an error object is not a finished upload.
  const auto ranges = split_add_ranges(adds);
  answer_next("/api/sync/upload/{task}", 500, "{\"error\":\"busy\"}", true);
  // Unlike a fresh stream, which throws on a 500, the resume reports this failure through its
  // return value.
  EXPECT_FALSE(api->transfer_client().resume_task(1, path, "/api/sync/upload/ty", 0, ranges, chunks_length(ranges)));
  // With nothing skipped, a resumed body holds all chunks and the end marker, but no header in
  // front of them.
  EXPECT_TRUE(server->journal().back().body == chunk(content, 0, 39999) + "\xFF");
}
