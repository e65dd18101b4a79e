// The hub's helper flow against a helper installer that answers by scripted exit codes: the
// questions, the moves of the pending libraries, the runs, the stored switch and the results.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QTest>

#include <sys/stat.h>

#include "hubfixture.h"
#include "oscompat/shellexecute.h"
#include "runtime/translations.h"
#include "services/jobs.h"
#include "shellextensions.h"
#include "store/configurationmanager.h"
#include "testenv.h"

namespace {

using guitest::pump_until;
using namespace hubtest;

class HubHelper : public Hub {
 protected:
  void SetUp() override {
    Hub::SetUp();
    guitest::use_language("en");
    root = testenv::make_temp_dir("inst");
    bin = root + "/Bin";
    QDir().mkpath(QString::fromStdString(bin));
    // The hub member is already built when SetUp runs, so the folder has to be in place before a
    // test calls a helper slot, not before the hub exists.
    shellextensions::testing::set_program_folder(bin);
    oscompat::clear_recorded_execs();
    guitest::store_two_tasks(testenv::make_temp_dir("one"), testenv::make_temp_dir("two"));
    // With this answer areOverlaysRegistered() is false, the state the update test asserts before
    // it expects a registration.
    standin("QueltOverlayChecker", "* 0\n");
  }
  void TearDown() override {
    shellextensions::testing::set_program_folder("");
    // The hub is a member of the fixture, so it is still alive while the base stops the threads;
    // it goes with the fixture object afterwards.
    Hub::TearDown();
  }
  // A helper program under the name, answering by its script.
  void standin(const std::string& name, const std::string& script) {
    const std::string path = bin + "/" + name;
    // QFile::copy refuses to overwrite, so a test that scripts the same program once per case
    // needs the earlier copy gone.
    QFile::remove(QString::fromStdString(path));
    ASSERT_TRUE(QFile::copy(QUELT_STANDIN_PATH, QString::fromStdString(path)));
    ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
    // The script lies beside the program under its name plus ".script", for instance
    // Bin/QueltHelperInstaller.script.
    ASSERT_TRUE(testenv::write_file(path + ".script", script));
  }
  // The installer's command words, in order.
  std::vector<std::string> installerRuns() const {
    std::vector<std::string> out;
    // Other helper programs may be recorded too, so the full path is compared; an entry without
    // arguments is skipped because front() needs one.
    for (const auto& r : oscompat::recorded_execs())
      if (r.file == bin + "/QueltHelperInstaller" && !r.args.empty()) out.push_back(r.args.front());
    return out;
  }
  bool storedHelper() {
    // Without the reload the answer could be the value in memory, and a switch that was set but
    // not saved would pass.
    configurationmanager::getInstance()->reload();
    return configurationmanager::getInstance()->getConfiguration().helper;
  }
  void storeHelper(bool on) {
    configurationmanager::getInstance()->setHelper(on, false);
    // Saved at once, because storedHelper() reloads and would otherwise lose the starting value.
    configurationmanager::getInstance()->save();
  }
  static QString text(const char* key) { return translate_key(QLatin1String(key)); }

