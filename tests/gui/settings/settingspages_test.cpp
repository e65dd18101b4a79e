// The settings pages one by one: the report button and its upload to a support account of the
// platform double, the User page's confirmed maintenance, the Folders page's selection window,
// the Bandwidth page's caps and input, and the Proxy page's rule, record and display.
#include <QComboBox>
#include <QFrame>
#include <QPointer>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <functional>
#include <thread>

#include "configurationrepair.h"
#include "diagnosticreport.h"
#include "main/messagedialog.h"
#include "runtime/translations.h"
#include "settings/bandwidthsettings.h"
#include "settings/foldersettings.h"
#include "settings/generalsettings.h"
#include "settings/proxysettings.h"
#include "settingsfixture.h"
#include "trees/taskmanager.h"

namespace {

using guitest::pump_until;

// Works one page at a time through its widgets and checks the dialog's working copy, the caller's
// record or the stored row. The report tests add a support account on the platform double and hold
// its login, so that they can look at the button while an upload is under way. Tests of the User
// page answer a modal message from a timer, and those of the Proxy page go through proxy_page.
class SettingsPages : public settings_fixture {
 protected:
  // A support account on the double that takes the reports.
  void supportAccount() {
    const std::int64_t support = model().add_user("support", "s3cret", "tok-support");
    accounts.set_roots(support, {model().find_user(support)->root_id});
    // The destination is the test's own server, so a report goes no further than the double.
    ASSERT_TRUE(diagnosticreport::store_support_login({"127.0.0.1", server->port(), "support", "s3cret"}));
  }
  // The next login of the support account is held until the test releases it, then refused.
  // The release is repeated until the job is seen to end: a release given before the answer
  // is held would be missed.
  void holdSupportLogin() {
    fakeplatform::fault held;
    held.method = "POST";
    held.path = "/api/auth";
    held.status = 403;
    // The answer waits for release_stalls(), which keeps the upload running for as long as a test
    // needs to look at it.
    held.stall = true;
    server->add_fault(held);
  }
  // True as soon as the request has reached the double, even while its answer is still held.
  bool loginAsked() const { return requests_to("POST", "/api/auth") > 0; }
};

// Answers the next message dialog from inside its modal loop.
void answerNextMessage(const std::function<void(MessageDialog*)>& answer) {
  // The click that opens a message does not return until the message is answered, so this has to
  // be called before the click. The timer fires inside the message's own event loop.
  auto* poll = new QTimer();
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, [poll, answer] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<MessageDialog*>(w); d && d->isVisible()) {
        // Stopped before the answer, so that events run while answering cannot fire the timer
        // again.
        poll->stop();
        // Deletion is put off because the timer is still emitting the signal that runs this
        // function.
        poll->deleteLater();
        answer(d);
        // The answer may have destroyed widgets of this list, so the loop must not go on to them.
        return;
      }
  });
  poll->start();
}

TEST_F(SettingsPages, TheReportButtonIsOffWhileItsJobRunsAndAFailureShowsTheAlert) {
  supportAccount();
  holdSupportLogin();
  SettingController* dialog = openDialog();
  QPushButton* report = child<QPushButton>(dialog, "reportBtn");
  ASSERT_TRUE(report->isEnabled());
  report->click();
  // Off within the click itself, before events run, so a quick second click finds a disabled
  // button.
  EXPECT_FALSE(report->isEnabled());
  // Once the login has arrived and is held, the job is certainly in progress and the next two
  // checks cannot race with its end.
  ASSERT_TRUE(pump_until([&] { return loginAsked(); }));
  EXPECT_TRUE(diagnosticreport::log_report_is_running());
  EXPECT_FALSE(report->isEnabled());
  ASSERT_TRUE(pump_until([&] {
    server->release_stalls();
    return report->isEnabled();
  }));
  MessageDialog* alert = nullptr;
  ASSERT_TRUE(pump_until([&] { return (alert = shownMessageWith(translate_key("REPORT_FAILURE_MSG"))) != nullptr; }));
  alert->close();
}

