// The main menu's list as the engine's transfer broadcaster drives it, its invalid-name rows
// with their re-check on disk, and the user popup.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

#include "../../core/logcapture.h"
#include "engineclock.h"
#include "fs/appfolders.h"
#include "guitestsupport.h"
#include "main/corvanemainwindow.h"
#include "main/menu/mainmenucontextwidget.h"
#include "main/menu/mainmenuwidget.h"
#include "main/menu/mainwindowcontroller.h"
#include "main/menu/mainwindowwidget.h"
#include "main/menu/transferitem.h"
#include "transfer/connectionspeedmanager.h"
#include "transfer/transferbroadcast.h"

namespace {

using guitest::pump_until;

// A main window as the tray icon opens it, fed by the process's broadcaster.
class MainMenu : public ::testing::Test {
 protected:
  // The broadcaster and the speed manager belong to the process, so both are reset before the
  // window exists. A new main window also picks up transfers that are already running, and
  // anything left from an earlier test would show up as extra rows.
  void SetUp() override {
    guitest::use_language("en");
    ConnectionSpeedManager::testing::reset();
    TransferBroadcast::testing::reset();
    window = std::make_unique<MainWindowController>();
    menu = window->menuWidget();
    guitest::pump();
  }
  // The window goes first, then the timer divisor returns to 1. The divisor is process-wide, and
  // the tests that raise it to 50 leave the restoring to this method.
  void TearDown() override {
    close();
    engineclock::testing::set_timer_divisor(1);
  }
  // Some tests close the window themselves, and TearDown then calls this again, so a missing
  // window is a plain return. The widget is deleted here explicitly, ahead of its controller. The
  // menu pointer is a QPointer and becomes null once the menu is destroyed, so a test must not use
  // it after closing.
  void close() {
    if (!window) return;
    delete window->widget();
    window.reset();
    guitest::pump();
  }

  int rows() const { return menu->model()->rowCount(); }
  TransferItem* item(int row) const { return menu->itemAt(row); }
  // The row showing the path, or -1.
  int rowOf(const QString& path) const {
    // Linear search from the top, so the first match wins if a path were shown twice. Tests on
    // duplicates therefore check rows() as well.
    for (int r = 0; r < rows(); ++r)
      if (item(r)->path() == path) return r;
    return -1;
  }
  // Broadcaster calls and posted slots reach the list through the event loop, so tests wait for a
  // row count here instead of reading it at once. Direct calls on the menu can be checked straight
  // away.
  bool waitRows(int n) { return pump_until([&] { return rows() == n; }); }
  // Lines written to the log so far (the writer keeps running).
  int logged(const std::string& needle) const {
    // A copy of the text so far, which lets pump_until call this repeatedly while the re-check
    // timers go on logging.
    const std::string text = log.peek();
    int n = 0;
    // Counts occurrences of the needle, not lines: the search resumes one character after each
    // hit, so two hits in one line count as two.
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }

  // Only builds a path in the test's folder and creates nothing. Tests whose rows are checked
  // against the disk write the file themselves.
  QString file(const QString& name) const { return folder + QLatin1Char('/') + name; }

