// The sharing widgets offscreen: the switch and its knob, the date-time dialog, the shared item
// line and the share options page with the order of what it reports.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "guitestsupport.h"
#include "runtime/applogger.h"
#include "sharing/configurationsharewidget.h"
#include "sharing/customdatetimedialog.h"
#include "sharing/linkitemwidget.h"
#include "sharing/togglebutton.h"
#include "sharingtestsupport.h"

namespace {

using guitest::pump_until;

// Drives the sharing widgets by clicks, typed keys and setter calls, and checks both what they
// show and which signals they send. The base fixture sets the look and English before each test,
// because many of the expected texts are English. The options page has its own fixture, which adds
// a shown page and a listener that keeps the page's signals as texts in order; a test empties that
// list between steps. Results that come from an animation or a layout are awaited with the event
// loop running. A modal calendar needs its action queued before the click that opens it.
class SharingWidgets : public ::testing::Test {
 protected:
  void SetUp() override {
    guitest::use_program_look();
    guitest::use_language("en");
  }
};

// ---- switch ------------------------------------------------------------------------------

TEST_F(SharingWidgets, TheKnobSlidesToTheSideOfItsStateAndFollowsAResize) {
  ToggleButton toggle;
  toggle.show();
  QWidget* knob = toggle.knobWidget();
  EXPECT_EQ(toggle.size(), QSize(40, 22));
  EXPECT_EQ(knob->size(), QSize(14, 14));
  // The knob keeps 4 pixels of margin: vertically (22 - 14) / 2 = 4. Switched off it stands at x =
  // 4, switched on at 40 - 14 - 4 = 22, which gives the two places awaited below.
  ASSERT_TRUE(pump_until([&] { return knob->pos() == QPoint(4, 4); }));

  // The state changes inside click(), so the spy has its signal before the event loop has moved
  // the knob at all; state and knob place are therefore checked apart.
  QSignalSpy toggled(&toggle, &QPushButton::toggled);
  toggle.click();
  EXPECT_EQ(toggled.count(), 1);
  // On its way first, at the far side at the end.
  guitest::pump();
  EXPECT_NE(knob->pos(), QPoint(22, 4));
  ASSERT_TRUE(pump_until([&] { return knob->pos() == QPoint(22, 4); }, 5000));
  toggle.click();
  ASSERT_TRUE(pump_until([&] { return knob->pos() == QPoint(4, 4); }, 5000));

  // A second flip during the first animation still ends on the side of the last state.
  toggle.click();
  toggle.click();
  toggle.click();
  // The three clicks start from off and give on, off, on, so the last state is on and the knob has
  // to rest at 22, whatever part of the earlier slides it had done.
  ASSERT_TRUE(pump_until([&] { return knob->pos() == QPoint(22, 4); }, 5000));

  // Without the fixed width of its sheet the switch can be made wider: the knob follows.
  toggle.setStyleSheet(QString());
  toggle.setFixedSize(60, 22);
  // The switch is still on and the right margin is kept at the new width: 60 - 14 - 4 = 42. No
  // click happens here, so the move can only come from the resize.
  ASSERT_TRUE(pump_until([&] { return knob->pos() == QPoint(42, 4); }, 5000));
}

TEST_F(SharingWidgets, ADisabledSwitchKeepsBlueWhenOnAndTurnsLightGreyWhenOff) {
  // The sample points are given in the switch's own 40 by 22 coordinates. Switched on, the knob
  // covers x from 22 to 35, which leaves 8 open; switched off, it covers 4 to 17, which leaves 32
  // open. Changing the knob's size or margin means choosing these points again.
  struct Case {
    bool checked;
    QPoint free;  // a point of the pill the knob does not cover
    QRgb colour;
  } cases[] = {{true, {8, 11}, 0x185AB4}, {false, {32, 11}, 0xF5F5F5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.checked ? "on" : "off");
    ToggleButton toggle;
    toggle.setChecked(c.checked);
    toggle.setEnabled(false);
    toggle.show();
    // The picture may only be taken once the knob rests at the place of its state; a knob still
    // sliding could cover the sampled point and give its own colour instead of the pill's.
    ASSERT_TRUE(pump_until([&] { return toggle.knobWidget()->pos() == toggle.knobPlace(c.checked); }, 5000));
    const QImage image = toggle.grab().toImage();
    // On a screen with a device pixel ratio the grabbed image is larger than the widget, so the
    // point is scaled: at ratio 2 the image is 80 by 44 and (8, 11) is read at (16, 22).
    EXPECT_EQ(guitest::rgb_at(image, c.free.x() * image.width() / 40, c.free.y() * image.height() / 22), c.colour);
  }
}

// ---- date-time dialog --------------------------------------------------------------------

TEST_F(SharingWidgets, TheDateTimeDialogGivesTodayAtMidnightAndItsBoxesStayInRange) {
  CustomDateTimeDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Expiration Date"));
  EXPECT_EQ(dialog.validateButton()->text(), QStringLiteral("Validate"));
  EXPECT_EQ(dialog.closeButton()->text(), QStringLiteral("X"));
  // exec() runs its own event loop and returns only when the dialog ends, so the click on Validate
  // has to be queued before it. The zero timer fires once that loop turns.
  QTimer::singleShot(0, &dialog, [&] { dialog.validateButton()->click(); });
  ASSERT_EQ(dialog.exec(), QDialog::Accepted);
  const QDateTime chosen = dialog.dateTime();
  EXPECT_EQ(chosen, QDateTime(QDate::currentDate(), QTime(0, 0), Qt::LocalTime));
  // QDateTime compares moments, so a value in UTC could equal the expected one as well; the time
  // specification needs a check of its own.
  EXPECT_EQ(chosen.timeSpec(), Qt::LocalTime);

  // Typed values beyond the range are refused.
  struct Box {
    QSpinBox* box;
    const char* typed;
    int kept;
  } boxes[] = {{dialog.hourBox(), "24", 2}, {dialog.minuteBox(), "60", 6}};
  dialog.show();
  for (const Box& b : boxes) {
    b.box->setFocus();
    // Selecting the old value makes the first key replace it. Typing "24" then leaves 2, because
    // the 4 would make 24 and is refused; typing "60" leaves 6 in the same way.
    b.box->selectAll();
    QTest::keyClicks(b.box, QString::fromLatin1(b.typed));
    EXPECT_EQ(b.box->value(), b.kept) << b.typed;
  }
  dialog.hourBox()->setValue(17);
  dialog.minuteBox()->setValue(45);
  dialog.calendarWidget()->setSelectedDate(QDate(2031, 3, 30));
  EXPECT_EQ(dialog.dateTime(), QDateTime(QDate(2031, 3, 30), QTime(17, 45), Qt::LocalTime));
}

// The names a person reads follow the program's language, whatever the system's locale.
TEST_F(SharingWidgets, TheDateTimeDialogNamesMonthsAndDaysInTheProgramsLanguage) {
  // The default locale belongs to the whole process, so it is kept here and put back at the end.
  // American English is set meanwhile: French, Spanish or Chinese names can then only come from
  // the program's language.
  const QLocale system = QLocale();
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const std::pair<std::string, QLocale::Language> languages[] = {
      {"fr", QLocale::French}, {"es", QLocale::Spanish}, {"cn", QLocale::Chinese}};
  for (const auto& [code, language] : languages) {
    guitest::use_language(code);
    // A new dialog is built after each change of language, so every round checks names made under
    // that language and nothing left from the round before.
    CustomDateTimeDialog dialog;
    dialog.calendarWidget()->setSelectedDate(QDate(2031, 3, 30));
    dialog.show();
    // The month button is part of Qt's own calendar and can only be reached by the object name Qt
    // gives it. It shows the month of the selected date, here month 3, so in French it has to read
    // "mars".
    auto* month = dialog.calendarWidget()->findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"));
    ASSERT_NE(month, nullptr);
    EXPECT_EQ(month->text(), QLocale(language).standaloneMonthName(3)) << code;
    EXPECT_EQ(dialog.calendarWidget()->locale().language(), language) << code;
  }
  QLocale::setDefault(system);
  guitest::use_language("en");
}

using sharingtest::onCalendar;

TEST_F(SharingWidgets, CancellingTheCalendarLeavesTheDateAndAcceptingItReportsTheNewOne) {
  ConfigurationShareWidget page;
  page.show();
  auto* edit = page.findChild<QDateTimeEdit*>(QStringLiteral("dateTimeEditExpirationDate"));
  auto* open = page.findChild<QPushButton*>(QStringLiteral("pushButtonOpenCalendar"));
  const QDateTime given(QDate(2030, 6, 1), QTime(9, 30), Qt::LocalTime);
  page.setExpirationDate(given);
  // Attached after the starting date was set, because that call reports a change too and would be
  // counted as one made by the calendar.
  QSignalSpy changed(&page, &ConfigurationShareWidget::expirationDateChanged);

  const std::vector<std::pair<const char*, std::function<void(CustomDateTimeDialog*)>>> cancels = {
      {"X", [](CustomDateTimeDialog* d) { d->closeButton()->click(); }},
      {"Escape", [](CustomDateTimeDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }},
      {"close", [](CustomDateTimeDialog* d) { d->close(); }},
  };
  for (const auto& cancel : cancels) {
    SCOPED_TRACE(cancel.first);
    // This only queues the action. The click on the next line opens the modal calendar, whose
    // event loop runs the action, so the checks after it see the page with the calendar already
    // closed.
    onCalendar(cancel.second);
    open->click();
    EXPECT_EQ(edit->dateTime(), given);
    EXPECT_EQ(changed.count(), 0);
  }
  // The minute box is left alone and stays at 0, so the result is 08:00 although the page held
  // 09:30: the calendar does not carry the old minutes over. One acceptance has to give exactly
  // one signal.
  onCalendar([](CustomDateTimeDialog* d) {
    d->calendarWidget()->setSelectedDate(QDate(2031, 1, 2));
    d->hourBox()->setValue(8);
    d->validateButton()->click();
  });
  open->click();
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(0).toDateTime(), QDateTime(QDate(2031, 1, 2), QTime(8, 0), Qt::LocalTime));
  EXPECT_EQ(edit->text(), QStringLiteral("02/01/2031 08:00"));
}

