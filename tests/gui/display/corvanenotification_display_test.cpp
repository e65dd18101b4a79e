// The slide-in toasts on a real X server: their texts and choices per kind, their place beside
// the screen's corner or above a panel's strip, stacking, display times, clicks and the
// "Do not disturb" choices.
#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <memory>

#include "engineclock.h"
#include "guitestsupport.h"
#include "runtime/translations.h"
#include "main/corvanenotification.h"
#include "oscompat/desktopopen.h"
#include "runtime/msgdispatch.h"
#include "store/configurationmanager.h"
#include "processspawn.h"
#include "testenv.h"

namespace {

using guitest::pump_until;

class Toasts : public ::testing::Test {
 protected:
  void SetUp() override {
    guitest::use_program_look();
    guitest::use_language("en");
    // The click test compares the recorded open requests exactly, so each test starts with
    // spawning off and an empty list.
    oscompat::set_desktop_open_spawning(false);
    oscompat::clear_desktop_open_requests();
  }
  void TearDown() override {
    // The display time test raises the divisor to 100, and it would otherwise stay raised for the
    // tests that follow.
    engineclock::testing::set_timer_divisor(1);
    // Tests may leave toasts open, also when an assertion ends them early. topLevelWidgets()
    // returns a list of its own, so deleting a widget does not disturb the loop.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<CorvaneNotification*>(w)) delete w;
    guitest::pump();
  }

  // Shown and faded in (its display time, when it has one, started).
  static CorvaneNotification* shown(CorvaneNotification* toast) {
    // Placement is decided within show(), so a failure is reported here before the long wait for a
    // window that would stay hidden.
    toast->show();
    EXPECT_FALSE(toast->placementFailed());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(toast, 20000));
    EXPECT_TRUE(pump_until([&] { return !toast->fading(); }));
    return toast;
  }
};

// Gives null when the toast has no such button, which the test of the kinds uses to tell "not
// offered" from "hidden".
QPushButton* button(const QWidget* toast, const char* name) {
  return toast->findChild<QPushButton*>(QLatin1String(name));
}

TEST_F(Toasts, EachKindShowsItsTextAndOnlyTransfersOfferDoNotDisturb) {
  // What the hub and the engine give each kind, in the language shown.
  const struct {
    int kind;
    // A function and not a string, because the table is built once while the language changes in
    // the loop below: get_message has to run after each use_language.
    std::function<std::string()> given;
    bool choices;
    const char* shot;
    const char* english;
  } kinds[] = {
      {CorvaneNotification::FileUpdated, [] { return std::string("/home/ada/Sync/<b>report.pdf"); }, true,
       "ToastFileUpdated", "The file \"<b>report.pdf\" has been updated."},
      {CorvaneNotification::FilesUpdated, [] { return std::string("12"); }, true, "ToastFilesUpdated",
       "12 files have been updated."},
      {CorvaneNotification::FreeText,
       [] {
         return get_message("CV_GUI_NOTIFICATION_LOCK_ERROR_HEADER", "plan.odt") +
                get_message("CV_GUI_NOTIFICATION_FILE_ALREADY_LOCKED_BY_SOMEONE_ELSE");
       },
       false, "ToastFreeText", "\"plan.odt\" could not be locked. It is locked by someone else."},
      {CorvaneNotification::GenericError, [] { return std::string(); }, false, "ToastGenericError",
       "An error has occurred. Click here for more information."},
      {CorvaneNotification::HelperUpdate, [] { return get_message("CV_GUI_UPDATE_HELPER"); }, false,
       "ToastHelperUpdate", "Helper update available. Clic to install"},
      {CorvaneNotification::RemoteRightError, [] { return std::string(); }, false, "ToastRemoteRightError",
       "A file/folder could not be uploaded to the plateform because you do not have sufficient rights"},
  };
  for (const char* code : {"en", "fr"}) {
    guitest::use_language(code);
    for (const auto& k : kinds) {
      SCOPED_TRACE(std::string(code) + " " + k.shot);
      // The last argument, 1 or 0, decides whether the toast offers the "Do not disturb" choices.
      auto* toast = shown(new CorvaneNotification(k.given(), k.kind, k.choices ? 1 : 0));
      const QLabel* text = toast->findChild<QLabel*>(QStringLiteral("NotificationText"));
      // As plain text, the "<b>" in the first file name is shown as it stands and not taken as
      // markup. That name must survive in both languages, so it is checked apart from the English
      // wording.
      EXPECT_EQ(text->textFormat(), Qt::PlainText);
      // The exact words are compared in English only. For French the checks for bare keys and for
      // texts of another language stand in.
      if (std::string(code) == "en") {
        EXPECT_EQ(text->text(), QString::fromUtf8(k.english));
      }
      if (k.kind == CorvaneNotification::FileUpdated) {
        EXPECT_TRUE(text->text().contains("<b>report.pdf"));
      }
      // Without choices the button is not created at all, so the pointer is compared and not its
      // visibility.
      EXPECT_EQ(button(toast, "NotificationHideText") != nullptr, k.choices);
      if (k.choices) {
        EXPECT_TRUE(button(toast, "NotificationHideText")->isVisible());
      }
      EXPECT_EQ(guitest::bare_keys_shown(toast), QStringList());
      EXPECT_EQ(guitest::other_language_texts_shown(toast), QStringList());
      EXPECT_FALSE(guitest::screenshot(toast, QLatin1String(k.shot)).isNull());
      delete toast;
    }
    // The choices row open.
    auto* toast = shown(new CorvaneNotification("/home/ada/Sync/report.pdf", CorvaneNotification::FileUpdated, 1));
    // The click replaces this button by the three durations. They are waited for, since they need
    // not be visible as soon as click() returns.
    button(toast, "NotificationHideText")->click();
    for (const char* b : {"NotificationHideOneHour", "NotificationHideFourHours", "NotificationHideForever"})
      EXPECT_TRUE(pump_until([&] { return button(toast, b)->isVisible(); })) << b;
    EXPECT_FALSE(button(toast, "NotificationHideText")->isVisible());
    EXPECT_EQ(guitest::bare_keys_shown(toast), QStringList());
    EXPECT_FALSE(guitest::screenshot(toast, QStringLiteral("ToastChoicesOpen")).isNull());
    delete toast;
  }
}

