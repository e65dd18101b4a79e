// The settings dialog on the stored configuration: its tabs by page mask, one dialog at a
// time, the General page's boxes with the session autostart entry and the helper installer,
// what each way of ending the dialog writes into config.db, and the proxy-only dialog of the
// setup on the caller's record.
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QTest>

#include "main/messagedialog.h"
#include "oscompat/autostart.h"
#include "fs/registryvalues.h"
#include "rightsbindroot.h"
#include "runtime/translations.h"
#include "settings/generalsettings.h"
#include "settings/proxysettings.h"
#include "settingsfixture.h"

namespace {

using guitest::pump_until;

// Opens the settings dialog, works its widgets by object name and ends it by Save, Cancel, Escape
// or the window's close. The outcome is then read from the settings row, the autostart entry and
// the recorded installer runs. Those checks wait until the dialog is gone and no job runs, because
// a look before that could still find the old state.
class SettingsDialog : public settings_fixture {
 protected:
  // Edits on every page: the start box off, the helper off, an upload cap, a manual proxy typed.
  static void editEveryPage(SettingController* dialog) {
    // click() toggles, so these three boxes go off because the stored configuration has them on.
    child<QCheckBox>(dialog, "startupCheck")->click();
    child<QCheckBox>(dialog, "notifCheck")->click();
    child<QCheckBox>(dialog, "toolCheck")->click();
    tab(dialog, 3);
    // The box comes before the typing: the field is disabled while its box is unchecked. The 50
    // typed next is stored as 50 * 1024 = 51200.
    child<QCheckBox>(dialog, "uploadCheck")->click();
    QTest::keyClicks(child<QLineEdit>(dialog, "uploadInput"), "50");
    tab(dialog, 4);
    child<QRadioButton>(dialog, "manualRadio")->click();
    QTest::keyClicks(child<QLineEdit>(dialog, "serverInput"), "proxy.example:3128");
  }
};

bool autostartEntry() { return QFile::exists(QString::fromStdString(oscompat::autostart::entry_path(kAutostartName))); }

TEST_F(SettingsDialog, TheMaskEnablesItsTabsAndShowsTheFirstOfThem) {
  // Bit i of the mask enables tab i, and the lowest enabled tab is shown. UserPage | 8 enables
  // tabs 1 and 3 and shows 1; a mask of 0 leaves no current page and hides the stack.
  const struct {
    int mask;
    int shown;  // -1: none
  } cases[] = {{255, 0}, {SettingController::ProxyPage, 4}, {0, -1}, {SettingController::UserPage | 8, 1}};
  const QStringList texts{"General", "User", "Folders", "Bandwidth", "Proxy"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    configuration record;
    SettingController* dialog = openDialog(c.mask, &record);
    ASSERT_NE(dialog, nullptr);
    SettingWidget* w = dialog->settingWidget();
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(w->tabButton(i)->text(), texts[i]);
      EXPECT_EQ(w->tabButton(i)->isEnabled(), (c.mask & (1 << i)) != 0) << i;
      EXPECT_EQ(w->tabButton(i)->isChecked(), i == c.shown) << i;
    }
    if (c.shown < 0) {
      EXPECT_EQ(w->currentPage(), nullptr);
      EXPECT_FALSE(w->stack()->isVisible());
    } else {
      EXPECT_EQ(w->currentPage(), w->stack()->widget(c.shown));
      EXPECT_TRUE(w->currentPage()->isVisible());
    }
    // The next pass could not open its dialog while this one lives, and the record of this pass
    // must not go before its dialog does.
    ASSERT_TRUE(closeWindow(dialog));
  }
}

TEST_F(SettingsDialog, ASecondOpenIsRefusedUntilTheFirstHasEnded) {
  SettingController* first = openDialog();
  ASSERT_NE(first, nullptr);
  // Both ways in share the limit: while a dialog is open, open() and openProxyPage() return null.
  EXPECT_EQ(SettingController::open(nullptr, 255, nullptr), nullptr);
  EXPECT_EQ(SettingController::openProxyPage(&callerRecord), nullptr);
  ASSERT_TRUE(closeWindow(first));
  SettingController* again = SettingController::openProxyPage(&callerRecord);
  ASSERT_NE(again, nullptr);
  // There is no showDialog() call here: openProxyPage() hands back a dialog that is already shown.
  EXPECT_TRUE(again->getDialog()->isVisible());
}

