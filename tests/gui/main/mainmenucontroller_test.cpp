// The main menu's controller: the state line with its thirteen rows, its refresh cycle and its
// caches; and the actions of the menu.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>

#include "engineclock.h"
#include "fs/appfolders.h"
#include "guitestsupport.h"
#include "main/menu/enginestatus.h"
#include "main/menu/mainmenucontextwidget.h"
#include "main/menu/mainmenucontroller.h"
#include "main/menu/mainmenuwidget.h"
#include "main/menu/mainwindowcontroller.h"
#include "main/notifications/notification.h"
#include "services/jobs.h"
#include "main/menu/transferitem.h"
#include "oscompat/desktopopen.h"
#include "runtime/translations.h"
#include "settings/settingcontroller.h"
#include "store/configurationmanager.h"
#include "transfer/connectionspeedmanager.h"
#include "transfer/transferbroadcast.h"
#include "widgets/desktopurls.h"

namespace {

using guitest::pump_until;

// The engine's answers as a test sets them; asked in the line's order, by a job of the
// application's pool.
struct TestStatus : EngineStatus {
  // The fields are atomic because the test writes them on the GUI thread while a pool job may be
  // reading them. Their defaults describe an idle, connected engine, whose line is "Up to date",
  // so a test sets just the conditions it is about.
  std::atomic<bool> update{false};
  // 0 is connected; the tests use 1 for the offline row.
  std::atomic<int> connection{0};
  std::atomic<bool> pause{false};
  std::atomic<bool> stage2{false};
  std::atomic<bool> stage3{false};
  // A percentage, where 0 means that the row does not hold; the event generation below works the
  // same way.
  std::atomic<quint32> stage1{0};
  std::atomic<qint32> generation{0};
  std::atomic<bool> init{false};
  std::atomic<bool> presync{false};
  // Whether initProgress() has an estimate at all; the number itself is kept apart in estimate.
  std::atomic<bool> estimated{false};
  std::atomic<double> estimate{0};
  std::atomic<bool> changes{false};
  // Signed, because pending downloads are subtracted and the difference can fall below zero.
  std::atomic<qint64> remaining{0};
  // 1 and 4 give "Starting...", while 2 and 3 let the line go on to "Up to date".
  std::atomic<int> phase{3};
  std::atomic<bool> inProgress{false};
  // Counts the questions about the folder cache, so a test can show that an earlier row kept it
  // from being asked.
  std::atomic<int> changeQueries{0};

