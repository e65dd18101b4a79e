// The first page of the first-run setup against the platform double: the browser login it
// starts, the account check and the settings row it stores, and the error line.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>
#include <map>
#include <vector>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QElapsedTimer>
#include <QTimer>
#include <QTest>
#include <QTextBrowser>

#include "../../platform/loglines.h"
#include "../../platform/tinyproxy.h"
#include "api/httptransport.h"
#include "api/platformreach.h"
#include "fs/appfolders.h"
#include "fs/registryvalues.h"
#include "loginsupport.h"
#include "settings/settingcontroller.h"
#include "setup/platformcontroller.h"
#include "setup/platformwidget.h"
#include "store/configurationmanager.h"

namespace {

using guitest::pump_until;
using logintest::hand_over;

using row = std::map<std::string, std::string>;

// The settings rows config.db holds (a few columns each); none when it cannot be read.
std::vector<row> settings() {
  std::vector<row> out;
  sqlite3* db = nullptr;
  // Opening read-only without the create flag makes a missing config.db an error instead of a new
  // empty file, so the check leaves no trace in the folder it inspects.
  if (sqlite3_open_v2(config_db_path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    // The names stand in the same order as the SELECT list, because the loop uses one index for
    // both. A new column has to go into this array, the query and the bound of 6.
    const char* columns[] = {"apiHost", "accountid", "username", "lastname", "useproxy", "proxyport"};
    if (sqlite3_prepare_v2(db, "SELECT apiHost, accountid, username, lastname, useproxy, proxyport FROM settings",
                           -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        row r;
        for (int i = 0; i < 6; ++i) {
          // An SQL NULL comes back as a null pointer, which std::string must not be built from, so
          // it becomes "". The text lives only until the next step or the finalize, hence the copy
          // into the row.
          const unsigned char* v = sqlite3_column_text(st, i);
          r[columns[i]] = v ? reinterpret_cast<const char*>(v) : "";
        }
        out.push_back(r);
      }
    }
    // When the prepare failed, st is still null and finalizing it does nothing. It has to come
    // before the close, which would otherwise report the database busy and leave it open.
    sqlite3_finalize(st);
  }
  // Outside the if on purpose: SQLite usually hands out a handle even when opening fails, and that
  // one has to be closed too. Closing null is harmless.
  sqlite3_close(db);
  return out;
}
// Gives 0 for an empty table and also for a database that is missing or unreadable, so a test
// expecting 0 holds in either case.
int settings_rows() { return static_cast<int>(settings().size()); }

class PlatformPage : public logintest::browser_login_fixture {
 protected:
  // The platform double must run before the controller exists, and the language is set before the
  // page is built because the tests compare English texts.
  void SetUp() override {
    browser_login_fixture::SetUp();
    guitest::use_language("en");
    controller = std::make_unique<PlatformController>();
    page = controller->page();
  }
  void TearDown() override {
    // The controller goes first, while the server and the API manager that its login uses still
    // exist. Resetting is harmless when a test has already destroyed the controller itself.
    controller.reset();
    browser_login_fixture::TearDown();
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(server->port()); }
  // The click runs its handlers before it returns, so the callers can check the button's text and
  // the record straight afterwards, without pumping events.
  void type_and_connect(const std::string& typed) {
    page->addressInput()->setText(QString::fromStdString(typed));
    page->connectButton()->click();
  }
  QString button() const { return page->connectButton()->text(); }
  // isHidden looks at the line's own flag. isVisible would also be false whenever a parent window
  // is not shown, and this fixture never shows one.
  QString error() const { return page->errorLine()->isHidden() ? QString() : page->errorLine()->text(); }
  // Waits until no login runs any more.
  bool login_ended() { return pump_until([&] { return !controller->loginRunning(); }); }

  std::unique_ptr<PlatformController> controller;
  // Borrowed from the controller, so it must not be used once the controller has been reset.
  PlatformWidget* page = nullptr;
};

TEST(PlatformAddress, TypedFormsAreStoredWithoutSpacesLowerCaseSchemeOrTrailingSlashes) {
  const std::pair<const char*, const char*> cases[] = {
      {"files.example.com", "files.example.com"},
      {"  https://files.example.com/  ", "files.example.com"},
      {"http://files.example.com///", "files.example.com"},
      {"\thttps://files.example.com:8443/drive/sub//", "files.example.com:8443/drive/sub"},
      {"HTTPS://Files.Example.com/", "HTTPS://Files.Example.com"},
      {"Https://files.example.com", "Https://files.example.com"},
      {"x https://files.example.com", "x https://files.example.com"},
      {"https://https://files.example.com", "https://files.example.com"},
      {"ftp://files.example.com/", "ftp://files.example.com"},
      {"   ", ""},
      {"/", ""},
  };
  for (const auto& [typed, stored] : cases)
    EXPECT_EQ(PlatformController::normaliseAddress(QString::fromUtf8(typed)), QString::fromUtf8(stored)) << typed;
}

TEST_F(PlatformPage, ConnectSignsInThroughTheBrowserAndStoresTheSettingsRowBeforeConnected) {
  // Autostart has to be off beforehand, or the check that it is on after the login would prove
  // nothing.
  ASSERT_FALSE(is_autostart_enabled());
  QSignalSpy connected(controller.get(), &PlatformController::connected);
  // The row count is read inside the signal, which shows that the row was stored before anyone
  // hears of the connection. Starting at -1 keeps "never signalled" apart from "signalled with no
  // row".
  int rowsAtConnected = -1;
  QObject::connect(controller.get(), &PlatformController::connected, [&] { rowsAtConnected = settings_rows(); });

  type_and_connect("  https://" + address() + "//  ");
  EXPECT_EQ(button(), "Cancel");
  EXPECT_EQ(controller->record().apiHost, address());
  const QUrl page_url = authorize_url();
  // The query is cut off because it carries the challenge and state of this attempt; the rest of
  // the address is predictable.
  EXPECT_EQ(page_url.toString(QUrl::RemoveQuery).toStdString(), "https://" + address() + "/oauth2/authorize");
  EXPECT_TRUE(logintest::shown_dialogs().empty()) << "no intermediate box: the browser opens at once";
  sign_in();
  ASSERT_TRUE(pump_until([&] { return connected.count() == 1; }));
  EXPECT_EQ(rowsAtConnected, 1);
  EXPECT_EQ(button(), "Connect");
  EXPECT_EQ(error(), "");

  const configuration& r = controller->record();
  EXPECT_EQ(r.username, "ada");
  EXPECT_EQ(r.accountid, std::to_string(user_id));
  EXPECT_EQ(r.lastname, "Lovelace");
  EXPECT_FALSE(r.access_token.empty());
  const std::vector<row> stored = settings();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0], (row{{"apiHost", address()},
                            {"accountid", std::to_string(user_id)},
                            {"username", "ada"},
                            {"lastname", "Lovelace"},
                            {"useproxy", "false"},
                            {"proxyport", "0"}}));
  EXPECT_TRUE(is_autostart_enabled());
  // The token itself is not known in advance, so the test compares its two holders: the record and
  // the live API client.
  EXPECT_EQ(apimanager::instance()->get_api_client().get_token(), r.access_token);
}

