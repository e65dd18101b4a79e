// The hub's messages: toasts queued, stacked, dropped and deleted by the display pass; the
// modal boxes one at a time; the path-too-long report; the deleted files' list; invalid names.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QStandardItemModel>

#include "engineclock.h"
#include "fs/pathqueries.h"
#include "hubfixture.h"
#include "main/menu/mainmenuwidget.h"
#include "main/menu/mainwindowcontroller.h"
#include "oscompat/desktopopen.h"
#include "runtime/translations.h"
#include "testenv.h"
#include "timescale.h"

namespace {

using guitest::pump_until;
using namespace hubtest;

// Follows messages from the updater's signals, or from direct slot calls, to what the hub makes of
// them: toasts, modal boxes, opened files and menu rows. Signals are emitted on the updater's own
// thread and handled later by the hub on the GUI thread, so tests poll with pump_until rather than
// check right after emitting. Files to open are recorded, not launched. The engine clock's divisor
// and stretch are shared by the whole process, so TearDown sets both back to 1 before the threads
// are stopped.
class HubMessages : public Hub {
 protected:
  void SetUp() override {
    Hub::SetUp();
    guitest::use_language("en");
    oscompat::set_desktop_open_spawning(false);
    oscompat::clear_desktop_open_requests();
    // Fades of a few milliseconds; the display times themselves are not waited for.
    engineclock::testing::set_timer_divisor(20);
    hub.startRefresh();
    // The error notices carry a retry callback; here it does nothing.
    callbacks.retry = std::make_shared<const std::function<void()>>([] {});
  }
  void TearDown() override {
    engineclock::testing::set_timer_divisor(1);
    engineclock::testing::set_timer_stretch(1);
    Hub::TearDown();
  }
  // Blocks until f has run on the updater's thread. On return the signals are emitted, but the
  // slots of GUI-thread objects still wait for the event loop.
  void fromUpdater(const std::function<void(GuiUpdater*)>& f) {
    onThread(factory->lastUpdater, [&] { f(updater()); });
  }
  std::vector<int> shownKinds() const {
    std::vector<int> kinds;
    for (const CorvaneNotification* t : hub.shownToasts()) kinds.push_back(t->kind());
    return kinds;
  }
  // Also true when no toast is shown, so callers pair it with a check of the list's size.
  bool settled() const {
    for (const CorvaneNotification* t : hub.shownToasts())
      if (t->fading()) return false;
    return true;
  }