  bool updatePending() override { return update; }
  int connectionState() override { return connection; }
  bool paused() override { return pause; }
  bool initStage() override { return stage2; }
  bool initStageTotal() override { return stage3; }
  quint32 stageOnePercent() override { return stage1; }
  qint32 eventGenerationPercent() override { return generation; }
  bool initialising() override { return init; }
  bool hasInitProgress() override { return presync; }
  // Writes the seconds even when it returns false, so a caller that ignored the result would show
  // an estimate where there is none.
  bool initProgress(double* seconds) override {
    *seconds = estimate;
    return estimated;
  }
  bool unfinishedSyncChanges() override {
    ++changeQueries;
    return changes;
  }
  qint64 remainingEvents() override { return remaining; }
  int enginePhase() override { return phase; }
  bool transfersInProgress() override { return inProgress; }
};

const QString kInfo = QStringLiteral(":/icons/state-info");
const QString kSyncing = QStringLiteral(":/icons/state-syncing");
const QString kUpToDate = QStringLiteral(":/icons/state-uptodate");

// Calls computeStateLine directly with a status and a time in milliseconds, so no controller, job
// or event loop takes part. The language is set before each test because the texts are compared
// word for word and one test switches to French.
class StateLineRows : public ::testing::Test {
 protected:
  void SetUp() override { guitest::use_language("en"); }
};

// Every condition holds at first; taking them away one by one, in the line's order, shows each
// row in turn: each row wins over every row after it.
TEST_F(StateLineRows, EachRowWinsOverTheRowsAfterItAndShowsItsTextIconAndDots) {
  TestStatus s;
  s.update = true;
  s.connection = 1;
  s.pause = true;
  s.stage2 = s.stage3 = true;
  s.stage1 = 42;
  s.generation = 17;
  s.init = true;
  s.presync = true;
  s.changes = true;
  s.remaining = 4;
  s.phase = 4;
  const qint64 at = 7000;  // 7 s: three dots
  struct Row {
    const char* what;
    // Empty for the last row, which has no condition of its own: it is what remains when the
    // others are gone.
    std::function<void(TestStatus&)> takeAway;  // makes the row stop holding
    QString icon;
    const char* text;
  } rows[] = {
      {"update", [](TestStatus& t) { t.update = false; }, kInfo, "Updating the application..."},
      {"offline", [](TestStatus& t) { t.connection = 0; }, kInfo, "Offline mode - Checking connection..."},
      {"paused", [](TestStatus& t) { t.pause = false; }, kInfo, "Synchronisation interrupted."},
      {"stage 2", [](TestStatus& t) { t.stage2 = false; }, kSyncing, "2/3 Initialization of task..."},
      {"stage 3", [](TestStatus& t) { t.stage3 = false; }, kSyncing, "3/3 Initialization of task..."},
      {"stage 1", [](TestStatus& t) { t.stage1 = 0; }, kSyncing, "1/3 Initialization of task 42%..."},
      {"generation", [](TestStatus& t) { t.generation = 0; }, kSyncing, "Generating events 17%..."},
      {"initialising", [](TestStatus& t) { t.init = false; }, kSyncing, "Generating events..."},
      {"presync", [](TestStatus& t) { t.presync = false; }, kSyncing, "Initializing synchronization..."},
      {"sync changes", [](TestStatus& t) { t.changes = false; }, kSyncing, "Generating events..."},
      {"events", [](TestStatus& t) { t.remaining = 0; }, kSyncing, "4 remaining event(s)..."},
      {"starting", [](TestStatus& t) { t.phase = 3; }, kSyncing, "Starting..."},
      {"up to date", nullptr, kUpToDate, "Up to date"},
  };
  // One status serves the whole loop, so the table's order is what is tested. "initialising" and
  // "sync changes" show the same text and icon; the presync row between them is what tells them
  // apart.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const StateLine line = computeStateLine(s, at);
    EXPECT_EQ(line.icon, r.icon);
    EXPECT_EQ(line.text, QString::fromUtf8(r.text));
    EXPECT_EQ(line.upToDate, r.takeAway == nullptr);
    // Done after the checks, so the next round meets the same status without this row's condition.
    if (r.takeAway) r.takeAway(s);
  }
}

TEST_F(StateLineRows, DotsCountTheSecondsOnlyOnRowsThatHaveThem) {
  TestStatus starting;
  starting.phase = 1;
  TestStatus offline;
  offline.connection = 1;
  TestStatus upToDate;
  for (int second = 0; second < 5; ++second) {
    SCOPED_TRACE(second);
    // 1700000000 is divisible by 4, so the five rounds expect 0, 1, 2, 3 and again 0 dots, the
    // last one covering the wrap.
    const qint64 epochSeconds = 1700000000 + second;
    // 999 ms into the second: the time has to be cut down to whole seconds, as rounding would
    // already give the next count of dots.
    const qint64 at = epochSeconds * 1000 + 999;
    EXPECT_EQ(computeStateLine(starting, at).text,
              QStringLiteral("Starting") + QString(static_cast<int>(epochSeconds % 4), QLatin1Char('.')));
    EXPECT_EQ(computeStateLine(offline, at).text, QStringLiteral("Offline mode - Checking connection..."));
    EXPECT_EQ(computeStateLine(upToDate, at).text, QStringLiteral("Up to date"));
  }
}

TEST_F(StateLineRows, RemainingEventsAreCountedSignedAndNeverShownWrapped) {
  struct Case {
    qint64 remaining;  // queued − pending downloads + running
    // 5 - 2 + 1 is 4; 1 - 3 is -2 and counts as nothing left. The last case is 2^31, one more than
    // a qint32 holds, and would turn negative if it were narrowed.
    const char* text;
  } cases[] = {{5 - 2 + 1, "4 remaining event(s)"}, {1 - 3 + 0, "Up to date"}, {0, "Up to date"},
               {std::numeric_limits<qint32>::max() + qint64(1), "2147483648 remaining event(s)"}};
  for (const Case& c : cases) {
    TestStatus s;
    s.remaining = c.remaining;
    // Time 0 gives no dots, which keeps the texts to the count alone.
    EXPECT_EQ(computeStateLine(s, 0).text, QLatin1String(c.text)) << c.remaining;
  }
}