TEST_F(PlatformPage, ASecondClickEndsTheRunningLoginWithoutAMessageAndTheNextStartsAgain) {
  type_and_connect(address());
  // Waiting for the opened page makes sure the cancelling click meets a login that has already
  // reached the browser step.
  const QUrl first = authorize_url();
  ASSERT_TRUE(first.isValid());
  EXPECT_EQ(button(), "Cancel");
  page->connectButton()->click();
  EXPECT_EQ(button(), "Connect");
  EXPECT_FALSE(controller->loginRunning());
  // The login ends on its own thread.
  EXPECT_TRUE(pump_until([] { return !hand_over("late"); })) << "the cancelled login listens no more";
  EXPECT_EQ(error(), "");

  // authorize_url returns as soon as any opening is recorded. With the first one still in the list
  // it would hand back the cancelled login's page, and sign_in would answer with the wrong
  // challenge and state.
  oscompat::clear_desktop_open_requests();
  QSignalSpy connected(controller.get(), &PlatformController::connected);
  page->connectButton()->click();
  EXPECT_EQ(button(), "Cancel");
  EXPECT_NE(authorize_url(), first);
  sign_in();
  EXPECT_TRUE(pump_until([&] { return connected.count() == 1; }));
}

TEST_F(PlatformPage, EachLoginResultShowsItsTextAndTypingHidesIt) {
  // Results the double causes, each through a real attempt.
  struct Caused {
    const char* name;
    std::function<void()> arrange;
    // False for the cases refused by the platform check, before a page opens; calling sign_in for
    // those would wait for a page that never comes.
    bool signsIn;
    const char* text;
  } caused[] = {
      {"not a platform", [&] { server->set_version("7"); }, false, "Invalid platform"},
      {"too old", [&] { server->set_version("7.0.5"); }, false, "The platform version is lower than 7.1"},
      {"watermark",
       [&] { accounts.set_public_config(R"({"features":{"lock_read":true,"watermark":true}})"); },
       false, "Watermark is enabled on this platform and do not allow the use of Quelt Dadaz"},
      {"payment required",
       [&] {
         fakeplatform::fault f;
         f.path = "/oauth2/token";
         f.status = 402;
         f.refuse = true;
         server->add_fault(f);
       },
       true, "The platform has expired and must be renewed."},
      {"code refused",
       [&] {
         fakeplatform::fault f;
         f.path = "/oauth2/token";
         f.status = 400;
         f.refuse = true;
         server->add_fault(f);
       },
       true, "Unknown error"},
  };
  for (const Caused& c : caused) {
    SCOPED_TRACE(c.name);
    // Each case starts from a platform that would accept the login. Version, public configuration
    // and faults stay on the double between attempts, so they are reset before arrange spoils one
    // of them.
    server->set_version("7.1.2039");
    accounts.set_public_config(R"({"features":{"lock_read":true,"watermark":false}})");
    server->clear_faults();
    oscompat::clear_desktop_open_requests();
    c.arrange();
    type_and_connect(address());
    if (c.signsIn) sign_in();
    ASSERT_TRUE(login_ended());
    EXPECT_EQ(error(), c.text);
    EXPECT_EQ(button(), "Connect");
    EXPECT_TRUE(page->connectButton()->isEnabled());
    EXPECT_EQ(page->addressInput()->text().toStdString(), address()) << "the address stays";
  }
  EXPECT_EQ(settings_rows(), 0) << "no failed attempt stores settings";
  // The last case has left "Unknown error" on the line. A key press edits the field as a user
  // would, unlike the setText used for connecting.
  QTest::keyClick(page->addressInput(), Qt::Key_Backspace);
  EXPECT_EQ(error(), "") << "typing hides the error";
  // error() is already empty for a hidden line, so this separately checks that the old text was
  // removed as well.
  EXPECT_TRUE(page->errorLine()->text().isEmpty());

  // The results no attempt against the double gives, straight to the handler.
  const std::pair<int, const char*> table[] = {
      {OAuth::AddressNotFound, "Host not found"}, {OAuth::InvalidToken, "Unknown error"},
      {OAuth::Timeout, "Time out"},               {OAuth::UnknownError, "Unknown error"},
      {OAuth::Interrupted, ""},                    {OAuth::Undefined, ""},
      {42, ""},
  };
  for (const auto& [result, text] : table) {
    // The marker text tells a cleared line from an untouched one. Interrupted must empty it, while
    // Undefined and the unknown value 42 leave "previous" standing; the table lists all three with
    // "" and the expectation below separates them.
    controller->errorRaised(QStringLiteral("previous"));
    controller->handleConnectionResult(result);
    EXPECT_EQ(error(), result == OAuth::Interrupted ? "" : (*text ? text : "previous")) << result;
  }
  controller->errorRaised(QString());
  EXPECT_TRUE(page->errorLine()->isHidden()) << "an empty text hides the line";
}