TEST_F(Toasts, WithoutPanelTheySitAtTheCornerAndStackUntilTheScreenIsFull) {
  QScreen* screen = QGuiApplication::primaryScreen();
  // The corner expected below is computed from the whole screen, which holds only while no panel
  // has reduced the work area.
  ASSERT_EQ(screen->availableGeometry(), screen->geometry());
  const QRect s = screen->geometry();

  auto* first = shown(new CorvaneNotification("/home/ada/a.txt", CorvaneNotification::FileUpdated, 1));
  const QRect f = first->frameGeometry();
  // QRect::right() is left + width - 1. On a screen 1920 wide it is 1919, so a toast 400 wide
  // starts at 1919 - 400 + 7 = 1526 and its own right() is 1925, 6 pixels past the screen's.
  EXPECT_EQ(f.topLeft(), QPoint(s.right() - f.width() + 7, s.bottom() - f.height() + 7));
  EXPECT_EQ(f.right(), s.right() + 6);  // inside the toast's transparent margin

  auto* second = new CorvaneNotification("3", CorvaneNotification::FilesUpdated, 1);
  // The anchor is the frame of the toast below and has to be set before show(), which does the
  // placing.
  second->setAnchor(f);
  shown(second);
  const QRect g = second->frameGeometry();
  EXPECT_EQ(g.x(), f.x());
  // bottom() + 1 is the first row under the upper toast, so the difference is the number of rows
  // shared. With the first toast's top at 900 and an overlap of 12, the second one's bottom() must
  // be 911.
  EXPECT_EQ(g.bottom() + 1 - f.top(), CorvaneNotification::kStackOverlap);
  EXPECT_FALSE(guitest::screenshot(second, QStringLiteral("ToastStackOfTwo")).isNull());

  // Stacked until one would leave the top: that one stays hidden and says so.
  QRect anchor = g;
  CorvaneNotification* last = nullptr;
  // The limit of 40 only keeps the loop from running on if no placement ever fails; the assertion
  // after it tells the two endings apart.
  for (int i = 0; i < 40; ++i) {
    last = new CorvaneNotification("x", CorvaneNotification::FreeText, 0);
    last->setAnchor(anchor);
    last->show();
    if (last->placementFailed()) break;
    // Each toast that fits becomes the anchor of the next, so the stack climbs by one toast a
    // round.
    anchor = last->frameGeometry();
    EXPECT_GE(anchor.top(), 0);
  }
  ASSERT_TRUE(last->placementFailed());
  EXPECT_FALSE(last->isVisible());
  // Without its anchor it fits again.
  last->clearAnchor();
  // Showing the same toast again repeats the placement and clears the earlier failure, so a
  // refused toast can be used later.
  last->show();
  EXPECT_FALSE(last->placementFailed());
}