  // Declared first, so it is constructed before the window and destroyed after it, and the capture
  // covers the window's whole life.
  LogCapture log;
  // Fetched when the fixture is constructed, which is before SetUp calls reset(). The tests rely
  // on the reset keeping this same object.
  TransferBroadcast* broadcast = TransferBroadcast::getInstance();
  std::unique_ptr<MainWindowController> window;
  QPointer<MainMenuWidget> menu;
  const QString folder = QString::fromStdString(testenv::make_temp_dir("sync"));
};

// Follows one transfer through Waiting, Running and Done to the removal of its row, with every
// step sent through the broadcaster and awaited in the event loop.
TEST_F(MainMenu, ADownloadShowsItsProgressAndItsRowGoesASecondAfterItEnds) {
  const QString path = file(QStringLiteral("report.pdf"));
  broadcast->startDownload(path);
  ASSERT_TRUE(waitRows(1));
  EXPECT_EQ(item(0)->path(), path);
  EXPECT_EQ(item(0)->kind(), Download);
  EXPECT_EQ(item(0)->state(), Waiting);

  broadcast->setTransferSize(path, 1000);
  // The size is what moves a row from Waiting to Running; until then the transfer is only
  // announced.
  ASSERT_TRUE(pump_until([&] { return item(0)->total() == 1000u; }));
  EXPECT_EQ(item(0)->state(), Running);
  broadcast->addTransferProgress(path, 400);
  // Waits on the displayed value, which is read separately from progress(), so the test goes on
  // only once the row really shows the 400.
  ASSERT_TRUE(pump_until([&] { return item(0)->displayedProgress() == 400u; }));

  broadcast->endTransfer(path);
  // The null check matters because the predicate runs between rounds of the event loop, and an
  // ended row may already have been released by then.
  ASSERT_TRUE(pump_until([&] { return item(0) && item(0)->state() == Done; }));
  // Starts when the test sees Done, slightly after the row really ended. The measured time comes
  // out a little short of the full second, hence the bound of 950 ms below.
  QElapsedTimer ended;
  ended.start();
  // Only 400 of the 1000 bytes were reported, so the full value comes from ending the transfer and
  // not from the progress reports.
  EXPECT_EQ(item(0)->progress(), 1000u) << "an ended row shows the whole size";
  ASSERT_TRUE(waitRows(0));
  EXPECT_GE(ended.elapsed(), 950) << "ended rows stay about a second";
  // Besides the row, the bookkeeping must be gone: no entry held for release and none among the
  // sized transfers.
  EXPECT_TRUE(menu->held().isEmpty());
  EXPECT_EQ(menu->sizedCount(), 0);
}

// Four sized transfers, three of them ended. One release called by hand must clear those three and
// leave the fourth, which is still running.
TEST_F(MainMenu, TheFirstReleaseTakesEveryEndedRowAtOnce) {
  const QStringList paths = {file(QStringLiteral("a.txt")), file(QStringLiteral("b.txt")), file(QStringLiteral("c.txt")),
                             file(QStringLiteral("still-running.txt"))};
  for (const QString& p : paths) {
    menu->addTransfer(p, true);
    menu->updateTransferSize(p, 10);
  }
  ASSERT_EQ(rows(), 4);
  for (int i = 0; i < 3; ++i) menu->removeTransfer(paths[i]);
  EXPECT_EQ(rows(), 4) << "ended rows stay until their release";
  // The first release timer to fire: the chained releases take the other ended rows without
  // waiting for their own timers.
  menu->releaseItem();
  // A fixed number of rounds instead of waitRows(1), which would also succeed if the rows simply
  // went one by one on their own timers.
  guitest::pump();
  guitest::pump();
  guitest::pump();
  ASSERT_EQ(rows(), 1);
  EXPECT_EQ(item(0)->path(), paths[3]);
  EXPECT_TRUE(menu->held().isEmpty());
  // The later timers find nothing left to release.
  menu->releaseItem();
  EXPECT_EQ(rows(), 1);
}

TEST_F(MainMenu, APathHasOneRowHoweverOftenItStarts) {
  const QString path = file(QStringLiteral("twice.bin"));
  // Two announcements before the size is known, in one flush and in two.
  broadcast->startDownload(path);
  broadcast->startDownload(path);
  ASSERT_TRUE(waitRows(1));
  menu->addTransfer(path, true);
  EXPECT_EQ(rows(), 1);

  // A second transfer of the file while the first one runs: its row replaces the first's
  // once its size is known.
  menu->updateTransferSize(path, 100);
  // The flag gives the direction: true makes a download row, false an upload row. Kind and total
  // together therefore tell which of the two transfers the remaining row belongs to.
  menu->addTransfer(path, false);
  menu->updateTransferSize(path, 300);
  ASSERT_EQ(rows(), 1);
  EXPECT_EQ(item(0)->total(), 300u);
  EXPECT_EQ(item(0)->kind(), Upload);
  menu->removeTransfer(path);
  // Ending the transfer takes a single removal although it was started several times, so no second
  // row or entry may be left over.
  ASSERT_TRUE(waitRows(0));
}

TEST_F(MainMenu, AMainWindowOpenedLateShowsTheRunningTransfersOnce) {
  const QString path = file(QStringLiteral("big.iso"));
  broadcast->startDownload(path);
  broadcast->setTransferSize(path, 5000);
  broadcast->addTransferProgress(path, 2500);
  // The first window must have received everything before the second one opens; otherwise the
  // second could get its row from the ordinary live notifications, and the late start would not be
  // tested.
  ASSERT_TRUE(pump_until([&] { return rows() == 1 && item(0)->progress() == 2500u; }));

  MainWindowController second;
  // Declared after the controller, so the widget is destroyed before it, the same order as in
  // close().
  std::unique_ptr<QWidget> secondWindow(second.widget());
  MainMenuWidget* late = second.menuWidget();
  ASSERT_TRUE(pump_until([&] { return late->model()->rowCount() == 1 && late->itemAt(0)->progress() == 2500u; }));
  EXPECT_EQ(late->itemAt(0)->total(), 5000u);
  // One more round, so that a repeated announcement meant for the new window would have reached
  // the first one too before its rows are counted.
  guitest::pump();
  EXPECT_EQ(rows(), 1) << "the first window still shows it once";
  EXPECT_EQ(item(0)->total(), 5000u);
}

// The refused transfer starts on row 0 and the other on row 1. The warning removes row 0, the
// other moves up to 0, and the warning is appended as row 1.
TEST_F(MainMenu, AnInvalidNameReplacesTheRowOfItsTransferAndStopsItsNotifications) {
  const QString refused = file(QStringLiteral("bad:name.txt"));
  const QString other = file(QStringLiteral("other.txt"));
  broadcast->startDownload(refused);
  broadcast->setTransferSize(refused, 100);
  broadcast->startUpload(other);
  ASSERT_TRUE(pump_until([&] { return rows() == 2 && item(0)->total() == 100u; }));

  menu->addInvalidFileNameNotification(QStringLiteral("bad:name.txt"), refused);
  ASSERT_EQ(rows(), 2);
  EXPECT_EQ(item(0)->path(), other) << "the rows after the removed one moved up";
  EXPECT_EQ(item(1)->path(), refused) << "the warning comes at the end";
  EXPECT_EQ(item(1)->kind(), InvalidName);
  EXPECT_EQ(item(1)->state(), Done);

  // The other row's entry follows its item: its size lands on row 0.
  menu->updateTransferSize(other, 77);
  EXPECT_EQ(item(0)->total(), 77u);

  // The refused transfer's later notifications find nothing; a new start adds no row.
  testing::internal::CaptureStdout();
  // Progress is looked up by path among the sized transfers. The printed error shows that the
  // entry went together with the row, so a late report cannot write into the row that took its
  // place.
  menu->updateTransfer(refused, 50);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "update progress error '" + refused.toStdString() + "' unknown\n");
  menu->addTransfer(refused, true);
  menu->addInvalidFileNameNotification(QStringLiteral("bad:name.txt"), refused);
  EXPECT_EQ(rows(), 2);
  const std::string text = log.text();
  EXPECT_NE(text.find("[DEBUG] Skipping upload notification for " + refused.toStdString() +
                      " - invalid filename notification exists"),
            std::string::npos);
  EXPECT_NE(text.find("[DEBUG] Already have notification for: " + refused.toStdString()), std::string::npos);
}