TEST_F(SettingsPages, WithNoSupportDestinationTheReportButtonSaysSoAndSendsNothing) {
  SettingController* dialog = openDialog();
  QPushButton* report = child<QPushButton>(dialog, "reportBtn");
  // supportAccount() was not called, so there is no login to report to.
  report->click();
  MessageDialog* info = nullptr;
  ASSERT_TRUE(
      pump_until([&] { return (info = shownMessageWith(translate_key("REPORT_NO_DESTINATION_MSG"))) != nullptr; }));
  EXPECT_EQ(shownMessageWith(translate_key("REPORT_FAILURE_MSG")), nullptr);
  // The missing destination is noticed before the network is used: the double has seen no login.
  EXPECT_FALSE(loginAsked());
  info->close();
  ASSERT_TRUE(pump_until([&] { return report->isEnabled(); }));
}

TEST_F(SettingsPages, AClickWhileAnotherUploadHoldsTheReportLockDoesNothing) {
  supportAccount();
  holdSupportLogin();
  // Written by the other thread and read by this one, hence atomic. It is declared before the
  // thread so that it is destroyed after it.
  std::atomic<bool> done{false};
  testenv::joining_thread elsewhere([&] {
    diagnosticreport::send_logs(false, "auto", "");
    done = true;
  });
  // The dialog must be built while the other upload is under way, and a held login proves that it
  // is.
  ASSERT_TRUE(pump_until([&] { return loginAsked(); }));
  SettingController* dialog = openDialog();
  QPushButton* report = child<QPushButton>(dialog, "reportBtn");
  EXPECT_FALSE(report->isEnabled()) << "built while an upload runs";
  // Called directly, because click() on a disabled button does nothing and would not reach the
  // page's own check of the lock.
  dialog->generalPage()->sendErrorReport();
  ASSERT_TRUE(pump_until([&] {
    server->release_stalls();
    return done.load();
  }));
  // Lets a late message or result of this page come up before the checks that there is none.
  guitest::pump();
  // The one login is that of the upload elsewhere; the page added none.
  EXPECT_EQ(requests_to("POST", "/api/auth"), 1u);
  EXPECT_FALSE(report->isEnabled()) << "no job of this page re-enables it";
  EXPECT_EQ(shownMessageWith(translate_key("REPORT_FAILURE_MSG")), nullptr);
}

TEST_F(SettingsPages, TheUserPageShowsThePlatformAndTheUserReadOnly) {
  SettingController* dialog = openDialog();
  auto* address = child<QLineEdit>(dialog, "addrInput");
  auto* user = child<QLineEdit>(dialog, "idInput");
  EXPECT_EQ(address->text(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(user->text(), QStringLiteral("ada"));
  EXPECT_TRUE(address->isReadOnly());
  EXPECT_TRUE(user->isReadOnly());
  // The second dialog is refused while the first is open, so its end is awaited.
  ASSERT_TRUE(closeWindow(dialog));

  // The caller's empty record takes the place of the stored one: the address is empty and the
  // placeholder shows instead.
  dialog = openDialog(SettingController::UserPage, &callerRecord);
  address = child<QLineEdit>(dialog, "addrInput");
  EXPECT_TRUE(address->text().isEmpty());
  EXPECT_FALSE(address->placeholderText().isEmpty());
}

TEST_F(SettingsPages, ResetAndRepairCancelledOrEscapedRunNothing) {
  // Gives a repair something to mark. Without a task, a repair that ran by mistake would go unseen
  // in the getTaskSync() check below.
  TaskManager::getInstance()->addTask({"/one", 1, 11});
  const std::string before = stored("*");
  SettingController* dialog = openDialog();
  tab(dialog, 1);
  for (const char* button : {"resetBtn", "repairBtn"}) {
    for (const bool escape : {false, true}) {
      SCOPED_TRACE(std::string(button) + (escape ? " Escape" : " Cancel"));
      // Armed anew for each click, since one call answers one message.
      answerNextMessage([escape](MessageDialog* d) {
        if (escape)
          QTest::keyClick(d, Qt::Key_Escape);
        else
          d->findChild<QPushButton*>(QStringLiteral("cancelBtn"))->click();
      });
      // Returns after the message has been answered, so the restart mark can be looked for at
      // once.
      child<QPushButton>(dialog, button)->click();
      EXPECT_FALSE(restarted());
    }
  }
  EXPECT_EQ(stored("*"), before);
  std::string priority;
  bool synced = true;
  // A result of 1 means that a row was found for the task; none may exist after four refusals.
  EXPECT_NE(cachemanager::getInstance()->getTaskSync(1, priority, synced), 1) << "no task was marked";
  EXPECT_TRUE(QFile::exists(QString::fromStdString(cachemanager::getInstance()->path_of(dbfile::config))));
}

TEST_F(SettingsPages, AConfirmedRepairMarksEveryTaskAndRestarts) {
  TaskManager::getInstance()->addTask({"/one", 1, 11});
  // Starts out synced and with priority "remote", so that both changes made by the repair can be
  // seen.
  cachemanager::getInstance()->addTaskSync(1, "remote", true);
  SettingController* dialog = openDialog();
  tab(dialog, 1);
  answerNextMessage([](MessageDialog* d) {
    EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("message"))->text(), translate_key("REPAIR_CONFIG"));
    d->findChild<QPushButton*>(QStringLiteral("okBtn"))->click();
  });
  child<QPushButton>(dialog, "repairBtn")->click();
  // The mark is a file written by the restart script, so the test waits for the file instead of a
  // signal.
  EXPECT_TRUE(testenv::wait_until([&] { return restarted(); }));
  std::string priority;
  // Preset to the opposite of the expected value: false can then come from the lookup alone.
  bool synced = true;
  ASSERT_EQ(cachemanager::getInstance()->getTaskSync(1, priority, synced), 1);
  EXPECT_FALSE(synced);
  EXPECT_EQ(priority, "none");
}