// Sets the root window's work area as a window manager does for a panel, and waits until Qt
// has read it.
bool setWorkArea(const QRect& r) {
  // The format 32c stands for 32-bit cardinals, and the value is x, y, width and height: QRect(0,
  // 0, 1280, 984) is passed as "0, 0, 1280, 984".
  const testenv::run_result run = testenv::run(
      "/usr/bin/xprop", {"-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA",
                         QStringLiteral("%1, %2, %3, %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())
                             .toStdString()});
  // False when xprop did not finish or reported an error, and below when Qt does not take over the
  // new area in time. Callers must assert on it, as their geometry depends on it.
  if (!run.finished || run.status != 0) return false;
  return pump_until([&] { return QGuiApplication::primaryScreen()->availableGeometry() == r; });
}

TEST_F(Toasts, AboveAPanelStripAtTheBottom) {
  const QRect s = QGuiApplication::primaryScreen()->geometry();
  // A strip of 40 pixels at the bottom: on a screen 1024 high the area is 984 high and its
  // bottom() is 983.
  const QRect avail(0, 0, s.width(), s.height() - 40);
  ASSERT_TRUE(setWorkArea(avail));
  auto* first = shown(new CorvaneNotification("", CorvaneNotification::GenericError, 0));
  const QRect f = first->frameGeometry();
  // The horizontal place still comes from the screen, the vertical one from the work area. With
  // bottom() at 983 a toast 100 high starts at 983 - 100 + 7 = 890 and ends at 989; less the
  // margin of 10 that is 979, above the strip's first row, 984.
  EXPECT_EQ(f.topLeft(), QPoint(s.right() - f.width() + 7, avail.bottom() - f.height() + 7));
  // The visible card (inside the 10-pixel margin) ends above the strip.
  EXPECT_LT(f.bottom() - 10, avail.bottom() + 1);
  auto* second = new CorvaneNotification("", CorvaneNotification::RemoteRightError, 0);
  second->setAnchor(f);
  shown(second);
  EXPECT_EQ(second->frameGeometry().bottom() + 1 - f.top(), CorvaneNotification::kStackOverlap);
}

// For each kind the timer is checked after the fade-in, with the mouse over the toast and after
// the mouse has left. Then come the mouse arriving during the fade-in and the time running out.
TEST_F(Toasts, DisplayTimesFollowTheKindAndTheMouse) {
  const struct {
    int kind;
    bool timed;
    int length;
  } kinds[] = {{CorvaneNotification::FileUpdated, true, 10000},
               {CorvaneNotification::FreeText, true, 10000},
               {CorvaneNotification::GenericError, false, 0},
               {CorvaneNotification::HelperUpdate, true, 20000}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    auto* toast = shown(new CorvaneNotification("/a/b", k.kind, 0));
    // shown() returns once the fade-in is over, and that is when the display time starts, so the
    // timer can be read at once.
    EXPECT_EQ(toast->hideTimerRunning(), k.timed);
    if (k.timed) {
      EXPECT_EQ(toast->hideTimerLength(), k.length);
    }
    QEvent enter(QEvent::Enter);
    // sendEvent delivers before it returns, so the timer's state can be checked on the next line
    // without pumping, wherever the real pointer is.
    QApplication::sendEvent(toast, &enter);
    const bool helper = k.kind == CorvaneNotification::HelperUpdate;
    EXPECT_EQ(toast->hideTimerRunning(), helper);  // the helper's time ignores the mouse
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(toast, &leave);
    // Leaving starts a timer of 5000 ms even for GenericError, which had none before: once the
    // mouse has been over it, that toast goes away too. The helper's timer keeps its 20000.
    EXPECT_TRUE(toast->hideTimerRunning());
    EXPECT_EQ(toast->hideTimerLength(), helper ? 20000 : 5000);
    delete toast;
  }
  // Entering during the fade-in leaves the display time to start when the fade-in ends.
  auto* toast = new CorvaneNotification("t", CorvaneNotification::FreeText, 0);
  // Not through shown(), which waits for the end of the fade-in, while the mouse has to enter
  // before that.
  toast->show();
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(toast, &enter);
  ASSERT_TRUE(pump_until([&] { return !toast->fading(); }));
  EXPECT_TRUE(toast->hideTimerRunning());
  EXPECT_EQ(toast->hideTimerLength(), 10000);
  // And once it runs out, the toast fades out by itself and says so.
  engineclock::testing::set_timer_divisor(100);
  QSignalSpy closing(toast, &CorvaneNotification::aboutToClosed);
  // Started again after the divisor was raised, so that the wait below is for a timer started
  // under the new setting. The spy is in place before, to catch the signal.
  toast->startHideTimer(CorvaneNotification::kDisplayMs);
  EXPECT_TRUE(pump_until([&] { return !toast->isVisible(); }));
  EXPECT_EQ(closing.count(), 1);
}

TEST_F(Toasts, LeftClickDoesTheKindsActionAndRightClickOnlyCloses) {
  const std::string dir = testenv::make_temp_dir("sync");
  const std::string file = dir + "/report.pdf";
  auto* right = shown(new CorvaneNotification(file, CorvaneNotification::FileUpdated, 1));
  // FileUpdated is a kind that opens something on a left click, so the empty list of requests
  // shows that the right button skips the action.
  QTest::mouseClick(right, Qt::RightButton, {}, QPoint(200, 20));
  EXPECT_TRUE(pump_until([&] { return !right->isVisible(); }));
  EXPECT_TRUE(oscompat::desktop_open_requests().empty());

  auto* left = shown(new CorvaneNotification(file, CorvaneNotification::FileUpdated, 1));
  QTest::mouseClick(left, Qt::LeftButton, {}, QPoint(200, 20));
  // The request is for the folder holding the file, not for the file: "<dir>/report.pdf" gives
  // "<dir>". The file is never created, so only its path counts here. The request is recorded by
  // the time the click returns.
  EXPECT_EQ(oscompat::desktop_open_requests(), std::vector<std::string>{dir});
  EXPECT_TRUE(pump_until([&] { return !left->isVisible(); }));

  // Unlike the file toasts, this one stays open after a click: its timer stops and it waits for
  // the update. The right click goes first because it would close a toast of another kind.
  auto* helper = shown(new CorvaneNotification("u", CorvaneNotification::HelperUpdate, 0));
  QSignalSpy clicked(helper, &CorvaneNotification::updateDllNotifClicked);
  QTest::mouseClick(helper, Qt::RightButton, {}, QPoint(200, 20));
  QTest::mouseClick(helper, Qt::LeftButton, {}, QPoint(200, 20));
  // Two clicks but one signal, as only the left button asks for the update.
  EXPECT_EQ(clicked.count(), 1);
  EXPECT_FALSE(helper->hideTimerRunning());
  // Lets queued events run, so that a fade-out begun by either click would show in the checks
  // below.
  guitest::pump();
  EXPECT_TRUE(helper->isVisible());
  EXPECT_FALSE(helper->fading());
}

TEST_F(Toasts, DoNotDisturbChoices) {
  // Drops messages left by earlier tests, since the count below must cover this click alone.
  msgdispatch::instance()->take_messages_with_key("msg_dis_notifs");
  for (int hours : {1, 4}) {
    SCOPED_TRACE(hours);
    auto* toast = shown(new CorvaneNotification("/a/b", CorvaneNotification::FileUpdated, 1));
    button(toast, "NotificationHideText")->click();
    // The toast reads the clock somewhere between the two readings, so its deadline must lie
    // between both plus the hours. A click between 10:00:00.1 and 10:00:00.3 with 4 hours must
    // give 14:00:00.1 to 14:00:00.3, with no tolerance to choose.
    const auto before = boost::posix_time::microsec_clock::local_time();
    button(toast, hours == 1 ? "NotificationHideOneHour" : "NotificationHideFourHours")->click();
    const auto after = boost::posix_time::microsec_clock::local_time();
    auto messages = msgdispatch::instance()->take_messages_with_key("msg_dis_notifs");
    // Has to end the test on failure, because front() needs a message to be there.
    ASSERT_EQ(messages.size(), 1u);
    const auto until = messages.front()->get<boost::posix_time::ptime>("msg_dis_notifs");
    EXPECT_GE(until, before + boost::posix_time::hours(hours));
    EXPECT_LE(until, after + boost::posix_time::hours(hours));
    EXPECT_TRUE(pump_until([&] { return !toast->isVisible(); }));
  }
  configurationmanager* settings = configurationmanager::getInstance();
  guitest::store_two_tasks(testenv::make_temp_dir("one"), testenv::make_temp_dir("two"));
  // The setting is written and read back as true first, so that the false found at the end can
  // only come from the click.
  settings->setTransfersNotifications(true);
  settings->save();
  settings->reload();
  ASSERT_TRUE(settings->getConfiguration().transfersNotifications);
  auto* toast = shown(new CorvaneNotification("/a/b", CorvaneNotification::FilesUpdated, 1));
  button(toast, "NotificationHideText")->click();
  button(toast, "NotificationHideForever")->click();
  // "Forever" changes the stored setting and sends no deadline, unlike the two timed choices.
  EXPECT_TRUE(msgdispatch::instance()->take_messages_with_key("msg_dis_notifs").empty());
  settings->reload();  // what config.db holds now
  EXPECT_FALSE(settings->getConfiguration().transfersNotifications);
  EXPECT_TRUE(pump_until([&] { return !toast->isVisible(); }));
}

}  // namespace
