/*
 * Tests the HTTP transport in two parts. The first feeds literal URLs, header lines and multipart
 * bodies to the free helper functions and needs no server; the second sends requests to a local
 * test server and compares the answers with what the server's journal recorded. A request is
 * prepared, which hands out an id, then run by perform_all, and its answer is taken by that id.
 * Trust settings and open connections outlive a single transport, so tests that change the bundle
 * or count connections depend on the order of their steps.
 */
#include <gtest/gtest.h>

#include <QFile>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "api/httptransport.h"
#include "platformtestsupport.h"

using fakeplatform::response;

namespace {

// Runs one in-memory request and returns its answer.
std::unique_ptr<http_response> run_one(http_transport& t, const std::string& url, int method,
                                       const std::string& body = std::string(),
                                       const std::vector<std::string>& headers = {}) {
  int id = -1;
  // Null means that the request was refused before sending. A transfer that fails later still
  // gives an answer, with a non-zero transfer_state and http_status 0, so callers check for null
  // first.
  if (!t.prepare_in_memory(&id, url, method, &headers, body)) return nullptr;
  t.perform_all();
  return t.take_response(id);
}

}  // namespace

// ---- answer helpers ----

TEST(split_url, schemes_ports_and_paths) {
  // A URL without a port gets its scheme's default, 443 or 80, and 0 for a scheme such as ftp that
  // has none here. The path comes back percent-decoded, so /a%20b becomes "/a b". The unclosed
  // IPv6 bracket makes the last URL invalid.
  struct row {
    const char* url;
    bool ok;
    const char* scheme;
    const char* host;
    int port;
    const char* path;
  } rows[] = {
      {"https://platform.example/api", true, "https", "platform.example", 443, "/api"},
      {"http://platform.example/api/x", true, "http", "platform.example", 80, "/api/x"},
      {"https://platform.example:8443/a%20b", true, "https", "platform.example", 8443, "/a b"},
      {"ftp://platform.example/f", true, "ftp", "platform.example", 0, "/f"},
      {"http://[::1", false, "", "", 0, ""},
  };
  for (const auto& r : rows) {
    std::string scheme, host, path;
    int port = -1;
    EXPECT_EQ(split_url(r.url, &scheme, &host, &port, &path), r.ok) << r.url;
    // After a refusal the outputs are not compared, so callers can't count on their values.
    if (!r.ok) continue;
    EXPECT_EQ(scheme, r.scheme) << r.url;
    EXPECT_EQ(host, r.host) << r.url;
    EXPECT_EQ(port, r.port) << r.url;
    EXPECT_EQ(path, r.path) << r.url;
  }
}

TEST(find_header_value, name_without_case_value_after_blanks) {
  // The last two lines differ only in the case of the name and in their value, which shows that
  // the first match wins.
  std::vector<std::string> lines = {"HTTP/1.1 200 OK", "Content-Length: 12",
                                    "X-Fenwaldtech-Version:   6.2.1100", "x-fenwaldtech-version: 1"};
  std::string value;
  EXPECT_TRUE(find_header_value(lines, "x-fenwaldtech-version", &value));
  EXPECT_EQ(value, "6.2.1100");
  // A null output only asks whether the header is there.
  EXPECT_TRUE(find_header_value(lines, "content-length", nullptr));
  EXPECT_FALSE(find_header_value(lines, "Location", &value));
}

TEST(find_multipart_boundary, header_name_spelled_exactly) {
  // Unlike find_header_value, this lookup is sensitive to case, and an empty text stands for no
  // boundary. Quotes around the boundary are returned as part of it.
  EXPECT_EQ(find_multipart_boundary({"HTTP/1.1 206 Partial Content",
                                     "Content-Type: multipart/byteranges; boundary=3d6b6a416f9b5"}),
            "3d6b6a416f9b5");
  EXPECT_EQ(find_multipart_boundary({"content-type: multipart/byteranges; boundary=abc"}), "");
  EXPECT_EQ(find_multipart_boundary({"Content-Type: multipart/byteranges; boundary=\"abc\""}), "\"abc\"");
  EXPECT_EQ(find_multipart_boundary({"Content-Type: application/json"}), "");
}