  CorvaneMainWindow hub{threads};
  error_callback callbacks;
};

TEST_F(HubMessages, NoticesBecomeStackedToastsWithOneErrorAndOneRightsToastAtATime) {
  // Seven notices give five toasts: the invalid case error finds a GenericError toast already
  // there, and the second rights notice finds one of its kind.
  fromUpdater([&](GuiUpdater* u) {
    emit u->notifyTransfer(QStringLiteral("/home/ada/Sync/report.pdf"));
    emit u->notifyTransfers(3u);
    emit u->notifyLock(QStringLiteral("\"plan.odt\" is locked"));
    emit u->notifyInsufficientLocalStorage(1u, callbacks);
    emit u->notifyInvalidCaseError(2u, QStringLiteral("/home/ada/Sync/A"), callbacks);
    emit u->notifyInsufficientRemoteRight(3u, QStringLiteral("/home/ada/Sync/r"), callbacks);
    emit u->notifyInsufficientRemoteRight(4u, QStringLiteral("/home/ada/Sync/s"), callbacks);
  });
  // The empty pending list shows that the two surplus notices were dropped and are not waiting for
  // room.
  ASSERT_TRUE(pump_until([&] { return hub.shownToasts().size() == 5 && hub.pendingToasts().empty() && settled(); }));
  EXPECT_EQ(shownKinds(), (std::vector<int>{CorvaneNotification::FileUpdated, CorvaneNotification::FilesUpdated,
                                            CorvaneNotification::FreeText, CorvaneNotification::GenericError,
                                            CorvaneNotification::RemoteRightError}));
  // Each stands on the one before, over its transparent margin.
  const CorvaneNotification* below = nullptr;
  for (const CorvaneNotification* t : hub.shownToasts()) {
    if (below) {
      // QRect::bottom() is top + height - 1, hence the + 1. With the lower toast's top at 800 and
      // the upper one's bottom() at 815, the overlap is 815 + 1 - 800 = 16 pixels.
      EXPECT_EQ(t->frameGeometry().bottom() + 1 - below->frameGeometry().top(), 16);
    }
    below = t;
  }

  // The error toast closed: it leaves the lists, and the next error notice shows again.
  CorvaneNotification* error = *std::next(hub.shownToasts().begin(), 3);
  error->findChild<QPushButton*>(QStringLiteral("NotificationCloseButton"))->click();
  ASSERT_TRUE(pump_until([&] { return hub.shownToasts().size() == 4; }));
  const std::vector<int> left = shownKinds();
  EXPECT_EQ(std::count(left.begin(), left.end(), int(CorvaneNotification::GenericError)), 0);
  fromUpdater([&](GuiUpdater* u) { emit u->notifyInsufficientLocalStorage(5u, callbacks); });
  ASSERT_TRUE(pump_until([&] { return hub.shownToasts().size() == 5; }));
  EXPECT_EQ(shownKinds().back(), CorvaneNotification::GenericError);
  // Still one rights toast on screen: another rights notice adds none.
  hub.notifyInsuffisiantRemoteRightError();
  guitest::pump();
  EXPECT_TRUE(hub.pendingToasts().empty());
  EXPECT_EQ(hub.shownToasts().size(), 5u);
}

TEST_F(HubMessages, ToastsThatDoNotFitWaitUntilOthersClose) {
  // Production display times, stretched as the build is slowed: on a loaded machine the
  // shortened ones ran out while the test counted the stack, and toasts left it on their own
  // (the full ones too, under the race checker).
  engineclock::testing::set_timer_divisor(1);
  engineclock::testing::set_timer_stretch(testenv::time_scale());
  const int bound = testenv::scaled_ms(20000);
  // Thirty are meant to be more than the screen holds; the assertion on the pending list below
  // checks that they are.
  for (int i = 0; i < 30; ++i) hub.notifyFreeText(QStringLiteral("notice %1").arg(i));
  ASSERT_TRUE(pump_until([&] { return !hub.shownToasts().empty() && settled(); }, bound));
  guitest::pump();
  // How many fit depends on the screen's height, so the later expectations are derived from this
  // count.
  const size_t first = hub.shownToasts().size();
  ASSERT_FALSE(hub.pendingToasts().empty()) << "the screen holds them all";
  EXPECT_EQ(first + hub.pendingToasts().size(), 30u);
  EXPECT_GE(hub.shownToasts().back()->frameGeometry().top(), 0);
  for (const CorvaneNotification* t : hub.pendingToasts()) EXPECT_FALSE(t->isVisible());
  // The oldest ones close: the waiting ones take the room, in order.
  const QString next = hub.pendingToasts().front()->findChild<QLabel*>(QStringLiteral("NotificationText"))->text();
  for (CorvaneNotification* t : hub.shownToasts()) t->hide();
  // The room freed is first toasts high, but no more than 30 - first are waiting: with 12 shown,
  // 12 of the 18 follow; with 20 shown, the last 10 do.
  ASSERT_TRUE(pump_until([&] { return hub.shownToasts().size() == std::min<size_t>(first, 30 - first) && settled(); }, bound));
  EXPECT_EQ(hub.shownToasts().front()->findChild<QLabel*>(QStringLiteral("NotificationText"))->text(), next);
}

TEST_F(HubMessages, ErrorBoxesComeOneAfterTheOtherAsPlainText) {
  BoxAnswerer answerer;
  // The GUI thread is blocked until the three signals are emitted, so they are queued together and
  // the hub has to keep the boxes apart itself.
  fromUpdater([&](GuiUpdater* u) {
    emit u->sendErrorMessage(QStringLiteral("<b>first</b>"));
    emit u->sendErrorMessage(QStringLiteral("second"));
    emit u->sendErrorMessage(QStringLiteral("third"));
  });
  ASSERT_TRUE(pump_until([&] { return answerer.texts.size() == 3; }));
  // The answerer reads a box's rich text back as plain text: had the tags been taken as markup,
  // the first entry would be "first" without them.
  EXPECT_EQ(answerer.texts, (std::vector<QString>{"<b>first</b>", "second", "third"}));
  EXPECT_EQ(answerer.titles[0], QStringLiteral("Error"));
  EXPECT_EQ(answerer.mostOpen, 1);
}

TEST_F(HubMessages, PathTooLongBoxWritesAndOpensTheReportOnlyWithShow) {
  const std::string report = temp_folder_path() + "rapport.txt";
  for (bool show : {false, true}) {
    SCOPED_TRACE(show);
    // A report left by an earlier run would spoil the check that cancelling writes none.
    QFile::remove(QString::fromStdString(report));
    oscompat::clear_desktop_open_requests();
    BoxAnswerer answerer({show ? QStringLiteral("okBtn") : QStringLiteral("cancelBtn")});
    // The paths contain %s, which has to reach the box and the report unchanged, not be taken as a
    // format.
    fromUpdater([&](GuiUpdater* u) {
      emit u->notifyPathTooLongAtInit(QStringLiteral("/home/%s/Sync"),
                                      {QStringLiteral("/home/%s/Sync/a"), QStringLiteral("/home/%s/Sync/b")});
    });
    ASSERT_TRUE(pump_until([&] { return answerer.texts.size() == 1; }));
    EXPECT_TRUE(answerer.texts[0].startsWith(QStringLiteral("The task \"/home/%s/Sync\" contains"))) << answerer.texts[0].toStdString();
    EXPECT_EQ(answerer.okTexts[0], QStringLiteral("SHOW"));
    // Lets whatever follows the answer run, so the checks for no report and no opened file are not
    // merely made too early.
    guitest::pump();
    if (show) {
      ASSERT_TRUE(pump_until([&] { return !oscompat::desktop_open_requests().empty(); }));
      // One path per line, each ended by CR LF, the last one included.
      EXPECT_EQ(testenv::read_file(report), "/home/%s/Sync/a\r\n/home/%s/Sync/b\r\n");
      EXPECT_EQ(oscompat::desktop_open_requests(), std::vector<std::string>{report});
    } else {
      EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(report)));
      EXPECT_TRUE(oscompat::desktop_open_requests().empty());
    }
  }
}