// Four rows leave or stay for different reasons: one file is renamed, one is deleted, one has a
// name that passes the check, and one keeps its trailing space and must stay.
TEST_F(MainMenu, InvalidNameRowsLookAtTheDiskAgainAndGoWhenTheNameIsFixedOrTheFileGone) {
  engineclock::testing::set_timer_divisor(50);  // the 5 s re-check every 100 ms
  const QString renamed = file(QStringLiteral("a:b.txt"));
  const QString spaced = file(QStringLiteral("trailing "));
  const QString deleted = file(QStringLiteral("gone?.txt"));
  const QString accepted = file(QStringLiteral("CON.txt"));  // refused for no character of its own
  for (const QString& p : {renamed, spaced, deleted, accepted}) {
    // The files have to exist, since a re-check drops the row of a missing file and the name would
    // then play no part.
    ASSERT_TRUE(testenv::write_file(p.toStdString(), "x"));
    menu->addInvalidFileNameNotification(QFileInfo(p).fileName(), p);
  }
  ASSERT_EQ(rows(), 4);
  ASSERT_TRUE(pump_until([&] { return rowOf(accepted) < 0; })) << "a valid name goes at the first check";

  // The rename leaves nothing at the path the row was made with, just as the removal on the next
  // line does.
  ASSERT_TRUE(QFile::rename(renamed, file(QStringLiteral("ab.txt"))));
  ASSERT_TRUE(QFile::remove(deleted));
  ASSERT_TRUE(pump_until([&] { return rows() == 1; }));
  EXPECT_EQ(item(0)->path(), spaced);
  // The name that still ends with a space keeps its row through further checks.
  ASSERT_TRUE(pump_until([&] { return logged("[DEBUG] Timer checking file: " + spaced.toStdString()) >= 4; }));
  // Rows above and below it have gone, so the surviving row must have moved to 0 and its entry
  // must be the only one held.
  EXPECT_EQ(rowOf(spaced), 0);
  EXPECT_EQ(menu->held().size(), 1);

  const std::string text = log.text();
  EXPECT_NE(text.find("[DEBUG] File no longer exists, removing notification: " + deleted.toStdString()),
            std::string::npos);
  EXPECT_NE(text.find("[DEBUG] File now has valid name, removing notification: " + accepted.toStdString()),
            std::string::npos);
  EXPECT_NE(text.find("[DEBUG] File exists, hasInvalidChars: true for: " + spaced.toStdString()), std::string::npos);
}

