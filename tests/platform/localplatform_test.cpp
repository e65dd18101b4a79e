// The local platform: its model kept on disk across restarts, its program's kept folder, the
// browser login's page and the page of files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "accountroutes.h"
#include "api/httptransport.h"
#include "localplatform.h"
#include "testenv.h"

namespace {

using fakeplatform::local_platform;
using fakeplatform::local_platform_settings;

struct answer {
  int status = 0;
  std::string body;
  std::vector<std::string> headers;
  std::string header(const std::string& name) const {
    for (const auto& line : headers) {
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos || colon != name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < colon && same; ++i) same = std::tolower(line[i]) == std::tolower(name[i]);
      if (!same) continue;
      std::string value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
      return value;
    }
    return {};
  }
};

// One request through the client's HTTPS layer, trusting the platform's authority.
answer ask(local_platform& p, int method, const std::string& target, const std::string& body = "",
           std::vector<std::string> headers = {}) {
  set_ca_bundle_path(p.platform().write_ca_file(testenv::make_temp_dir("ca")));
  http_transport t;
  int id = -1;
  if (!t.prepare_in_memory(&id, p.platform().base_url() + target, method, &headers, body)) return {};
  t.perform_all();
  auto r = t.take_response(id);
  set_ca_bundle_path(":/ca-bundle.crt");
  if (!r || r->transfer_state != 0) return {};
  return {static_cast<int>(r->http_status), r->body, r->header_lines};
}

constexpr int GET = 1, POST = 2;

local_platform_settings kept_in(const std::string& folder) {
  local_platform_settings s;
  s.data_folder = folder;
  s.accounts.push_back({"ada", "secret pw", "tok-ada"});
  return s;
}

}  // namespace

// The client takes a latest event of 0 for a platform that did not answer: a new platform's
// feed already has one, and a restart neither loses nor repeats it.
TEST(LocalPlatformKept, a_new_platforms_feed_never_reads_zero) {
  const std::string folder = testenv::make_temp_dir("kept-new") + "/platform";
  std::int64_t first = 0;
  {
    local_platform p(kept_in(folder));
    p.start();
    first = p.platform().platform().last_event_id();
    EXPECT_GT(first, 0);
  }
  local_platform again(kept_in(folder));
  again.start();
  EXPECT_EQ(again.platform().platform().last_event_id(), first);
}

