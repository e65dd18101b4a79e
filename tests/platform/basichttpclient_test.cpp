/*
 * Tests basic_http_client, mostly against the fake platform: the check of answer headers, the
 * headers it sends, the error texts, the reports to a timer and the interruption of a running
 * transfer. What was sent is read from the server's journal; what came back is read from
 * http_response, which keeps the transfer state, the HTTP status and the error text apart. In the
 * interruption cases the request runs on the test's own thread while a second thread asks for the
 * interruption, and the server holds its answer back until that has happened.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "api/basichttpclient.h"
#include "oscompat/threadid.h"
#include "platformtestsupport.h"
#include "runtime/corvaneexception.h"
#include "runtime/syshelpers.h"
#include "store/configurationmanager.h"
#include "transfer/transfertimer.h"

using fakeplatform::response;

namespace {

// A timer that counts what the HTTP client reports to it.
class counting_timer : public transfertimer {
 public:
  counting_timer() : transfertimer(1, "/tmp/file", 0, transfer_download) {}
  // The base class still does its own work; the counters are only added to it.
  void progress(std::uint64_t bytes, bool wait) override {
    transfertimer::progress(bytes, wait);
    seen += bytes;
    ++calls;
  }
  // Atomic because the requester threads below poll it, as the sign that data has begun to arrive,
  // while the transfer is adding to it.
  std::atomic<std::uint64_t> seen{0};
  std::atomic<int> calls{0};
};

class client_test : public platform_fixture {
 protected:
  void SetUp() override {
    platform_fixture::SetUp();
    // The added slash is dropped again by set_base_url(), so paths starting with "/" do not end up
    // with two.
    client.set_base_url(server->base_url() + "/");
    // An empty value asks only that the header be present, whatever it contains.
    client.add_required_header("X-Fenwaldtech-Version", "");
  }
  basic_http_client client;
};

}  // namespace

TEST(check_response_headers, error_texts) {
  basic_http_client c;
  c.add_required_header("X-Fenwaldtech-Version", "");
  c.add_required_header("X-Mode", "sync");
  // Names are compared without regard to case and reported in lower case, missing headers before
  // invalid ones. A Content-Type of exactly "text/html" is an error of its own, while the same
  // type followed by a charset passes.
  struct row {
    std::vector<std::string> lines;
    bool ok;
    std::string error;
  } rows[] = {
      {{"HTTP/1.1 200 OK", "X-Fenwaldtech-Version: 6.2", "X-Mode: sync"}, true, ""},
      {{"HTTP/1.1 200 OK", "x-mode:sync"}, false, "erreur, headers manquants: \"x-fenwaldtech-version\""},
      {{"HTTP/1.1 200 OK", "X-Fenwaldtech-Version: 6.2", "X-Mode: lock"},
       false,
       "erreur, headers invalides: \"x-mode\"=\"lock\" (\"sync\" attendu)"},
      {{"HTTP/1.1 200 OK", "X-Mode: lock"},
       false,
       "erreur, headers manquants: \"x-fenwaldtech-version\"; headers invalides: \"x-mode\"=\"lock\" (\"sync\" attendu)"},
      {{"HTTP/1.1 200 OK", "Content-Type: text/html", "X-Fenwaldtech-Version: 6.2", "X-Mode: sync"},
       false,
       "erreur, reponse dans un format inattendu (HTML)"},
      {{"HTTP/1.1 200 OK", "Content-Type: text/html; charset=utf-8", "X-Fenwaldtech-Version: 6.2",
        "X-Mode: sync"},
       true,
       ""},
      // A later line with the same name replaces the earlier one.
      {{"X-Fenwaldtech-Version: 6.2", "X-Mode: lock", "x-mode: sync"}, true, ""},
  };
  for (const auto& r : rows) {
    std::string error = "untouched";
    EXPECT_EQ(c.check_response_headers(r.lines, &error), r.ok);
    EXPECT_EQ(c.check_response_headers(r.lines, nullptr), r.ok);
    // The text is compared for failing rows only; what the string holds after a success is left
    // open.
    if (!r.ok) {
      EXPECT_EQ(error, r.error);
    }
  }
}

TEST(basic_http_client, base_url_loses_one_trailing_slash) {
  basic_http_client c;
  // Only one slash goes: "//" at the end leaves "/".
  c.set_base_url("https://platform.example//");
  EXPECT_EQ(c.get_base_url(), "https://platform.example/");
  c.set_base_url("https://platform.example");
  EXPECT_EQ(c.get_base_url(), "https://platform.example");
}

TEST(basic_http_client, copies_take_settings_token_and_flags) {
  basic_http_client a;
  a.set_token("secret-token");
  a.set_base_url("https://p.example");
  a.set_interruptible(true);
  a.set_adaptive_timeout(30, 10, 120);
  a.add_required_header("X-Fenwaldtech-Version", "");
  basic_http_client b(a);
  EXPECT_EQ(b.get_token(), "secret-token");
  EXPECT_EQ(b.get_base_url(), "https://p.example");
  EXPECT_TRUE(b.is_interruptible());
  int t = 0;
  // The caller passes null for the timeouts it does not want.
  b.get_timeouts(&t, nullptr, nullptr);
  EXPECT_EQ(t, 30);
  // The copy fails on an answer without the version header, which shows that the required headers
  // were copied too.
  EXPECT_FALSE(b.check_response_headers({"HTTP/1.1 200 OK"}, nullptr));
  basic_http_client c;
  // Assignment is a separate path from the copy constructor above and must carry the token as
  // well.
  c = a;
  EXPECT_EQ(c.get_token(), "secret-token");
}

TEST_F(client_test, missing_version_header_is_reported_with_the_answer) {
  // The empty method lets one route answer both the reads and the upload.
  server->add_route("", "/api/account", [](const auto&, auto&) { return response::json(200, "{\"id\":1}"); });
  fakeplatform::fault drop;
  drop.path = "/api/account";
  // The header must be missing from all the answers of this case, not just the first.
  drop.times = -1;
  drop.drop_header = fakeplatform::version_header;
  server->add_fault(drop);

  // The same missing header has three outcomes: request() returns the full answer with an error
  // text, download_to_file() returns false, and upload_file() gives state 3 with the answer
  // emptied.
  auto r = client.request("/api/account", 1, nullptr, "", nullptr, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->transfer_state, 0);
  EXPECT_EQ(r->http_status, 200);
  EXPECT_EQ(r->body, "{\"id\":1}");
  EXPECT_EQ(r->error_message, "erreur, headers manquants: \"x-fenwaldtech-version\"");

  const std::string dir = testenv::make_temp_dir();
  EXPECT_FALSE(client.download_to_file("/api/account", dir + "/a.json"));
  EXPECT_EQ(testenv::read_file(dir + "/a.json"), "{\"id\":1}");  // kept as written

  ASSERT_TRUE(testenv::write_file(dir + "/up.bin", "payload"));
  auto u = client.upload_file("/api/account", 2, nullptr, dir + "/up.bin");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->transfer_state, 3);
  EXPECT_EQ(u->http_status, 0);
  EXPECT_TRUE(u->body.empty());
  EXPECT_TRUE(u->header_lines.empty());
  // The payload did reach the platform, so state 3 does not mean that nothing was sent.
  EXPECT_EQ(server->journal().back().body, "payload");
}

TEST_F(client_test, html_answer_and_error_member_become_the_error_text) {
  server->add_route("GET", "/api/html", [](const auto&, auto&) {
    return response::text(200, "text/html", "<html><body>portail</body></html>");
  });
  server->add_route("GET", "/api/refused", [](const auto&, auto&) {
    return response::json(401, "{\"error\":\"Jeton invalide\",\"code\":12}");
  });
  // The JSON stops in the middle: it must neither throw nor leave a partial text, so the error
  // stays empty and only the status tells of the failure.
  server->add_route("GET", "/api/broken", [](const auto&, auto&) { return response::json(500, "{\"error\":\"cut"); });
  // The body is JSON under an HTML type, which shows that the error member is looked for whatever
  // the Content-Type says.
  server->add_route("GET", "/api/html-error", [](const auto&, auto&) {
    return response::text(200, "text/html", "{\"error\":\"page\"}");
  });

  auto html = client.request("/api/html", 1, nullptr, "", nullptr, 0);
  EXPECT_EQ(html->http_status, 200);
  EXPECT_EQ(html->error_message, "erreur, reponse dans un format inattendu (HTML)");

  auto refused = client.request("/api/refused", 1, nullptr, "", nullptr, 0);
  EXPECT_EQ(refused->http_status, 401);
  EXPECT_EQ(refused->error_message, "Jeton invalide");

  auto broken = client.request("/api/broken", 1, nullptr, "", nullptr, 0);
  EXPECT_EQ(broken->http_status, 500);
  EXPECT_EQ(broken->error_message, "");

  // The error member's text replaces what the header check wrote.
  auto both = client.request("/api/html-error", 1, nullptr, "", nullptr, 0);
  EXPECT_EQ(both->error_message, "page");
}

TEST_F(client_test, header_set_by_content_kind_and_token) {
  configurationmanager::getInstance()->setUsername("jdupont");
  server->add_route("", "/api/any", [](const auto&, auto&) { return response::json(200, "{}"); });
  struct row {
    std::string token;
    int kind;
    std::string body;
    std::vector<std::string> expected;  // the request's own lines, in order
  } rows[] = {
      {"", 0, "", {"Accept: application/json"}},
      {"tok-1", 0, "{}", {"Authorization: Bearer tok-1", "Accept: application/json",
                          "Content-Type: application/json; charset=utf-8"}},
      {"tok-2", 1, "a=b", {"Authorization: Bearer tok-2", "Accept: application/x-www-form-urlencoded",
                           "Content-Type: application/x-www-form-urlencoded"}},
      {"", 1, "", {"Accept: application/x-www-form-urlencoded"}},
      // Another kind adds neither line of its own; what remains is libcurl's default for a POST.
      {"tok-3", 7, "x", {"Accept: */*", "Authorization: Bearer tok-3",
                         "Content-Type: application/x-www-form-urlencoded"}},
  };
  const std::vector<std::string> extra = {"Accept-Language: fr"};
  for (const auto& r : rows) {
    server->clear_journal();
    client.set_token(r.token);
    // Rows without a body use method 1 and the others 2, which is why Content-Type is expected
    // only where a body is sent.
    auto a = client.request("/api/any", r.body.empty() ? 1 : 2, &extra, r.body, nullptr, r.kind);
    ASSERT_EQ(a->http_status, 200);
    auto q = server->journal().at(0);
    std::vector<std::string> got;
    // The names skipped here vary with the port, the body or the machine, or are checked on their
    // own below. All other headers are compared as a whole list, so an extra or moved one fails
    // the row.
    for (const auto& h : q.headers) {
      if (h.name == "Host" || h.name == "Content-Length" || h.name == "X-Corvane-Account" ||
          h.name == "Accept-Language")
        continue;
      got.push_back(h.name + ": " + h.value);
    }
    EXPECT_EQ(got, r.expected) << "kind " << r.kind;
    EXPECT_EQ(q.header("Accept-Language"), "fr");
    EXPECT_EQ(q.header("X-Corvane-Account"), "jdupont (" + computer_name() + ")");
    EXPECT_FALSE(q.has_header("Expect"));
  }
  // The name is read from the configuration for each request, so the change applies to the client
  // already in use.
  configurationmanager::getInstance()->setUsername("");
  server->clear_journal();
  client.request("/api/any", 1, nullptr, "", nullptr, 0);
  // Sent as "X-Corvane-Account:  (<computer>)"; a field value's leading blanks are not part of it.
  EXPECT_EQ(server->journal().at(0).header("X-Corvane-Account"), "(" + computer_name() + ")");
}