// The live slots the engine and the controller call.
TEST_F(MainMenu, TheStateLineTakesItsTextAndASixteenPixelIcon) {
  menu->setState(QStringLiteral(":/icons/state-info"), QStringLiteral("Offline"));
  EXPECT_EQ(menu->findChild<QLabel*>(QStringLiteral("stateMsg"))->text(), QStringLiteral("Offline"));
  const QPixmap icon = menu->findChild<QLabel*>(QStringLiteral("stateIcon"))->pixmap(Qt::ReturnByValue);
  // The pixmap is measured in device pixels, so dividing by the ratio gives the logical size: 32
  // pixels at a ratio of 2 are still 16.
  EXPECT_EQ(icon.size() / icon.devicePixelRatio(), QSize(16, 16));
  // Looks for one of the icon's colours, because a blank pixmap of the right size would pass the
  // check above.
  EXPECT_TRUE(guitest::region_has_colour(icon.toImage(), QRect(QPoint(0, 0), icon.size()), 0x185AB4u));
}

// Two unknown paths and one that is announced but has no size yet. Progress needs a sized entry,
// so the announced path is reported as unknown as well.
TEST_F(MainMenu, ReportsForUnknownPathsGoToTheStandardOutputAndChangeNothing) {
  const QString path = file(QStringLiteral("early.bin"));
  menu->addTransfer(path, true);
  testing::internal::CaptureStdout();
  menu->updateTransfer(path, 10);  // before its size
  menu->updateTransferSize(file(QStringLiteral("never.bin")), 10);
  menu->removeTransfer(file(QStringLiteral("never.bin")));
  // The output has two messages for three calls: removing an unknown path prints nothing.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "update progress error '" + path.toStdString() +
                                                        "' unknown\nupdate size error '" +
                                                        file(QStringLiteral("never.bin")).toStdString() + "' unknown\n");
  ASSERT_EQ(rows(), 1);
  EXPECT_EQ(item(0)->state(), Waiting);
  EXPECT_EQ(item(0)->progress(), 0u);
  EXPECT_TRUE(menu->held().isEmpty());
}