TEST_F(PlatformPage, AnAddressWithoutAPlatformSaysWhyNoneWasFound) {
  // A port that was just found free, so the connection is refused there instead of reaching the
  // double.
  const std::string nothing_there = "127.0.0.1:" + std::to_string(testenv::free_loopback_port());
  struct Case {
    const char* name;
    std::string typed;
    std::function<void()> arrange;
    const char* text;
  } cases[] = {
      {"nothing listens", nothing_there, [] {}, "Nothing answers at this address: check the address and its port"},
      {"no such host", "no-such-host.invalid", [] {},
       has_network() ? "Host not found" : "This computer is not connected to a network"},
      // The double's authority is not among the built-in ones.
      {"untrusted certificate", address(), [] { set_ca_bundle_path(":/ca-bundle.crt"); },
       "The platform's certificate is not trusted by this computer"},
      {"something else answers", address(),
       [&] {
         fakeplatform::fault f;
         f.path = "/api/publicconfig";
         f.status = 404;
         f.refuse = true;
         server->add_fault(f);
       },
       "Invalid platform"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The certificate case swaps the bundle for the whole process, so every case first gets the
    // double's own authority back.
    set_ca_bundle_path(ca_file);
    server->clear_faults();
    c.arrange();
    type_and_connect(c.typed);
    ASSERT_TRUE(login_ended());
    EXPECT_EQ(error().toStdString(), c.text);
    EXPECT_EQ(button(), "Connect");
  }
  set_ca_bundle_path(ca_file);
  EXPECT_EQ(settings_rows(), 0);
}

// The login runs on a thread of its own: where no browser can be opened, the page shows the
// sign-in page's address in full with the opener's error, until the login ends.
TEST_F(PlatformPage, WithoutABrowserTheAddressIsShownUntilTheLoginEnds) {
  // These settings are process-wide. Restoring them in a destructor also covers a failed ASSERT,
  // which returns from the middle of the test.
  struct restore {
    ~restore() {
      oscompat::set_desktop_openers(oscompat::default_desktop_openers());
      oscompat::set_desktop_open_spawning(false);
      OAuth::set_manual_login_wait_for_tests(0);
    }
  } restored;
  // The fixture only records openings. Here spawning is switched on with an empty list of openers,
  // so the attempt is really made and fails for want of a program.
  oscompat::set_desktop_openers({});
  oscompat::set_desktop_open_spawning(true);
  QSignalSpy connected(controller.get(), &PlatformController::connected);
  for (const bool signs_in : {true, false}) {
    SCOPED_TRACE(signs_in ? "signed in by hand" : "nobody signs in");
    // The short wait of the second round lets the login give up by itself, which ends in "Time
    // out". The first round uses 0, the value that is also restored at the end.
    OAuth::set_manual_login_wait_for_tests(signs_in ? 0 : 300);
    oscompat::clear_desktop_open_requests();
    type_and_connect(address());
    // The request is recorded although nothing could open it. The fully encoded form is needed
    // because the box is compared with it character by character.
    const QString page_address = authorize_url().toString(QUrl::FullyEncoded);
    MessageDialog* box = nullptr;
    ASSERT_TRUE(pump_until([&] {
      const auto shown = logintest::shown_dialogs();
      box = shown.empty() ? nullptr : shown.front();
      return box != nullptr;
    }));
    EXPECT_TRUE(box->findChild<QLabel*>(QStringLiteral("message"))->text().contains("xdg-open is missing"));
    EXPECT_EQ(box->findChild<QTextBrowser*>(QStringLiteral("detailText"))->toPlainText(), page_address);
    if (signs_in) {
      sign_in();
      ASSERT_TRUE(pump_until([&] { return connected.count() == 1; }));
    } else {
      ASSERT_TRUE(login_ended());
      EXPECT_EQ(error(), "Time out");
    }
    EXPECT_TRUE(pump_until([] { return logintest::shown_dialogs().empty(); })) << "the box goes with the login";
  }
}

// Both answers have status 503, so the page has to choose its text from the error in the body: the
// known key gets its own message, the other falls back to "Unknown error".
TEST_F(PlatformPage, AnAccountThePlatformRefusesKeepsThePageWithItsText) {
  struct Case {
    int status;
    const char* body;
    const char* text;
  } cases[] = {
      {503, R"({"error":"C_CONNECT_CORVANE_FORBIDDEN"})", "Quelt Dadaz is disabled on this platform"},
      {503, R"({"error":"maintenance"})", "Unknown error"},
  };
  LogCapture log;
  QSignalSpy connected(controller.get(), &PlatformController::connected);
  // Numbers the codes, so the two sign-ins register "code-1" and "code-2" on the double instead of
  // using one code twice.
  int code = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    server->clear_faults();
    oscompat::clear_desktop_open_requests();
    // The login reads the account once; the page's own read is refused.
    fakeplatform::fault f;
    f.path = "/api/account";
    f.skip = 1;
    f.status = c.status;
    f.body = c.body;
    f.replace_body = true;
    f.refuse = true;
    server->add_fault(f);
    type_and_connect(address());
    sign_in("code-" + std::to_string(++code));
    // The wait is for the text itself, as the refusal comes after the login's own account read. In
    // the second round this relies on the new attempt having removed the first round's text.
    ASSERT_TRUE(pump_until([&] { return !error().isEmpty(); }));
    EXPECT_EQ(error(), c.text);
  }
  EXPECT_EQ(connected.count(), 0);
  EXPECT_EQ(settings_rows(), 0);
  EXPECT_FALSE(is_autostart_enabled());
  // The capture spans both rounds, so a count of 1 means that just one of the two refusals writes
  // this line.
  EXPECT_EQ(log.count("An error occurred while trying to connect"), 1);
}

