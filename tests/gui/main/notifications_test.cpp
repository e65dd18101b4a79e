// Desktop notices in the program's own window (no notification service here): the queue, one
// notice at a time, the grow, replace and collapse cycle on real timers (shortened), and the
// blockers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>

#include <memory>
#include <thread>
#include <vector>

#include "../../core/logcapture.h"
#include "engineclock.h"
#include "guitestsupport.h"
#include "main/notifications/notification.h"
#include "main/notifications/notificationcontroller.h"
#include "main/notifications/notificationdialog.h"
#include "main/notifications/simplenotificationwidget.h"
#include "main/programnotices.h"

namespace {

using guitest::pump_until;

constexpr int kDivisor = 10;  // 5 s on screen become 500 ms
// The time a notice should stay on screen once the divisor is applied; the burst test derives its
// lower bound from it.
const int kShown = NotificationDialog::kShowMs / kDivisor;

// The divisor is global to the process, so it is set before a test and put back to 1 afterwards;
// otherwise later tests would run on shortened timers.
class Notices : public ::testing::Test {
 protected:
  void SetUp() override {
    guitest::use_language("en");
    engineclock::testing::set_timer_divisor(kDivisor);
  }
  void TearDown() override { engineclock::testing::set_timer_divisor(1); }

  // Gives null while there is no controller or no dialog, so the polling conditions can call it
  // before the first notice has been handled.
  static NotificationDialog* window() {
    NotificationController* c = Notification::instance()->notificationController();
    return c ? c->dialog() : nullptr;
  }
  // An empty string stands for nothing readable on screen: no window, no current notice, a notice
  // of another widget class, or a hidden window. Polls can therefore compare titles without
  // checking pointers first.
  static QString shownTitle() {
    NotificationDialog* w = window();
    auto* item = w ? qobject_cast<SimpleNotificationWidget*>(w->current()) : nullptr;
    return item && w->isVisible() ? item->titleText() : QString();
  }
  // The titles in the order they came on screen, with the time each came, until the window
  // is hidden again.
  struct Seen {
    QString title;
    qint64 at;
  };
  // Polls instead of listening to signals, so two notices in a row with the same title would count
  // as one; callers need distinct titles. If the expected number and the hidden window do not come
  // within the limit, it returns what it has seen, and the caller's size check fails.
  static std::vector<Seen> watchCycle(const QElapsedTimer& clock, int expected) {
    std::vector<Seen> seen;
    pump_until(
        [&] {
          const QString now = shownTitle();
          if (!now.isEmpty() && (seen.empty() || seen.back().title != now)) seen.push_back({now, clock.elapsed()});
          return int(seen.size()) == expected && window() && !window()->isVisible();
        },
        30000);
    return seen;
  }
};

TEST_F(Notices, ABurstFromAnEngineThreadShowsOneNoticeAtATimeThenTheWindowCollapses) {
  // Static so that it outlives the test, since user_notices keeps using the address it is given.
  static ProgramUserNotices windows;
  user_notices::use(&windows);
  QElapsedTimer clock;
  clock.start();
  // The notices are posted from a thread other than the GUI one, and must still be shown one by
  // one in the order they were posted.
  std::thread engine([] {
    for (const char* title : {"one", "two", "three"}) user_notices::notify(QLatin1String(title), QStringLiteral("text"));
  });
  engine.join();
  ASSERT_TRUE(pump_until([] { return shownTitle() == QStringLiteral("one"); }));
  // Grown out of the bottom-right corner of the primary screen, 10 pixels inside.
  ASSERT_TRUE(pump_until([] { return window()->height() > 1 && window()->height() == window()->current()->height(); }));
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // QRect::right() is the last column inside the rectangle, so adding 1 gives the outer edge. With
  // an available width of 800, the edge must be at 790.
  EXPECT_EQ(window()->geometry().right() + 1, area.width() - 10);
  EXPECT_EQ(window()->geometry().bottom() + 1, area.height() - 10);

  // The first notice is already up when the watch begins, so its recorded time is later than its
  // real arrival and the first interval comes out shorter than it was. The bound of 8/10, or 400
  // ms out of 500, leaves room for that.
  const std::vector<Seen> seen = watchCycle(clock, 3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].title, QStringLiteral("one"));
  EXPECT_EQ(seen[1].title, QStringLiteral("two"));
  EXPECT_EQ(seen[2].title, QStringLiteral("three"));
  // Each stays its time (timers may fire a little early, and the watch sees a change late).
  EXPECT_GE(seen[1].at - seen[0].at, kShown * 8 / 10) << "each stays its time";
  EXPECT_GE(seen[2].at - seen[1].at, kShown * 8 / 10);
  EXPECT_FALSE(window()->isVisible()) << "collapsed after the last";
  // Once the window has collapsed, neither a current notice nor a queued one may remain.
  EXPECT_EQ(window()->current(), nullptr);
  EXPECT_EQ(window()->pendingCount(), 0);
}

