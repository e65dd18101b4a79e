// The test double itself: route patterns, fault counting and its program.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <functional>
#include <thread>

#include "blockroutes.h"
#include "platformtestsupport.h"
#include "routehelpers.h"
#include "testenv.h"

using fakeplatform::response;

// "{id}" takes exactly one non-empty segment: "/api/file/" leaves it nothing to take, and
// "/api/file/1/download" has a segment too many. A closing "*" takes whatever follows, slashes
// included, so "/api/sync/upload/abc" matches. A pattern without either has to equal the whole
// path, which is why "/api/accounts" fails.
TEST(fakeplatform_patterns, segments_captures_and_rest) {
  struct row {
    const char* pattern;
    const char* path;
    bool match;
    const char* id;
  } rows[] = {
      {"/api/file/{id}", "/api/file/4294967297", true, "4294967297"},
      {"/api/file/{id}", "/api/file/", false, ""},
      {"/api/file/{id}", "/api/file/1/download", false, ""},
      {"/api/file/{id}/download", "/api/file/1/download", true, "1"},
      {"/api/sync/*", "/api/sync/upload/abc", true, ""},
      {"/api/sync/*", "/api/other", false, ""},
      {"*", "/anything", true, ""},
      {"/api/account", "/api/account", true, ""},
      {"/api/account", "/api/accounts", false, ""},
  };
  for (const auto& r : rows) {
    std::map<std::string, std::string> params;
    EXPECT_EQ(fakeplatform::match_pattern(r.pattern, r.path, &params), r.match) << r.pattern << " " << r.path;
    // The capture is compared just for matching rows that name an id. Reading params["id"] inserts
    // an empty entry when there is none, so the check says nothing about rows without a capture.
    if (r.match && *r.id) {
      EXPECT_EQ(params["id"], r.id);
    }
  }
}

TEST(fakeplatform_model, ids_are_wider_than_32_bits_and_changes_publish_events) {
  fakeplatform::platform_model m;
  auto uid = m.add_user("marie", "pw", "tok");
  auto user = m.user_by_token("tok");
  ASSERT_TRUE(user);
  // UINT32_MAX is 4294967295, so code that squeezes a root id into 32 bits gets another number and
  // fails its lookups.
  EXPECT_GT(user->root_id, std::int64_t(UINT32_MAX));
  auto folder = m.add_folder(user->root_id, "Docs", uid);
  auto file = m.add_file(folder, "a.txt", "hello", uid);
  // Creating the file counts as version 1, so the first added version is number 2.
  EXPECT_EQ(m.add_version(file, "hello world"), 2);
  EXPECT_TRUE(m.lock_file(file, uid));
  // The lock is not re-entrant: a second attempt is refused even for the account that holds it.
  EXPECT_FALSE(m.lock_file(file, uid));
  EXPECT_EQ(m.find_file(file)->content(), "hello world");
  auto events = m.events_after(0);
  // Folder, file, version and the first lock give one event each. Adding the user and the refused
  // second lock publish nothing.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].type, fakeplatform::event_types::add_dir);
  EXPECT_EQ(events[3].type, fakeplatform::event_types::lock);
  // A reader behind gets what follows its cursor, in order.
  const auto later = m.events_after(events[1].id);
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[0].id, events[2].id);
  // One event, the lock, lies past this cursor and is handed over. With the cursor on the last id
  // there is nothing to hand over, and the wait ends empty.
  EXPECT_EQ(m.wait_events(events[2].id, 10).size(), 1u);
  EXPECT_TRUE(m.wait_events(m.last_event_id(), 10).empty());
}