TEST_F(SettingsPages, AConfirmedResetMarksTheConfigurationForTheNextStartAndRestarts) {
  const std::string db = cachemanager::getInstance()->path_of(dbfile::config);
  SettingController* dialog = openDialog();
  tab(dialog, 1);
  answerNextMessage([](MessageDialog* d) { d->findChild<QPushButton*>(QStringLiteral("okBtn"))->click(); });
  child<QPushButton>(dialog, "resetBtn")->click();
  EXPECT_TRUE(testenv::wait_until([&] { return restarted(); }));
  // The reset itself deletes nothing while the program runs; it leaves a pending mark.
  EXPECT_TRUE(configurationrepair::resetPending());
  EXPECT_TRUE(QFile::exists(QString::fromStdString(db))) << "the next start deletes it, before it opens it";
}

TEST_F(SettingsPages, ConfigureOpensTheFirstTasksSelectionModalAboveTheDialog) {
  // The first task is not the one the task table numbered 1.
  configurationmanager* holder = configurationmanager::getInstance();
  // With the front task removed, the other one comes first and its id is not 1. A page that took
  // the number 1 for the first task would open the wrong selection.
  ASSERT_TRUE(holder->removeTask(holder->getConfiguration().tasks.front().id));
  const int first = holder->getConfiguration().tasks.front().id;
  ASSERT_NE(first, 1);

  SettingController* dialog = openDialog();
  tab(dialog, 2);
  QPushButton* configure = child<QPushButton>(dialog, "configBtn");
  configure->click();
  // Held weakly, as the controller may go away together with its window further down.
  QPointer<FolderSelectionController> selection = dialog->folderPage()->selection();
  ASSERT_TRUE(selection);
  EXPECT_EQ(selection->taskId(), first);
  QPointer<QDialog> window = selection->getDialog();
  ASSERT_TRUE(pump_until([&] { return window->isVisible(); }));
  EXPECT_TRUE(window->isModal());
  // The selection must block the settings dialog beneath it, so it has to be the active modal
  // widget.
  EXPECT_EQ(QApplication::activeModalWidget(), window.data());

  window->close();
  // Closing destroys the window, so the second click cannot show the old one again.
  ASSERT_TRUE(pump_until([&] { return !window; }));
  configure->click();
  ASSERT_TRUE(dialog->folderPage()->selection());
  // If the first controller is already gone, data() is null and the comparison still holds,
  // because the new one was just found to exist.
  EXPECT_NE(dialog->folderPage()->selection(), selection.data());
  EXPECT_TRUE(pump_until([&] { return dialog->folderPage()->selection()->getDialog()->isVisible(); }));
  dialog->folderPage()->selection()->getDialog()->close();
}

