/*
 * Checks two ways of uploading: a body drawn from a read function the caller installs, and a file
 * sent by two clients that differ in whether a pending interruption stops them. Interruptions are
 * requested for a thread and stay pending until something checks them, so a request made before an
 * upload is met during it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "api/apifunctions.h"
#include "oscompat/threadid.h"
#include "platformtestsupport.h"
#include "runtime/corvaneexception.h"

using fakeplatform::response;

namespace {

// A stream descriptor: its first member is the body length.
struct test_stream {
  std::uint64_t length = 0;
  std::string bytes;
  std::size_t pos = 0;
};

size_t read_stream(char* dest, size_t size, size_t count, void* data) {
  auto* s = static_cast<test_stream*>(data);
  // Copies at most what is left; at the end that is 0, which tells the reader that the body is
  // complete.
  size_t n = std::min(size * count, s->bytes.size() - s->pos);
  std::memcpy(dest, s->bytes.data() + s->pos, n);
  s->pos += n;
  return n;
}

}  // namespace

using upload_test = platform_fixture;

TEST_F(upload_test, streamed_body_comes_from_the_installed_read_function) {
  std::string received;
  server->add_route("POST", "/api/sync/upload/{id}", [&](const fakeplatform::recorded_request& q, auto&) {
    received = q.body;
    return response::json(200, "{}");
  });
  test_stream stream;
  stream.bytes = pattern_bytes(300000);
  stream.length = stream.bytes.size();
  http_transport t;
  const http_callbacks saved = t.get_callbacks();
  http_callbacks table;
  table.read_function = &read_stream;
  table.read_data = &stream;
  t.set_callbacks(table);
  int id = -1;
  const std::vector<std::string> headers = {"Content-Type: application/octet-stream"};
  // The length in the descriptor's first member is what ends up as Content-Length.
  ASSERT_TRUE(t.prepare_streamed(&id, url("/api/sync/upload/abc"), 2, &headers, &stream));
  // The saved callbacks are back before perform_all(), so prepare_streamed must already have taken
  // over the read function and its data. stream itself has to live until the transfer is over.
  t.set_callbacks(saved);
  t.perform_all();
  auto r = t.take_response(id);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->http_status, 200);
  EXPECT_EQ(server->journal().at(0).header("Content-Length"), "300000");
  EXPECT_TRUE(received == stream.bytes);
}

TEST_F(upload_test, interruption_ends_a_file_upload_of_the_transfer_client) {
  server->add_route("PUT", "/api/file/{id}/content", [](const auto&, auto&) { return response::json(200, "{}"); });
  const std::string path = testenv::make_temp_dir() + "/big.bin";
  ASSERT_TRUE(testenv::write_file(path, pattern_bytes(32 * 1024 * 1024)));
  apifunctions api(true, "127.0.0.1", server->port());
  // Requested for this very thread, because the upload below runs on it and finds the request
  // pending.
  thread_interrupts::instance()->request(oscompat::current_thread_id(), "pause demandee");
  bool thrown = false;
  try {
    api.transfer_client().upload_file("/api/file/4294967297/content", 3, nullptr, path);
  } catch (const corvaneexception& e) {
    thrown = true;
    EXPECT_EQ(e.code, 5);
    EXPECT_EQ(e.message, "pause demandee");
    ASSERT_FALSE(e.call_stack().empty());
    EXPECT_EQ(e.call_stack().back(), "basic_http_client::upload_file()");
  }
  EXPECT_TRUE(thrown);
  // The API client does not listen to interruptions: its upload completes.
  thread_interrupts::instance()->request(oscompat::current_thread_id(), "pause demandee");
  auto r = api.api_client().upload_file("/api/file/4294967297/content", 3, nullptr, path);
  EXPECT_EQ(r->http_status, 200);
  EXPECT_EQ(server->journal().back().body.size(), 32u * 1024 * 1024);
  // ...and leaves the request for whoever checks next.
  EXPECT_THROW(thread_interrupts::instance()->check(), corvaneexception);
}