TEST_F(StateLineRows, ThePresyncEstimateIsShownOnlyWhenThereIsOne) {
  struct Case {
    bool estimated;
    double seconds;
    // 30 s is under a minute, and 600 s is 600 / 60 = 10 min. An infinite estimate is left out
    // just like a missing one.
    const char* text;
  } cases[] = {{true, 30, "Initializing synchronization (Less than a minute left)"},
               {true, 600, "Initializing synchronization (10 min left)"},
               {true, std::numeric_limits<double>::infinity(), "Initializing synchronization"},
               {false, 30, "Initializing synchronization"}};
  for (const Case& c : cases) {
    TestStatus s;
    s.presync = true;
    s.estimated = c.estimated;
    s.estimate = c.seconds;
    EXPECT_EQ(computeStateLine(s, 0).text, QString::fromUtf8(c.text)) << c.seconds;
  }
}

TEST_F(StateLineRows, TheFolderCacheIsAskedOnlyByALineThatGetsThatFar) {
  TestStatus paused;
  paused.pause = true;
  // The line itself is of no interest here: the paused row is decided before the folder cache
  // would be asked.
  computeStateLine(paused, 0);
  EXPECT_EQ(paused.changeQueries, 0);
  TestStatus idle;
  // With nothing set, the line runs through the rows down to the last and asks once on its way.
  computeStateLine(idle, 0);
  EXPECT_EQ(idle.changeQueries, 1);
}

TEST_F(StateLineRows, FrenchTexts) {
  guitest::use_language("fr");
  TestStatus s;
  s.stage1 = 42;
  EXPECT_EQ(computeStateLine(s, 0).text, QStringLiteral("1/3 Initialisation de la tâche 42%"));
  s.stage1 = 0;
  s.remaining = 3;
  // 2000 ms is 2 s, hence two dots.
  EXPECT_EQ(computeStateLine(s, 2000).text, QStringLiteral("3 événement(s) restant(s).."));
  s.remaining = 0;
  EXPECT_EQ(computeStateLine(s, 0).text, QStringLiteral("À jour"));
  // No estimate is set, so the text stands without a time in brackets.
  s.presync = true;
  EXPECT_EQ(computeStateLine(s, 0).text, QStringLiteral("Pré-synchronisation"));
}

// ---- the controller with the program's parts -------------------------------------------------

class MenuController : public ::testing::Test {
 protected:
  void SetUp() override {
    guitest::use_language("en");
    // The speed manager and the broadcast are shared by the process; without the resets a pause or
    // a transfer of an earlier test would show in this one.
    ConnectionSpeedManager::testing::reset();
    TransferBroadcast::testing::reset();
    oscompat::set_desktop_open_spawning(false);
    oscompat::clear_desktop_open_requests();
    install_url_handlers();
  }
  void TearDown() override {
    // The windows go first, so no controller is left refreshing when the status and the clock are
    // exchanged below.
    windows.clear();
    guitest::pump();
    // Takes the test's status away, which ends the life of the pointer that install() returned.
    setEngineStatus(nullptr);
    engineclock::testing::use_real_clock();
  }

  struct Window {
    std::unique_ptr<MainWindowController> controller = std::make_unique<MainWindowController>();
    // Deletes the widget before its controller. A test may already have deleted the widget;
    // widget() then has to return null, for which delete does nothing.
    ~Window() {
      delete controller->widget();
      controller.reset();
    }
    MainMenuWidget* menu() const { return controller->menuWidget(); }
    MainMenuController* menuController() const { return controller->menuController(); }
    // Reads the label on screen, so a line that was computed but never shown does not count.
    QString state() const { return menu()->findChild<QLabel*>(QStringLiteral("stateMsg"))->text(); }
  };
  // The reference stays valid while more windows are opened, because the vector holds pointers; it
  // ends when its entry is erased or the vector cleared.
  Window& open() {
    windows.push_back(std::make_unique<Window>());
    // The first line is read as the menu opens.
    EXPECT_TRUE(pump_until([&] { return !windows.back()->state().isEmpty() && appjobs::running() == 0; }));
    return *windows.back();
  }
  // One refresh read and shown: the line as it stands once no read is under way.
  static void refreshed(Window& w) {
    // The spy is attached before the refresh is asked for, so its signal cannot be missed.
    QSignalSpy shown(w.menuController(), &MainMenuController::stateChanged);
    w.menuController()->refreshState();
    // A read begun earlier may answer first with older values, so one signal is not enough: no job
    // may be left running either.
    ASSERT_TRUE(pump_until([&] { return shown.count() > 0 && appjobs::running() == 0; }));
  }
  // Tests call this before open(), so that the menu's first read already asks this status.
  // Ownership passes on; the raw pointer is for changing the answers and holds until TearDown.
  TestStatus* install() {
    auto status = std::make_unique<TestStatus>();
    TestStatus* raw = status.get();
    setEngineStatus(std::move(status));
    return raw;
  }