// The platform check, the token exchange and the account's read run off the GUI thread: it
// turns while the platform holds the check, and a page gone meanwhile ends the login at once.
TEST_F(PlatformPage, ThePlatformCheckLeavesTheGuiThreadTurningAndAPageGoneEndsIt) {
  fakeplatform::fault hold;
  hold.method = "GET";
  hold.path = "/api/publicconfig";
  hold.stall = true;
  server->add_fault(hold);
  type_and_connect(address());
  EXPECT_EQ(button(), "Cancel");
  // The request must have reached the double before the ticks are counted; otherwise they might
  // come from a time when nothing was being held.
  ASSERT_TRUE(pump_until([&] { return requests_to("/api/publicconfig") == 1; }));
  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  tick.start(10);
  // The timer fires from the GUI thread's event loop, so five ticks while the answer is held show
  // that the loop is not blocked by the check.
  EXPECT_TRUE(pump_until([&] { return ticks >= 5; }, 5000));
  QElapsedTimer gone;
  gone.start();
  // Destroying the controller runs within this call, so the elapsed time includes any waiting it
  // does for the login. From here on, page dangles.
  controller.reset();
  EXPECT_LT(gone.elapsed(), 3000) << "the held request ends with the page";
  // Lets events queued by the ended login run now, so that a late message box would be seen by the
  // next check.
  guitest::pump();
  EXPECT_TRUE(logintest::shown_dialogs().empty());
}