TEST_F(SettingsDialog, TheGeneralPageShowsTheStoredBoxesAndTheWindowsCloseWritesThem) {
  const struct {
    bool start;
    bool escape;
  } cases[] = {{true, false}, {false, true}, {true, true}, {false, false}};
  const QStringList order{"startupCheck", "notifCheck", "fileLockCheck", "toolCheck", "errorCheck", "configLockCheck"};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.start ? "start" : "no start") + (c.escape ? ", Escape" : ", close button"));
    configurationmanager* holder = configurationmanager::getInstance();
    // The opposite of the wanted end state is stored, so that one click on the start box leads to
    // c.start.
    holder->setStartupLaunch(!c.start);
    holder->setAutoLock(false);
    holder->setConfigLocked(true);
    holder->setAcceptReports(true);
    ASSERT_TRUE(holder->save());
    // The session entry is brought in line with the stored value, so a later difference comes from
    // the dialog.
    set_autostart(!c.start);

    SettingController* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    QStringList shown;
    for (QCheckBox* box : child<QWidget>(dialog, "GeneralSettingWidget")->findChildren<QCheckBox*>())
      shown << box->objectName();
    EXPECT_EQ(shown, order);
    // In the order of the names above: the start box as stored, automatic locking off, the other
    // four on.
    const std::vector<bool> expected{!c.start, true, false, true, true, true};
    for (int i = 0; i < order.size(); ++i)
      EXPECT_EQ(child<QCheckBox>(dialog, order[i].toLatin1())->isChecked(), expected[i]) << order[i].toStdString();
    auto* lock = child<QCheckBox>(dialog, "configLockCheck");
    // A locked configuration shows its box checked and disabled.
    EXPECT_FALSE(lock->isEnabled());

    // The user's clicks stay in the page until the dialog ends.
    child<QCheckBox>(dialog, "startupCheck")->click();
    child<QCheckBox>(dialog, "fileLockCheck")->click();
    child<QCheckBox>(dialog, "errorCheck")->click();
    // Neither the session entry nor the row has moved yet. With c.start true the row still reads
    // false|false|true after three clicks.
    EXPECT_EQ(autostartEntry(), !c.start);
    EXPECT_EQ(stored("startupLaunch, autoLock, acceptReports"), std::string(c.start ? "false" : "true") + "|false|true");

    // Escape and the close button must both write the pages; the Cancel button is the one that
    // drops the edits.
    if (c.escape)
      QTest::keyClick(dialog->getDialog(), Qt::Key_Escape);
    else
      dialog->getDialog()->close();
    ASSERT_TRUE(pump_until([] { return !SettingController::isOpen() && appjobs::running() == 0; }));
    EXPECT_EQ(autostartEntry(), c.start);
    EXPECT_EQ(is_autostart_enabled(), c.start);
    // The three clicked values have flipped and the other three are as before: with c.start true
    // the row reads true|true|true|false|true|true.
    EXPECT_EQ(stored("startupLaunch, transfersNotifications, autoLock, acceptReports, helper, isConfigLocked"),
              std::string(c.start ? "true" : "false") + "|true|true|false|true|true");
    // The helper box was not touched, so the installer must not run. The record is not emptied
    // between passes, so this covers the earlier ones too.
    EXPECT_EQ(helperRuns(), std::vector<std::string>{});
  }
}

TEST_F(SettingsDialog, FlippingTheHelperOptionRunsTheInstallerOnceEachWay) {
  ASSERT_EQ(stored("helper"), "true");
  SettingController* dialog = openDialog();
  child<QCheckBox>(dialog, "toolCheck")->click();
  ASSERT_TRUE(closeWindow(dialog));
  EXPECT_EQ(helperRuns(), std::vector<std::string>{"unregister"});
  EXPECT_EQ(stored("helper"), "false");

  // Two flips are no change; an untouched box neither.
  dialog = openDialog();
  // What counts is the box's state at the end against the stored one, not the number of clicks.
  child<QCheckBox>(dialog, "toolCheck")->click();
  child<QCheckBox>(dialog, "toolCheck")->click();
  ASSERT_TRUE(closeWindow(dialog));
  ASSERT_TRUE(closeWindow(openDialog()));
  // The list keeps growing through the test, so one entry here means that the last two dialogs ran
  // nothing.
  EXPECT_EQ(helperRuns(), std::vector<std::string>{"unregister"});

  dialog = openDialog();
  child<QCheckBox>(dialog, "toolCheck")->click();
  ASSERT_TRUE(closeWindow(dialog));
  EXPECT_EQ(helperRuns(), (std::vector<std::string>{"unregister", "register"}));
  EXPECT_EQ(stored("helper"), "true");
}

TEST_F(SettingsDialog, CancelWritesNothingAtAll) {
  const std::string before = stored("*");
  // The stored start value is on while the session has no entry. Applying the stored value on
  // Cancel would therefore create one and be noticed.
  ASSERT_FALSE(autostartEntry());
  SettingController* dialog = openDialog();
  editEveryPage(dialog);
  QPushButton* cancel = child<QPushButton>(dialog, "cancelBtn");
  QPointer<QDialog> window = dialog->getDialog();
  cancel->click();
  // The QPointer also shows that the window itself has been destroyed, not merely hidden.
  ASSERT_TRUE(pump_until([&] { return !SettingController::isOpen() && appjobs::running() == 0 && !window; }));
  EXPECT_EQ(stored("*"), before);
  EXPECT_FALSE(autostartEntry()) << "the start box's stored value is not applied either";
  EXPECT_EQ(helperRuns(), std::vector<std::string>{});
}