// Rows start as a 0, b 1, c:d 2, d 3 and e:e 4. Taking out row 2 must lower the stored row of both
// later entries by one, whether they are transfers or warnings, and leave a and b alone.
TEST_F(MainMenu, RemovingAMiddleInvalidNameRowMovesTheLaterRowsUp) {
  const QString a = file(QStringLiteral("a.txt"));
  const QString b = file(QStringLiteral("b.txt"));
  const QString refused = file(QStringLiteral("c:d"));
  const QString d = file(QStringLiteral("d.txt"));
  const QString e = file(QStringLiteral("e:e"));
  menu->addTransfer(a, true);
  menu->addTransfer(b, false);
  menu->addInvalidFileNameNotification(QStringLiteral("c:d"), refused);
  menu->addTransfer(d, true);
  menu->addInvalidFileNameNotification(QStringLiteral("e:e"), e);
  ASSERT_EQ(rows(), 5);
  ASSERT_EQ(rowOf(refused), 2);

  menu->removeInvalidFileNameNotification(refused);
  ASSERT_EQ(rows(), 4);
  EXPECT_EQ(rowOf(d), 2);
  EXPECT_EQ(rowOf(e), 3);
  // The entries follow their rows: d's size and e's removal land on the right rows.
  menu->updateTransferSize(d, 42);
  // Had d's entry kept its old row 3, the size would have gone to the warning for e:e.
  EXPECT_EQ(item(2)->total(), 42u);
  menu->removeInvalidFileNameNotification(e);
  EXPECT_EQ(rows(), 3);
  EXPECT_EQ(rowOf(a), 0);
  EXPECT_EQ(rowOf(b), 1);
  EXPECT_EQ(rowOf(d), 2);
}

// The first page added under a key keeps it. The refused widget gets no parent, so it stays with
// the caller, and the test deletes it at the end.
TEST(MainWindowPages, AKeyTakenKeepsItsPage) {
  MainWindowWidget window;
  auto* first = new QWidget();
  auto* second = new QWidget();
  window.addPage(0, first);
  window.addPage(0, second);
  window.showPage(0);
  EXPECT_EQ(window.currentPage(), first);
  EXPECT_EQ(second->parent(), nullptr) << "the second page is not added";
  window.showPage(5);
  EXPECT_EQ(window.currentPage(), first) << "an unknown key changes nothing";
  delete second;
}

// The characters in the table are refused wherever they stand, while a space or tab is refused
// only at the start or end of a name. That is why "in side" passes and "trail " does not.
TEST_F(MainMenu, RefusedNames) {
  struct Case {
    const char* name;
    bool refused;
  } cases[] = {{"plain.txt", false}, {"a:b", true}, {"a*b", true}, {"a?b", true}, {"a\"b", true},
               {"a<b", true},        {"a>b", true}, {"a|b", true},  {"a\\b", true}, {" lead", true},
               {"trail ", true},     {"\tlead", true}, {"trail\t", true}, {"in side", false}, {"in\tside", false}};
  for (const Case& c : cases) EXPECT_EQ(MainMenuWidget::hasInvalidChars(QString::fromUtf8(c.name)), c.refused) << c.name;
}

// One row of each sort: waiting 0, invalid name 1, running 2, ended 3. The purge takes three of
// them, and the warning's stored row has to follow from 1 to 0.
TEST_F(MainMenu, UpToDateEmptiesTheListButKeepsInvalidNameRowsAndTheirChecks) {
  const QString refused = file(QStringLiteral("x|y"));
  ASSERT_TRUE(testenv::write_file(refused.toStdString(), "x"));
  menu->addTransfer(file(QStringLiteral("waiting.txt")), false);
  menu->addInvalidFileNameNotification(QStringLiteral("x|y"), refused);
  menu->addTransfer(file(QStringLiteral("running.txt")), true);
  menu->updateTransferSize(file(QStringLiteral("running.txt")), 10);
  menu->addTransfer(file(QStringLiteral("ended.txt")), true);
  menu->removeTransfer(file(QStringLiteral("ended.txt")));
  ASSERT_EQ(rows(), 4);

  menu->purgeNonErrorTransfers();
  ASSERT_EQ(rows(), 1);
  EXPECT_EQ(item(0)->path(), refused);
  ASSERT_EQ(menu->held().size(), 1);
  EXPECT_EQ(menu->held().front()->row, 0);
  // The surviving entry must also keep its running timer, or the warning would stay in the list
  // after the file had been fixed.
  ASSERT_NE(menu->held().front()->recheckTimer, nullptr);
  EXPECT_TRUE(menu->held().front()->recheckTimer->isActive());
  // Both counts have to be zero for the sum to be, so no entry is left pointing at a removed row.
  EXPECT_EQ(menu->startedCount() + menu->sizedCount(), 0);
  // A later release has nothing to take.
  menu->releaseItem();
  EXPECT_EQ(rows(), 1);
}