TEST(parse_multipart_ranges, well_formed_and_broken_bodies) {
  const std::string content = pattern_bytes(5000);
  // Both ends of a range are included: 10 to 19 is 10 bytes, and 4000 to 4999 is the last 1000 of
  // the 5000.
  const std::string body = fakeplatform::multipart_byteranges(content, {{10, 19}, {4000, 4999}}, "BND");
  auto parts = parse_multipart_ranges(body.data(), body.size(), "BND");
  ASSERT_TRUE(parts.has_value());
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].offset, 10u);
  EXPECT_EQ((*parts)[0].size, 10u);
  EXPECT_EQ(std::string((*parts)[0].data.begin(), (*parts)[0].data.end()), content.substr(10, 10));
  EXPECT_EQ((*parts)[1].offset, 4000u);
  EXPECT_EQ(std::string((*parts)[1].data.begin(), (*parts)[1].data.end()), content.substr(4000));

  // A quoted boundary keeps its quotes, so the delimiter lines do not match it.
  EXPECT_FALSE(parse_multipart_ranges(body.data(), body.size(), "\"BND\"").has_value());

  // Content-Range before Content-Type is refused, although the part is otherwise complete: the
  // parser expects the two headers in the other order.
  std::string swapped =
      "\r\n--B\r\nContent-Range: bytes 0-3/10\r\nContent-Type: text/plain\r\n\r\nabcd\r\n--B--\r\n";
  EXPECT_FALSE(parse_multipart_ranges(swapped.data(), swapped.size(), "B").has_value());
  // The part itself is whole, but the closing --B-- line is missing, so the body may have been cut
  // between parts.
  std::string unclosed = "\r\n--B\r\nContent-Type: text/plain\r\nContent-Range: bytes 0-3/10\r\n\r\nabcd\r\n";
  EXPECT_FALSE(parse_multipart_ranges(unclosed.data(), unclosed.size(), "B").has_value());
  // The range announces 10 bytes and only 4 follow; the parser must not read past the end of the
  // buffer.
  std::string truncated = "\r\n--B\r\nContent-Type: text/plain\r\nContent-Range: bytes 0-9/10\r\n\r\nabcd";
  EXPECT_FALSE(parse_multipart_ranges(truncated.data(), truncated.size(), "B").has_value());
  // The range ends before it starts: its length would be 3 - 5 + 1 = -1, which must not be turned
  // into a huge unsigned size.
  std::string backwards = "\r\n--B\r\nContent-Type: text/plain\r\nContent-Range: bytes 5-3/10\r\n\r\nabc\r\n--B--\r\n";
  EXPECT_FALSE(parse_multipart_ranges(backwards.data(), backwards.size(), "B").has_value());
  // The closing line belongs to another boundary, so part B is never closed.
  std::string other = "\r\n--B\r\nContent-Type: text/plain\r\nContent-Range: bytes 0-3/10\r\n\r\nabcd\r\n--C--\r\n";
  EXPECT_FALSE(parse_multipart_ranges(other.data(), other.size(), "B").has_value());
}