TEST_F(SettingsDialog, TheWindowsCloseWritesEveryPageButTheProxy) {
  SettingController* dialog = openDialog();
  editEveryPage(dialog);
  ASSERT_TRUE(closeWindow(dialog));
  // The typed proxy is dropped although its page was edited: useproxy stays false and the host
  // empty. The typed cap of 50 arrives as 51200.
  EXPECT_EQ(stored("startupLaunch, transfersNotifications, helper, maxUpload, useproxy, proxyhost"),
            "false|false|false|51200|false|");
  EXPECT_EQ(helperRuns(), std::vector<std::string>{"unregister"});
}

TEST_F(SettingsDialog, SaveWritesEveryPageWithTheProxy) {
  SettingController* dialog = openDialog();
  editEveryPage(dialog);
  child<QPushButton>(dialog, "validateBtn")->click();
  ASSERT_TRUE(pump_until([] { return !SettingController::isOpen() && appjobs::running() == 0; }));
  // The typed proxy.example:3128 is split into host and port; proxyauto is false for a manual
  // proxy, and type 1 is HTTP.
  EXPECT_EQ(stored("startupLaunch, helper, maxUpload, useproxy, proxyauto, proxyhost, proxyport, proxytype"),
            "false|false|51200|true|false|proxy.example|3128|1");
  // The manager's copy in memory has to agree with the row, as later readers take it from there.
  const configuration held = configurationmanager::getInstance()->getConfiguration();
  EXPECT_TRUE(held.uploadLimited);
  EXPECT_EQ(held.maxUpload, 51200.0);
}

TEST_F(SettingsDialog, TheSetupsProxyDialogChangesOnlyTheCallersProxy) {
  configuration record;
  record.apiHost = "platform.example";
  // Set on purpose: if the General page applied this record, an autostart entry would appear and
  // fail the check below.
  record.startupLaunch = true;
  const std::string before = stored("*");
  // Cancel goes first because both passes share one record: its checks need a proxy that no Save
  // has filled yet.
  for (const bool save : {false, true}) {
    SCOPED_TRACE(save ? "save" : "cancel");
    SettingController* dialog = SettingController::openProxyPage(&record);
    ASSERT_NE(dialog, nullptr);
    child<QRadioButton>(dialog, "manualRadio")->click();
    QTest::keyClicks(child<QLineEdit>(dialog, "serverInput"), "10.0.0.8:8080");
    child<QPushButton>(dialog, save ? "validateBtn" : "cancelBtn")->click();
    ASSERT_TRUE(pump_until([] { return !SettingController::isOpen() && appjobs::running() == 0; }));
    EXPECT_EQ(record.proxy.useproxy, save);
    EXPECT_EQ(record.proxy.host, save ? "10.0.0.8" : "");
    EXPECT_EQ(record.proxy.port, save ? 8080 : 0);
    EXPECT_EQ(record.apiHost, "platform.example");
    // The unreachable General page registers nothing before the setup is finished.
    EXPECT_FALSE(autostartEntry());
    // Even Save leaves the stored row alone here; the result goes into the caller's record.
    EXPECT_EQ(stored("*"), before);
    EXPECT_EQ(helperRuns(), std::vector<std::string>{});
  }
}

TEST_F(SettingsDialog, AFailedWriteIsShownInAnErrorDialog) {
  // File modes do not hold back root, and the failing write below depends on them.
  rights_bind_root rights;
  const std::string db = cachemanager::getInstance()->path_of(dbfile::config);
  const std::string folder = QFileInfo(QString::fromStdString(db)).absolutePath().toStdString();
  // The store's open connection would write on through its own descriptors and log: a whole
  // copy takes the file's place, and the store opens it anew, write-protected.
  storetest::rows(db, "VACUUM INTO '" + db + ".copy'");
  ASSERT_EQ(::rename((db + ".copy").c_str(), db.c_str()), 0);
  ASSERT_EQ(::chmod(db.c_str(), 0400), 0);
  // SQLite creates its journal files next to the database, so the folder is write-protected along
  // with the file.
  ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
  SettingController* dialog = openDialog();
  child<QCheckBox>(dialog, "notifCheck")->click();
  ASSERT_TRUE(closeWindow(dialog));
  MessageDialog* error = nullptr;
  // EXPECT rather than ASSERT: the modes below must be restored even if no message comes, or the
  // later reads and the removal of the folder would suffer.
  EXPECT_TRUE(pump_until([&] { return (error = shownMessageWith(translate_key("SETTINGS_SAVE_ERROR"))) != nullptr; }));
  ::chmod(folder.c_str(), 0700);
  ::chmod(db.c_str(), 0600);
  EXPECT_EQ(stored("transfersNotifications"), "true");
  if (error) error->close();
}

}  // namespace