  // Takes its threads from the base's factory, which outlives it: members of the derived class are
  // destroyed before those of the base.
  CorvaneMainWindow hub{threads};
  std::string root, bin;
};

TEST_F(HubHelper, ARefusedInstallationStoresTheHelperOffAndARefusedUpdateChangesNothing) {
  standin("QueltHelperInstaller", "* 5\n");
  for (bool install : {true, false}) {
    SCOPED_TRACE(install);
    // Starting from on makes both outcomes visible: a refused installation turns the switch off, a
    // refused update leaves it on.
    storeHelper(true);
    BoxAnswerer answerer({QStringLiteral("cancelBtn")});
    hub.helperInstallationNeeded(install);
    ASSERT_TRUE(pump_until([&] { return appjobs::running() == 0; }));
    // Exactly one box: after a refusal no result box follows the question.
    ASSERT_EQ(answerer.texts.size(), 1u);
    // The question names the button the box has: "OK", and asks for no password.
    EXPECT_EQ(answerer.texts[0], QString::fromStdString(get_message(
                                     install ? "CV_GUI_HELPER_INSTALLATION_NEEDED" : "CV_GUI_HELPER_UPDATE_NEEDED",
                                     get_message("MSGBOX_OK"))));
    EXPECT_TRUE(answerer.texts[0].contains(QStringLiteral("'OK'"))) << answerer.texts[0].toStdString();
    EXPECT_FALSE(answerer.texts[0].contains(QStringLiteral("password"))) << answerer.texts[0].toStdString();
    EXPECT_EQ(answerer.titles[0], QStringLiteral("Quelt Dadaz Helper Tool"));
    EXPECT_EQ(storedHelper(), !install);
    EXPECT_TRUE(installerRuns().empty());
  }
}

TEST_F(HubHelper, AnAcceptedInstallationMovesThePendingLibrariesRunsTheInstallerAndStoresTheHelperOn) {
  const struct {
    bool pending;
    int code;
    // Exit code 5 of the install command counts as success with or without pending libraries, and
    // 1 as failure.
    bool ok;
  } cases[] = {{true, 5, true}, {false, 5, true}, {true, 1, false}};
  const char* const libraries[] = {"QueltContextMenu.dll", "QueltContextMenu64.dll", "QueltOverlays.dll",
                                   "QueltOverlays64.dll",  "QueltCopyHook.dll",      "QueltCopyHook64.dll"};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pending) + " " + std::to_string(c.code));
    oscompat::clear_recorded_execs();
    storeHelper(false);
    const std::string pending = bin + "/dllexplorer";
    QDir(QString::fromStdString(pending)).removeRecursively();
    // An earlier case has left the libraries in Bin; without this the case that has none pending
    // would find them there.
    for (const char* lib : libraries) QFile::remove(QString::fromStdString(bin + "/" + lib));
    if (c.pending) {
      QDir().mkpath(QString::fromStdString(pending));
      // Each file holds its own name, so a library that arrives under another's name shows in the
      // comparison below.
      for (const char* lib : libraries) ASSERT_TRUE(testenv::write_file(pending + "/" + lib, lib));
    }
    standin("QueltHelperInstaller", "install " + std::to_string(c.code) + "\n");
    // The text is dropped on purpose: the call drains the capture, so the searches below match
    // lines of this case alone.
    log.text();
    // With no answers listed, the question and the result box both get the OK button.
    BoxAnswerer answerer;
    hub.helperInstallationNeeded(true);
    ASSERT_TRUE(pump_until([&] { return answerer.texts.size() == 2; }));
    EXPECT_EQ(answerer.texts[1], text(c.ok ? "CV_GUI_HELPER_INSTALLATION_OK" : "CV_GUI_HELPER_INSTALLATION_ERROR"));
    EXPECT_EQ(answerer.titles[1], QStringLiteral("Quelt Dadaz Helper Tool"));
    EXPECT_EQ(installerRuns(), std::vector<std::string>{"install"});
    EXPECT_TRUE(storedHelper()) << "on whatever the result: the next start tries again";
    // Pending libraries must have reached Bin with their contents; in the case without them
    // nothing is there, and a missing file reads as an empty text.
    for (const char* lib : libraries) EXPECT_EQ(testenv::read_file(bin + "/" + lib), c.pending ? lib : "") << lib;
    const std::string logged = log.text();
    EXPECT_NE(logged.find("[DLL] Path : " + root + "/Bin/dllexplorer"), std::string::npos);
    EXPECT_NE(logged.find(c.pending ? "[DLL] Copie les DLL apres validation" : "[DLL] Le path dllexplorer n'existe pas"),
              std::string::npos);
    if (!c.ok) {
      EXPECT_NE(logged.find("[ERROR] : " + text("CV_GUI_HELPER_INSTALLATION_ERROR").toStdString()), std::string::npos)
          << logged;
    }
  }
}

TEST_F(HubHelper, AnAcceptedUpdateRegistersTheOverlaysFirstWhenTheyAreNot) {
  // Code 8 for register lets the flow go on to the update, whose 5 then counts as success.
  standin("QueltHelperInstaller", "register 8\nupdate 5\n");
  ASSERT_FALSE(areOverlaysRegistered());
  // Off at the start, so an update that wrongly switched the helper on would be seen.
  storeHelper(false);
  BoxAnswerer answerer;
  hub.helperInstallationNeeded(false);
  ASSERT_TRUE(pump_until([&] { return answerer.texts.size() == 2; }));
  EXPECT_EQ(installerRuns(), (std::vector<std::string>{"register", "update"}));
  EXPECT_EQ(answerer.texts[1], text("CV_GUI_HELPER_INSTALLATION_OK"));
  EXPECT_FALSE(storedHelper()) << "an update leaves the switch alone";
  EXPECT_NE(log.text().find("[DLL] Enregistrement COM obsolete (migration)"), std::string::npos);
}