TEST(ca_bundle, embedded_bundle_holds_the_system_authorities) {
  EXPECT_EQ(ca_bundle_path(), ":/ca-bundle.crt");
  const std::string text = read_ca_bundle();
  EXPECT_NE(text.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
  QFile system_bundle("/etc/ssl/certs/ca-certificates.crt");
  // The full comparison runs only where the system keeps its authorities at this path. Elsewhere
  // the test just makes sure that a certificate is embedded.
  if (system_bundle.open(QIODevice::ReadOnly)) {
    EXPECT_EQ(text, system_bundle.readAll().toStdString());
  }
}

// ---- preparing ----

TEST(http_transport, refused_preparations_leave_nothing_behind) {
  http_transport t;
  int id = -1;
  const std::vector<std::string> none;
  EXPECT_FALSE(t.prepare_in_memory(&id, "", 1, &none, ""));
  EXPECT_FALSE(t.prepare(&id, "https://127.0.0.1:1/x", 2, &none, "", true, true, "/tmp/x", nullptr));
  EXPECT_FALSE(t.prepare(&id, "https://127.0.0.1:1/x", 2, &none, "body", true, false, "/tmp/x", nullptr));
  EXPECT_FALSE(t.prepare(&id, "https://127.0.0.1:1/x", 2, &none, "", true, false, "", nullptr));
  // The source of an upload is looked up while preparing, so a missing file is reported here and
  // not as a failed transfer.
  EXPECT_FALSE(t.prepare_upload_from_file(&id, "https://127.0.0.1:1/x", 3, &none,
                                          testenv::make_temp_dir() + "/missing"));
  // The length 4 equals that of the text "body", so the refusal comes from giving both a body and
  // a stream length, not from a mismatch.
  std::uint64_t stream_length = 4;
  EXPECT_FALSE(t.prepare(&id, "https://127.0.0.1:1/x", 2, &none, "body", false, false, "", &stream_length));
  // The caller's id keeps its old value after a refusal, and no transfer stays registered.
  EXPECT_EQ(id, -1);
  EXPECT_EQ(t.running_count(), 0u);
}

// ---- against the test double ----

using transport_test = platform_fixture;

TEST_F(transport_test, answers_with_status_headers_and_body) {
  server->add_route("GET", "/api/hello", [](const auto&, auto&) {
    auto r = response::json(200, "{\"hello\":1}");
    r.set_header("X-Extra", "yes");
    return r;
  });
  http_transport t;
  auto r = run_one(t, url("/api/hello"), 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->transfer_state, 0);
  EXPECT_EQ(r->http_status, 200);
  EXPECT_EQ(r->body, "{\"hello\":1}");
  ASSERT_FALSE(r->header_lines.empty());
  // The status line is kept as the first header line, without its line end.
  EXPECT_EQ(r->header_lines.front(), "HTTP/1.1 200 OK");
  std::string v;
  EXPECT_TRUE(find_header_value(r->header_lines, "x-extra", &v));
  EXPECT_EQ(v, "yes");
  EXPECT_TRUE(find_header_value(r->header_lines, "X-Fenwaldtech-Version", &v));
  auto j = server->journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].version, "HTTP/1.1");
  EXPECT_FALSE(j[0].has_header("Expect"));
  // Ids start at 0, so this asks again for the answer that run_one has already taken.
  EXPECT_EQ(t.take_response(0), nullptr);  // taken once only
}

TEST_F(transport_test, unknown_authority_is_refused) {
  // A second server signs with an authority of its own, which the fixture's bundle does not
  // contain.
  fakeplatform::server other;
  other.start();
  other.add_route("GET", "/api/hello", [](const auto&, auto&) { return response::json(200, "{}"); });
  http_transport t;
  auto r = run_one(t, other.base_url() + "/api/hello", 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->transfer_state, 4);
  EXPECT_EQ(r->http_status, 0);
  // The TLS handshake fails before anything is sent, so the server never sees a request. This is
  // also why the status is 0.
  EXPECT_EQ(other.request_count(), 0u);

  // The embedded bundle knows neither test authority.
  set_ca_bundle_path(":/ca-bundle.crt");
  auto r2 = run_one(t, url("/api/hello"), 1);
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->transfer_state, 4);
  EXPECT_EQ(server->request_count(), 0u);
}