TEST_F(client_test, timer_hears_every_downloaded_byte) {
  const std::string content = pattern_bytes(500000);
  server->add_route("GET", "/api/blob", [&](const auto&, auto&) {
    auto r = response::text(200, "application/octet-stream", content);
    // 500000 bytes in pieces of 50000 make ten pieces with pauses between them, so the timer has
    // to be called more than once.
    r.pace_bytes = 50000;
    r.pace_ms = 5;
    return r;
  });
  counting_timer timer;
  auto r = client.request("/api/blob", 1, nullptr, "", &timer, 2);
  EXPECT_EQ(r->http_status, 200);
  // The sums agree only if each call reports the bytes since the last one; running totals would
  // add up to more than the file.
  EXPECT_EQ(timer.seen.load(), content.size());
  EXPECT_GE(timer.calls.load(), 2);
}

TEST_F(client_test, interruption_ends_a_long_download_with_code_5) {
  std::atomic<bool> requested{false};
  // Interruptions are addressed to a thread, and request() runs on this one, so its id is taken
  // here and not inside the requester.
  const std::uint32_t me = oscompat::current_thread_id();
  server->add_route("GET", "/api/long", [&](const auto&, auto&) {
    auto r = response::text(200, "application/octet-stream", pattern_bytes(64 * 1024 * 1024));
    r.pace_bytes = 16384;
    r.before_piece = [&](std::size_t piece) {
      // Holds the answer until the interruption has been requested; the download therefore cannot
      // finish first, however fast the machine is.
      if (piece == 4) testenv::wait_until([&] { return requested.load(); });
    };
    return r;
  });
  client.set_interruptible(true);
  counting_timer timer;
  std::thread requester([&] {
    // Waits for the first reported bytes, so the interruption falls inside the transfer and not
    // before it.
    testenv::wait_until([&] { return timer.seen.load() > 0; });
    thread_interrupts::instance()->request(me, "arret demande");
    // Set after the request, since the server goes on sending as soon as it sees the flag.
    requested = true;
  });
  bool thrown = false;
  try {
    client.request("/api/long", 1, nullptr, "", &timer, 2);
  } catch (const corvaneexception& e) {
    thrown = true;
    EXPECT_EQ(e.code, 5);
    EXPECT_EQ(e.message, "arret demande");
    ASSERT_FALSE(e.call_stack().empty());
    EXPECT_EQ(e.call_stack().back(), "basic_http_client::request()");
  }
  // The thread refers to local variables, so it must have ended before they go.
  requester.join();
  EXPECT_TRUE(thrown);
  // Fewer bytes than the full 64 MiB prove that the transfer was cut short and not merely reported
  // as interrupted afterwards.
  EXPECT_LT(timer.seen.load(), 64u * 1024 * 1024);
  // The next request of the same client runs normally.
  server->add_route("GET", "/api/short", [](const auto&, auto&) { return response::json(200, "{}"); });
  EXPECT_EQ(client.request("/api/short", 1, nullptr, "", &timer, 0)->http_status, 200);
}