TEST_F(HubMessages, TheDeletedFilesListOpensHoweverItsWarningCloses) {
  for (const char* answer : {"okBtn", "escape"}) {
    SCOPED_TRACE(answer);
    oscompat::clear_desktop_open_requests();
    BoxAnswerer answerer({QLatin1String(answer)});
    // Returns after the warning has closed: the answerer's timer fires inside the box's own event
    // loop, so the checks below need no waiting.
    hub.showDeletedFilesAfterReinit("/home/ada/.local/deleted list.txt");
    EXPECT_EQ(answerer.titles, std::vector<QString>{QStringLiteral("Warning")});
    EXPECT_EQ(oscompat::desktop_open_requests(), std::vector<std::string>{"/home/ada/.local/deleted list.txt"});
  }
}

TEST_F(HubMessages, AnInvalidNameAddsOneMenuRowOnlyWhileTheMenuIsOpen) {
  log.text();
  fromUpdater([&](GuiUpdater* u) { emit u->notifyInvalidRemoteName(1u, QStringLiteral("/s/bad:name"), callbacks); });
  // peek() leaves the captured text in place for the text() call that follows.
  ASSERT_TRUE(pump_until([&] { return log.peek().find("MainMenuWidget not found") != std::string::npos; }));
  const std::string text = log.text();
  size_t at = 0;
  for (const char* line : {"[DEBUG] notifyInvalidFileName called with path: /s/bad:name",
                           "[DEBUG] notifyInvalidFileNameSlot called with path: /s/bad:name",
                           "[DEBUG] Creating notification widget...",
                           "[DEBUG] MainMenuWidget not found, cannot add notification"}) {
    // Each search starts where the previous line was found, so the lines must appear in this
    // order, not merely somewhere.
    const size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << text;
    at = found;
  }

  // Creating the window controller brings MainMenuWidget::instance() into being; the same notice
  // now has a menu to go to.
  MainWindowController window;
  MainMenuWidget* menu = MainMenuWidget::instance();
  ASSERT_NE(menu, nullptr);
  const int before = menu->model()->rowCount();
  fromUpdater([&](GuiUpdater* u) { emit u->notifyInvalidRemoteName(2u, QStringLiteral("/s/bad:name"), callbacks); });
  ASSERT_TRUE(pump_until([&] { return log.peek().find("Notification added to MainMenuWidget") != std::string::npos; }));
  guitest::pump();
  EXPECT_EQ(menu->model()->rowCount(), before + 1);
  // The menu goes with its window, so a later test does not start with one open.
  delete window.widget();
  guitest::pump();
}

}  // namespace