// Local times stay local far from UTC: no conversion anywhere on the way.
TEST_F(SharingWidgets, DatesKeepTheirLocalTimeInAZoneFarFromUtc) {
  // The environment is shared by the whole process, so the former value is kept and restored at
  // the end. The C library takes a changed TZ over when tzset runs, which is why that call follows
  // both changes.
  const QByteArray before = qgetenv("TZ");
  qputenv("TZ", "Pacific/Kiritimati");  // UTC+14
  ::tzset();
  // Stops the test when the zone did not take effect, since the checks below would then prove
  // little. At this offset 2 January 00:00 local is 1 January 10:00 in UTC, so a conversion on the
  // way would show as a wrong day.
  ASSERT_EQ(QDateTime(QDate(2031, 1, 2), QTime(0, 0), Qt::LocalTime).offsetFromUtc(), 14 * 3600);

  CustomDateTimeDialog dialog;
  dialog.calendarWidget()->setSelectedDate(QDate(2031, 1, 2));
  EXPECT_EQ(dialog.dateTime().date(), QDate(2031, 1, 2));
  EXPECT_EQ(dialog.dateTime().time(), QTime(0, 0));

  ConfigurationShareWidget page;
  QSignalSpy changed(&page, &ConfigurationShareWidget::expirationDateChanged);
  page.setExpirationDate(dialog.dateTime());
  ASSERT_EQ(changed.count(), 1);
  const QDateTime reported = changed.at(0).at(0).toDateTime();
  EXPECT_EQ(reported.timeSpec(), Qt::LocalTime);
  EXPECT_EQ(reported.date(), QDate(2031, 1, 2));
  EXPECT_EQ(reported.time(), QTime(0, 0));
  EXPECT_EQ(page.findChild<QDateTimeEdit*>(QStringLiteral("dateTimeEditExpirationDate"))->text(),
            QStringLiteral("02/01/2031 00:00"));

  // A null value means TZ was not set at all, which differs from being set to an empty text; it is
  // then removed instead of being written back.
  if (before.isNull())
    qunsetenv("TZ");
  else
    qputenv("TZ", before);
  ::tzset();
}