  std::vector<std::unique_ptr<Window>> windows;
};

// An installer in the updates folder wins over offline and paused; the folder is listed at most
// every 5 s. A fresh process is offline until the engine connects.
TEST_F(MenuController, TheLineFollowsTheEngineOfflineWinsOverPausedAndAnUpdateOverBoth) {
  // The clock moves only through advance(), so the age of the folder listing is exact whatever
  // time the test itself takes.
  engineclock::testing::use_manual_clock(1700000000000LL);
  Window& w = open();
  EXPECT_EQ(w.state(), QStringLiteral("Offline mode - Checking connection..."));

  w.menuController()->togglePause();
  // The pause has taken effect although the line still speaks of being offline, which is the row
  // that wins.
  EXPECT_TRUE(ConnectionSpeedManager::getInstance()->isPaused());
  EXPECT_EQ(w.state(), QStringLiteral("Offline mode - Checking connection..."));
  // isHidden() tells whether the bar itself was hidden; isVisible() would be false here in any
  // case, as the window is not shown.
  ASSERT_TRUE(pump_until([&] { return !w.menu()->findChild<QFrame*>(QStringLiteral("frame_2"))->isHidden(); }));
  EXPECT_EQ(w.menu()->findChild<QToolButton*>(QStringLiteral("pauseBtn"))->text(), QStringLiteral("Resume"));

  QDir().mkpath(QString::fromStdString(updates_folder()));
  const std::string installer = updates_folder() + "/setup-9.9.9.exe";
  ASSERT_TRUE(testenv::write_file(installer, "MZ"));
  refreshed(w);
  EXPECT_EQ(w.state(), QStringLiteral("Offline mode - Checking connection...")) << "the folder was listed < 5 s ago";
  // Exactly the cache's lifetime: the next read lists the folder again and finds the installer.
  engineclock::testing::advance(MainMenuController::kUpdateCheckMs);
  ASSERT_TRUE(pump_until([&] { return w.state() == QStringLiteral("Updating the application..."); }));

  ::remove(installer.c_str());
  // One millisecond short of the lifetime, so the removed installer still counts; the advance by 1
  // further down reaches the limit and the folder is listed anew.
  engineclock::testing::advance(MainMenuController::kUpdateCheckMs - 1);
  refreshed(w);
  EXPECT_EQ(w.state(), QStringLiteral("Updating the application...")) << "shared cache, still fresh";
  engineclock::testing::advance(1);
  ASSERT_TRUE(pump_until([&] { return w.state() == QStringLiteral("Offline mode - Checking connection..."); }));

  // Resumed: the bar goes and the popup's entry reads the pause text.
  w.menuController()->togglePause();
  EXPECT_FALSE(ConnectionSpeedManager::getInstance()->isPaused());
  ASSERT_TRUE(pump_until([&] { return w.menu()->findChild<QFrame*>(QStringLiteral("frame_2"))->isHidden(); }));
}