// The system's store stays trusted beside a bundle: a platform whose authority only the
// system knows (OpenSSL's default file, named here by SSL_CERT_FILE) is reached with a bundle
// set, readable or not; an authority in neither is refused.
TEST_F(transport_test, the_system_store_is_trusted_beside_the_bundle) {
  // Each server has its own authority: the first will be known to the system store only, the
  // second to nobody.
  fakeplatform::server system_signed, unknown;
  for (fakeplatform::server* s : {&system_signed, &unknown}) {
    s->start();
    s->add_route("GET", "/api/n", [](const auto&, auto&) { return response::json(200, "{}"); });
  }
  server->add_route("GET", "/api/n", [](const auto&, auto&) { return response::json(200, "{}"); });
  const std::string system_file = system_signed.write_ca_file(testenv::make_temp_dir("system-ca"));
  const char* before = std::getenv("SSL_CERT_FILE");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv changes
  // the variable.
  const std::string kept = before ? before : "";
  ::setenv("SSL_CERT_FILE", system_file.c_str(), 1);
  // Puts the process-wide settings back however the test ends, also when an ASSERT returns early.
  // The flag tells an unset variable from an empty one. The bundle path is set last, so trust is
  // read again with the variable already restored.
  struct restore {
    bool had;
    std::string value;
    std::string bundle;
    ~restore() {
      if (had) ::setenv("SSL_CERT_FILE", value.c_str(), 1);
      else ::unsetenv("SSL_CERT_FILE");
      set_ca_bundle_path(bundle);
    }
  } restored{before != nullptr, kept, ca_file};
  // Uses a new transport each time, so the outcome depends on the trust settings and not on the
  // state of one object.
  auto answered = [](const std::string& address) {
    http_transport t;
    auto r = run_one(t, address, 1);
    return r && r->transfer_state == 0 && r->http_status == 200;
  };
  for (const std::string& bundle : {ca_file, std::string("/nonexistent/bundle.pem")}) {
    SCOPED_TRACE(bundle);
    set_ca_bundle_path(bundle);  // read again, with the system's store as it is now
    EXPECT_TRUE(answered(system_signed.base_url() + "/api/n"));
    // The fixture's authority is only in ca_file, so its server is reached in the first round and
    // refused in the second, when the bundle can't be read.
    EXPECT_EQ(answered(url("/api/n")), bundle == ca_file);
    EXPECT_FALSE(answered(unknown.base_url() + "/api/n"));
  }
  EXPECT_EQ(unknown.request_count(), 0u);
}

// The user's trusted authorities join the program's bundle: a platform whose authority is its
// own is reached with the bundle in place, which stays trusted whole; a file that cannot be
// read leaves the bundle alone.
TEST_F(transport_test, the_users_trusted_authority_file_joins_the_bundle) {
  server->add_route("GET", "/api/hello", [](const auto&, auto&) { return response::json(200, "{}"); });
  set_ca_bundle_path(":/ca-bundle.crt");
  const std::string bundle = read_ca_bundle();
  ASSERT_FALSE(bundle.empty());
  http_transport t;
  // Sets the trusted file and then asks through the same transport, so each call below also shows
  // that the change reaches a transport already in use.
  auto reached = [&](const std::string& trusted) {
    set_trusted_ca_file(trusted);
    auto r = run_one(t, url("/api/hello"), 1);
    return r && r->transfer_state == 0 && r->http_status == 200;
  };
  // The embedded bundle alone does not know the test authority. Without this first refusal the
  // success on the next line would prove nothing.
  EXPECT_FALSE(reached(""));
  EXPECT_TRUE(reached(ca_file));
  // The newline between the two texts keeps the END line of one certificate apart from the BEGIN
  // line of the next.
  EXPECT_EQ(read_ca_bundle(), bundle + "\n" + testenv::read_file(ca_file));
  // Given up with its connection when the trust changes.
  EXPECT_FALSE(reached(ca_file + ".missing"));
  EXPECT_EQ(read_ca_bundle(), bundle);
  // The setting belongs to the whole process, so it is cleared for the tests that follow.
  set_trusted_ca_file("");
}