TEST_F(Notices, ANoticeWaitsWhileAMainMenuIsOpenAndComesWhenItCloses) {
  // A bare QObject plays the part of an open menu; the block is tied to its lifetime and ends when
  // it is destroyed.
  auto blocker = std::make_unique<QObject>();
  Notification::addBlocker(blocker.get());
  // The block may take effect through the event loop, so it is awaited before posting. Otherwise
  // the notice could start its cycle first.
  ASSERT_TRUE(pump_until([] { return Notification::instance()->displayBlocked(); }));
  Notification::post(QStringLiteral("held"), QStringLiteral("later"));
  ASSERT_TRUE(pump_until([] { return window() && window()->pendingCount() == 1; }));
  // Lets a cycle that should not start have its chance, so that the hidden window below means
  // something.
  guitest::pump();
  EXPECT_FALSE(window()->isVisible()) << "no cycle starts while blocked";

  blocker.reset();
  EXPECT_TRUE(pump_until([] { return shownTitle() == QStringLiteral("held"); }));
}

TEST_F(Notices, ANoticePostedDuringTheCollapseStillShows) {
  // Overrides the shortened timers of SetUp; TearDown sets the same value, so nothing else has to
  // be restored.
  engineclock::testing::set_timer_divisor(1);  // a collapse long enough to post into
  Notification::post(QStringLiteral("first"), QStringLiteral("a"));
  ASSERT_TRUE(pump_until([] { return shownTitle() == QStringLiteral("first"); }));
  ASSERT_TRUE(pump_until([] { return window()->height() > 1 && window()->height() == window()->current()->height(); }));
  // The collapse starts once the first notice's time is up: the window shrinks.
  const int full = window()->height();
  // The notice stays its full 5 s with the divisor at 1, hence the longer limit. A hidden window
  // is ruled out, since the post has to land while the collapse is still under way.
  ASSERT_TRUE(pump_until([&] { return window()->isVisible() && window()->height() < full; }, 30000));
  Notification::post(QStringLiteral("second"), QStringLiteral("b"));
  EXPECT_TRUE(pump_until([] { return shownTitle() == QStringLiteral("second"); }, 30000));
}

TEST_F(Notices, ANoticeShowsTheLogoPlainTextAndWrapsItsMessage) {
  // The spaces around the tags allow line breaks between the long runs of letters, and the tags
  // show whether the text is taken literally.
  const QString longText = QString(40, QLatin1Char('w')) + QStringLiteral(" <b>a.txt</b> ") + QString(60, QLatin1Char('v'));
  SimpleNotificationWidget empty(QStringLiteral("t"), longText, QString());
  SimpleNotificationWidget none(QStringLiteral("t"), QStringLiteral("m"), QStringLiteral(":/icons/no-such-picture"));
  const QImage logo = QPixmap(QStringLiteral(":/icons/logo")).toImage();
  EXPECT_FALSE(empty.picture().isNull()) << "an empty icon keeps the logo";
  EXPECT_EQ(empty.picture().size(), logo.size());
  EXPECT_TRUE(none.picture().isNull()) << "an unreadable icon leaves no picture";
  auto* message = empty.findChild<QLabel*>(QStringLiteral("message"));
  EXPECT_EQ(message->textFormat(), Qt::PlainText);
  EXPECT_EQ(message->width(), 260);
  empty.adjustSize();
  // The height needed at a width of 260 exceeds a single line of the font, so the text must wrap.
  EXPECT_GT(message->heightForWidth(260), message->fontMetrics().height()) << "wrapped on several lines";
  EXPECT_EQ(empty.findChild<QLabel*>(QStringLiteral("label"))->text(), QStringLiteral("Quelt Dadaz"));
}

TEST_F(Notices, AControllerWithoutItsWindowLogsAndDoesNothing) {
  // Created before the controller so that it is already capturing when the calls below write their
  // lines.
  LogCapture log;
  NotificationController controller;
  // The controller outlives its dialog from here on, so the calls that follow must notice that it
  // is gone rather than use the old pointer.
  delete controller.dialog();
  controller.addPendingNotification(QStringLiteral("t"), QStringLiteral("m"), QString(), 2);
  controller.disableDisplay();
  controller.enableDisplay();
  const std::string text = log.text();
  for (const char* line : {"[NTF] impossible d'ajouter des notifications : widget manquant",
                           "[NTF] impossible de cacher les notifications : widget manquant",
                           "[NTF] impossible d'afficher les notifications : widget manquant"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

}  // namespace