TEST_F(MainMenu, ClosingTheWindowStopsItsTimersAndTheHubThenAddsNoWarning) {
  engineclock::testing::set_timer_divisor(50);
  const QString refused = file(QStringLiteral("q?.txt"));
  ASSERT_TRUE(testenv::write_file(refused.toStdString(), "x"));
  menu->addInvalidFileNameNotification(QStringLiteral("q?.txt"), refused);
  menu->addTransfer(file(QStringLiteral("ending.txt")), true);
  menu->removeTransfer(file(QStringLiteral("ending.txt")));  // its release is still to come
  // The warning was added first, so it is the front entry. A QPointer turns null when the timer is
  // destroyed, which lets the test look at it after the window has gone.
  QPointer<QTimer> recheck = menu->held().front()->recheckTimer;
  ASSERT_TRUE(recheck && recheck->isActive());
  EXPECT_EQ(MainMenuWidget::instance(), menu.data());

  // Closes while a re-check is active and a release is pending. Pumping afterwards would let a
  // timer that outlived the menu fire into freed objects.
  close();
  EXPECT_TRUE(recheck.isNull()) << "the re-check went with the window";
  EXPECT_EQ(MainMenuWidget::instance(), nullptr);

  guitest::NoEngineThreads threads;

  CorvaneMainWindow hub{threads};
  hub.notifyInvalidFileNameSlot(1, refused, error_callback());
  // The hub posts its work, so the message appears only once the event loop runs. With no menu
  // open the notification ends in this one log line and adds no row.
  ASSERT_TRUE(pump_until([&] { return logged("[DEBUG] MainMenuWidget not found, cannot add notification") == 1; }));
}

TEST_F(MainMenu, TheHubAddsAnInvalidNameRowToTheOpenMenuOnce) {
  const QString refused = file(QStringLiteral("bad>name"));
  guitest::NoEngineThreads threads;
  CorvaneMainWindow hub{threads};
  // Both calls are made before the event loop runs, so two requests for the same path are waiting
  // when the menu handles the first.
  hub.notifyInvalidFileNameSlot(1, refused, error_callback());
  hub.notifyInvalidFileNameSlot(1, refused, error_callback());
  EXPECT_EQ(rows(), 0) << "posted, not added at once";
  ASSERT_TRUE(waitRows(1));
  // waitRows returns as soon as there is one row; this round gives the second request its chance
  // to add another.
  guitest::pump();
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(item(0)->kind(), InvalidName);
  EXPECT_EQ(item(0)->path(), refused);
}

// ---- the user popup --------------------------------------------------------------------------

class UserPopup : public MainMenu {
 protected:
  MainMenuContextWidget* popup() const { return menu->popup(); }
  // Searches inside the popup and for QPushButton only. The menu's paused bar has a QToolButton
  // that is also named pauseBtn, so a wider search could pick the wrong one.
  QPushButton* entry(const char* name) const { return popup()->findChild<QPushButton*>(QLatin1String(name)); }
  void clickUserButton() {
    QTest::mouseClick(menu->findChild<QPushButton*>(QStringLiteral("userBtn")), Qt::LeftButton);
    guitest::pump();  // the button's connection is queued
  }
};