TEST_F(MenuController, EveryRefreshOfTheCycleSetsTheLineAndCallsInBetweenDoNotMultiplyIt) {
  // The undivided period is thus 500 ms.
  engineclock::testing::set_timer_divisor(5);  // 100 ms
  TestStatus* status = install();
  status->stage2 = true;
  Window& w = open();
  QSignalSpy changes(w.menuController(), &MainMenuController::stateChanged);
  for (int i = 0; i < 20; ++i) w.menuController()->refreshState();
  // One read under way and one asked after it, however many calls came meanwhile.
  ASSERT_TRUE(pump_until([&] { return changes.count() >= 2; }));
  // The read under way and the one asked after it make two; the third allows for a refresh of the
  // cycle falling in between.
  EXPECT_LE(changes.count(), 3);
  changes.clear();
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(pump_until([&] { return changes.count() >= 3; }));
  // Three signals span two periods, 200 ms, less 10 ms for timer inaccuracy. If the twenty calls
  // had each begun a cycle, the three would arrive much sooner.
  EXPECT_GE(clock.elapsed(), 2 * 100 - 10) << "one cycle: three refreshes take at least two periods";

  // The engine's initialisation progress refreshes at once.
  status->stage2 = false;
  status->stage1 = 12;
  emit ConnectionSpeedManager::getInstance()->initProgressed();
  // Compared by its beginning, since the number of dots depends on the second.
  EXPECT_TRUE(pump_until([&] { return w.state().startsWith(QStringLiteral("1/3 Initialization of task 12%")); }));
  // This fixture's TearDown does not touch the divisor, so the test puts it back itself.
  engineclock::testing::set_timer_divisor(1);
}

TEST_F(MenuController, UpToDateEmptiesTheListAndAClosedWindowEndsTheCycle) {
  TestStatus* status = install();
  status->phase = 2;
  // One remaining event keeps the line off the up-to-date row, the one on which the list is
  // emptied.
  status->remaining = 1;
  Window& w = open();
  w.menu()->addTransfer(QStringLiteral("/s/a.txt"), true);
  // A second kind of row, to show that the purge takes the transfers and leaves the invalid names.
  w.menu()->addInvalidFileNameNotification(QStringLiteral("b?"), QStringLiteral("/s/b?"));
  refreshed(w);
  EXPECT_EQ(w.menu()->model()->rowCount(), 2) << "events remain: nothing is purged";

  // Up to date while the speed manager still runs a transfer (the counters lag by up to a
  // second): the list stays.
  status->remaining = 0;
  // The line may say up to date while a transfer still runs; purging then would remove the row of
  // a file on its way.
  status->inProgress = true;
  refreshed(w);
  EXPECT_EQ(w.state(), QStringLiteral("Up to date"));
  EXPECT_EQ(w.menu()->model()->rowCount(), 2);

  status->inProgress = false;
  refreshed(w);
  ASSERT_EQ(w.menu()->model()->rowCount(), 1);
  EXPECT_EQ(w.menu()->itemAt(0)->kind(), InvalidName);

  // Fetched while the widget is there; the controller outlives it and is asked again below.
  MainMenuController* controller = w.menuController();
  QSignalSpy changes(controller, &MainMenuController::stateChanged);
  delete w.controller->widget();
  controller->refreshState();
  EXPECT_EQ(changes.count(), 0) << "nobody sees the line any more";
  EXPECT_EQ(controller->widget(), nullptr);
  // Either no timer is left or it stands still: both mean the cycle has ended.
  EXPECT_FALSE(controller->findChild<QTimer*>() && controller->findChild<QTimer*>()->isActive());
  windows.clear();
}

TEST_F(MenuController, HelpOpensTheFrenchPageForFrenchTextsAndTheEnglishOneOtherwise) {
  for (const std::string& language : guitest::languages()) {
    SCOPED_TRACE(language);
    // Switched before the window is opened, so its texts are built in this language.
    guitest::use_language(language);
    // The account's language, which the connection takes from the platform, is not the one
    // the person reads.
    translations::instance()->set_language(language == "fr" ? "en" : "fr");
    Window& w = open();
    // Cleared after opening, so that the one request counted below is the help page's.
    oscompat::clear_desktop_open_requests();
    emit w.menu()->helpMenuClicked();
    // Fatal on failure, because front() needs an entry.
    ASSERT_EQ(oscompat::desktop_open_requests().size(), 1u);
    EXPECT_EQ(oscompat::desktop_open_requests().front(),
              language == "fr" ? "https://help.queltdadaz.com/fr/" : "https://help.queltdadaz.com/en/");
    windows.clear();
  }
}