TEST(fakeplatform_model, records_share_their_content_and_listings_follow_moves) {
  fakeplatform::platform_model m;
  const auto uid = m.add_user("marie", "pw", "tok");
  const auto root = m.user_by_token("tok")->root_id;
  const auto a = m.add_folder(root, "A", uid), b = m.add_folder(root, "B", uid);
  // Two runs of 1048576 bytes and a tail of 17 make 2097169 bytes, hence the three block hashes
  // expected below, the last one for the short tail.
  const std::string bytes = pattern_bytes(2 * 1048576 + 17);
  const auto file = m.add_file(a, "big.bin", bytes, uid);

  // Lookups and listings hand out the one stored content; its hashes are the bytes' own.
  const auto held = m.find_file(file)->current();
  ASSERT_EQ(m.files_in(a).size(), 1u);
  EXPECT_TRUE(m.files_in(a)[0].current().shares(held));
  EXPECT_TRUE(m.every_file()[0].current().shares(held));
  EXPECT_EQ(held.md5(), fakeplatform::md5_hex(bytes));
  EXPECT_EQ(held.block_md5s(), fakeplatform::block_md5s(bytes));
  ASSERT_EQ(held.block_md5s().size(), 3u);
  EXPECT_TRUE(m.content_with_md5(held.md5())->shares(held));
  EXPECT_FALSE(m.content_with_md5(fakeplatform::md5_hex("other")));
  // A new version does not change what an earlier lookup holds.
  m.add_version(file, "short");
  EXPECT_EQ(held.bytes(), bytes);
  EXPECT_EQ(m.find_file(file)->content(), "short");

  // Each folder's children follow moves and removals.
  ASSERT_TRUE(m.move_file(file, b, "moved.bin"));
  EXPECT_TRUE(m.files_in(a).empty());
  ASSERT_EQ(m.files_in(b).size(), 1u);
  EXPECT_EQ(m.files_in(b)[0].name, "moved.bin");
  // A lookup by name takes the folder's first live file of that name.
  EXPECT_FALSE(m.file_named(a, "big.bin"));
  EXPECT_TRUE(m.file_named(b, "moved.bin")->current().shares(m.find_file(file)->current()));
  const auto twin = m.add_file(b, "twin.txt", "1", uid);
  // Adding a file does not refuse a name already in the folder, unlike renaming and moving. That
  // makes it possible to set up two live files of one name here.
  m.add_file(b, "twin.txt", "2", uid);
  EXPECT_EQ(m.file_named(b, "twin.txt")->id, twin);
  ASSERT_TRUE(m.remove_file(twin));
  EXPECT_EQ(m.file_named(b, "twin.txt")->content(), "2");
  ASSERT_TRUE(m.remove_file(m.file_named(b, "twin.txt")->id));
  EXPECT_FALSE(m.file_named(b, "twin.txt"));
  // A rename in place and a move keeping the name leave nothing under the name or folder left.
  ASSERT_TRUE(m.move_file(file, b, "renamed.bin"));
  EXPECT_FALSE(m.file_named(b, "moved.bin"));
  EXPECT_EQ(m.file_named(b, "renamed.bin")->id, file);
  // An empty new name keeps the present one, so the file arrives in the other folder still called
  // "renamed.bin".
  ASSERT_TRUE(m.move_file(file, a, ""));
  EXPECT_FALSE(m.file_named(b, "renamed.bin"));
  EXPECT_EQ(m.file_named(a, "renamed.bin")->id, file);
  EXPECT_TRUE(m.name_taken(a, "renamed.bin"));
  EXPECT_FALSE(m.name_taken(b, "renamed.bin"));
  ASSERT_TRUE(m.move_file(file, b, "moved.bin"));
  EXPECT_FALSE(m.file_named(a, "renamed.bin"));
  ASSERT_TRUE(m.move_folder(b, a));
  ASSERT_EQ(m.subfolders(a).size(), 1u);
  EXPECT_EQ(m.subfolders(a)[0].id, b);
  ASSERT_EQ(m.subfolders(root).size(), 1u);
  // The folder was added as "B": the lookup of a subfolder ignores case.
  EXPECT_TRUE(m.find_subfolder(a, "b"));
  // Removal reaches down the tree: a holds b since the move above, and b holds the file. The
  // file's record can still be found by id, marked deleted, while listings and the lookup by hash
  // no longer give it.
  ASSERT_TRUE(m.remove_folder(a));
  EXPECT_TRUE(m.subfolders(root).empty());
  EXPECT_TRUE(m.files_in(b).empty());
  EXPECT_TRUE(m.find_file(file)->deleted);
  EXPECT_FALSE(m.content_with_md5(fakeplatform::md5_hex("short")));
}