// Transports of one thread, copies or not, share open connections and TLS sessions; a thread
// that ends hands them to the next one; the bundle is parsed once for all TLS contexts; a new
// bundle gives up what was checked against the old one.
TEST_F(transport_test, copies_on_one_thread_reuse_its_connection_and_a_new_bundle_drops_it) {
  server->add_route("GET", "/api/n", [](const auto&, auto&) { return response::json(200, "{}"); });
  // The counter runs on through the whole process, so only the difference from this value means
  // anything.
  const int loads_before = ca_bundle_loads();
  auto ok = [](const std::unique_ptr<http_response>& r) { return r && r->transfer_state == 0 && r->http_status == 200; };
  {
    // Both transports are gone at the end of this block. The later one still finds the connection
    // open, so it belongs to the thread and not to a transport.
    http_transport first;
    ASSERT_TRUE(ok(run_one(first, url("/api/n"), 1)));
    http_transport copy(first);
    ASSERT_TRUE(ok(run_one(copy, url("/api/n"), 1)));
  }
  http_transport fresh;
  ASSERT_TRUE(ok(run_one(fresh, url("/api/n"), 1)));
  EXPECT_EQ(server->connections_accepted(), 1);

  // Another thread has its own connections; the thread after it takes them over.
  auto on_a_thread = [&] {
    bool answered = false;
    // Joined at once: the thread has ended, and given up its connections, before the next one
    // starts. Two threads running together could not share in this way.
    std::thread([&] {
      http_transport t;
      answered = ok(run_one(t, url("/api/n"), 1));
    }).join();
    return answered;
  };
  ASSERT_TRUE(on_a_thread());
  EXPECT_EQ(server->connections_accepted(), 2);
  ASSERT_TRUE(on_a_thread());
  EXPECT_EQ(server->connections_accepted(), 2);
  auto j = server->journal();
  // Entries 0 to 2 are the requests of this thread, 3 and 4 those of the two short threads. The
  // last two share a connection that differs from the first one.
  ASSERT_EQ(j.size(), 5u);
  EXPECT_EQ(j[3].connection, j[4].connection);
  EXPECT_NE(j[2].connection, j[3].connection);
  // Two TLS contexts, one reading of the bundle.
  EXPECT_EQ(ca_bundle_loads(), loads_before + 1);

  // Trusting another authority only: the open connection is not used again, and a new one is
  // refused, on this thread and on the next.
  fakeplatform::server other;
  other.start();
  other.add_route("GET", "/api/n", [](const auto&, auto&) { return response::json(200, "{}"); });
  set_ca_bundle_path(other.write_ca_file(testenv::make_temp_dir("other-ca")));
  // Sent through the transport whose connection is still open on the server's side. Reusing it
  // would give status 200 without any new check of the certificate.
  auto refused = run_one(fresh, url("/api/n"), 1);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->transfer_state, 4);
  EXPECT_FALSE(on_a_thread());
  // Still the five requests from before: neither refused attempt got as far as sending one.
  EXPECT_EQ(server->request_count(), 5u);
  // The same transport reaches the server that the new bundle trusts, so the refusals came from
  // trust and not from a broken transport.
  EXPECT_TRUE(ok(run_one(fresh, other.base_url() + "/api/n", 1)));
}

TEST_F(transport_test, methods_go_out_as_asked) {
  // The empty method lets this one route answer GET, POST, PUT and DELETE alike.
  server->add_route("", "/api/echo", [](const fakeplatform::recorded_request& q, auto&) {
    return response::json(200, "{\"n\":" + std::to_string(q.body.size()) + "}");
  });
  http_transport t;
  // Ties the transport's method numbers to the names on the wire. DELETE appears twice because it
  // may go out with a body or without one.
  struct row {
    int method;
    const char* name;
    std::string body;
  } rows[] = {{1, "GET", ""}, {2, "POST", "{\"a\":\"b\"}"}, {3, "PUT", "put body"},
              {4, "DELETE", "{\"id\":4294967297}"}, {4, "DELETE", ""}};
  for (const auto& r : rows) {
    // Each round starts with an empty journal, so entry 0 is the request just made.
    server->clear_journal();
    auto a = run_one(t, url("/api/echo"), r.method, r.body);
    ASSERT_TRUE(a) << r.name;
    EXPECT_EQ(a->http_status, 200) << r.name;
    auto j = server->journal();
    ASSERT_EQ(j.size(), 1u) << r.name;
    EXPECT_EQ(j[0].method, r.name);
    EXPECT_EQ(j[0].body, r.body) << r.name;
    // libcurl may add "Expect: 100-continue" to a request with a body, which can cost a wait for
    // the server's go-ahead; the transport has to keep it out.
    EXPECT_FALSE(j[0].has_header("Expect")) << r.name;
  }
}