TEST_F(MenuController, ARowOpensItsFolderAndTheFolderButtonTheFirstTask) {
  Window& w = open();
  // Shown so that the list is laid out and visualRect() gives the row a real place to click.
  w.controller->widget()->show();
  const QString path = QStringLiteral("/home/u/Sync/a/b.txt");
  w.menu()->addTransfer(path, true);
  auto* list = w.menu()->findChild<QListView*>(QStringLiteral("listView"));
  // Item views take mouse events on their viewport; a click sent to the list itself would not
  // reach the row.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(w.menu()->model()->index(0, 0)).center());
  // The folder that holds the file is opened, not the file: /home/u/Sync/a for a/b.txt.
  EXPECT_EQ(oscompat::desktop_open_requests(), std::vector<std::string>{"/home/u/Sync/a"});

  // Without a task the folder button opens nothing.
  oscompat::clear_desktop_open_requests();
  auto* folder = w.menu()->findChild<QPushButton*>(QStringLiteral("folderBtn"));
  QTest::mouseClick(folder, Qt::LeftButton);
  EXPECT_TRUE(oscompat::desktop_open_requests().empty());

  const std::string first = testenv::make_temp_dir("first");
  const std::string second = testenv::make_temp_dir("second");
  // Two tasks, so that opening the first is a choice and not the sole possibility.
  guitest::store_two_tasks(first, second);
  // A fatal failure inside a called function ends just that function, so the test has to stop
  // itself.
  if (::testing::Test::HasFatalFailure()) return;
  QTest::mouseClick(folder, Qt::LeftButton);
  EXPECT_EQ(oscompat::desktop_open_requests(), std::vector<std::string>{first});
}

TEST_F(MenuController, TheSettingsEntryOpensOneSettingsDialogWithEveryPage) {
  Window& w = open();
  w.controller->widget()->show();
  w.menu()->popup()->show();
  auto* entry = w.menu()->popup()->findChild<QPushButton*>(QStringLiteral("settingsBtn"));
  // Counts visible top-level windows that contain a settings page, so a closed dialog still
  // waiting for deletion is left out.
  const auto dialogs = [] {
    int n = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->isVisible() && top->findChild<QWidget*>(QStringLiteral("SettingWidget"))) ++n;
    return n;
  };
  QTest::mouseClick(entry, Qt::LeftButton);
  ASSERT_EQ(dialogs(), 1);
  EXPECT_TRUE(SettingController::isOpen());
  // Clicked again through the same popup entry, while the first dialog is open.
  QTest::mouseClick(entry, Qt::LeftButton);
  EXPECT_EQ(dialogs(), 1) << "a second one is not opened while the first is";

  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->findChild<QWidget*>(QStringLiteral("SettingWidget"))) top->close();
  // isOpen() may stay true for some turns of the event loop after close(), and a click made in
  // that time would be refused as a second dialog.
  ASSERT_TRUE(pump_until([] { return !SettingController::isOpen(); }));
  QTest::mouseClick(entry, Qt::LeftButton);
  EXPECT_EQ(dialogs(), 1) << "once closed, it opens again";
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->findChild<QWidget*>(QStringLiteral("SettingWidget"))) top->close();
  guitest::pump();
}

TEST_F(MenuController, NotificationsAreHeldBackWhileAnyMainMenuIsOpen) {
  Notification* hub = Notification::instance();
  // Windows of earlier tests may still be letting go of their block; the counts below need a start
  // without one.
  ASSERT_TRUE(pump_until([&] { return !hub->displayBlocked(); }));
  open();
  open();
  ASSERT_TRUE(pump_until([&] { return hub->displayBlocked(); }));
  // Each open menu is one blocker, so the block is a count and not a switch.
  EXPECT_EQ(hub->blockerCount(), 2);
  // Erasing the entry runs ~Window. One of two menus is gone, and the block has to hold for the
  // other.
  windows.erase(windows.begin());
  guitest::pump();
  EXPECT_EQ(hub->blockerCount(), 1);
  EXPECT_TRUE(hub->displayBlocked());
  windows.clear();
  ASSERT_TRUE(pump_until([&] { return !hub->displayBlocked(); }));
  EXPECT_EQ(hub->blockerCount(), 0);
}

TEST_F(MenuController, TheUserHeaderShowsTheLoginWhenTheAccountHasNoName) {
  // Stored before the window opens, since the header is read as soon as open() returns.
  configurationmanager::getInstance()->setUsername("ada.lovelace");
  Window& w = open();
  EXPECT_EQ(w.menu()->popup()->findChild<QLabel*>(QStringLiteral("name"))->text(), QStringLiteral("ada.lovelace"));
}

}  // namespace