TEST_F(UserPopup, TheUserButtonTogglesItBelowItselfAndAClickInTheListHidesItAndOpensTheRow) {
  // isVisible() is false for a child of a hidden window, so the window must be shown before the
  // popup's visibility means anything.
  window->widget()->show();
  clickUserButton();
  ASSERT_TRUE(popup()->isVisible());
  // Right edges aligned, just below the button.
  auto* user = menu->findChild<QPushButton*>(QStringLiteral("userBtn"));
  EXPECT_EQ(popup()->geometry().right(), user->geometry().right());
  EXPECT_EQ(popup()->y(), user->y() + user->height());
  clickUserButton();
  EXPECT_FALSE(popup()->isVisible());

  const QString path = file(QStringLiteral("clicked.txt"));
  menu->addTransfer(path, true);
  // The spy has to exist before the click, as it records only signals emitted after its
  // construction.
  QSignalSpy opened(menu.data(), &MainMenuWidget::itemClicked);
  clickUserButton();
  ASSERT_TRUE(popup()->isVisible());
  auto* list = menu->findChild<QListView*>(QStringLiteral("listView"));
  // Item views take mouse events on their viewport, and visualRect gives coordinates in that
  // viewport, so the click goes there and not to the list widget itself.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(menu->model()->index(0, 0)).center());
  EXPECT_FALSE(popup()->isVisible());
  ASSERT_EQ(opened.count(), 1) << "the click still opens the row";
  EXPECT_EQ(opened.front().front().toString(), path);

  // A click elsewhere in the menu hides it too.
  clickUserButton();
  ASSERT_TRUE(popup()->isVisible());
  QTest::mouseClick(menu, Qt::LeftButton, {}, QPoint(5, menu->height() / 2));
  EXPECT_FALSE(popup()->isVisible());
}