TEST_F(client_test, interruption_during_an_answer_of_unknown_size_is_dropped) {
  std::atomic<bool> requested{false};
  const std::uint32_t me = oscompat::current_thread_id();
  const std::string content = pattern_bytes(400000);
  server->add_route("GET", "/api/stream", [&](const auto&, auto&) {
    auto r = response::text(200, "application/octet-stream", content);
    // A chunked answer has no Content-Length, so the client cannot know its size; in that case the
    // transfer runs to its end and the request to stop is lost.
    r.chunked = true;
    r.pace_bytes = 16384;
    r.before_piece = [&](std::size_t piece) {
      if (piece == 4) testenv::wait_until([&] { return requested.load(); });
    };
    return r;
  });
  client.set_interruptible(true);
  counting_timer timer;
  std::thread requester([&] {
    testenv::wait_until([&] { return timer.seen.load() > 0; });
    thread_interrupts::instance()->request(me, "arret demande");
    requested = true;
  });
  // Declared outside the macro, which runs its statement in a block of its own; the answer is
  // needed afterwards.
  std::unique_ptr<http_response> r;
  EXPECT_NO_THROW(r = client.request("/api/stream", 1, nullptr, "", &timer, 2));
  requester.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->http_status, 200);
  // Comparing inside EXPECT_TRUE keeps 400000 bytes of content out of the message if it fails.
  EXPECT_TRUE(r->body == content);
  // The request was taken by the transfer and dropped with it.
  EXPECT_NO_THROW(thread_interrupts::instance()->check());
}

TEST_F(client_test, failed_download_preparation_restores_compression_and_callbacks) {
  client.set_compression(true);
  // A recognisable table is installed first, so that callbacks set for the download and left
  // behind would show.
  http_callbacks table;
  table.write_function = [](char*, size_t, size_t, void*) -> size_t { return 0; };
  client.set_callbacks(table);
  // The empty file name makes the preparation fail before any transfer; the early return must
  // still put the caller's settings back.
  EXPECT_FALSE(client.download_to_file("/api/x", ""));
  EXPECT_TRUE(client.get_compression());
  EXPECT_EQ(client.get_callbacks().write_function, table.write_function);
  // The caller never set this one, so it must be null again and not one that the download put
  // there.
  EXPECT_EQ(client.get_callbacks().progress_function, nullptr);
}