// One folder never holds two live items of one name: a rename or move onto a name another item
// bears there is refused, changes nothing and publishes nothing; a name a deleted item bore is free.
TEST(fakeplatform_model, a_rename_or_move_onto_a_taken_name_is_refused) {
  fakeplatform::platform_model m;
  const auto uid = m.add_user("marie", "pw", "tok");
  const auto root = m.user_by_token("tok")->root_id;
  const auto a = m.add_folder(root, "A", uid), b = m.add_folder(root, "B", uid);
  const auto x = m.add_folder(a, "X", uid);
  const auto f = m.add_file(a, "f.txt", "f", uid);
  m.add_folder(b, "X", uid);
  m.add_file(b, "f.txt", "other f", uid);
  const auto gone = m.add_file(b, "gone.txt", "g", uid);
  ASSERT_TRUE(m.remove_file(gone));
  // A file at the root bearing the name wanted for a folder: files and folders share one set of
  // names within their parent.
  m.add_file(root, "A2", "a file", uid);

  // Each change is held as a function so that it runs inside the loop, between the two readings of
  // the last event id. The rows share one tree, so a change that went through by mistake would
  // also alter the starting point of the rows after it.
  struct row {
    const char* what;
    std::function<bool()> change;
  } rows[] = {
      {"folder renamed onto a folder", [&] { return m.rename_folder(b, "A"); }},
      {"folder renamed onto a file", [&] { return m.rename_folder(a, "A2"); }},
      {"folder moved beside a folder of its name", [&] { return m.move_folder(x, b); }},
      {"file renamed onto a folder", [&] { return m.move_file(f, a, "X"); }},
      {"file moved beside a file of its name", [&] { return m.move_file(f, b, ""); }},
      {"file moved and renamed onto a folder", [&] { return m.move_file(f, b, "X"); }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const auto events = m.last_event_id();
    EXPECT_FALSE(r.change());
    EXPECT_EQ(m.last_event_id(), events);
  }
  EXPECT_EQ(m.find_folder(a)->name, "A");
  EXPECT_EQ(m.find_folder(b)->name, "B");
  EXPECT_EQ(m.find_folder(x)->parent_id, a);
  EXPECT_EQ(m.find_file(f)->parent_id, a);
  EXPECT_EQ(m.find_file(f)->name, "f.txt");
  EXPECT_TRUE(m.name_taken(a, "X"));
  // The third argument leaves one item out of the search. Folder x is the sole holder of "X" in a,
  // so without it an item would stand in the way of its own name.
  EXPECT_FALSE(m.name_taken(a, "X", x));

  // Its own name, a free name and a deleted item's name are taken freely.
  EXPECT_TRUE(m.rename_folder(x, "X"));
  EXPECT_TRUE(m.move_file(f, b, "gone.txt"));
  EXPECT_TRUE(m.move_folder(x, root));
}

using fakeplatform_faults = platform_fixture;

TEST_F(fakeplatform_faults, skip_and_times_choose_the_requests_hit) {
  server->add_route("GET", "/api/n", [](const auto&, auto&) { return response::json(200, "{}"); });
  // Traced over four requests: skip lets the first through, times spends the fault on the second
  // and third, and the fourth reaches the route again, giving 200, 503, 503, 200. Requests
  // answered by the fault are counted like the others.
  fakeplatform::fault f;
  f.method = "GET";
  f.path = "/api/n";
  f.skip = 1;
  f.times = 2;
  f.status = 503;
  server->add_fault(f);
  http_transport t;
  std::vector<int> statuses;
  const std::vector<std::string> none;
  for (int i = 0; i < 4; ++i) {
    int id = -1;
    ASSERT_TRUE(t.prepare_in_memory(&id, url("/api/n"), 1, &none, ""));
    t.perform_all();
    statuses.push_back(t.take_response(id)->http_status);
  }
  EXPECT_EQ(statuses, (std::vector<int>{200, 503, 503, 200}));
  EXPECT_EQ(server->request_count(), 4u);
}

// Threads of closed connections are joined as new ones come, so their number stays small.
TEST_F(fakeplatform_faults, threads_of_closed_connections_are_joined) {
  server->add_route("GET", "/api/n", [](const auto&, auto&) { return response::json(200, "{}"); });
  // With this header the connection ends after its answer, so each request arrives on a new
  // connection and leaves a finished thread to be joined.
  const std::vector<std::string> closing{"Connection: close"};
  auto ask = [&] {
    http_transport t;
    int id = -1;
    if (!t.prepare_in_memory(&id, url("/api/n"), 1, &closing, "")) return false;
    t.perform_all();
    auto r = t.take_response(id);
    return r && r->http_status == 200;
  };
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(ask());
  EXPECT_GE(server->connections_accepted(), 20);
  // The condition has to keep asking, not just wait: finished threads are joined when another
  // connection comes in, so without new requests the number could stay where it is.
  EXPECT_TRUE(testenv::wait_until([&] { return ask() && server->connection_thread_count() <= 2; }));
}

// A restart closes every connection and refuses new ones for a while, then serves again on the
// same port with the same certificate and state; long polls wait again.
TEST_F(fakeplatform_faults, a_restart_serves_again_on_the_same_port_with_its_state) {
  server->add_route("GET", "/api/n", [](const auto&, auto&) { return response::json(200, "{}"); });
  // Gives the HTTP status, or -1 when the request cannot be prepared or brings no response. The
  // transport is new for each call, so no connection kept from an earlier call is used again.
  const auto status = [&] {
    http_transport t;
    int id = -1;
    const std::vector<std::string> none;
    if (!t.prepare_in_memory(&id, url("/api/n"), 1, &none, "")) return -1;
    t.perform_all();
    auto r = t.take_response(id);
    return r ? r->http_status : -1;
  };
  ASSERT_EQ(status(), 200);
  auto& m = server->platform();
  const auto user = m.add_user("u", "pw", "tok-u", "U");
  const auto events = m.last_event_id();
  const auto port = server->port();
  // The restart runs on its own thread so that this one can watch the server being down meanwhile.
  // Once it is joined the server has to be serving already, since the status is then asked just
  // once, without polling.
  std::thread restarting([&] { server->restart(1500); });
  EXPECT_TRUE(testenv::wait_until([&] { return status() != 200; }, 5000)) << "still served while down";
  restarting.join();
  EXPECT_EQ(server->port(), port);
  EXPECT_EQ(status(), 200);
  EXPECT_TRUE(m.find_user(user));
  EXPECT_EQ(m.last_event_id(), events);
  // Nothing lies past the cursor, so the wait should last its full 400 ms; the bound of 350 leaves
  // some slack for timing. A server still marked as stopping would return at once and fail here.
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(m.wait_events(events, 400).empty());
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(350)) << "a long poll no longer waits";
}