// Everything the model holds comes back on the next start on the folder: ids, names, versions
// and their contents, locks, deleted items, tokens, refresh tokens used once, the feed with
// its numbers; new ids and events go on after the old ones; the index holds no secret.
TEST(LocalPlatformKept, a_restart_restores_the_whole_model) {
  const std::string folder = testenv::make_temp_dir("kept") + "/platform";
  std::int64_t user, docs, gone_folder, kept_file, moved, deleted, deleted_below, last_event;
  std::uint16_t port;
  std::string refresh;
  {
    local_platform p(kept_in(folder));
    p.start();
    auto& m = p.platform().platform();
    port = p.platform().port();
    user = p.accounts_made().at(0);
    const std::int64_t root = m.find_user(user)->root_id;
    docs = m.add_folder(root, "Docs", user);
    kept_file = m.add_file(docs, "a.txt", "first", user);
    m.add_version(kept_file, std::string(3 << 20, 'x'), p.other_account());
    m.lock_file(kept_file, user, false);
    moved = m.add_file(root, "b.txt", "to move", user);
    m.move_file(moved, docs, "c.txt");
    deleted = m.add_file(docs, "d.txt", "deleted", user);
    m.remove_file(deleted);
    gone_folder = m.add_folder(root, "Gone", user);
    deleted_below = m.add_file(gone_folder, "e.txt", "below", user);
    m.remove_folder(gone_folder);
    m.add_issued_token("issued-token", user);
    refresh = p.account_routes().add_refresh_token(user);
    last_event = m.last_event_id();
    ASSERT_GT(last_event, 5);
  }
  // Nothing secret in clear in the index.
  const std::string index = testenv::read_file(folder + "/index.sqlite") + testenv::read_file(folder + "/index.sqlite-wal");
  for (const std::string& secret : std::vector<std::string>{"secret pw", "tok-ada", "issued-token", refresh})
    EXPECT_EQ(index.find(secret), std::string::npos) << secret;

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    local_platform p(kept_in(folder));
    p.start();
    auto& m = p.platform().platform();
    EXPECT_EQ(p.platform().port(), port);
    EXPECT_EQ(p.accounts_made(), std::vector<std::int64_t>{user});
    EXPECT_EQ(m.user_by_token("tok-ada")->id, user);
    EXPECT_EQ(m.user_by_token("issued-token")->id, user);
    EXPECT_TRUE(m.user_with_password("ada", "secret pw"));
    EXPECT_FALSE(m.user_with_password("ada", "wrong"));
    // Used once, by the first run after the restart.
    EXPECT_EQ(m.take_refresh_token(refresh).has_value(), run == 0);

    const auto f = m.find_file(kept_file);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->name, "a.txt");
    EXPECT_EQ(f->parent_id, docs);
    ASSERT_EQ(f->versions.size(), 2u);
    EXPECT_EQ(f->versions[0].content, std::string("first"));
    EXPECT_EQ(f->content(), std::string(3 << 20, 'x'));
    EXPECT_EQ(f->current().md5(), fakeplatform::content_ref(std::string(3 << 20, 'x')).md5());
    ASSERT_TRUE(f->lock);
    EXPECT_EQ(f->lock->user_id, user);
    EXPECT_FALSE(f->lock->readable);
    EXPECT_EQ(m.find_file(moved)->name, "c.txt");
    EXPECT_EQ(m.find_file(moved)->parent_id, docs);
    EXPECT_TRUE(m.find_file(deleted)->deleted);
    EXPECT_TRUE(m.find_folder(gone_folder)->deleted);
    EXPECT_TRUE(m.find_file(deleted_below)->deleted);
    EXPECT_EQ(m.files_in(docs).size(), 2u);
    EXPECT_EQ(m.file_named(docs, "c.txt")->id, moved);

    // The feed as it was; a reader resumes after its cursor.
    EXPECT_EQ(m.last_event_id(), last_event + run);
    const auto tail = m.events_after(last_event - 2);
    ASSERT_EQ(tail.size(), 2u + run);
    EXPECT_EQ(tail[0].id, last_event - 1);
    EXPECT_EQ(tail[1].type, fakeplatform::event_types::del_dir);
    EXPECT_EQ(tail[1].target_id, gone_folder);
    // New objects and events follow the old ones.
    const std::int64_t added = m.add_folder(docs, "new-" + std::to_string(run), user);
    EXPECT_GT(added, deleted_below);
    EXPECT_EQ(m.last_event_id(), last_event + run + 1);
  }
}