TEST_F(transport_test, head_answer_body_holds_the_header_block) {
  // The ten characters are never sent in answer to HEAD; only their number shows, as
  // Content-Length.
  server->add_route("HEAD", "/api/file", [](const auto&, auto&) { return response::json(200, "0123456789"); });
  http_transport t;
  auto r = run_one(t, url("/api/file"), 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->http_status, 200);
  // A HEAD answer has no content, so the body field carries the raw header block, line ends
  // included. rfind with position 0 tests for a prefix.
  EXPECT_EQ(r->body.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_NE(r->body.find("Content-Length: 10\r\n"), std::string::npos);
  EXPECT_EQ(r->body.find("0123456789"), std::string::npos);
}

TEST_F(transport_test, redirect_is_returned_not_followed) {
  server->add_route("GET", "/api/old", [this](const auto&, auto&) {
    auto r = response::json(301, "{}");
    r.set_header("Location", server->base_url() + "/api/new");
    return r;
  });
  // The target exists and would answer 200, so a transport that followed the redirect would show
  // up in the status and in a second journal entry.
  server->add_route("GET", "/api/new", [](const auto&, auto&) { return response::json(200, "{}"); });
  http_transport t;
  auto r = run_one(t, url("/api/old"), 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->transfer_state, 0);
  EXPECT_EQ(r->http_status, 301);
  auto j = server->journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].path, "/api/old");
}

TEST_F(transport_test, easy_handles_are_pooled_up_to_five) {
  // Sends the number from the path back as the body, so each answer can be matched to its request.
  server->add_route("GET", "/api/n/{i}", [](const auto& q, auto&) { return response::json(200, q.params.at("i")); });
  http_transport t;
  std::vector<std::string> none;
  std::vector<int> ids;
  // All six are prepared before any of them runs, so none can reuse the handle of another.
  for (int i = 0; i < 6; ++i) {
    int id = -1;
    ASSERT_TRUE(t.prepare_in_memory(&id, url("/api/n/" + std::to_string(i)), 1, &none, ""));
    ids.push_back(id);
  }
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  t.perform_all();
  // Taken in reverse to show that answers are found by id and not by the order of the requests.
  for (int i = 5; i >= 0; --i) {
    auto r = t.take_response(ids[i]);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, std::to_string(i));
  }
  // Six handles were in use at once, but the pool keeps only five of them.
  EXPECT_EQ(t.idle_handle_count(), 5u);

  const int opened = server->connections_accepted();
  http_transport serial;
  for (int i = 0; i < 3; ++i) {
    auto r = run_one(serial, url("/api/n/" + std::to_string(i)), 1);
    ASSERT_TRUE(r);
    // One request at a time needs one handle, which goes back to the pool and is picked up again.
    EXPECT_EQ(serial.idle_handle_count(), 1u);
  }
  // Connections stay open between requests: the later ones open none.
  EXPECT_EQ(server->connections_accepted(), opened);
}

TEST_F(transport_test, adaptive_timeout_grows_after_each_timeout_up_to_its_maximum) {
  server->add_route("GET", "/api/slow", [](const auto&, auto&) { return response::json(200, "{}"); });
  fakeplatform::fault stall;
  stall.path = "/api/slow";
  stall.times = 3;
  stall.stall = true;
  server->add_fault(stall);

  http_transport t;
  // Starts at 1 with a step of 1 and a limit of 3. The three stalled requests wait 1, 2 and 3
  // seconds, and the value after each is 1 + 1 = 2, 2 + 1 = 3, and then 3 again because 4 is over
  // the limit.
  t.set_adaptive_timeout(1, 1, 3);
  int expected[] = {2, 3, 3};
  for (int e : expected) {
    auto r = run_one(t, url("/api/slow"), 1);
    ASSERT_TRUE(r);
    // State 1 marks a time-out, distinct from the 4 of a refused or cut connection.
    EXPECT_EQ(r->transfer_state, 1);
    EXPECT_EQ(r->http_status, 0);
    int timeout = 0, step = 0, maximum = 0;
    t.get_timeouts(&timeout, &step, &maximum);
    EXPECT_EQ(timeout, e);
    EXPECT_EQ(step, 1);
    EXPECT_EQ(maximum, 3);
  }
  // Copies take the grown value; a fixed time-out never grows.
  http_transport copy(t);
  int timeout = 0;
  copy.get_timeouts(&timeout, nullptr, nullptr);
  EXPECT_EQ(timeout, 3);
  // A request that timed out before the server read it leaves its stall behind (a slow
  // machine); this one must be answered.
  server->clear_faults();
  auto fine = run_one(copy, url("/api/slow"), 1);
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->http_status, 200);

  // The earlier stalls were cleared, so the transport with the fixed time-out needs new ones to
  // run into.
  server->add_fault(stall);
  http_transport fixed;
  fixed.set_fixed_timeout(1);
  auto r = run_one(fixed, url("/api/slow"), 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->transfer_state, 1);
  fixed.get_timeouts(&timeout, nullptr, nullptr);
  EXPECT_EQ(timeout, 1);
}