TEST_F(SettingsPages, AStoredCapShowsInKibibytesAndTypedCapsAreStoredTimes1024) {
  // 102400 bytes are shown as 102400 / 1024 = 100; the download side is unlimited and must show an
  // empty, disabled field.
  configurationmanager::getInstance()->setSpeedLimits(true, 102400, false, 0);
  ASSERT_TRUE(configurationmanager::getInstance()->save());
  SettingController* dialog = openDialog();
  tab(dialog, 3);
  auto* upCheck = child<QCheckBox>(dialog, "uploadCheck");
  auto* up = child<QLineEdit>(dialog, "uploadInput");
  auto* downCheck = child<QCheckBox>(dialog, "downloadCheck");
  auto* down = child<QLineEdit>(dialog, "downloadInput");
  EXPECT_TRUE(upCheck->isChecked());
  EXPECT_EQ(up->text(), QStringLiteral("100"));
  EXPECT_TRUE(up->isEnabled());
  EXPECT_FALSE(downCheck->isChecked());
  EXPECT_TRUE(down->text().isEmpty());
  EXPECT_FALSE(down->isEnabled());
  // A reference into the dialog: the checks below see the edits as they happen, and it must not be
  // used after the dialog has closed.
  const configuration& copy = dialog->workingCopy();

  // Selected first, so that the typed digits replace the 100 instead of extending it; 250 * 1024 =
  // 256000.
  up->selectAll();
  QTest::keyClicks(up, "250");
  EXPECT_TRUE(copy.uploadLimited);
  EXPECT_EQ(copy.maxUpload, 256000.0);
  // Unchecking drops the cap but keeps the text, so checking again brings 256000 back without
  // typing.
  upCheck->click();
  EXPECT_FALSE(copy.uploadLimited);
  EXPECT_EQ(up->text(), QStringLiteral("250"));
  EXPECT_FALSE(up->isEnabled());
  upCheck->click();
  EXPECT_TRUE(copy.uploadLimited);
  EXPECT_EQ(copy.maxUpload, 256000.0);

  // A box checked over an empty field, or 0 typed, is no cap yet.
  downCheck->click();
  EXPECT_FALSE(copy.downloadLimited);
  QTest::keyClicks(down, "0");
  EXPECT_FALSE(copy.downloadLimited);
  // Typed behind the 0 already there, and the leading zero does not count: 8 * 1024 = 8192.
  QTest::keyClicks(down, "8");
  EXPECT_TRUE(copy.downloadLimited);
  EXPECT_EQ(copy.maxDownload, 8192.0);

  ASSERT_TRUE(closeWindow(dialog));
  const configuration held = configurationmanager::getInstance()->getConfiguration();
  EXPECT_TRUE(held.uploadLimited);
  EXPECT_EQ(held.maxUpload, 256000.0);
  EXPECT_TRUE(held.downloadLimited);
  EXPECT_EQ(held.maxDownload, 8192.0);
}