// The program on a kept folder: the same address and authority at every start, its account's
// password printed at the first start only and kept in a private file, one program per folder.
TEST(LocalPlatformProgram, keeps_its_address_authority_and_account_in_its_folder) {
  const std::string folder = testenv::make_temp_dir("data") + "/QueltLocalPlatform";
  struct run {
    pid_t pid = 0;
    std::string out;
    std::map<std::string, std::string> values() const {
      std::map<std::string, std::string> v;
      std::istringstream text(testenv::read_file(out));
      for (std::string line; std::getline(text, line);)
        if (line.find('=') != std::string::npos) v[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
      return v;
    }
    int end(int sig = SIGTERM) {
      ::kill(pid, sig);
      int status = 0;
      ::waitpid(pid, &status, 0);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  };
  auto start = [&](run& r) {
    r.out = testenv::make_temp_dir("out") + "/platform.out";
    r.pid = ::fork();
    if (r.pid == 0) {
      const int fd = ::open(r.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execl(FAKEPLATFORM_SERVER_PATH, FAKEPLATFORM_SERVER_PATH, "--data-dir", folder.c_str(), nullptr);
      ::_exit(127);
    }
    ASSERT_TRUE(testenv::wait_until([&] { return r.values().count("other") > 0; }, 30000)) << testenv::read_file(r.out);
  };
  run first;
  start(first);
  const auto v1 = first.values();
  ASSERT_TRUE(v1.count("password")) << testenv::read_file(first.out);
  EXPECT_EQ(testenv::read_file(v1.at("password_file")), v1.at("password") + "\n");
  EXPECT_EQ(v1.at("ca"), folder + "/ca.pem");
  EXPECT_EQ(v1.at("page"), v1.at("url") + "/");
  const std::string authority = testenv::read_file(v1.at("ca"));
  struct stat st {};
  for (const std::string secret : {"/password", "/ca.key", "/index.sqlite", ""}) {
    ASSERT_EQ(::stat((folder + secret).c_str(), &st), 0) << secret;
    EXPECT_EQ(st.st_mode & 077, 0u) << secret;
  }

  // A second program on the folder ends at once, saying why.
  run second;
  second.out = testenv::make_temp_dir("out") + "/second.out";
  second.pid = ::fork();
  if (second.pid == 0) {
    const int fd = ::open(second.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::execl(FAKEPLATFORM_SERVER_PATH, FAKEPLATFORM_SERVER_PATH, "--data-dir", folder.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(second.pid, &status, 0), second.pid);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(testenv::read_file(second.out).find("another QueltLocalPlatform is running on " + folder), std::string::npos)
      << testenv::read_file(second.out);
  EXPECT_EQ(first.end(), 0);

  run again;
  start(again);
  const auto v2 = again.values();
  EXPECT_EQ(v2.at("url"), v1.at("url"));
  EXPECT_EQ(v2.at("user"), v1.at("user"));
  EXPECT_EQ(v2.count("password"), 0u);
  EXPECT_EQ(testenv::read_file(v2.at("ca")), authority);
  EXPECT_EQ(again.end(SIGINT), 0);
}

namespace {

// A throw-away platform with the account "ada" (password "pw") and another one, "eve".
struct page_fixture : ::testing::Test {
  void SetUp() override {
    local_platform_settings s;
    s.accounts = {{"ada", "pw", "tok-ada"}, {"eve", "pw-eve", "tok-eve"}};
    p = std::make_unique<local_platform>(s);
    p->start();
    ada = *model().find_user(p->accounts_made()[0]);
    eve = *model().find_user(p->accounts_made()[1]);
  }
  fakeplatform::platform_model& model() { return p->platform().platform(); }
  std::unique_ptr<local_platform> p;
  fakeplatform::user ada, eve;
};

const std::string client_query =
    "client_id=7c1e04b9a63fd28e5b0c7a14f9e62d3b8a05c71e4f93d26b0a8c5e17f4b92d6a&response_type=code"
    "&redirect_uri=fw-drive%3A%2F%2Foauth&code_challenge_method=S256";

std::string form_of(const std::string& challenge, const std::string& state) {
  return client_query + "&code_challenge=" + challenge + (state.empty() ? "" : "&state=" + state);
}

}  // namespace

// The browser login: the page shows a form that carries the client's parameters; a wrong
// password is refused with the form again and no code; the right one sends the browser to the
// client's address with a code and the client's state unchanged, and the code gives a token for
// that account to the client that holds the challenge's verifier, once.
TEST_F(page_fixture, the_login_page_issues_a_code_for_the_right_password) {
  const std::string verifier = "a-verifier-of-the-client-0123456789abcdef";
  const std::string challenge = fakeplatform::account_service::challenge_of(verifier);
  const std::string state = "s%26t%3D1";  // "s&t=1"

  const answer page = ask(*p, GET, "/oauth2/authorize?" + form_of(challenge, state));
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("name=\"password\""), std::string::npos);
  EXPECT_NE(page.body.find("name=\"state\" value=\"s&amp;t=1\""), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("value=\"" + challenge + "\""), std::string::npos);

  const answer wrong = ask(*p, POST, "/oauth2/authorize", form_of(challenge, state) + "&login=ada&password=nope");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.header("Location"), "");
  EXPECT_NE(wrong.body.find("Wrong login or password."), std::string::npos);
  EXPECT_EQ(ask(*p, POST, "/oauth2/authorize", form_of(challenge, state) + "&login=nobody&password=pw").status, 401);

  const answer right = ask(*p, POST, "/oauth2/authorize", form_of(challenge, state) + "&login=ada&password=pw");
  ASSERT_EQ(right.status, 302);
  const std::string location = right.header("Location");
  const std::string prefix = "fw-drive://oauth?code=";
  ASSERT_EQ(location.compare(0, prefix.size(), prefix), 0) << location;
  const std::size_t amp = location.find('&');
  ASSERT_NE(amp, std::string::npos);
  EXPECT_EQ(location.substr(amp), "&state=s%26t%3D1");
  const std::string code = location.substr(prefix.size(), amp - prefix.size());

  // Without a state, none comes back.
  const answer stateless = ask(*p, POST, "/oauth2/authorize", form_of(challenge, "") + "&login=ada&password=pw");
  EXPECT_EQ(stateless.header("Location").find("state"), std::string::npos);

  const std::string exchange = "grant_type=authorization_code&client_id=" +
                               std::string(fakeplatform::account_service::client_id) +
                               "&redirect_uri=fw-drive%3A%2F%2Foauth&code=" + code + "&code_verifier=";
  EXPECT_EQ(ask(*p, POST, "/oauth2/token", exchange + "another-verifier").status, 400);
  // The failed exchange used the code up.
  EXPECT_EQ(ask(*p, POST, "/oauth2/token", exchange + verifier).status, 400);
  const answer second = ask(*p, POST, "/oauth2/authorize", form_of(challenge, state) + "&login=ada&password=pw");
  const std::string again = second.header("Location").substr(prefix.size(), second.header("Location").find('&') - prefix.size());
  const std::string second_exchange = exchange.substr(0, exchange.find("&code=")) + "&code=" + again + "&code_verifier=" + verifier;
  const answer tokens = ask(*p, POST, "/oauth2/token", second_exchange);
  ASSERT_EQ(tokens.status, 200) << tokens.body;
  const std::string key = "\"access_token\":\"";
  const std::size_t at = tokens.body.find(key) + key.size();
  const std::string access = tokens.body.substr(at, tokens.body.find('"', at) - at);
  EXPECT_EQ(model().user_by_token(access)->id, ada.id);
}

// Requests that are not the platform's client's own never reach the form, and never send the
// browser anywhere.
TEST_F(page_fixture, the_login_page_refuses_requests_of_other_clients) {
  const std::string good = form_of("challenge", "");
  struct row {
    std::string from, to;
  } rows[] = {
      {"client_id=7c1e", "client_id=0000"},
      {"redirect_uri=fw-drive%3A%2F%2Foauth", "redirect_uri=https%3A%2F%2Fevil.example%2F"},
      {"response_type=code", "response_type=token"},
      {"code_challenge_method=S256", "code_challenge_method=plain"},
      {"&code_challenge=challenge", ""},
  };
  for (const auto& r : rows) {
    std::string asked = good;
    asked.replace(asked.find(r.from), r.from.size(), r.to);
    for (const int method : {GET, POST}) {
      const answer a = method == GET ? ask(*p, GET, "/oauth2/authorize?" + asked)
                                     : ask(*p, POST, "/oauth2/authorize", asked + "&login=ada&password=pw");
      EXPECT_EQ(a.status, 400) << asked;
      EXPECT_EQ(a.header("Location"), "") << asked;
      EXPECT_EQ(a.body.find("name=\"password\""), std::string::npos) << asked;
    }
  }
}

namespace {

std::string multipart(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& file_name,
                      const std::string& content) {
  std::string body;
  for (const auto& [name, value] : fields)
    body += "--BOUND\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  body += "--BOUND\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + file_name +
          "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--BOUND--\r\n";
  return body;
}

const std::string multipart_type = "Content-Type: multipart/form-data; boundary=BOUND";

}  // namespace

// The page of files: signed in with a form (a session cookie, whose forms carry its token) or
// with Basic credentials, an account sees and changes its own files, in the name of the other
// account; nothing of another account's space, nothing without the session's token.
TEST_F(page_fixture, the_page_of_files_shows_and_changes_the_accounts_own_files) {
  auto& m = model();
  const std::int64_t docs = m.add_folder(ada.root_id, "Docs", ada.id);
  // A name no client could give, seeded to show that names are shown as text.
  const std::int64_t shown = m.add_file(docs, "<b>bold.txt", "shown", ada.id);
  m.add_file(docs, "taken.txt", "taken", ada.id);
  const std::int64_t foreign = m.add_file(eve.root_id, "eve.txt", "eve's", eve.id);

  // Signed out: the sign-in form, nothing listed.
  const answer out = ask(*p, GET, "/?folder=" + std::to_string(docs));
  EXPECT_EQ(out.status, 200);
  EXPECT_NE(out.body.find("action=\"/page/login\""), std::string::npos);
  EXPECT_EQ(out.body.find("bold"), std::string::npos);
  EXPECT_EQ(ask(*p, POST, "/page/login", "login=ada&password=bad").header("Set-Cookie"), "");

  const answer signed_in = ask(*p, POST, "/page/login", "login=ada&password=pw");
  ASSERT_EQ(signed_in.status, 303);
  const std::string cookie_line = signed_in.header("Set-Cookie");
  EXPECT_NE(cookie_line.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie_line.find("SameSite=Strict"), std::string::npos);
  const std::vector<std::string> cookie{"Cookie: " + cookie_line.substr(0, cookie_line.find(';'))};
  const answer listing = ask(*p, GET, "/?folder=" + std::to_string(docs), "", cookie);
  ASSERT_EQ(listing.status, 200);
  // The name is shown as text, never as markup.
  EXPECT_NE(listing.body.find("&lt;b&gt;bold.txt"), std::string::npos) << listing.body;
  EXPECT_EQ(listing.body.find("<b>bold"), std::string::npos);
  const std::string key = "name=\"token\" value=\"";
  const std::size_t at = listing.body.find(key) + key.size();
  const std::string token = listing.body.substr(at, listing.body.find('"', at) - at);
  ASSERT_EQ(token.size(), 32u);

  // Another account's folder and file are not there for ada.
  EXPECT_EQ(ask(*p, GET, "/?folder=" + std::to_string(eve.root_id), "", cookie).status, 404);
  EXPECT_EQ(ask(*p, GET, "/page/download?file=" + std::to_string(foreign), "", cookie).status, 404);
  EXPECT_EQ(ask(*p, POST, "/page/delete", "token=" + token + "&file=" + std::to_string(foreign), cookie).status, 404);
  EXPECT_FALSE(m.find_file(foreign)->deleted);

  // A form without the session's token changes nothing.
  EXPECT_EQ(ask(*p, POST, "/page/delete", "file=" + std::to_string(shown), cookie).status, 403);
  EXPECT_EQ(ask(*p, POST, "/page/delete", "token=" + std::string(32, '0') + "&file=" + std::to_string(shown), cookie).status,
            403);
  EXPECT_FALSE(m.find_file(shown)->deleted);

  // Upload, rename, delete, download; each change is the other account's.
  const std::int64_t before = m.last_event_id();
  std::vector<std::string> upload_headers = cookie;
  upload_headers.push_back(multipart_type);
  const answer up = ask(*p, POST, "/page/upload",
                        multipart({{"token", token}, {"folder", std::to_string(docs)}}, "new.txt", "line\r\n--not the end"),
                        upload_headers);
  ASSERT_EQ(up.status, 303) << up.body;
  EXPECT_EQ(up.header("Location"), "/?folder=" + std::to_string(docs));
  const auto made = m.file_named(docs, "new.txt");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->content(), "line\r\n--not the end");
  EXPECT_EQ(ask(*p, POST, "/page/rename", "token=" + token + "&file=" + std::to_string(made->id) + "&name=new.txt",
                cookie).status,
            303);  // the same name: nothing to do
  EXPECT_EQ(ask(*p, POST, "/page/rename",
                "token=" + token + "&file=" + std::to_string(made->id) + "&name=taken.txt", cookie)
                .status,
            409);
  for (const std::string bad : {"..", "a%2Fb", "", "a%0Ab"})
    EXPECT_EQ(ask(*p, POST, "/page/rename", "token=" + token + "&file=" + std::to_string(made->id) + "&name=" + bad, cookie)
                  .status,
              422)
        << bad;
  EXPECT_EQ(ask(*p, POST, "/page/rename", "token=" + token + "&file=" + std::to_string(made->id) + "&name=renamed.txt",
                cookie).status,
            303);
  EXPECT_EQ(m.find_file(made->id)->name, "renamed.txt");
  EXPECT_EQ(ask(*p, POST, "/page/delete", "token=" + token + "&file=" + std::to_string(shown), cookie).status, 303);
  EXPECT_TRUE(m.find_file(shown)->deleted);
  const auto changes = m.events_after(before);
  ASSERT_EQ(changes.size(), 3u);
  for (const auto& e : changes) EXPECT_EQ(e.author_id, p->other_account()) << e.type;

  // Basic credentials serve tools: listing, an upload onto a name the folder has (a new
  // version), a download.
  const std::vector<std::string> basic{"Authorization: Basic YWRhOnB3"};  // ada:pw
  std::vector<std::string> basic_upload = basic;
  basic_upload.push_back(multipart_type);
  ASSERT_EQ(ask(*p, POST, "/page/upload", multipart({{"folder", std::to_string(docs)}}, "renamed.txt", "second"),
                basic_upload)
                .status,
            303);
  EXPECT_EQ(m.find_file(made->id)->versions.size(), 2u);
  const answer file = ask(*p, GET, "/page/download?file=" + std::to_string(made->id), "", basic);
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, "second");
  EXPECT_NE(ask(*p, GET, "/?folder=" + std::to_string(docs), "", basic).body.find("renamed.txt"), std::string::npos);
  EXPECT_EQ(ask(*p, GET, "/", "", {"Authorization: Basic YWRhOmJhZA=="}).status, 401);  // ada:bad

  // Signed out, the cookie opens nothing.
  EXPECT_EQ(ask(*p, POST, "/page/logout", "token=" + token, cookie).status, 303);
  EXPECT_EQ(ask(*p, GET, "/?folder=" + std::to_string(docs), "", cookie).body.find("renamed.txt"), std::string::npos);
}