// A transfer held in its progress function (a pause, a throttle under 1 KiB/s) is not a
// slow network: only the time outside the function counts toward the low-speed time-out.
TEST_F(transport_test, time_held_in_the_progress_function_is_not_slowness) {
  // 2760 bytes every 3000 ms is 90 % of 1 KiB/s: counted on the wall clock, a six-second
  // window sees at most two chunks (5520 < 6144 bytes) and times out. But the client holds
  // each chunk 2950 ms, so outside its function the network delivers them at once: only the
  // first wait counts, and a loaded machine may add up to about 2.4 s of scheduling delay per
  // chunk before the transfer looks slow.
  const std::string content = pattern_bytes(4 * 2760);
  server->add_route("GET", "/api/held", [&](const auto&, auto&) {
    auto r = response::text(200, "application/octet-stream", content);
    r.pace_bytes = 2760;
    r.pace_ms = 3000;
    return r;
  });
  // Remembers the highest byte count seen. The function is also called when nothing new has
  // arrived, and it must sleep only when the count grows, once per arrival; sleeping on each call
  // would stretch the test without end.
  struct holder {
    curl_off_t seen = 0;
    int holds = 0;
    static int progress(void* data, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
      auto* h = static_cast<holder*>(data);
      if (dlnow > h->seen) {
        h->seen = dlnow;
        ++h->holds;
        std::this_thread::sleep_for(std::chrono::milliseconds(2950));
      }
      // Zero lets the transfer go on; libcurl aborts it on other values, apart from its own
      // special return code.
      return 0;
    }
  } held;
  http_transport t;
  t.set_fixed_timeout(6);
  // The table carries only a plain function and a pointer to held, so held has to stay alive until
  // the request is finished.
  http_callbacks table;
  table.progress_function = &holder::progress;
  table.progress_data = &held;
  t.set_callbacks(table);
  auto r = run_one(t, url("/api/held"), 1);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->transfer_state, 0);
  // Compared inside EXPECT_TRUE so that a failure does not print thousands of raw bytes.
  EXPECT_TRUE(r->body == content);
  // The content is sent in four pieces, but on a slow machine two may be reported in one call, so
  // three holds are enough.
  EXPECT_GE(held.holds, 3);
}

TEST_F(transport_test, answer_of_unknown_size_completes) {
  const std::string content = pattern_bytes(300000);
  server->add_route("GET", "/api/chunked", [&](const auto&, auto&) {
    auto r = response::text(200, "application/octet-stream", content);
    // No Content-Length is sent, so the client learns the end only from the closing chunk. The
    // 300000 bytes go out in five pieces, four of 65536 and a rest of 37856.
    r.chunked = true;
    r.pace_bytes = 65536;
    return r;
  });
  http_transport t;
  auto r = run_one(t, url("/api/chunked"), 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->transfer_state, 0);
  EXPECT_EQ(r->body, content);
}