TEST_F(SettingsPages, TheCapFieldsTakeOnlyWhatTheValidatorAllows) {
  // Refused characters are left out while the rest is kept: "-5" becomes 5 and "1a2" becomes 12.
  // The eleventh digit is dropped. 2147483647 is the largest int and still a cap; 2147483648 can
  // be typed but sets none.
  const struct {
    const char* typed;
    const char* shown;
    double cap;  // 0: none
  } cases[] = {
      {"-5", "5", 5 * 1024.0},
      {"1a2", "12", 12 * 1024.0},
      {"+5", "+5", 5 * 1024.0},
      {"12345678901", "1234567890", 1234567890 * 1024.0},
      {"2147483647", "2147483647", 2147483647 * 1024.0},
      {"2147483648", "2147483648", 0},
      {"0", "0", 0},
  };
  SettingController* dialog = openDialog(SettingController::BandwidthPage, &callerRecord);
  auto* up = child<QLineEdit>(dialog, "uploadInput");
  // Checked once before the loop; the box stays on, so the text alone decides whether there is a
  // cap.
  child<QCheckBox>(dialog, "uploadCheck")->click();
  const configuration& copy = dialog->workingCopy();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    up->clear();
    QTest::keyClicks(up, c.typed);
    EXPECT_EQ(up->text(), QLatin1String(c.shown));
    EXPECT_EQ(copy.uploadLimited, c.cap != 0);
    // Without a cap the number left in maxUpload has no meaning, so it is not compared.
    if (c.cap != 0) {
      EXPECT_EQ(copy.maxUpload, c.cap);
    }
  }
  // The way back from bytes: an unlimited side gives 0, 1536 / 1024 = 1.5 is cut to 1, and 1e13 /
  // 1024 = 9765625000 is held at the largest int.
  const struct {
    bool limited;
    double bytes;
    int shown;
  } stored[] = {{true, 102400, 100}, {false, 102400, 0}, {true, 1e13, 2147483647}, {true, 1536, 1}};
  for (const auto& s : stored)
    EXPECT_EQ(BandwidthSettingController::shownLimit(s.limited, s.bytes), s.shown) << s.bytes;
}

// The proxy page of a dialog on its own record.
struct proxy_page {
  // The pointer is null if another dialog is still open. There is no destructor to end the dialog,
  // so the test or TearDown has to do it.
  explicit proxy_page(configuration& record) : dialog(SettingController::openProxyPage(&record)) {}
  template <class T>
  T* get(const char* name) const {
    return dialog->widget()->findChild<T*>(QLatin1String(name));
  }
  void choose(const char* radio) const { get<QRadioButton>(radio)->click(); }
  void protocol(const char* name) const { get<QComboBox>("protocolCombo")->setCurrentText(QLatin1String(name)); }
  void type(const char* field, const char* text) const {
    // Clearing and then sending keys takes the text through the field as a user's typing would,
    // including its change signals.
    get<QLineEdit>(field)->clear();
    QTest::keyClicks(get<QLineEdit>(field), QString::fromUtf8(text));
  }
  void auth(bool on) const {
    // Clicks when the state differs, so asking for the same state twice does not toggle it.
    if (get<QCheckBox>("authCheck")->isChecked() != on) get<QCheckBox>("authCheck")->click();
  }
  bool saveEnabled() const { return get<QPushButton>("validateBtn")->isEnabled(); }
  SettingController* dialog;
};

TEST_F(SettingsPages, SaveFollowsTheModeTheServerAndTheCredentials) {
  // No proxy and automatic can be saved as they are. Manual needs a server, and ":3128" has a port
  // but no host. With authentication on, both user and password are needed. PAC needs its address.
  const struct {
    const char* mode;
    const char* protocol;
    const char* server;
    bool auth;
    const char* user;
    const char* password;
    bool enabled;
  } cases[] = {
      {"noProxyRadio", "HTTP", "", false, "", "", true},
      {"autoRadio", "HTTP", "", true, "", "", true},
      {"manualRadio", "HTTP", "", false, "", "", false},
      {"manualRadio", "HTTP", ":3128", false, "", "", false},
      {"manualRadio", "HTTP", "proxy", false, "", "", true},
      {"manualRadio", "SOCKS5", "proxy:1080", true, "u", "", false},
      {"manualRadio", "SOCKS5", "proxy:1080", true, "", "p", false},
      {"manualRadio", "SOCKS5", "proxy:1080", true, "u", "p", true},
      {"manualRadio", "PAC", "", false, "", "", false},
      {"manualRadio", "PAC", "http://wpad/proxy.pac", false, "", "", true},
  };
  proxy_page page(callerRecord);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.protocol + " '" + c.server + "' " + (c.auth ? "auth" : ""));
    // Manual comes first because its frame, with the fields in it, is disabled in the other modes.
    // The mode under test is chosen last, over fields that are already filled.
    page.choose("manualRadio");
    page.protocol(c.protocol);
    page.type("serverInput", c.server);
    page.auth(c.auth);
    page.type("userInput", c.user);
    page.type("passInput", c.password);
    page.choose(c.mode);
    EXPECT_EQ(page.saveEnabled(), c.enabled);
    const bool manual = std::string(c.mode) == "manualRadio";
    EXPECT_EQ(page.get<QFrame>("manualFrame")->isEnabled(), manual);
    // The credentials need both manual mode and the box: in the automatic case the box is checked
    // and the frame is still off.
    EXPECT_EQ(page.get<QFrame>("authFrame")->isEnabled(), manual && c.auth);
  }
}