// Runs the server as a real process: the child executes it with its output in a pipe, and the
// parent reads the address and the CA file from there, sends one request over TLS and ends the
// process with SIGTERM.
TEST(fakeplatform_program, serves_until_terminated) {
  const std::string dir = testenv::make_temp_dir("prog");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Between fork and exec the child just rewires its output. If execl returns, it has failed,
    // and _exit leaves without running the exit handlers or flushing the buffers inherited from
    // the test process.
    dup2(out[1], 1);
    close(out[0]);
    execl(FAKEPLATFORM_SERVER_PATH, FAKEPLATFORM_SERVER_PATH, "--ca-dir", dir.c_str(), "--user",
          "marie:pw:tok-1", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent has to give up its copy of the write end. Otherwise a child that dies early would
  // not bring end of file, and fgets below would block for good.
  close(out[1]);
  FILE* lines = fdopen(out[0], "r");
  char buf[512];
  std::string url, ca;
  // The two lines may come in either order, among others. The loop also stops at end of output,
  // and the assertions after it then report what is missing.
  while ((url.empty() || ca.empty()) && fgets(buf, sizeof buf, lines)) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.rfind("url=", 0) == 0) url = line.substr(4);
    if (line.rfind("ca=", 0) == 0) ca = line.substr(3);
  }
  ASSERT_FALSE(url.empty());
  ASSERT_FALSE(ca.empty());
  set_ca_bundle_path(ca);
  http_transport t;
  const std::vector<std::string> none;
  int id = -1;
  ASSERT_TRUE(t.prepare_in_memory(&id, url + "/api/nothing-here", 1, &none, ""));
  t.perform_all();
  auto r = t.take_response(id);
  // The bundle path is set outside the transport and outlasts it, so it is changed again before
  // the response is checked: a failing assertion there leaves the test at once.
  set_ca_bundle_path(":/ca-bundle.crt");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->http_status, 404);
  std::string version;
  EXPECT_TRUE(find_header_value(r->header_lines, "X-Fenwaldtech-Version", &version));
  kill(pid, SIGTERM);
  int status = 0;
  // A process killed by the signal itself would not count as exited. WIFEXITED with code 0
  // therefore shows that the program handles SIGTERM and ends in order.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  fclose(lines);
}