// ---- shared item line --------------------------------------------------------------------

TEST_F(SharingWidgets, ALineShowsTheTypeIconAndKeepsTheExtensionReadableAtAnyWidth) {
  // The tail is the last extension without its dot, "gz" for archive.tar.gz. Names without such a
  // part, README and .profile, have the whole name as tail, and the shortened folder ends with the
  // ellipsis itself. The icon follows the extension whatever its case, and unknown ones get the
  // generic icon.
  struct Case {
    const char* name;
    bool file;
    const char* icon;
    const char* tail;    // what the shortened text ends with
    bool elidedNarrow;   // shortened at the narrow width
  } cases[] = {
      {"archive.tar.gz", true, ":ext/generic", "gz", true},
      {"Quarterly report of the northern region, final version.PDF", true, ":ext/pdf", "PDF", true},
      {"holiday.JPG", true, ":ext/jpeg", "JPG", false},
      {"notes.unknownext", true, ":ext/generic", "unknownext", false},
      {".profile", true, ":ext/generic", ".profile", false},
      {"README", true, ":ext/generic", "README", false},
      {"A folder with a very long name indeed, longer than any line", false, ":ext/folder", "\u2026", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkItemWidget line;
    line.resize(600, 60);
    line.show();
    line.setItem(QString::fromUtf8(c.name), c.file, QStringLiteral("12 KB"), false);
    EXPECT_EQ(line.iconPath(), QString::fromLatin1(c.icon));
    EXPECT_FALSE(line.iconLabel()->pixmap(Qt::ReturnByValue).isNull());
    const QString tail = QString::fromUtf8(c.tail);
    // At 600 pixels only the names that fit even the narrow line are required to be whole; the
    // long ones may already be shortened here, depending on the font.
    if (!c.elidedNarrow) {
      EXPECT_EQ(line.nameLabel()->text(), QString::fromUtf8(c.name));
    }

    // Narrowed: shortened again at once, the extension still there, no stray dot.
    line.resize(150, 60);
    // The label gets its new width when the layout runs, so the text is read only after the width
    // has dropped; read earlier, it could still be the text for 600 pixels.
    ASSERT_TRUE(pump_until([&] { return line.nameLabel()->width() < 100; }));
    const QString shown = line.nameLabel()->text();
    EXPECT_TRUE(shown.endsWith(tail)) << shown.toStdString();
    EXPECT_FALSE(shown.endsWith(QStringLiteral("..")));
    // Shortened, the ellipsis stands for the dot; whole, the dot is there.
    EXPECT_FALSE(shown.contains(QStringLiteral("\u2026."))) << "four dots: " << shown.toStdString();
    // Asks for the dot only where one belongs: "holiday.JPG" shown whole must end with ".JPG".
    // README and .profile are left out because their tail is the whole name, with no further dot
    // before it.
    if (c.file && !shown.contains(QChar(0x2026)) && tail != QString::fromUtf8(c.name)) {
      EXPECT_TRUE(shown.endsWith(QLatin1Char('.') + tail)) << shown.toStdString();
    }
    if (c.elidedNarrow) {
      EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
      // Measured in the label's own font, the shortened text has to fit the label; an ellipsis
      // alone would not show that the end is not cut off.
      EXPECT_LE(line.nameLabel()->fontMetrics().horizontalAdvance(shown), line.nameLabel()->width());
    }
    if (QString::fromUtf8(c.name).indexOf(QLatin1Char('.')) < 0) {
      EXPECT_FALSE(shown.contains(QLatin1Char('.')));
    }
  }
}

TEST_F(SharingWidgets, OnePressOfDeleteAsksOnceWithTheIdAndTheLineCanHideItsParts) {
  LinkItemWidget line;
  // The id is above 32 bits on purpose: it is 4294967298, and cut to 32 bits on its way to the
  // signal it would arrive as 2.
  line.setId(0x100000002ULL);
  line.setItem(QStringLiteral("Plans"), false, QStringLiteral("3 MB"), false);
  line.show();
  QSignalSpy asked(&line, &LinkItemWidget::deletionRequested);
  line.removeButton()->click();
  ASSERT_EQ(asked.count(), 1);
  EXPECT_EQ(asked.at(0).at(0).toULongLong(), 0x100000002ULL);
  EXPECT_TRUE(line.isVisible()) << "the line does not remove itself";
  EXPECT_EQ(line.infoLabel()->text(), QStringLiteral("3 MB"));
  EXPECT_TRUE(line.infoLabel()->isVisible());

  LinkItemWidget bare;
  bare.setItem(QStringLiteral("Inbox"), false, QString(), true);
  bare.setRemoveButtonVisible(false);
  bare.show();
  EXPECT_FALSE(bare.infoLabel()->isVisible());
  EXPECT_FALSE(bare.removeButton()->isVisible());
  // A child of a hidden widget counts as not visible, so this check shows that the line itself is
  // on screen and that the two parts above are hidden on their own account.
  EXPECT_TRUE(bare.nameLabel()->isVisible());
}

// ---- options page ------------------------------------------------------------------------

// Every signal of the page, in the order the host hears them.
class Heard : public QObject {
 public:
  // Each connection has this object as its context, so all of them end when it is deleted. Changes
  // of the expiration date are not recorded here; a test that needs them attaches a spy.
  explicit Heard(ConfigurationShareWidget* page) {
    auto add = [this](const QString& text) { events.push_back(text); };
    connect(page, &ConfigurationShareWidget::shareNameChanged, this, [add](const QString& t) { add("name " + t); });
    connect(page, &ConfigurationShareWidget::protectionToggled, this,
            [add](bool on) { add(on ? "protection on" : "protection off"); });
    connect(page, &ConfigurationShareWidget::passwordProtectionToggled, this,
            [add](bool on) { add(on ? "password on" : "password off"); });
    connect(page, &ConfigurationShareWidget::smsProtectionToggled, this,
            [add](bool on) { add(on ? "sms on" : "sms off"); });
    connect(page, &ConfigurationShareWidget::downloadNotificationToggled, this,
            [add](bool on) { add(on ? "receipt on" : "receipt off"); });
    connect(page, &ConfigurationShareWidget::singleDownloadToggled, this,
            [add](bool on) { add(on ? "single on" : "single off"); });
    // Written with "=" so that the text of the field cannot be mixed up with the choice of the
    // method: an emptied field reads "password=", a deselected radio button "password off".
    connect(page, &ConfigurationShareWidget::passwordChanged, this, [add](const QString& t) { add("password=" + t); });
    connect(page, &ConfigurationShareWidget::moveBackClicked, this, [add] { add("back"); });
    connect(page, &ConfigurationShareWidget::randomPasswordRequested, this, [add] { add("generate"); });
  }
  // Hands out the list and empties it, so the next call returns only what was heard since. A
  // comparison thus covers one step, its order included.
  QStringList take() {
    QStringList out = events;
    events.clear();
    return out;
  }
  QStringList events;
};

// A new page and a new listener for each test. The listener is attached after the page is built
// and shown, so nothing sent up to then is in the list, and it is deleted first, so nothing the
// page sends while going away reaches it.
class OptionsPage : public SharingWidgets {
 protected:
  void SetUp() override {
    SharingWidgets::SetUp();
    page = new ConfigurationShareWidget();
    page->show();
    heard = new Heard(page);
  }
  void TearDown() override {
    delete heard;
    delete page;
  }
  // A missing child is recorded as a failure with its name, and null is returned. ASSERT_NE cannot
  // be used here, because it leaves the function without a value.
  template <class W>
  W* child(const char* name) {
    W* found = page->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  QRadioButton* passwordRadio() { return child<QRadioButton>("radioButtonPasswordProtection"); }
  QRadioButton* smsRadio() { return child<QRadioButton>("radioButtonSMSProtection"); }
  QLineEdit* passwordField() { return child<QLineEdit>("lineEditPassword"); }
  QLabel* infoLabel() { return child<QLabel>("labelPasswordInfo"); }
  // True only when the field, the generate button and the label are all visible; a false result
  // therefore means that at least one is hidden, not that all three are.
  bool passwordPartsShown() {
    return passwordField()->isVisible() && child<QPushButton>("pushButtonGeneratePassword")->isVisible() &&
           child<QLabel>("label")->isVisible();
  }
  // Searched inside its frame, because the page holds several switches and a search by type over
  // the whole page could return another one.
  ToggleButton* receiptSwitch() {
    return page->findChild<QWidget*>(QStringLiteral("frameDownloadNotification"))->findChild<ToggleButton*>();
  }

  ConfigurationShareWidget* page = nullptr;
  Heard* heard = nullptr;
};

TEST_F(OptionsPage, ItOpensWithEverySwitchOffAndNoProtectionShown) {
  for (ToggleButton* s : {page->protectionSwitch(), receiptSwitch(), page->singleDownloadSwitch()}) {
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->isVisible());
    EXPECT_FALSE(s->isChecked());
  }
  for (const char* hidden : {"pushButtonProtection", "pushButtonDownloadNotification", "pushButtonSingleDownload"})
    EXPECT_FALSE(child<QPushButton>(hidden)->isVisible()) << hidden;
  EXPECT_FALSE(passwordRadio()->isVisible());
  EXPECT_FALSE(smsRadio()->isVisible());
  EXPECT_FALSE(passwordField()->isVisible());
  EXPECT_FALSE(infoLabel()->isVisible());
  EXPECT_TRUE(child<QLabel>("labelWarningDownloadOnly")->isVisible());
  EXPECT_TRUE(page->singleDownloadSwitch()->isEnabled());
  EXPECT_EQ(child<QLabel>("label_4")->text(), QStringLiteral("Protection"));
  EXPECT_EQ(passwordField()->echoMode(), QLineEdit::Normal);
  EXPECT_TRUE(heard->events.isEmpty());
}

TEST_F(OptionsPage, AShareByLinkOffersOnlyThePasswordWithItsFieldAndWarning) {
  page->setSmsProtectionAvailable(false);
  page->protectionSwitch()->click();
  // The method is reported before the switch, so a host that hears "protection on" already knows
  // which protection is meant.
  EXPECT_EQ(heard->take(), (QStringList{"password on", "protection on"}));
  EXPECT_TRUE(passwordRadio()->isVisible());
  EXPECT_TRUE(passwordRadio()->isChecked());
  EXPECT_FALSE(smsRadio()->isVisible());
  EXPECT_TRUE(passwordPartsShown());
  EXPECT_TRUE(infoLabel()->isVisible());
  EXPECT_EQ(infoLabel()->text(), QStringLiteral("Share the password with your recipients; it is not sent automatically."));
}

TEST_F(OptionsPage, AShareByEmailSelectsTheSmsCodeAndAChosenPasswordComesBackAfterOffAndOn) {
  page->setSmsProtectionAvailable(true);
  page->protectionSwitch()->click();
  EXPECT_EQ(heard->take(), (QStringList{"sms on", "protection on"}));
  EXPECT_TRUE(smsRadio()->isChecked());
  EXPECT_TRUE(passwordRadio()->isVisible());
  EXPECT_FALSE(passwordPartsShown());
  EXPECT_EQ(infoLabel()->text(), QStringLiteral("You must enter the recipients phone numbers to share these documents"));

  passwordRadio()->click();
  // The button that loses the choice reports before the one that gains it, so between the two
  // signals the host has no method rather than two.
  EXPECT_EQ(heard->take(), (QStringList{"sms off", "password on"}));
  EXPECT_TRUE(passwordPartsShown());
  QTest::keyClicks(passwordField(), QStringLiteral("s3cret"));
  // Drops what the typing reported, so that the next comparison starts with the click on the
  // switch.
  heard->take();

  // Off: the host hears the emptied password before the switch.
  page->protectionSwitch()->click();
  EXPECT_EQ(heard->take(), (QStringList{"password=", "protection off"}));
  EXPECT_TRUE(passwordField()->text().isEmpty());
  EXPECT_FALSE(passwordRadio()->isVisible());

  page->protectionSwitch()->click();
  // The radio button stayed selected while it was hidden, so nothing changes there and no
  // "password on" is sent again. The method outlives the switch; the text of the password does
  // not.
  EXPECT_EQ(heard->take(), (QStringList{"protection on"}));
  EXPECT_TRUE(passwordRadio()->isChecked());
  EXPECT_TRUE(passwordPartsShown());
}

TEST_F(OptionsPage, SmsWithdrawnWhileSelectedTurnsToThePasswordWhichStaysWhenSmsComesBack) {
  page->setSmsProtectionAvailable(true);
  page->protectionSwitch()->click();
  ASSERT_TRUE(smsRadio()->isChecked());
  heard->take();

  // Taking the selected method away moves the choice to the other one, with the same two signals
  // and the same order as a click by the user.
  page->setSmsProtectionAvailable(false);
  EXPECT_EQ(heard->take(), (QStringList{"sms off", "password on"}));
  EXPECT_TRUE(passwordRadio()->isChecked());
  EXPECT_FALSE(smsRadio()->isVisible());
  EXPECT_TRUE(passwordPartsShown());

  page->setSmsProtectionAvailable(true);
  // Making the code available again only shows its radio button; the choice stays where it is, so
  // the host hears nothing.
  EXPECT_TRUE(heard->take().isEmpty());
  EXPECT_TRUE(passwordRadio()->isChecked());
  EXPECT_TRUE(smsRadio()->isVisible());
  EXPECT_TRUE(passwordPartsShown());
}

TEST_F(OptionsPage, ChoosingTheSmsCodeHidesThePasswordWithoutClearingIt) {
  page->setSmsProtectionAvailable(true);
  page->protectionSwitch()->click();
  passwordRadio()->click();
  QTest::keyClicks(passwordField(), QStringLiteral("kept"));
  heard->take();
  smsRadio()->click();
  EXPECT_EQ(heard->take(), (QStringList{"password off", "sms on"}));
  EXPECT_FALSE(passwordPartsShown());
  // Only the main switch empties the field. Text in it therefore does not mean that a password is
  // chosen, which is why the page is asked separately below.
  EXPECT_EQ(passwordField()->text(), QStringLiteral("kept"));
  EXPECT_FALSE(page->isPasswordChosen());
}

TEST_F(OptionsPage, SwitchesReportOnceAndSingleDownloadNeedsDownloadOnly) {
  auto* hiddenReceipt = child<QPushButton>("pushButtonDownloadNotification");
  receiptSwitch()->click();
  page->singleDownloadSwitch()->click();
  EXPECT_EQ(heard->take(), (QStringList{"receipt on", "single on"}));
  EXPECT_FALSE(hiddenReceipt->isChecked()) << "the button behind the switch keeps its own state";

  // Availability only enables or disables the switch. Its state stays and no signal is sent, so a
  // host that withdraws the option still finds the switch checked.
  page->setSingleDownloadAvailable(false);
  EXPECT_FALSE(page->singleDownloadSwitch()->isEnabled());
  EXPECT_TRUE(page->singleDownloadSwitch()->isChecked()) << "a switch that was on stays on";
  EXPECT_TRUE(child<QLabel>("labelWarningDownloadOnly")->isVisible());
  page->setSingleDownloadAvailable(true);
  EXPECT_TRUE(page->singleDownloadSwitch()->isEnabled());
  // The warning is on screen when the page opens, although the switch is enabled then; the call
  // with true is what takes it away.
  EXPECT_FALSE(child<QLabel>("labelWarningDownloadOnly")->isVisible());
  EXPECT_TRUE(heard->take().isEmpty());

  child<QPushButton>("pushButtonMoveBack")->click();
  QTest::keyClicks(child<QLineEdit>("lineEditName"), QStringLiteral("Q4"));
  // The name is reported at each key, with the whole text so far, and not once at the end of the
  // typing.
  EXPECT_EQ(heard->take(), (QStringList{"back", "name Q", "name Q4"}));
}

TEST_F(OptionsPage, TheExpirationShowsDayAndMinuteAndTheSameValueIsNotReportedAgain) {
  QSignalSpy changed(page, &ConfigurationShareWidget::expirationDateChanged);
  const QDateTime when(QDate(2031, 12, 24), QTime(18, 5), Qt::LocalTime);
  page->setExpirationDate(when);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(0).toDateTime(), when);
  EXPECT_EQ(child<QDateTimeEdit>("dateTimeEditExpirationDate")->text(), QStringLiteral("24/12/2031 18:05"));
  page->setExpirationDate(when);
  EXPECT_EQ(changed.count(), 1);
  page->setExpirationDate(when.addDays(1));
  EXPECT_EQ(changed.count(), 2);
}

TEST_F(OptionsPage, TheSharePasswordReachesNoLogLine) {
  const std::string log = testenv::make_temp_dir("log") + "/log.txt";
  applogger::instance()->set_file(log);
  applogger::instance()->set_level(0);
  page->setSmsProtectionAvailable(false);
  page->protectionSwitch()->click();
  // The password takes several ways through the page: typed key by key, emptied by the switch, and
  // set from code after the switch is on again.
  QTest::keyClicks(passwordField(), QStringLiteral("Zq9-unlogged"));
  page->protectionSwitch()->click();
  page->protectionSwitch()->click();
  passwordField()->setText(QStringLiteral("Zq9-unlogged-again"));
  // A marker to be found in the file. Without it an empty or unwritten log would pass the search
  // for the password just as well.
  applogger::instance()->log("[TEST] end of the password's road", 2, 0);
  applogger::instance()->flush();
  const std::string text = testenv::read_file(log);
  EXPECT_NE(text.find("end of the password's road"), std::string::npos);
  // Searches for the beginning both passwords share, so a line holding only part of one, as after
  // the first few keys, is found too.
  EXPECT_EQ(text.find("Zq9"), std::string::npos);
}

}  // namespace