TEST_F(SettingsPages, SavedRecordsSplitTheServerTextAsTheTypeWants) {
  // The host ends at the first colon and the port follows the last: "a:b:8080" gives a and 8080. A
  // port that is no number, or is too large like 70000, becomes 0. Brackets keep an IPv6 address
  // whole, and PAC keeps the full address with port 0. Automatic and no proxy drop the typed
  // server and credentials.
  const struct {
    const char* mode;
    const char* protocol;
    const char* server;
    bool auth;
    bool protocolLast;
    proxysettings expected;
  } cases[] = {
      {"manualRadio", "SOCKS5", "proxy.local:1080", true, false, {true, false, "proxy.local", 1080, 4, "u", "p"}},
      {"manualRadio", "HTTP", "proxy.local", false, false, {true, false, "proxy.local", 0, 1, "", ""}},
      {"manualRadio", "SOCKS4a", "a:b:8080", false, false, {true, false, "a", 8080, 3, "", ""}},
      {"manualRadio", "HTTP", "proxy:http", false, false, {true, false, "proxy", 0, 1, "", ""}},
      {"manualRadio", "HTTP", "proxy:70000", false, false, {true, false, "proxy", 0, 1, "", ""}},
      {"manualRadio", "SOCKS5h", "[2001:db8::1]:3128", true, false, {true, false, "[2001:db8::1]", 3128, 5, "u", "p"}},
      {"manualRadio", "HTTP", "[::1]", false, false, {true, false, "[::1]", 0, 1, "", ""}},
      {"manualRadio", "PAC", "http://wpad:8080/p.pac", false, false, {true, false, "http://wpad:8080/p.pac", 0, 6, "", ""}},
      {"manualRadio", "PAC", "http://wpad:8080/p.pac", false, true, {true, false, "http://wpad:8080/p.pac", 0, 6, "", ""}},
      {"autoRadio", "SOCKS5", "proxy:1080", true, false, {true, true, "", 0, 1, "", ""}},
      {"noProxyRadio", "SOCKS5", "proxy:1080", true, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.protocol + " " + c.server + (c.protocolLast ? " (type chosen last)" : ""));
    // The fixture's record outlives the dialog even if a failed assertion leaves the loop early; a
    // local one would not.
    configuration& record = callerRecord;
    // Starts from an empty record, so nothing saved by the pass before can satisfy the checks.
    record = configuration();
    proxy_page page(record);
    ASSERT_NE(page.dialog, nullptr);
    page.choose("manualRadio");
    // The type is chosen before or after the typing. For the PAC address both orders must give the
    // same record, so the split has to follow the type in force at saving.
    if (!c.protocolLast) page.protocol(c.protocol);
    page.type("serverInput", c.server);
    if (c.protocolLast) page.protocol(c.protocol);
    // Credentials left in the fields after the box was unchecked are not kept.
    page.auth(true);
    // Typed while the box is on, as the credential fields take no keys when their frame is
    // disabled.
    page.type("userInput", "u");
    page.type("passInput", "p");
    page.auth(c.auth);
    page.choose(c.mode);
    page.get<QPushButton>("validateBtn")->click();
    // Save writes the record on the way out, so it is read after the dialog has ended.
    ASSERT_TRUE(pump_until([] { return !SettingController::isOpen() && appjobs::running() == 0; }));
    EXPECT_EQ(record.proxy.useproxy, c.expected.useproxy);
    EXPECT_EQ(record.proxy.proxyauto, c.expected.proxyauto);
    EXPECT_EQ(record.proxy.host, c.expected.host);
    EXPECT_EQ(record.proxy.port, c.expected.port);
    // The numbers follow the protocol: 1 HTTP, 3 SOCKS4a, 4 SOCKS5, 5 SOCKS5h, 6 PAC. Automatic
    // goes back to 1 whatever protocol was chosen.
    EXPECT_EQ(record.proxy.type, c.expected.type);
    EXPECT_EQ(record.proxy.user, c.expected.user);
    EXPECT_EQ(record.proxy.password, c.expected.password);
  }
}