TEST_F(HubHelper, TheWrongSystemAlertIsFollowedByTheUnregistration) {
  standin("QueltHelperInstaller", "unregister 9\n");
  // Escape rejects the alert, which shows that the unregistration does not depend on its being
  // accepted.
  BoxAnswerer answerer({QStringLiteral("escape")});
  hub.helperWrongOsUninstall();
  // An idle job count alone could also hold before the run has begun, so a recorded run is
  // required as well.
  ASSERT_TRUE(pump_until([&] { return appjobs::running() == 0 && !installerRuns().empty(); }));
  ASSERT_EQ(answerer.texts.size(), 1u);
  EXPECT_EQ(answerer.texts[0], text("CV_GUI_HELPER_OS_NOT_SUPPORTED2"));
  EXPECT_EQ(installerRuns(), std::vector<std::string>{"unregister"});
}

TEST_F(HubHelper, AFailedUpdateFromTheToastClosesItAndQueuesAFailureToast) {
  standin("QueltHelperInstaller", "* 1\n");
  hub.showNotificationUpdateDllNeeded();
  // The click waits until the toast has finished fading in.
  ASSERT_TRUE(pump_until([&] { return hub.shownToasts().size() == 1 && !hub.shownToasts().front()->fading(); }));
  CorvaneNotification* toast = hub.shownToasts().front();
  EXPECT_EQ(toast->kind(), CorvaneNotification::HelperUpdate);
  QTest::mouseClick(toast, Qt::LeftButton, {}, QPoint(200, 30));
  EXPECT_TRUE(toast->isVisible());
  EXPECT_TRUE(toast->hideTimerRunning());
  // The click does not close the toast at once: it starts a one-second hide timer, and the failure
  // toast has to join the list while this one is still in it.
  EXPECT_EQ(toast->hideTimerLength(), 1000);
  ASSERT_TRUE(pump_until([&] { return hub.shownToasts().size() == 2; }));
  const CorvaneNotification* failure = hub.shownToasts().back();
  EXPECT_EQ(failure->kind(), CorvaneNotification::FreeText);
  EXPECT_EQ(failure->findChild<QLabel*>(QStringLiteral("NotificationText"))->text(),
            text("CV_GUI_UPDATE_HELPER_FAILED"));
  // A second later the update toast is gone from the screen and the lists.
  ASSERT_TRUE(pump_until([&] { return hub.shownToasts().size() == 1; }));
  EXPECT_EQ(hub.shownToasts().front(), failure);
}

// The installer runs off the GUI thread: the hub's slot returns at the question's answer, the
// GUI thread keeps turning through the run, and the result's box comes once it ended.
TEST_F(HubHelper, TheInstallerRunsWhileTheGuiThreadTurnsAndItsResultComesAfter) {
  standin("QueltHelperInstaller", "install 5 1500\n");
  BoxAnswerer answerer;
  hub.helperInstallationNeeded(true);
  EXPECT_EQ(answerer.texts.size(), 1u) << "only the question was shown when the slot returned";
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(50);
  ASSERT_TRUE(pump_until([&] { return answerer.texts.size() == 2; }));
  EXPECT_EQ(answerer.texts[1], text("CV_GUI_HELPER_INSTALLATION_OK"));
  // A 50 ms timer could fire about 30 times in 1500 ms; asking for 5 leaves room for a slow
  // machine, while a blocked GUI thread would give hardly any.
  EXPECT_GE(ticks, 5) << "the GUI thread's timers ran during the 1.5 s run";
  EXPECT_EQ(installerRuns(), std::vector<std::string>{"install"});
}

// A hub gone before the run ends drops its result: no box appears afterwards.
TEST_F(HubHelper, AHubGoneBeforeTheRunEndsShowsNoResult) {
  standin("QueltHelperInstaller", "install 5 800\n");
  BoxAnswerer answerer;
  // A second hub, so it can be deleted in the middle of the run while the fixture's own stays.
  auto* gone = new CorvaneMainWindow(threads);
  gone->helperInstallationNeeded(true);
  ASSERT_EQ(answerer.texts.size(), 1u);
  delete gone;
  ASSERT_TRUE(pump_until([&] { return appjobs::running() == 0 && installerRuns().size() == 1; }));
  // A result already queued when the job ended is delivered here, before the boxes are counted
  // again.
  guitest::pump();
  EXPECT_EQ(answerer.texts.size(), 1u);
  EXPECT_TRUE(storedHelper()) << "the run itself went to its end";
}

}  // namespace
