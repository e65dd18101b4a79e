/*
 * Tests the message box, the button and the line edit by driving real, shown widgets with
 * synthetic clicks, keys and events. The box tests go through runBox, because a modal loop returns
 * only when the box closes, so the clicks and checks must run inside it. Button tests watch two
 * things, the clicked signal through a spy and the "bouton_pressed" property that carries the
 * press feedback. The language, the style sheet, the focus listener and the record of opened links
 * belong to the whole process, so tests set or clear what they depend on first.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <map>

#include "guitestsupport.h"
#include "oscompat/desktopopen.h"
#include "widgets/corvanebutton.h"
#include "widgets/corvanelineedit.h"
#include "widgets/corvanemessagebox.h"
#include "widgets/windowfocuslistener.h"

namespace {

using guitest::pump_until;

// Runs the box's modal loop; once the box shows, `act` runs inside that loop. Returns exec's
// result, or -1 when the box never showed.
int runBox(QDialog* box, const std::function<void()>& act, bool viaExecModal = false) {
  // Set before act runs, so that a timer tick arriving while act spins events can't start it a
  // second time.
  bool acted = false;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // Polled every 5 ms, since the box becomes visible only once its loop has begun. act must
    // close the box, or exec never returns.
    if (acted || !box->isVisible()) return;
    acted = true;
    act();
  });
  poll.start();
  // With false as its second argument, execModal stops the focus listener for the length of the
  // loop, as exec does.
  const int result = viaExecModal ? execModal(box, false) : box->exec();
  // -1 can't be mistaken for a dialog result: Rejected is 0 and Accepted is 1.
  return acted ? result : -1;
}

// Gives one "label|class" string per button, such as "Accept|Button primary", so a single
// comparison checks number, order, labels and classes.
std::vector<std::string> describe(const CorvaneMessageBox& box) {
  std::vector<std::string> out;
  for (QPushButton* b : box.buttons())
    out.push_back(b->text().toStdString() + "|" + b->property("class").toString().toStdString());
  return out;
}

// With no window of the application active, how many focus losses one focus change reports.
// The state is set first: a window whose activation the platform delivers after it was hidden
// (a box closed at once, on a loaded machine) stays the active window.
int focusLostPerChange() {
  QApplication::setActiveWindow(nullptr);
  QSignalSpy spy(windowfocuslistener::instance(), &windowfocuslistener::focusLost);
  // The signal is emitted by hand and the spy read at once, so the listener has to report
  // synchronously. The count tells its state: 0 is stopped, 1 is listening, 2 would mean it was
  // connected twice.
  emit qApp->focusChanged(nullptr, nullptr);
  return spy.count();
}

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    guitest::use_language("en");
    guitest::use_program_look();
  }
  // Drops the listener, so one that a test started does not go on into the next test.
  void TearDown() override { windowfocuslistener::destroyInstance(); }
};

// clicked is an index into buttons(). Cancel comes first when present, which puts the accepting
// button at 1, or at 0 when acceptOnly is set. An empty acceptText leaves the default label
// "Accept".
TEST_F(MessageBoxTest, ShortFormGivesCancelThenAcceptWithTheirClassesAndResults) {
  struct Case {
    bool acceptOnly;
    std::string acceptText;
    std::vector<std::string> buttons;
    int clicked;
    int result;
  } cases[] = {
      {true, "", {"Accept|Button primary"}, 0, QDialog::Accepted},
      {false, "", {"Cancel|Button secondary", "Accept|Button primary"}, 0, QDialog::Rejected},
      {false, "", {"Cancel|Button secondary", "Accept|Button primary"}, 1, QDialog::Accepted},
      {false, "Delete", {"Cancel|Button secondary", "Delete|Button primary"}, 1, QDialog::Accepted},
  };
  for (const Case& c : cases) {
    CorvaneMessageBox box("Title", "Some <b>text</b>", c.acceptOnly, nullptr, 500, 0, c.acceptText);
    EXPECT_EQ(describe(box), c.buttons);
    // Masked, because the window may carry further flags: only these two are required.
    EXPECT_EQ(box.windowFlags() & (Qt::Dialog | Qt::FramelessWindowHint), Qt::Dialog | Qt::FramelessWindowHint);
    EXPECT_EQ(box.minimumWidth(), 500);
    EXPECT_EQ(runBox(&box, [&] { box.buttons()[static_cast<std::size_t>(c.clicked)]->click(); }), c.result);
    EXPECT_FALSE(box.isVisible());
  }
}

TEST_F(MessageBoxTest, DefinitionSkipsUnknownStylesAndACallbackAnsweringFalseKeepsTheBoxOpen) {
  std::vector<int> calls;
  bool allow = false;
  // Reads allow by reference, so the same callback first refuses and later agrees. The definition
  // stores its address, so check has to outlive the box.
  const std::function<bool(int)> check = [&](int index) {
    calls.push_back(index);
    return allow;
  };
  MessageBoxDefinition d;
  d.title = "Choose";
  d.text = "Which one?";
  d.maximumWidth = 420;
  // Each entry is label, style, callback and role. Style 0 gives the primary class and 1 the
  // secondary, while 2 is unknown and makes no button. Indexes count the buttons made, so with
  // "Hidden" skipped, "Only runs" is 1 and "Go" is 2.
  d.buttons = {{"Later", 1, nullptr, 1}, {"Hidden", 2, nullptr, 0}, {"Only runs", 1, &check, 7}, {"Go", 0, &check, 0}};
  CorvaneMessageBox box(d);
  EXPECT_EQ(describe(box), (std::vector<std::string>{"Later|Button secondary", "Only runs|Button secondary",
                                                     "Go|Button primary"}));
  EXPECT_EQ(box.maximumWidth(), 420);
  // Starts at -1, so a lambda that never ran can't pass for a box that was closed or open.
  int visibleAfterRefusal = -1;
  const int result = runBox(&box, [&] {
    box.buttons()[2]->click();  // refused: stays open
    box.buttons()[1]->click();  // a role that neither accepts nor rejects
    box.button_clicked(3);      // out of range: ignored
    box.button_clicked(-1);
    visibleAfterRefusal = box.isVisible();
    allow = true;
    box.buttons()[2]->click();
  });
  EXPECT_EQ(visibleAfterRefusal, 1);
  // One entry per real click: "Go" refused, "Only runs", "Go" allowed. The calls with 3 and -1 add
  // nothing, so the callback is not reached for them.
  EXPECT_EQ(calls, (std::vector<int>{2, 1, 2}));
  EXPECT_EQ(result, QDialog::Accepted);
}

TEST_F(MessageBoxTest, TheFocusListenerIsStoppedExactlyWhileABoxRuns) {
  windowfocuslistener::start();
  // The baseline: without a 1 here, the 0 expected during the loop would prove nothing.
  ASSERT_EQ(focusLostPerChange(), 1);
  for (bool viaExecModal : {false, true}) {
    CorvaneMessageBox box("T", "x", true, nullptr, 0, 0);
    // -1 again marks a loop in which the check never ran.
    int during = -1;
    runBox(&box, [&] {
      during = focusLostPerChange();
      box.reject();
    }, viaExecModal);
    EXPECT_EQ(during, 0) << viaExecModal;
    EXPECT_EQ(focusLostPerChange(), 1) << "listening again, once, after " << viaExecModal;
  }
  // Kept with the flag: the listener goes on during the loop.
  QDialog plain;
  int kept = -1;
  // A zero timer fires once execModal's loop is turning, so the count is taken inside it.
  QTimer::singleShot(0, &plain, [&] {
    kept = focusLostPerChange();
    plain.accept();
  });
  EXPECT_EQ(execModal(&plain, true), QDialog::Accepted);
  EXPECT_EQ(kept, 1);

  // A box shown while nothing listens (the first-run setup) does not turn the listener on.
  windowfocuslistener::stop();
  CorvaneMessageBox box("T", "x", true, nullptr, 0, 0);
  runBox(&box, [&] { box.accept(); });
  EXPECT_EQ(focusLostPerChange(), 0);
}

TEST_F(MessageBoxTest, LinksOpenOnlyWebAddressesThroughTheDesktopOpener) {
  // With spawning off, the opener records each request instead of launching a browser. The record
  // is process-wide, so it is emptied before use.
  oscompat::set_desktop_open_spawning(false);
  oscompat::clear_desktop_open_requests();
  CorvaneMessageBox box("T", "See <a href=\"https://example.org/help?a=1\">help</a>", true, nullptr, 0, 0);
  auto* text = box.findChild<QLabel*>(QStringLiteral("MessageBoxText"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->textFormat(), Qt::RichText);
  // With this on, QLabel would open links itself and not emit linkActivated, so the box's own
  // choice of addresses would be passed by.
  EXPECT_FALSE(text->openExternalLinks());
  // The signal is emitted directly, so no link has to be hit with the mouse. Two of the six
  // addresses get through, the https one and the one in capitals, whose scheme and host come out
  // in lower case.
  for (const char* link : {"https://example.org/help?a=1", "file:///etc/passwd", "javascript:alert(1)",
                           "ftp://example.org/x", "relative/page", "HTTP://Example.org/"})
    emit text->linkActivated(QString::fromLatin1(link));
  EXPECT_EQ(oscompat::desktop_open_requests(),
            (std::vector<std::string>{"https://example.org/help?a=1", "http://example.org/"}));
}

// ---- the button ---------------------------------------------------------------------------

class ButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    guitest::use_language("en");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without its
    // icon.
    ASSERT_TRUE(dir.isValid());
    icon = dir.filePath(QStringLiteral("icon16.png"));
    // Width and height differ on purpose of the checks: the 16 enters the label width sum and the
    // 12 the maximum height of the image label.
    QPixmap pixmap(16, 12);
    pixmap.fill(Qt::red);
    ASSERT_TRUE(pixmap.save(icon));
  }
  // Deletes the folder, and the icon in it, when the fixture goes.
  QTemporaryDir dir;
  QString icon;
};

// expected is the arrangement the button reports after construction: an empty image path turns
// each arrangement tried here into TextOnly, even ImageOnly.
TEST_F(ButtonTest, ArrangementsPlaceTheirLabelsAndNoImageMeansTextOnly) {
  struct Case {
    int arrangement;
    bool withImage;
    int expected;
    bool hasImage;
    bool hasText;
  } cases[] = {
      {CorvaneButton::ImageBeforeText, true, CorvaneButton::ImageBeforeText, true, true},
      {CorvaneButton::TextBeforeImage, true, CorvaneButton::TextBeforeImage, true, true},
      {CorvaneButton::ImageAboveText, true, CorvaneButton::ImageAboveText, true, true},
      {CorvaneButton::ImageOnly, true, CorvaneButton::ImageOnly, true, false},
      {CorvaneButton::TextOnly, true, CorvaneButton::TextOnly, false, true},
      {CorvaneButton::ImageBeforeText, false, CorvaneButton::TextOnly, false, true},
      {CorvaneButton::ImageOnly, false, CorvaneButton::TextOnly, false, true},
      {CorvaneButton::ImageAboveText, false, CorvaneButton::TextOnly, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.arrangement << (c.withImage ? " with image" : " without image"));
    CorvaneButton b(nullptr, QStringLiteral("btn"), c.withImage ? icon : QString(), QSize(0, 0), QSize(0, 0), true,
                    c.arrangement);
    EXPECT_EQ(b.arrangement(), c.expected);
    // The button names its labels after itself, here "btn_image" and "btn_text", and a label the
    // arrangement doesn't use is not created at all.
    EXPECT_EQ(b.findChild<QLabel*>(QStringLiteral("btn_image")) != nullptr, c.hasImage);
    EXPECT_EQ(b.findChild<QLabel*>(QStringLiteral("btn_text")) != nullptr, c.hasText);
    // An unset property would read as an empty string, so this also shows that it exists from
    // construction on.
    EXPECT_EQ(b.property("bouton_pressed").toString(), "false");
    EXPECT_EQ(b.focusPolicy(), Qt::TabFocus);
    b.setText(QStringLiteral("Label"), false);  // an image-only button ignores it
    EXPECT_EQ(b.text(), c.hasText ? "Label" : "");
  }
  // The image above the text keeps its pixmap's height.
  CorvaneButton above(nullptr, QStringLiteral("a"), icon, QSize(0, 0), QSize(0, 0), false,
                      CorvaneButton::ImageAboveText);
  EXPECT_EQ(above.imageLabel()->maximumHeight(), 12);
  EXPECT_EQ(above.textLabel()->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
}

TEST_F(ButtonTest, ALongLabelShrinksToWhatTheButtonLeavesBesideItsIcon) {
  // Comes before the button is made, so its label is measured with the program's fonts and style
  // sheet.
  guitest::use_program_look();
  CorvaneButton b(nullptr, QStringLiteral("fit"), icon, QSize(97, 22), QSize(97, 22), true,
                  CorvaneButton::ImageBeforeText);
  const QString text = QStringLiteral("Accept the new password now");
  b.setText(text, true);
  EXPECT_EQ(b.minimumSize(), QSize(97, 22));
  EXPECT_EQ(b.maximumSize(), QSize(97, 22));
  // 97 less the icon (16) and 30 of padding, less the margin of 5: at most 45 pixels wide, and
  // below 22 - 2 high; the largest point size not above 10 that does both.
  auto expectedFor = [&](const QString& label) {
    // Starts from the label's own font and measures on this machine, so the expected size holds
    // whatever the font rendering gives.
    QFont f = b.textLabel()->font();
    for (int points = 10; points > 1; --points) {
      f.setPointSize(points);
      const QRect r = QFontMetrics(f).boundingRect(label);
      // The sum is 97 - 16 - 30 - 5 = 46 and the height limit 22 - 2 = 20. Both are exclusive,
      // hence at most 45 wide and below 20 high.
      if (r.width() <= 45 && r.height() < 20) return points;
    }
    // One point is the floor, returned when not even two points fit.
    return 1;
  };
  const int expected = expectedFor(text);
  EXPECT_EQ(b.textLabel()->font().pointSize(), expected);
  // A short label only gives way to the height.
  CorvaneButton shortOne(nullptr, QStringLiteral("s"), icon, QSize(97, 22), QSize(97, 22), true,
                         CorvaneButton::ImageBeforeText);
  shortOne.setText(QStringLiteral("OK"), true);
  EXPECT_EQ(shortOne.textLabel()->font().pointSize(), expectedFor(QStringLiteral("OK")));
  EXPECT_LT(expected, expectedFor(QStringLiteral("OK"))) << "the long label must need shrinking";
}

TEST_F(ButtonTest, MouseAndKeysClickAndPressFeedbackFollows) {
  CorvaneButton b(nullptr, QStringLiteral("b"), QString(), QSize(80, 24), QSize(0, 0), true, CorvaneButton::TextOnly);
  b.setText(QStringLiteral("Go"), false);
  b.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&b));
  QSignalSpy clicked(&b, &CorvaneButton::clicked);

  QTest::mousePress(&b, Qt::LeftButton, Qt::NoModifier, b.rect().center());
  EXPECT_EQ(b.property("bouton_pressed").toString(), "true");
  EXPECT_EQ(clicked.count(), 0);
  // Released far outside the button: still a click.
  QTest::mouseRelease(&b, Qt::LeftButton, Qt::NoModifier, QPoint(b.width() + 200, b.height() + 200));
  EXPECT_EQ(b.property("bouton_pressed").toString(), "false");
  EXPECT_EQ(clicked.count(), 1);
  QTest::mouseClick(&b, Qt::RightButton);
  EXPECT_EQ(clicked.count(), 1) << "only the left button clicks";

  // Return, Enter and Space each add one click to the single mouse click, which makes the 4
  // expected below.
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
    QTest::keyPress(&b, key);
    EXPECT_EQ(b.property("bouton_pressed").toString(), "true");
    QTest::keyRelease(&b, key);
    EXPECT_EQ(b.property("bouton_pressed").toString(), "false");
  }
  EXPECT_EQ(clicked.count(), 4);
  QTest::keyClick(&b, Qt::Key_A);
  EXPECT_EQ(clicked.count(), 4);
  // Holding Space: each auto-repeated release clicks.
  for (int i = 0; i < 3; ++i) {
    // Only the first press is a fresh one, the later ones are marked as auto-repeat. The events
    // are built by hand because QTest's key helpers have no argument for that mark. Three releases
    // take the count from 4 to 7.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), i > 0);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
    QApplication::sendEvent(&b, &press);
    QApplication::sendEvent(&b, &release);
  }
  EXPECT_EQ(clicked.count(), 7);

  b.setEnabled(false);
  // Qt passes the disabled state on to child widgets, so the label can be styled as disabled too.
  EXPECT_FALSE(b.textLabel()->isEnabled());
  QTest::mouseClick(&b, Qt::LeftButton);
  QTest::keyClick(&b, Qt::Key_Return);
  EXPECT_EQ(clicked.count(), 7) << "a disabled button emits nothing";
  EXPECT_EQ(b.property("bouton_pressed").toString(), "false");
}

TEST_F(ButtonTest, WithoutFeedbackThePropertyStaysAndAReceiverMayDeleteTheButton) {
  // On the heap, because the receiver below deletes it. The false before the arrangement turns
  // press feedback off, so the property keeps "false" while the mouse is down.
  auto* b = new CorvaneButton(nullptr, QStringLiteral("b"), icon, QSize(0, 0), QSize(0, 0), false,
                              CorvaneButton::ImageBeforeText);
  b->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(b));
  QPointer<CorvaneButton> alive(b);
  QTest::mousePress(b, Qt::LeftButton);
  EXPECT_EQ(b->property("bouton_pressed").toString(), "false");
  // The delete happens inside the emission of clicked, so the button's release handling must not
  // touch the button after that signal.
  QObject::connect(b, &CorvaneButton::clicked, [b] { delete b; });
  QTest::mouseRelease(b, Qt::LeftButton);
  // The guarded pointer turns null only if the receiver really ran and deleted the button.
  EXPECT_TRUE(alive.isNull());
}

// ---- the line edit ------------------------------------------------------------------------

TEST(LineEditTest, ThePasswordEditShowsTheProgramsMenuWithCutAndCopyDisabled) {
  guitest::use_language("en");
  CorvaneLineEdit edit;
  edit.setEchoMode(QLineEdit::Password);
  edit.setText(QStringLiteral("secret"));
  // With text selected, Cut and Copy can't be disabled merely for want of a selection: the
  // password mode has to be the reason.
  edit.selectAll();
  edit.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), edit.mapToGlobal(QPoint(5, 5)));
  // Has to return while the menu is still open: a menu running its own loop here would hold the
  // test up.
  QApplication::sendEvent(&edit, &event);
  QMenu* menu = nullptr;
  // The menu is a window of its own, so it is sought among the top-level widgets, and only a
  // visible one counts.
  ASSERT_TRUE(pump_until([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible()) menu = m;
    return menu != nullptr;
  }));
  EXPECT_EQ(menu->objectName(), "CorvanePopupMenu");
  std::map<std::string, bool> enabled;
  // A menu text may carry its shortcut after a tab: "Cut\tCtrl+X" is stored as "Cut".
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) enabled[a->text().section(QLatin1Char('\t'), 0, 0).toStdString()] = a->isEnabled();
  // at throws for a missing entry, so a menu without "Cut" fails the test, where operator[] would
  // quietly give false.
  EXPECT_FALSE(enabled.at("Cut"));
  EXPECT_FALSE(enabled.at("Copy"));
  EXPECT_TRUE(enabled.at("Select all"));
  menu->close();
}

}  // namespace