TEST_F(SettingsPages, AStoredProxyIsShownWithItsPasswordMaskedAndTypedChoicesSurviveATabChange) {
  proxysettings manual{true, false, "proxy.local", 3128, 4, "alice", "pr0xy-secret"};
  configurationmanager::getInstance()->setProxySettings(manual);
  ASSERT_TRUE(configurationmanager::getInstance()->save());
  // Read straight from the row: the column must hold something, but not the password as typed.
  const std::string protectedPassword = stored("proxypass");
  EXPECT_FALSE(protectedPassword.empty());
  EXPECT_EQ(protectedPassword.find("pr0xy-secret"), std::string::npos);

  SettingController* dialog = openDialog();
  tab(dialog, 4);
  EXPECT_TRUE(child<QRadioButton>(dialog, "manualRadio")->isChecked());
  EXPECT_EQ(child<QComboBox>(dialog, "protocolCombo")->currentText(), QStringLiteral("SOCKS5"));
  // Host and port are joined again for display, the reverse of the split on saving.
  EXPECT_EQ(child<QLineEdit>(dialog, "serverInput")->text(), QStringLiteral("proxy.local:3128"));
  EXPECT_TRUE(child<QCheckBox>(dialog, "authCheck")->isChecked());
  EXPECT_EQ(child<QLineEdit>(dialog, "userInput")->text(), QStringLiteral("alice"));
  auto* password = child<QLineEdit>(dialog, "passInput");
  // The field holds the real password, so that saving can write it back; the echo mode is what
  // hides it on the screen.
  EXPECT_EQ(password->text(), QStringLiteral("pr0xy-secret"));
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  // A placeholder is drawn in plain text even in password mode, so it must not carry the password.
  EXPECT_NE(password->placeholderText(), QStringLiteral("pr0xy-secret"));
  EXPECT_TRUE(child<QFrame>(dialog, "manualFrame")->isEnabled());
  EXPECT_TRUE(child<QFrame>(dialog, "authFrame")->isEnabled());
  EXPECT_TRUE(child<QPushButton>(dialog, "validateBtn")->isEnabled());

  // Automatic chosen, another tab and back: the choice is still there.
  child<QRadioButton>(dialog, "autoRadio")->click();
  // Leaving and returning must not reload the page from the stored record, which would bring back
  // the manual choice.
  tab(dialog, 0);
  tab(dialog, 4);
  EXPECT_TRUE(child<QRadioButton>(dialog, "autoRadio")->isChecked());
  EXPECT_FALSE(child<QFrame>(dialog, "manualFrame")->isEnabled());
  // Back to the stored entry, saved unchanged.
  child<QRadioButton>(dialog, "manualRadio")->click();
  child<QPushButton>(dialog, "validateBtn")->click();
  ASSERT_TRUE(pump_until([] { return !SettingController::isOpen() && appjobs::running() == 0; }));
  // Compares the whole record, password included: it has survived being protected, shown and saved
  // again.
  EXPECT_EQ(configurationmanager::getInstance()->getConfiguration().proxy, manual);

  // An automatic proxy stored: shown as such, the manual part off, Save on.
  configurationmanager::getInstance()->setProxySettings({true, true, "", 0, 1, "", ""});
  ASSERT_TRUE(configurationmanager::getInstance()->save());
  dialog = openDialog();
  tab(dialog, 4);
  EXPECT_TRUE(child<QRadioButton>(dialog, "autoRadio")->isChecked());
  EXPECT_FALSE(child<QFrame>(dialog, "manualFrame")->isEnabled());
  // Automatic needs no server, so Save is on although the stored host is empty.
  EXPECT_TRUE(child<QPushButton>(dialog, "validateBtn")->isEnabled());
}

}  // namespace