TEST_F(UserPopup, SettingsAndHelpHideItPauseAndQuitDoNot) {
  window->widget()->show();
  // The application's quit is the controller's business; only the menu's signal is watched.
  QObject::disconnect(menu.data(), &MainMenuWidget::quitMenuClicked, qApp, nullptr);
  QSignalSpy settings(menu.data(), &MainMenuWidget::settingMenuClicked);
  QSignalSpy help(menu.data(), &MainMenuWidget::helpMenuClicked);
  QSignalSpy quit(menu.data(), &MainMenuWidget::quitMenuClicked);
  QSignalSpy pause(menu.data(), &MainMenuWidget::pauseToggled);
  struct Case {
    const char* entry;
    QSignalSpy* spy;
    bool hides;
  } cases[] = {{"settingsBtn", &settings, true}, {"helpBtn", &help, true}, {"pauseBtn", &pause, false},
               {"quitBtn", &quit, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    // The button toggles, so clicking it while the popup is open would close it. Settings and help
    // hide the popup and it is reopened for the next case; pause leaves it open, so quit needs no
    // click.
    if (!popup()->isVisible()) clickUserButton();
    ASSERT_TRUE(popup()->isVisible());
    QTest::mouseClick(entry(c.entry), Qt::LeftButton);
    // Each spy serves one case, so a count of 1 also rules out a click that emits the signal
    // twice.
    EXPECT_EQ(c.spy->count(), 1);
    EXPECT_EQ(popup()->isVisible(), !c.hides);
  }
}

// The slot is called directly and the window is not shown. Each call flips the text and emits the
// signal, so two calls bring back Pause and give a count of 2.
TEST_F(UserPopup, ThePauseEntryTogglesItsTextUntilTheEngineRunsAgain) {
  QPushButton* pause = entry("pauseBtn");
  QSignalSpy clicked(popup(), &MainMenuContextWidget::pauseButtonClicked);
  EXPECT_EQ(pause->text(), QStringLiteral("Pause"));
  popup()->onPauseButtonClicked();
  EXPECT_EQ(pause->text(), QStringLiteral("Resume"));
  EXPECT_TRUE(popup()->showingResume());
  popup()->onPauseButtonClicked();
  EXPECT_EQ(pause->text(), QStringLiteral("Pause"));
  EXPECT_EQ(clicked.count(), 2);

  // Resumed from the paused bar: the entry reads the pause text again.
  popup()->onPauseButtonClicked();
  // The entry already reads Resume at this point. Reporting the pause shows the bar and must not
  // flip the entry a second time.
  menu->updatePauseButtonText(true);
  auto* bar = menu->findChild<QFrame*>(QStringLiteral("frame_2"));
  // isHidden() reports the widget's own flag. isVisible() would be false here in any case, because
  // the main window is not shown in this test.
  EXPECT_FALSE(bar->isHidden());
  EXPECT_EQ(menu->findChild<QToolButton*>(QStringLiteral("pauseBtn"))->text(), QStringLiteral("Resume"));
  EXPECT_EQ(pause->text(), QStringLiteral("Resume")) << "a pause started elsewhere leaves the entry alone";
  // Unlike the report of a pause, the report of running again does change the entry: it hides the
  // bar and sets the text back to Pause.
  menu->updatePauseButtonText(false);
  EXPECT_TRUE(bar->isHidden());
  EXPECT_EQ(pause->text(), QStringLiteral("Pause"));
  EXPECT_FALSE(popup()->showingResume());
}

TEST_F(UserPopup, InitialsOnABlackDiscWithoutAProfilePicture) {
  auto* icon = popup()->findChild<QLabel*>(QStringLiteral("icon"));
  const QImage before = icon->pixmap(Qt::ReturnByValue).toImage();
  // The doubled space gives an empty part between two words, which the initials have to cope with;
  // the name label keeps the text exactly as given.
  menu->setUser(QStringLiteral("Ada  de la Lovelace"), QStringLiteral("ada@example.org"), QStringLiteral("ada"));
  EXPECT_EQ(popup()->findChild<QLabel*>(QStringLiteral("name"))->text(), QStringLiteral("Ada  de la Lovelace"));
  EXPECT_EQ(popup()->findChild<QLabel*>(QStringLiteral("mail"))->text(), QStringLiteral("ada@example.org"));

  const QImage disc = icon->pixmap(Qt::ReturnByValue).toImage();
  EXPECT_NE(disc, before);
  // The icon is 40 logical pixels wide, so the image is 40 pixels at a ratio of 1 and 80 at a
  // ratio of 2.
  ASSERT_EQ(disc.width(), qRound(40 * popup()->devicePixelRatioF()));
  EXPECT_EQ(guitest::rgb_at(disc, 0, 0), 0xFFFFFFu) << "white around the disc";
  EXPECT_TRUE(guitest::region_has_colour(disc, QRect(4, 4, 32, 32), 0x000000u)) << "the black disc";
  // Light letters inside the disc (scaled down, they are antialiased).
  bool letters = false;
  // Scans only the middle of the icon. At a ratio of 1 the farthest corner, (10, 15), lies about
  // 11 pixels from the centre (20, 20), well inside the disc, so a light pixel here belongs to a
  // letter and not to the white surround.
  for (int y = 15; y < 25; ++y)
    for (int x = 10; x < 30; ++x) letters = letters || qGray(disc.pixel(x, y)) > 200;
  EXPECT_TRUE(letters);

  // The login stands in for an empty name.
  menu->setUser(QString(), QStringLiteral("ada@example.org"), QStringLiteral("ada"));
  EXPECT_EQ(popup()->findChild<QLabel*>(QStringLiteral("name"))->text(), QStringLiteral("ada"));

  // With a profile picture the initials change nothing.
  QImage picture(64, 64, QImage::Format_ARGB32);
  picture.fill(QColor(0, 128, 0));
  // Saving an image does not create missing folders, so the picture's folder is made first.
  QDir().mkpath(QFileInfo(profile_picture_path()).absolutePath());
  ASSERT_TRUE(picture.save(profile_picture_path(), "PNG"));
  popup()->setInitials(QStringLiteral("ZZ"));
  // The image compared with was taken before the second setUser, so this also requires that call
  // to have left the icon as it was.
  EXPECT_EQ(icon->pixmap(Qt::ReturnByValue).toImage(), disc);
  // The picture lies outside the test's own folder; left in place, it would keep later popups from
  // drawing initials.
  QFile::remove(profile_picture_path());
}

}  // namespace
