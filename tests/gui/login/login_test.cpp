/*
 * Runs the browser login and the connection procedure against a fake platform and checks prompts,
 * tokens, log lines and results. A case starts a login, answers its prompts or clears the UI flag,
 * reads the page address the program asked to open, and hands a code back over a loopback
 * connection. Dialogs and the hand-over need the GUI thread's events, so waits there go through
 * pump_until, and calls that block run on a second thread. The list of opened addresses, the
 * configuration, the manager and the message queue are process-wide, so cases set or clear what
 * they depend on first.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QSignalSpy>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <atomic>
#include <thread>

#include "../../platform/loglines.h"
#include "../../platform/platformtestsupport.h"
#include "accountroutes.h"
#include "childrun.h"
#include "loginsupport.h"
#include "api/apimanager.h"
#include "api/oauth.h"
#include "fs/appfolders.h"
#include "guitestsupport.h"
#include "main/messagedialog.h"
#include "oscompat/desktopopen.h"
#include "oscompat/urlscheme.h"
#include "runtime/filehelpers.h"
#include "runtime/msgdispatch.h"
#include "store/configurationmanager.h"
#include "testenv.h"

using fakeplatform::account_service;

namespace {

using guitest::pump_until;
using logintest::hand_over;
using logintest::shown_dialogs;

// The shown dialog whose button `name` is visible; null when there is none.
QPushButton* shown_button(const char* name) {
  // A button that exists but is hidden counts as absent. That is how a case tells the first prompt
  // (continueBtn and cancelBtn) from the second, where continueBtn is no longer visible.
  for (MessageDialog* d : shown_dialogs())
    if (auto* b = d->findChild<QPushButton*>(name); b && b->isVisible()) return b;
  return nullptr;
}

// Waits for the button by running GUI events, since a login on another thread may not have raised
// its prompt yet. False means it did not show in time; callers assert on it, because the steps
// after it rely on the press.
bool click(const char* name) {
  QPushButton* b = nullptr;
  if (!pump_until([&] { return (b = shown_button(name)) != nullptr; })) return false;
  b->click();
  return true;
}

// Adds to the browser login fixture the two views of the platform's side that the cases compare
// with: the form sent to the token route and the tokens given out.
class login_test : public logintest::browser_login_fixture {
 protected:
  // Walks the whole journal, so the last token request wins when a refused renewal came before the
  // exchange. The form body is placed in the query field because query_param then does the
  // parsing. Without a token request, the stored value stays as it was.
  std::string last_form_value(const std::string& name) const {
    for (auto q : server->journal())
      if (q.path == "/oauth2/token") last.query = q.body;
    return last.query_param(name);
  }
  // The tokens issued last; empty ones when none was (a failed case goes on to its end).
  std::pair<std::string, std::string> last_issued() {
    const auto all = accounts.issued();
    return all.empty() ? std::pair<std::string, std::string>{} : all.back();
  }
  // Mutable because the const lookup above overwrites it on each call; it carries nothing a case
  // should rely on between calls.
  mutable fakeplatform::recorded_request last;
};

// The result the login emits, once it did; -1 when it did not within the time.
int emitted_result(QSignalSpy& finished) {
  // Reads the first emission the spy recorded, not the newest. A case that runs two passes under
  // one spy has to clear it in between, or it gets the first pass's result again.
  if (!pump_until([&] { return finished.count() > 0; })) return -1;
  return finished.first().first().toInt();
}

// Runs f on a thread of its own while this thread runs the GUI's events.
template <class F>
auto off_gui_thread(F f) {
  using R = decltype(f());
  // Set after value is written, and value is read only after the join, so the plain variable needs
  // no lock of its own.
  std::atomic<bool> finished{false};
  // R must be default constructible, and f must return something.
  R value{};
  testenv::joining_thread t([&] {
    value = f();
    finished = true;
  });
  // The 60 seconds bound only the event loop. The join that follows waits for f however long it
  // takes, without serving GUI events, so f has to come to an end by itself.
  pump_until([&] { return finished.load(); }, 60000);
  t.join();
  return value;
}

}  // namespace

// The full path with prompts. The login runs on the engine thread and blocks there, while this
// thread shows the dialogs, presses their buttons and receives the code.
TEST_F(login_test, browser_login_with_both_prompts_and_the_handed_over_code) {
  LogCapture log;
  OAuth* login = new OAuth(&record);
  // -1 stands for "still running"; the pump below waits for it to change.
  std::atomic<int> result{-1};
  testenv::joining_thread engine([&] {
    login->authenticate();
    result = login->waitForResult(60000);
  });
  ASSERT_TRUE(click("continueBtn"));
  const QUrl page = authorize_url();
  // A host without scheme takes the record's scheme and port.
  EXPECT_EQ(page.toString(QUrl::RemoveQuery).toStdString(),
            "https://127.0.0.1:" + std::to_string(server->port()) + "/oauth2/authorize");
  // queryItems keeps the order of the address, so the comparison fixes the order of the parameters
  // as well as their names.
  QStringList names;
  for (const auto& item : QUrlQuery(page).queryItems()) names << item.first;
  EXPECT_EQ(names, (QStringList{"client_id", "response_type", "redirect_uri", "code_challenge", "code_challenge_method",
                                "state"}));
  // 256 random bits in base64url.
  EXPECT_EQ(QUrlQuery(page).queryItemValue("state").size(), 43);
  // Fully decoded, because the address may carry the colon and slashes of the value
  // percent-encoded.
  EXPECT_EQ(QUrlQuery(page).queryItemValue("redirect_uri", QUrl::FullyDecoded), "fw-drive://oauth");
  EXPECT_EQ(QUrlQuery(page).queryItemValue("code_challenge_method"), "S256");
  ASSERT_NE(shown_button("cancelBtn"), nullptr);  // the second prompt waits with Cancel only
  EXPECT_EQ(shown_button("continueBtn"), nullptr);

  sign_in();
  ASSERT_TRUE(pump_until([&] { return result.load() != -1; }));
  // Joined before the login, the record and the configuration are read, so the engine thread can
  // no longer be writing to them.
  engine.join();
  EXPECT_EQ(result.load(), OAuth::Connected);
  const std::string verifier = login->lastVerifier().toStdString();
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_EQ(last_form_value("code"), "code-42");  // the hand-over ends at its zero byte
  EXPECT_EQ(last_form_value("code_verifier"), verifier);
  // Ties the two halves together: the challenge computed from the verifier sent with the code must
  // be the one the page address carried.
  EXPECT_EQ(account_service::challenge_of(verifier),
            QUrlQuery(page).queryItemValue("code_challenge").toStdString());

  // The same issued pair has to arrive in the caller's record, in the stored configuration and in
  // the login's own client.
  const auto tokens = last_issued();
  EXPECT_EQ(record.access_token, tokens.first);
  EXPECT_EQ(record.refresh_token, tokens.second);
  EXPECT_EQ(configurationmanager::getInstance()->getConfiguration().access_token, tokens.first);
  EXPECT_EQ(login->apiClient().get_token(), tokens.first);
  EXPECT_TRUE(pump_until([] { return shown_dialogs().empty(); }));  // connected hides the prompt
  EXPECT_EQ(oscompat::urlscheme::default_handler("fw-drive"), "queltdadaz-fw-drive.desktop");
  delete login;
  const std::string text = log.text();
  // Checks that each line is present at INFO; their order is not compared.
  for (const char* line : {"[OAUTH] debut authentification", "[OAUTH] ouverture de la page de connexion",
                           "[OAUTH] nouvelle connexion TCP", "[OAUTH] code d'authentification recu",
                           "[OAUTH] requete des tokens", "[OAUTH] resultat : connecte"})
    EXPECT_TRUE(has_line(text, "INFO", line)) << line;
}

// Where no browser can be opened (no xdg-utils, or an opener that fails): the address is logged
// at WARN and shown with the opener's error, where it can be copied; the login completes once
// the page is opened by hand, and gives up when nobody does.
TEST_F(login_test, without_a_browser_the_address_and_the_openers_error_are_shown_until_a_time_out) {
  const std::string failing = testenv::make_temp_dir("opener") + "/xdg-open";
  testenv::write_file(failing, "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
  ::chmod(failing.c_str(), 0755);
  // These three settings are static and outlive the case. The destructor puts them back even when
  // an ASSERT leaves the function early, so later cases do not try to start real openers.
  struct restore {
    ~restore() {
      oscompat::set_desktop_openers(oscompat::default_desktop_openers());
      oscompat::set_desktop_open_spawning(false);
      OAuth::set_manual_login_wait_for_tests(0);
    }
  } restored;
  oscompat::set_desktop_open_spawning(true);
  struct opener_case {
    const char* name;
    std::vector<std::string> openers;
    const char* error;
  } cases[] = {
      {"no opener", {}, "xdg-open is missing"},
      {"a failing opener", {failing}, "xdg-open: no method available for opening 'https://"},
  };
  for (const opener_case& c : cases) {
    // Each opener case runs twice, signed in and abandoned, which makes four logins.
    for (const bool signs_in : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (signs_in ? ", signed in by hand" : ", nobody signs in"));
      LogCapture log;
      oscompat::set_desktop_openers(c.openers);
      // Drops the address of the previous pass, so that the one read below belongs to this login.
      oscompat::clear_desktop_open_requests();
      // The short wait is set only where nobody signs in, so that pass ends quickly; the other
      // gets 0, the value the restorer also sets.
      OAuth::set_manual_login_wait_for_tests(signs_in ? 0 : 300);
      OAuth login(&record);
      login.clearUiFlag();
      QSignalSpy finished(&login, &OAuth::finished);
      login.authenticate();
      const QUrl page = authorize_url();  // asked for, though nothing could open it
      ASSERT_TRUE(page.isValid());
      // Fully encoded once and used for both comparisons, with the text in the box and with the
      // log, since a decoded form would differ from what a browser needs.
      const QString address = page.toString(QUrl::FullyEncoded);
      MessageDialog* shown = nullptr;
      // The box may come up only after the opener has failed, so the pointer is looked up afresh
      // on each round.
      ASSERT_TRUE(pump_until([&] {
        const auto dialogs = shown_dialogs();
        shown = dialogs.empty() ? nullptr : dialogs.front();
        return shown != nullptr;
      }));
      const auto* text = shown->findChild<QLabel*>(QStringLiteral("message"));
      const auto* details = shown->findChild<QTextBrowser*>(QStringLiteral("detailText"));
      ASSERT_TRUE(text && details);
      EXPECT_TRUE(text->text().contains(QString::fromUtf8(c.error))) << text->text().toStdString();
      EXPECT_TRUE(details->isVisible()) << "the address is shown without asking";
      EXPECT_EQ(details->toPlainText(), address) << "whole, to be copied";
      EXPECT_TRUE(has_line(log.text(), "WARN", "[OAUTH] le navigateur n'a pas pu etre ouvert"));
      EXPECT_NE(log.text().find(address.toStdString()), std::string::npos);
      if (signs_in) {
        sign_in();
        EXPECT_EQ(emitted_result(finished), OAuth::Connected);
      } else {
        EXPECT_EQ(emitted_result(finished), OAuth::Timeout);
        EXPECT_TRUE(pump_until([] { return shown_dialogs().empty(); })) << "the box goes with the login";
        EXPECT_FALSE(hand_over("late-code")) << "nothing listens any more";
      }
    }
  }
}

// Two passes on one object must share neither verifier, challenge nor state, and the code of the
// second must be exchanged with the second verifier.
TEST_F(login_test, every_page_draws_a_new_verifier) {
  OAuth login(&record);
  login.clearUiFlag();
  QSignalSpy finished(&login, &OAuth::finished);
  login.authenticate();
  const QByteArray first = login.lastVerifier();
  const QUrl first_page = authorize_url();
  // Ends the first pass without a code, so that the object can start over.
  login.setResult(OAuth::Interrupted);
  // Without this the first page would still be in the list when the second is looked up.
  oscompat::clear_desktop_open_requests();
  login.authenticate();  // a second pass on the same object listens again
  const QByteArray second = login.lastVerifier();
  EXPECT_NE(first, second);
  const QUrl second_page = authorize_url();
  EXPECT_NE(QUrlQuery(first_page).queryItemValue("code_challenge"), QUrlQuery(second_page).queryItemValue("code_challenge"));
  EXPECT_NE(QUrlQuery(first_page).queryItemValue("state"), QUrlQuery(second_page).queryItemValue("state"));
  // The letters, digits, '-' and '_' of base64url, which need no escaping in a form or an address.
  for (char c : second.toStdString())
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << c;
  // Drops what the first pass emitted, since emitted_result reads the earliest entry.
  finished.clear();
  sign_in("code-2");
  EXPECT_EQ(emitted_result(finished), OAuth::Connected);
  EXPECT_EQ(last_form_value("code_verifier"), second.toStdString());
}

TEST_F(login_test, declining_the_first_prompt_ends_the_event_loop) {
  LogCapture log;
  OAuth login(&record);
  QTimer clicker;
  // exec() below blocks this function, so a timer inside the loop has to press the button. It
  // ticks from before the prompt exists, hence the null check.
  QObject::connect(&clicker, &QTimer::timeout, [] {
    if (QPushButton* b = shown_button("cancelBtn")) b->click();
  });
  clicker.start(20);
  // Queued, so that authenticate runs once the loop is running; a loop that has not started cannot
  // be ended.
  QTimer::singleShot(0, &login, [&] { login.authenticate(); });
  QTimer guard;  // never hangs the suite
  guard.setSingleShot(true);
  // Leaves with 1, which the comparison with -2 below reports as a failure.
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  guard.start(20000);
  EXPECT_EQ(QApplication::exec(), -2);
  clicker.stop();
  EXPECT_TRUE(oscompat::desktop_open_requests().empty());
  EXPECT_TRUE(has_line(log.text(), "WARN", "[OAUTH] l'utilisateur n'a pas autorisé la connexion"));
}

TEST_F(login_test, cancelling_the_second_prompt_interrupts_the_login) {
  LogCapture log;
  OAuth login(&record);
  QSignalSpy finished(&login, &OAuth::finished);
  login.authenticate();
  ASSERT_TRUE(click("continueBtn"));
  ASSERT_TRUE(click("cancelBtn"));
  // The press was handled on this thread, so the result is already stored and a wait of 0 is
  // enough.
  EXPECT_EQ(login.waitForResult(0), OAuth::Interrupted);
  EXPECT_FALSE(hand_over("late\0"));  // the listener is closed
  EXPECT_TRUE(has_line(log.text(), "WARN", "[OAUTH] l'utilisateur a interrompu la connexion"));

  // Later results change nothing and emit nothing; the result stays available.
  login.setResult(OAuth::Timeout);
  // The first result is final: a wait of 0 and one of -1 both return it at once, and the spy has
  // seen a single emission.
  EXPECT_EQ(login.waitForResult(0), OAuth::Interrupted);
  EXPECT_EQ(login.waitForResult(-1), OAuth::Interrupted);
  EXPECT_EQ(finished.count(), 1);
}

TEST_F(login_test, hand_over_is_read_up_to_its_limit) {
  OAuth login(&record);
  login.clearUiFlag();
  QSignalSpy finished(&login, &OAuth::finished);
  login.authenticate();
  EXPECT_TRUE(shown_dialogs().empty());  // without the UI flag: no prompt, page at once
  const QUrl page = authorize_url();
  // Beyond the limit the state is cut off: refused, the login waits on.
  const std::string over = std::string(OAuth::handover_limit, 'c') + "&state=" + QUrlQuery(page).queryItemValue("state").toStdString();
  // The first handover_limit characters are all 'c', so the whole "&state=" part falls beyond what
  // is read. The attempt is repeated until the listener takes it.
  ASSERT_TRUE(pump_until([&] { return hand_over(over); }));
  const std::string state = "&state=" + QUrlQuery(page).queryItemValue("state").toStdString();
  // Sized so that code and state together fill the limit exactly: "&state=" is 7 characters and
  // the state 43, so the code gets the limit less 50.
  const std::string code(OAuth::handover_limit - state.size(), 'c');
  // The 904 trailing characters lie beyond the limit and must be dropped. Were even one of them
  // read, the state would no longer match and the code would be refused.
  ASSERT_TRUE(pump_until([&] { return hand_over(code + state + std::string(904, 'x')); }));
  // Exactly one request: the overlong text before it caused none.
  ASSERT_TRUE(pump_until([&] { return requests_to("/oauth2/token") == 1; }));
  EXPECT_EQ(last_form_value("code"), code);
  EXPECT_EQ(emitted_result(finished), OAuth::UnknownError);  // the platform knows no such code
}

TEST_F(login_test, a_hand_over_without_the_pages_state_is_refused_and_the_login_waits_on) {
  LogCapture log;
  OAuth login(&record);
  login.clearUiFlag();
  QSignalSpy finished(&login, &OAuth::finished);
  login.authenticate();
  const QUrl page = authorize_url();
  const std::string state = QUrlQuery(page).queryItemValue("state").toStdString();
  // Another account's code, as a second sign-in would give it, with each kind of wrong state.
  const std::int64_t eve = server->platform().add_user("eve", "pw", "tok-eve", "Eve");
  // The code is tied to this page's own challenge, so the exchange itself would succeed with this
  // login's verifier. Only the state check can keep this account out, which makes a refusal here
  // meaningful.
  accounts.add_code("eve-code", QUrlQuery(page).queryItemValue("code_challenge").toStdString(), eve);
  // In order: no state at all, a wrong one of the right length, one a character short, an empty
  // state ahead of the right one, and the right one with a character too many. Explicit lengths or
  // an appended '\0' keep the closing zero byte, which a plain literal would lose.
  const std::string refused[] = {
      std::string("eve-code\0", 9),
      "eve-code&state=" + std::string(state.size(), 'A') + std::string(1, '\0'),
      "eve-code&state=" + state.substr(0, state.size() - 1) + std::string(1, '\0'),
      "eve-code&state=&state=" + state + std::string(1, '\0'),
      "eve-code&state=" + state + "x" + std::string(1, '\0'),
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    // Counted before each hand-over, because the refusal is logged later, when this thread handles
    // the events. Waiting for one more line ties each refusal to its own text.
    const int warnings = count_lines(log.text(), "WARN", "[OAUTH] code refuse");
    ASSERT_TRUE(pump_until([&] { return hand_over(text); }));
    ASSERT_TRUE(pump_until([&] { return count_lines(log.text(), "WARN", "[OAUTH] code refuse") == warnings + 1; }));
  }
  EXPECT_EQ(requests_to("/oauth2/token"), 0u);
  EXPECT_EQ(finished.count(), 0);
  EXPECT_TRUE(record.access_token.empty());

  // The user's own answer still signs in, once.
  sign_in();
  EXPECT_EQ(emitted_result(finished), OAuth::Connected);
  EXPECT_EQ(last_form_value("code"), "code-42");
  EXPECT_EQ(login.apiClient().get_token(), last_issued().first);
  ASSERT_TRUE(pump_until([&] { return hand_over(logintest::browser_login_fixture::handover_text(page, "code-42")); }));
  // Five refusals from the list and this one make six. Code and state are both right this time,
  // but the login has already been completed.
  ASSERT_TRUE(pump_until([&] { return count_lines(log.text(), "WARN", "[OAUTH] code refuse") == 6; }));
  EXPECT_EQ(requests_to("/oauth2/token"), 1u) << "one page gives one code";
}

TEST_F(login_test, a_hand_over_from_another_users_program_is_closed_unread_and_the_login_waits_on) {
  if (::geteuid() != 0) GTEST_SKIP() << "a program of another user needs root";
  LogCapture log;
  OAuth login(&record);
  login.clearUiFlag();
  QSignalSpy finished(&login, &OAuth::finished);
  login.authenticate();
  const QUrl page = authorize_url();
  // Another account's code with the page's own state, as a program of another local user that
  // read the address off the browser's command line could send it; twice.
  const std::int64_t eve = server->platform().add_user("eve", "pw", "tok-eve", "Eve");
  // Code, challenge and state all fit, so the sender's user is the only thing left that can cause
  // a refusal.
  accounts.add_code("eve-code", QUrlQuery(page).queryItemValue("code_challenge").toStdString(), eve);
  const std::string text = logintest::browser_login_fixture::handover_text(page, "eve-code");
  std::atomic<bool> ended{false};
  testenv::child_result outcome = testenv::child_result::failed;
  // Runs beside the GUI thread, because the sender waits for its connection to be closed, and the
  // login does that while this thread handles events.
  testenv::joining_thread other([&] {
    outcome = testenv::as_unprivileged([&](const std::string&) {
      for (int i = 0; i < 2; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(OAuth::handover_port);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
        // Open until the login has closed it, as the forwarder does.
        pollfd p{fd, POLLIN, 0};
        char byte;
        // Waits up to 30 seconds for the login to close the connection; poll reports a close or a
        // reset as an event too.
        EXPECT_EQ(::poll(&p, 1, 30000), 1);
        // 0 is an orderly close and -1 a reset; both are accepted. A positive count would mean the
        // login had answered.
        EXPECT_LE(::recv(fd, &byte, 1, 0), 0);
        ::close(fd);
      }
    });
    ended = true;
  });
  // Longer than the two polls of 30 seconds together, so a login that never closes shows up as the
  // sender's own failure first.
  ASSERT_TRUE(pump_until([&] { return ended.load(); }, 90000));
  // outcome is a plain variable, so it is read only after the join.
  other.join();
  ASSERT_EQ(outcome, testenv::child_result::passed);
  // Each refusal was logged, or not, before its reset reached the child.
  EXPECT_EQ(count_lines(log.text(), "WARN", "[OAUTH] connexion refusee, elle ne vient pas de cet utilisateur (uid 65534)"), 1)
      << "logged once";
  EXPECT_EQ(requests_to("/oauth2/token"), 0u);
  EXPECT_EQ(finished.count(), 0);
  EXPECT_TRUE(record.access_token.empty());

  // The user's own program hands the code over: signed in.
  sign_in();
  EXPECT_EQ(emitted_result(finished), OAuth::Connected);
  EXPECT_EQ(last_form_value("code"), "code-42");
}

// Each row must be refused by what the platform says about itself, with no page opened; the two
// versions at the end must get as far as the page.
TEST_F(login_test, platform_check_before_any_page) {
  struct row {
    const char* version;
    const char* config;  // empty: the route's own
    int result;
  } rows[] = {
      {"7.0.5", "", OAuth::IncompatiblePlatform},
      {"7", "", OAuth::NotAPlatform},
      {"7.1.0", R"({"features":{"lock_read":true,"watermark":true}})", OAuth::WatermarkEnabled},
      {"7.1.0", R"({"nothing":1})", OAuth::NotAPlatform},
  };
  LogCapture log;
  for (const auto& r : rows) {
    server->set_version(r.version);
    // The rows that use the route's own configuration come first, since nothing in the loop undoes
    // a configuration once set.
    if (*r.config) accounts.set_public_config(r.config);
    OAuth login(&record);
    login.authenticate();
    EXPECT_EQ(login.waitForResult(1000), r.result) << r.version << r.config;
  }
  EXPECT_TRUE(oscompat::desktop_open_requests().empty());
  EXPECT_TRUE(has_line(log.text(), "INFO", "[OAUTH] version  7.0.5 incompatible, version 7.1 et superieure attendue"));

  for (const char* passing : {"7.1", "8.0.1"}) {
    // Replaces the configuration the last row left, which by itself would be refused.
    accounts.set_public_config(R"({"features":{"lock_read":true}})");
    server->set_version(passing);
    OAuth login(&record);
    login.clearUiFlag();
    login.authenticate();
    EXPECT_TRUE(pump_until([] { return !oscompat::desktop_open_requests().empty(); })) << passing;
    // Otherwise the address opened for 7.1 would satisfy the check for 8.0.1 at once.
    oscompat::clear_desktop_open_requests();
  }
}

// The record names an account other than the one that signs in, so the login must fail and leave
// the record, the configuration and its client without the new token.
TEST_F(login_test, another_account_than_the_configured_one_stores_nothing) {
  LogCapture log;
  record.accountid = "someone-else";
  record.username = "grace";
  // A recognisable value, so that both overwriting and clearing the stored token would be noticed.
  configurationmanager::getInstance()->setAccessToken("kept");
  OAuth login(&record);
  login.clearUiFlag();
  // Presses any continueBtn that comes up while the case is busy waiting for the result. The
  // cleared UI flag has already ruled out the prompt before the page.
  QTimer clicker;
  QObject::connect(&clicker, &QTimer::timeout, [] {
    if (QPushButton* b = shown_button("continueBtn")) b->click();
  });
  clicker.start(20);
  QSignalSpy finished(&login, &OAuth::finished);
  login.authenticate();
  sign_in();
  EXPECT_EQ(emitted_result(finished), OAuth::UnknownError);
  EXPECT_EQ(record.access_token, "");
  EXPECT_EQ(configurationmanager::getInstance()->getConfiguration().access_token, "kept");
  EXPECT_EQ(login.apiClient().get_token(), "");
  EXPECT_TRUE(has_line(log.text(), "INFO",
                       "[OAUTH] error, changement de compte, 'someone-else' -> '" + std::to_string(user_id) + "'"));
}

TEST_F(login_test, tokens_that_read_no_account_are_no_login) {
  OAuth login(&record);
  login.clearUiFlag();
  QSignalSpy finished(&login, &OAuth::finished);
  login.authenticate();
  // Added before the code is handed over, so the exchange can still give tokens while reading the
  // account with them gets a 401. Receiving tokens alone must not count as a login.
  fakeplatform::fault refuse;
  refuse.path = "/api/account";
  refuse.status = 401;
  server->add_fault(refuse);
  sign_in();
  EXPECT_EQ(emitted_result(finished), OAuth::UnknownError);
  EXPECT_EQ(record.access_token, "");
}

TEST_F(login_test, waiting_ends_with_a_time_out) {
  OAuth login(&record);
  login.clearUiFlag();
  login.authenticate();  // nobody hands a code over
  // waitForResult itself records the time-out when it gives up, so the second call, which does not
  // wait, returns the same.
  EXPECT_EQ(login.waitForResult(50), OAuth::Timeout);
  EXPECT_EQ(login.waitForResult(0), OAuth::Timeout);
}

// ---- the connection procedure with its logins ----

TEST_F(login_test, refused_token_is_renewed_without_browser) {
  configurationmanager* holder = configurationmanager::getInstance();
  // The access token is one the platform does not accept, while the refresh token is valid, so a
  // renewal alone can restore the connection.
  holder->setConnectionSettings("127.0.0.1", server->port(), true, std::to_string(user_id), "ada", "stale-token",
                                accounts.add_refresh_token(user_id), true, "", proxysettings(), false, true);
  apimanager* m = apimanager::instance();
  EXPECT_EQ(off_gui_thread([&] { return m->reconnect(holder, false); }), connect_result::connected);
  EXPECT_TRUE(oscompat::desktop_open_requests().empty());
  const auto tokens = last_issued();
  apifunctions current = m->get_api_client();
  EXPECT_EQ(current.get_token(), tokens.first);
  EXPECT_EQ(current.check_token(), accountinfos::ok);
  // check_token just above made the last request, which shows that the client handed out by the
  // manager really sends the renewed token.
  EXPECT_EQ(server->journal().back().header("Authorization"), "Bearer " + tokens.first);
  EXPECT_EQ(m->get_connection_state(), connection_state::no_task);

  // config.db holds both tokens, protected only.
  const std::string bytes = testenv::read_file(config_db_path());
  EXPECT_EQ(bytes.find(tokens.first), std::string::npos);
  EXPECT_EQ(bytes.find(tokens.second), std::string::npos);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(config_db_path().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT access_token, refresh_token FROM settings LIMIT 1", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  std::string access, refresh;
  // Decoded before the finalize below, since SQLite's column text is valid only as long as the
  // statement is.
  EXPECT_TRUE(dpapi_unprotect_base64(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), access));
  EXPECT_TRUE(dpapi_unprotect_base64(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), refresh));
  sqlite3_finalize(st);
  sqlite3_close(db);
  EXPECT_EQ(access, tokens.first);
  EXPECT_EQ(refresh, tokens.second);
}

TEST_F(login_test, refused_renewal_leads_to_the_browser_login) {
  LogCapture log;
  // Neither token is known to the platform, so the renewal is tried, refused, and followed by the
  // page.
  record.access_token = "stale-token";
  record.refresh_token = "unknown-refresh";
  apimanager* m = apimanager::instance();
  std::atomic<int> r{-1};
  testenv::joining_thread engine([&] { r = m->connect_with(record, false); });
  ASSERT_TRUE(click("continueBtn"));
  const QUrl page = authorize_url();
  sign_in();
  ASSERT_TRUE(pump_until([&] { return r.load() != -1; }));
  engine.join();
  EXPECT_EQ(r.load(), connect_result::connected);
  EXPECT_EQ(requests_to("/oauth2/token"), 2u);  // one refused renewal, one exchange
  // last_form_value reads the newest token request, here the exchange, so the verifier is compared
  // with the page that was opened and not with the refused renewal.
  EXPECT_EQ(account_service::challenge_of(last_form_value("code_verifier")),
            QUrlQuery(page).queryItemValue("code_challenge").toStdString());
  EXPECT_EQ(m->get_api_client().get_token(), last_issued().first);
  const std::string text = log.text();
  // A missing refresh line would give npos, the largest value, and fail here. A missing
  // authenticate line would pass, which the count below rules out.
  EXPECT_LT(text.find("[API] OAuth refresh"), text.find("[API] OAuth authenticate"));
  EXPECT_EQ(log.count("[API] OAuth authenticate"), 1);
}

TEST_F(login_test, platform_too_old_opens_no_browser_and_retries_are_logged) {
  LogCapture log;
  server->set_version("7.0.5");
  apimanager* m = apimanager::instance();
  // Without retries the refusal comes back as the result.
  EXPECT_EQ(off_gui_thread([&] { return m->connect_with(record, false); }), connect_result::incompatible_platform);
  EXPECT_TRUE(oscompat::desktop_open_requests().empty());

  // With retries the login runs again after each pause until it succeeds or is refused.
  std::atomic<int> r{-1};
  std::thread engine([&] { r = m->connect_with(record, true); });
  // Lets several attempts fail before the version is raised. A later attempt then passes the check
  // and reaches the prompt without the procedure being started again.
  ASSERT_TRUE(pump_until([&] { return requests_to("/api/publicconfig") >= 4; }));
  server->set_version("7.1.0");
  ASSERT_TRUE(click("continueBtn"));
  ASSERT_TRUE(click("cancelBtn"));
  ASSERT_TRUE(pump_until([&] { return r.load() != -1; }));
  engine.join();
  // Declining is an answer and not a failure to connect, so it ends the retries although they were
  // asked for.
  EXPECT_EQ(r.load(), connect_result::credentials_required);
  EXPECT_GE(log.count("[API] connexion : impossible de se connecter, nouvelle tentative dans 500 ms"), 2);
  EXPECT_EQ(m->get_connection_state(), connection_state::disconnected);
}

TEST_F(login_test, second_reconnection_during_a_login_returns_at_once) {
  LogCapture log;
  apimanager* m = apimanager::instance();
  std::atomic<int> first{-1};
  std::thread engine([&] { first = m->connect_with(record, true); });
  ASSERT_TRUE(click("continueBtn"));  // the first login now waits for the browser
  // Runs off the GUI thread as well, so that events keep flowing if it should block. It must
  // return although retries are on, and leave the first login waiting.
  EXPECT_EQ(off_gui_thread([&] { return m->connect_with(record, true); }), connect_result::credentials_required);
  EXPECT_TRUE(has_line(log.text(), "INFO", "[API] connexion : erreur, une (re)connexion est deja en cours"));
  ASSERT_TRUE(click("cancelBtn"));
  ASSERT_TRUE(pump_until([&] { return first.load() != -1; }));
  engine.join();
  // The first procedure ends through its own Cancel, untouched by the call refused in between.
  EXPECT_EQ(first.load(), connect_result::credentials_required);
}

// Here the login is started through the manager, and its success must install the client and the
// connection state there, with no connect_with around it.
TEST_F(login_test, first_run_login_installs_its_client) {
  apimanager* m = apimanager::instance();
  OAuth* login = m->start_oauth(record);
  login->clearUiFlag();
  QSignalSpy finished(login, &OAuth::finished);
  login->authenticate();
  sign_in();
  EXPECT_EQ(emitted_result(finished), OAuth::Connected);
  EXPECT_EQ(m->get_connection_state(), connection_state::no_task);
  EXPECT_EQ(m->get_api_client().get_token(), last_issued().first);
  EXPECT_FALSE(m->has_account());  // left to the setup page
  // The object from start_oauth is deleted by its caller, after the manager's client has been
  // checked.
  delete login;
}

TEST_F(login_test, disconnection_handled_on_the_gui_thread_does_not_reconnect) {
  apimanager* m = apimanager::instance();
  record.access_token = "tok-ada";
  ASSERT_EQ(off_gui_thread([&] { return m->connect_with(record, false); }), connect_result::connected);
  // Forgets the requests of the connection above, so the count of 0 below covers
  // handle_disconnection alone.
  server->clear_journal();
  apifunctions client;
  accountinfos account;
  account.login = "before";
  // Called directly on the GUI thread, where waiting for a reconnection would hold up the
  // interface. It only marks the state, hands the manager's client to the caller and resets the
  // account, which is why "before" is gone.
  businessmethods::handle_disconnection(m, configurationmanager::getInstance(), client, &account);
  EXPECT_EQ(m->get_connection_state(), connection_state::disconnected);
  EXPECT_EQ(server->request_count(), 0u);
  EXPECT_EQ(client.get_token(), "tok-ada");
  EXPECT_EQ(account.login, "");
}

TEST_F(login_test, declined_new_login_after_a_refused_reconnection_throws) {
  LogCapture log;
  configurationmanager* holder = configurationmanager::getInstance();
  // An unaccepted access token and an empty refresh token leave nothing to renew with, so the
  // reconnection has to ask for a login.
  holder->setConnectionSettings("127.0.0.1", server->port(), true, "", "ada", "stale-token", "", true, "",
                                proxysettings(), false, true);
  apimanager* m = apimanager::instance();
  // -1 while the engine runs, 0 if the call returned normally, otherwise the code of the exception
  // it threw.
  std::atomic<int> outcome{-1};
  std::thread engine([&] {
    apifunctions client;
    try {
      businessmethods::handle_disconnection(m, holder, client, nullptr);
      outcome = 0;
    } catch (const corvaneexception& e) {
      outcome = e.code;
    }
  });
  // An assertion that ends the test early still ends the engine's wait (by declining the new
  // login it waits for) and joins it.
  struct decline_and_join {
    std::thread& t;
    std::atomic<int>& outcome;
    ~decline_and_join() {
      // Repeats the refusal each second, because the engine may not have reached its wait for an
      // answer when the first one is sent.
      while (outcome.load() == -1) {
        auto no = std::make_unique<genericcontainer<std::string>>();
        no->set<bool>("msg_reset_passwd_resp", false);
        msgdispatch::instance()->add_message(std::move(no));
        pump_until([&] { return outcome.load() != -1; }, 1000);
      }
      // Already joined when the case runs to its end; the check makes the destructor harmless
      // then.
      if (t.joinable()) t.join();
    }
  } guard{engine, outcome};
  // The guard above is declared after the thread and so is destroyed before it. Destroying a
  // thread that is still joinable would terminate the whole program.
  ASSERT_TRUE(click("continueBtn"));
  ASSERT_TRUE(click("cancelBtn"));  // the login is refused...
  // The answer is sent only once the engine's request has been seen in the queue, as the interface
  // would do it.
  ASSERT_TRUE(pump_until(
      [] { return !msgdispatch::instance()->take_messages_with_key("msg_reset_passwd").empty(); }, 60000));
  auto no = std::make_unique<genericcontainer<std::string>>();
  no->set<bool>("msg_reset_passwd_resp", false);  // ...and so is the request for a new one
  msgdispatch::instance()->add_message(std::move(no));
  ASSERT_TRUE(pump_until([&] { return outcome.load() != -1; }));
  engine.join();
  // The thrown code. A 0 would mean that the disconnection was taken as handled although both
  // logins had been declined.
  EXPECT_EQ(outcome.load(), 4);
}