TEST_F(PlatformPage, TheProxyButtonOpensTheProxyPageAloneOnThePagesRecord) {
  // Counts visible top-level windows that contain a settings widget; each comparison adds 0 or 1.
  // This notices a second window even if the controller still returns the first.
  auto shownSettings = [] {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      n += w->isVisible() && w->findChild<QWidget*>(QStringLiteral("SettingWidget")) != nullptr;
    return n;
  };
  page->proxyButton()->click();
  SettingController* settings = controller->proxySettings();
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->pages(), 16);
  EXPECT_EQ(shownSettings(), 1);
  page->proxyButton()->click();  // while one is open: nothing more
  EXPECT_EQ(controller->proxySettings(), settings);
  EXPECT_EQ(shownSettings(), 1);
  settings->getDialog()->reject();
  // Closing is completed through the event loop, so both the global open flag and the controller's
  // own pointer are awaited.
  EXPECT_TRUE(pump_until([&] { return !SettingController::isOpen() && !controller->proxySettings(); }));
}

TEST_F(PlatformPage, AManualProxyOfTheRecordCarriesTheLogin) {
  tinyproxy proxy;
  ASSERT_TRUE(proxy.running()) << "tinyproxy is installed by scripts/install-deps.sh";
  // A reference into the controller's own record, so the login started below sees these values
  // without the proxy page being opened.
  proxysettings& p = controller->record().proxy;
  p.useproxy = true;
  p.host = "127.0.0.1";
  p.port = proxy.port;
  p.type = 1;
  QSignalSpy connected(controller.get(), &PlatformController::connected);
  type_and_connect(address());
  sign_in();
  ASSERT_TRUE(pump_until([&] { return connected.count() == 1; }));
  // The double could also be reached directly on the loopback address, so a successful login alone
  // would not show that the proxy was used. Its log has to name the tunnel to the double's port.
  EXPECT_NE(proxy.log().find("CONNECT 127.0.0.1:" + std::to_string(server->port())), std::string::npos)
      << proxy.log();
  const std::vector<row> stored = settings();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].at("useproxy"), "true") << "saved with the row";
  EXPECT_EQ(stored[0].at("proxyport"), std::to_string(proxy.port));
}

}  // namespace