TEST_F(transport_test, cut_connection_is_a_transport_failure) {
  server->add_route("GET", "/api/cut", [](const auto&, auto&) {
    return response::text(200, "application/octet-stream", pattern_bytes(100000));
  });
  fakeplatform::fault cut;
  cut.path = "/api/cut";
  // Stops after 5000 bytes of an answer that promised 100000.
  cut.cut_after = 5000;
  server->add_fault(cut);
  http_transport t;
  auto r = run_one(t, url("/api/cut"), 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->transfer_state, 4);
  // The status line had already gone out, yet a failed transfer reports 0, so a partial answer
  // can't be mistaken for a good one.
  EXPECT_EQ(r->http_status, 0);
}

TEST_F(transport_test, download_to_file_and_upload_from_file) {
  const std::string dir = testenv::make_temp_dir();
  const std::string content = pattern_bytes(1234567);
  server->add_route("GET", "/api/blob", [&](const auto&, auto&) {
    auto r = response::text(200, "application/octet-stream", content);
    r.pace_bytes = 7000;  // small pieces and large ones exercise both write roads
    return r;
  });
  // Filled by the handler before it answers, so it is complete once the response has been taken
  // below.
  std::string received;
  server->add_route("PUT", "/api/blob", [&](const fakeplatform::recorded_request& q, auto&) {
    received = q.body;
    return response::json(200, "{}");
  });

  http_transport t;
  std::vector<std::string> none;
  const std::string target = dir + "/down.bin";
  // The target already exists. If the download appended to it, the comparison below would find
  // this text in front of the content.
  testenv::write_file(target, "old content that must go");
  int id = -1;
  ASSERT_TRUE(t.prepare_download_to_file(&id, url("/api/blob"), 1, &none, "", target));
  t.perform_all();
  auto r = t.take_response(id);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->http_status, 200);
  // The bytes went to the file, so none of them are kept in memory.
  EXPECT_TRUE(r->body.empty());
  EXPECT_EQ(testenv::read_file(target), content);

  const std::string source = dir + "/up.bin";
  const std::string upload = pattern_bytes(987654);
  ASSERT_TRUE(testenv::write_file(source, upload));
  // The same transport goes from a download to an upload, so nothing of the file target may stick
  // to the reused handle.
  ASSERT_TRUE(t.prepare_upload_from_file(&id, url("/api/blob"), 3, &none, source));
  t.perform_all();
  r = t.take_response(id);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->http_status, 200);
  EXPECT_EQ(received.size(), upload.size());
  EXPECT_TRUE(received == upload);
}

TEST_F(transport_test, multipart_range_answer_is_parsed) {
  const std::string content = pattern_bytes(3 * 1048576);
  server->add_route("GET", "/api/ranged", [&](const auto&, auto&) {
    // The content type is left empty here because the header set below has to carry the boundary
    // as well.
    auto r = response::text(206, "", fakeplatform::multipart_byteranges(
                                        content, {{0, 65535}, {1048576, 2097151}, {3145000, 3145727}},
                                        "3d6b6a416f9b5"));
    r.set_header("Content-Type", "multipart/byteranges; boundary=3d6b6a416f9b5");
    return r;
  });
  http_transport t;
  // The route sends its three ranges whatever is asked, so the journal check at the end is what
  // shows that the Range header went out unchanged.
  auto r = run_one(t, url("/api/ranged"), 1, "", {"Range: bytes=0-65535,1048576-2097151,3145000-3145727"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->http_status, 206);
  const std::string boundary = find_multipart_boundary(r->header_lines);
  EXPECT_EQ(boundary, "3d6b6a416f9b5");
  auto parts = parse_multipart_ranges(r->body.data(), r->body.size(), boundary);
  ASSERT_TRUE(parts.has_value());
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[1].offset, 1048576u);
  EXPECT_EQ((*parts)[1].size, 1048576u);
  EXPECT_TRUE(std::string((*parts)[1].data.begin(), (*parts)[1].data.end()) == content.substr(1048576, 1048576));
  // The last range runs to the final byte of the 3145728: 3145727 - 3145000 + 1 = 728.
  EXPECT_EQ((*parts)[2].size, 728u);
  EXPECT_EQ(server->journal().at(0).header("Range"), "bytes=0-65535,1048576-2097151,3145000-3145727");
}
