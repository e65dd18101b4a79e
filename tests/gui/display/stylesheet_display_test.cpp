/*
 * Builds a dialog holding sample widgets for the style sheet's rules, takes screenshots of it and
 * compares pixels, fonts and indicator images with what the sheet should produce. The sample gives
 * its widgets object names, and the tests look them up by name and map their rectangles into
 * screenshot coordinates. Colours are read at points or regions, while check boxes and radio
 * buttons are matched against the image resources by a sliding comparison. Further tests cover a
 * class changed after showing and a sheet dropped onto the dialog. The fixture sets the program's
 * look before a test and clears the application's sheet after it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QFontInfo>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>
#include <QTest>

#include "guitestsupport.h"
#include "widgets/stylesheetdialog.h"

namespace {

using guitest::pump_until;
using guitest::region_has_colour;
using guitest::rgb_at;

// One widget per class and type rule of the global style sheet, each found by its name.
class StyleSample : public StyleSheetDialog {
 public:
  // Fills the grid column by column: labels, then buttons, then inputs and containers, then check
  // boxes and radio buttons. Names and classes are set here, before the first show, so the sheet's
  // rules apply without a repolish.
  StyleSample() {
    setObjectName(QStringLiteral("styleSample"));
    grid = new QGridLayout(this);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);

    label("heading1", "Heading1", "Heading one");
    label("heading2", "Heading2", "Heading two");
    label("body", "Body", "Body text");
    label("body2sb", "Body2_sb", "Field label");
    label("body2light", "Body2_light", "Secondary text");
    label("error", "ErrorMessage", "One-line error under a field");
    label("bold", "Body Bold", "Bold body text");
    label("link", "Body Link", "Link-like label");
    label("dark", "Body DarkMode", "Dark variant");
    // A null class leaves the property unset, so this label shows what the rules without a class
    // give.
    label("plain", nullptr, "No class at all");
    label("plainDisabled", nullptr, "Disabled without class")->setEnabled(false);
    nextColumn();

    auto* tab = button("tab", "Tab", "Tab");
    tab->setCheckable(true);
    auto* tabChecked = button("tabChecked", "Tab", "Checked tab");
    tabChecked->setCheckable(true);
    // Works because setCheckable(true) came first: Qt ignores setChecked on a button that is not
    // checkable.
    tabChecked->setChecked(true);
    button("tabDisabled", "Tab", "Disabled tab")->setEnabled(false);
    button("primary", "Button primary", "Primary");
    button("primaryDisabled", "Button primary", "Primary disabled")->setEnabled(false);
    button("secondary", "Button secondary", "Secondary");
    button("secondaryDisabled", "Button secondary", "Secondary disabled")->setEnabled(false);
    button("tertiary", "Button tertiary", "Tertiary");
    button("tertiaryDisabled", "Button tertiary", "Tertiary disabled")->setEnabled(false);
    button("small", "Button primary small", "Small");
    button("linkButton", "Button link", "Link button");
    button("linkDisabled", "Button link", "Link disabled")->setEnabled(false);
    nextColumn();

    edit("lineInput", "LineInput", "Line input");
    edit("lineSmall", "LineInput small", "Small input");
    edit("lineError", "LineInput error", "Input in error");
    edit("lineDisabled", "LineInput", "Disabled input")->setEnabled(false);
    button("menu", "Menu", "Menu entry");
    auto* context = new QFrame(this);
    context->setObjectName(QStringLiteral("contextMenu"));
    context->setProperty("class", QStringLiteral("ContextMenu"));
    // An empty frame has no content to give it a size, so without a minimum the layout could
    // shrink it to nothing visible.
    context->setMinimumSize(120, 24);
    place(context);
    auto* combo = new QComboBox(this);
    combo->setObjectName(QStringLiteral("combo"));
    combo->addItems({QStringLiteral("First choice"), QStringLiteral("Second choice")});
    place(combo);
    auto* comboDisabled = new QComboBox(this);
    comboDisabled->setObjectName(QStringLiteral("comboDisabled"));
    comboDisabled->addItem(QStringLiteral("Disabled choice"));
    comboDisabled->setEnabled(false);
    place(comboDisabled);
    auto* progress = new QProgressBar(this);
    progress->setObjectName(QStringLiteral("progress"));
    // With the default range of 0 to 100 this fills 40 percent of the bar, which leaves a filled
    // part for the colour check; the hidden text cannot cover it.
    progress->setValue(40);
    progress->setTextVisible(false);
    place(progress);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scroll"));
    auto* inner = new QLabel(QStringLiteral("Scrolled content\n\n\n\n\n\n\n\n\n\nEnd"));
    inner->setMinimumWidth(300);
    // The scroll area takes ownership of the label, which is why it was made without a parent. At
    // 300 pixels or more it is wider than the 160 pixel area, so there is something to scroll.
    scroll->setWidget(inner);
    scroll->setFixedSize(160, 90);
    place(scroll);
    nextColumn();

    check("checkOn", Qt::Checked, true);
    check("checkOff", Qt::Unchecked, true);
    check("checkPartial", Qt::PartiallyChecked, true);
    check("checkOnDisabled", Qt::Checked, false);
    check("checkOffDisabled", Qt::Unchecked, false);
    check("checkPartialDisabled", Qt::PartiallyChecked, false);
    radio("radioOn", true, true);
    radio("radioOff", false, true);
    radio("radioOnDisabled", true, false);
    radio("radioOffDisabled", false, false);
  }

  // Searches the whole tree below the dialog, so it also finds the radio buttons, which sit inside
  // holders. An unknown name or a wrong type gives null, and the tests use the result unchecked: a
  // renamed sample must be renamed in them too.
  template <class T = QWidget>
  T* part(const char* name) {
    return findChild<T*>(QString::fromLatin1(name));
  }

 private:
  // Takes the next free cell downwards. The eleven labels fill rows 0 to 10 of column 0;
  // nextColumn() then resets the row, so the first tab button lands in row 0 of column 1.
  void place(QWidget* w) { grid->addWidget(w, row++, column); }
  void nextColumn() {
    ++column;
    row = 0;
  }
  // The object name serves the lookup in part(), and the dynamic "class" property is what the
  // sheet's class rules select on. Its value may hold several words, such as "Button primary
  // small".
  static void style(QWidget* w, const char* name, const char* cls) {
    w->setObjectName(QString::fromLatin1(name));
    if (cls) w->setProperty("class", QString::fromLatin1(cls));
  }
  QLabel* label(const char* name, const char* cls, const char* text) {
    auto* l = new QLabel(QString::fromLatin1(text), this);
    style(l, name, cls);
    place(l);
    return l;
  }
  QPushButton* button(const char* name, const char* cls, const char* text) {
    auto* b = new QPushButton(QString::fromLatin1(text), this);
    style(b, name, cls);
    place(b);
    return b;
  }
  QLineEdit* edit(const char* name, const char* cls, const char* text) {
    auto* e = new QLineEdit(QString::fromLatin1(text), this);
    style(e, name, cls);
    place(e);
    return e;
  }
  void check(const char* name, Qt::CheckState state, bool enabled) {
    auto* c = new QCheckBox(QString::fromLatin1(name), this);
    c->setObjectName(QString::fromLatin1(name));
    c->setTristate(true);
    c->setCheckState(state);
    c->setEnabled(enabled);
    place(c);
  }
  void radio(const char* name, bool on, bool enabled) {
    // Each radio button in a group of its own, so that two can be on.
    auto* holder = new QWidget(this);
    auto* r = new QRadioButton(QString::fromLatin1(name), holder);
    r->setObjectName(QString::fromLatin1(name));
    r->setChecked(on);
    r->setEnabled(enabled);
    // The holder has no layout and so reports no size for its child; taking over the button's size
    // hint keeps the grid from squeezing it.
    holder->setMinimumSize(r->sizeHint());
    place(holder);
  }

  QGridLayout* grid;
  int row = 0;
  int column = 0;
};

// The image resource as the style sheet draws it: its 12 x 12 pixmap over the white background.
QImage indicatorImage(const char* resource, int side) {
  // The format has no alpha channel, so transparent parts of the icon end up as the white fill,
  // just as they look on the dialog's white background. The side is the caller's choice: 12 for
  // check boxes, 16 for the radio button.
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.drawPixmap(0, 0, QIcon(QString::fromLatin1(resource)).pixmap(side, side));
  return image;
}

// Whether the image shows the pattern somewhere inside rect, each channel within tolerance.
bool showsPattern(const QImage& image, const QRect& rect, const QImage& pattern, int tolerance = 12) {
  // Clipping to the image keeps the pixel reads below within bounds, even for a widget that
  // reaches past the screenshot.
  const QRect r = rect.intersected(image.rect());
  // QRect::bottom() and right() name the last pixel inside, hence the + 1. For a pattern 12 high
  // in a rectangle with top 100 and height 14, bottom() is 113 and y takes 100, 101 and 102. A
  // rectangle smaller than the pattern gives no position and the result is false.
  for (int y = r.top(); y + pattern.height() <= r.bottom() + 1; ++y) {
    for (int x = r.left(); x + pattern.width() <= r.right() + 1; ++x) {
      bool same = true;
      for (int py = 0; py < pattern.height() && same; ++py) {
        for (int px = 0; px < pattern.width() && same; ++px) {
          const QRgb a = image.pixel(x + px, y + py);
          const QRgb b = pattern.pixel(px, py);
          // The first pixel outside the tolerance ends both inner loops, and the search moves on
          // by one position. With the default of 12, a channel of 24 matches values up to 36 but
          // not 37.
          same = std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
                 std::abs(qBlue(a) - qBlue(b)) <= tolerance;
        }
      }
      if (same) return true;
    }
  }
  return false;
}

// The messages Qt prints while it lives, for the checks of what the style sheet asks of Qt.
class QtMessages {
 public:
  // Starts with an empty list, then replaces Qt's handler and keeps the old one for the
  // destructor. Messages are collected and not passed on, so they do not reach the usual output
  // meanwhile.
  QtMessages() {
    seen().clear();
    previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
      seen().append(text);
    });
  }
  ~QtMessages() { qInstallMessageHandler(previous); }
  // Static because Qt takes a plain function pointer as handler: the lambda can capture nothing
  // and has to reach the list without an object. Two instances alive together would therefore
  // share one list, and the second would clear it.
  static QStringList& seen() {
    static QStringList texts;
    return texts;
  }

 private:
  QtMessageHandler previous = nullptr;
};

class StyleSheetOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    guitest::use_program_look();
    guitest::use_language("en");
  }
  // The sheet belongs to the application object, which outlives the test, so it is removed here to
  // keep one test's styling out of the next.
  void TearDown() override { qApp->setStyleSheet(QString()); }

  // The widget's rectangle in the coordinates of top, which are also screenshot pixels as long as
  // the shot is exactly as large as the window.
  QRect rectOf(QWidget* w, QWidget* top) { return QRect(w->mapTo(top, QPoint(0, 0)), w->size()); }
};

TEST_F(StyleSheetOnScreen, EveryRuleIsPaintedWithTheEmbeddedManropeFaces) {
  // Has to exist before the sample is built and shown, since the warnings looked for below come
  // while the widgets are styled and drawn.
  QtMessages messages;
  StyleSample sample;
  sample.move(40, 40);
  sample.show();
  const QImage shot = guitest::screenshot(&sample, QStringLiteral("StyleSheetDialog"));
  ASSERT_FALSE(shot.isNull());
  // Every property of the sheet is one Qt knows: an unknown one is a warning per widget drawn.
  for (const QString& text : QtMessages::seen())
    EXPECT_FALSE(text.contains(QStringLiteral("Unknown property"))) << text.toStdString();
  // Widget coordinates are used as pixel positions from here on; a scaled or framed shot would
  // make the checks below read the wrong places.
  ASSERT_EQ(shot.size(), sample.size());

  // The family comes from the program's own faces: the display's font configuration hides
  // the system's copy.
  for (const char* name : {"heading1", "body", "primary", "lineInput"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(QFontInfo(sample.part(name)->font()).family(), QStringLiteral("Manrope"));
  }
  EXPECT_EQ(sample.part("heading1")->font().pixelSize(), 20);
  EXPECT_GT(sample.part("heading1")->font().weight(), QFont::Normal);
  EXPECT_TRUE(sample.part("bold")->font().bold());

  // The primary button is blue beside its text; the line in error has a red border; a
  // disabled tertiary button is drawn in the disabled grey; the background is white.
  QWidget* primary = sample.part("primary");
  // Four pixels in from the left edge at half height lies past the border and left of the centred
  // text, so the pixel is plain button fill.
  EXPECT_EQ(rgb_at(shot, primary->mapTo(&sample, QPoint(4, primary->height() / 2)).x(),
                   primary->mapTo(&sample, QPoint(4, primary->height() / 2)).y()),
            0x185AB4u);
  EXPECT_GE(primary->height(), 32) << "the button's minimum height";
  QWidget* error = sample.part("lineError");
  const QRect errorRect = rectOf(error, &sample);
  // A strip two pixels wide on the left edge and five high around the middle: with a centre at y =
  // 50 it covers rows 48 to 52. That stays clear of the corners and of the text.
  EXPECT_TRUE(region_has_colour(shot, QRect(errorRect.left(), errorRect.center().y() - 2, 2, 5), 0xCA1A1A));
  EXPECT_FALSE(region_has_colour(shot, rectOf(sample.part("lineInput"), &sample), 0xCA1A1A));
  EXPECT_TRUE(region_has_colour(shot, rectOf(sample.part("tertiaryDisabled"), &sample), 0xA1A1A1));
  EXPECT_TRUE(region_has_colour(shot, rectOf(sample.part("primaryDisabled"), &sample), 0x6E8FD7));
  EXPECT_TRUE(region_has_colour(shot, rectOf(sample.part("progress"), &sample), 0x185AB4));
  EXPECT_TRUE(region_has_colour(shot, rectOf(sample.part("dark"), &sample), 0x151515));
  // The layout's margins are 16 pixels, so no sample widget covers this point and it shows the
  // dialog's own background.
  EXPECT_EQ(rgb_at(shot, 3, 3), 0xFFFFFFu);

  // Check boxes show the component images of their state, the partial one included.
  struct Indicator {
    const char* box;
    const char* image;
    // The image of a different state that must not be found in the same box. It proves that the
    // tolerance is tight enough to tell the two apart.
    const char* notImage;
  } indicators[] = {{"checkPartial", ":/Components/check-partial", ":/Components/check-on"},
                    {"checkOn", ":/Components/check-on", ":/Components/check-partial"},
                    {"checkOff", ":/Components/check-off", ":/Components/check-partial"},
                    {"checkPartialDisabled", ":/Components/check-partial-disabled", ":/Components/check-partial"}};
  for (const Indicator& i : indicators) {
    SCOPED_TRACE(i.box);
    const QRect where = rectOf(sample.part(i.box), &sample);
    EXPECT_TRUE(showsPattern(shot, where, indicatorImage(i.image, 12)));
    EXPECT_FALSE(showsPattern(shot, where, indicatorImage(i.notImage, 12)));
  }
  EXPECT_TRUE(showsPattern(shot, rectOf(sample.part("radioOn"), &sample), indicatorImage(":/Components/radio-on", 16)));
}

TEST_F(StyleSheetOnScreen, AClassGainedAfterShowingAppliesOnceRepolished) {
  StyleSample sample;
  sample.show();
  QWidget* input = sample.part("lineInput");
  // Taking this shot makes sure the input has been styled and painted with its old class before
  // the class changes.
  ASSERT_FALSE(guitest::screenshot(&sample, QStringLiteral("StyleSheetDialog-before-error")).isNull());
  input->setProperty("class", QStringLiteral("LineInput error"));
  // Qt does not evaluate property selectors again when a dynamic property changes. Dropping the
  // old styling and polishing anew makes the sheet match the new class, and the red border
  // appears.
  input->style()->unpolish(input);
  input->style()->polish(input);
  const QImage shot = guitest::screenshot(&sample, QStringLiteral("StyleSheetDialog-after-error"));
  const QRect r = rectOf(input, &sample);
  EXPECT_TRUE(region_has_colour(shot, QRect(r.left(), r.center().y() - 2, 2, 5), 0xCA1A1A));
}

TEST_F(StyleSheetOnScreen, ADroppedSheetRestylesTheDialogAndTheNextOne) {
  StyleSample sample;
  sample.show();
  // The extension in capitals checks that the dialog accepts a sheet whatever the case of its file
  // name.
  const QString path = QString::fromStdString(testenv::make_temp_dir("sheet")) + QStringLiteral("/Green.CSS");
  testenv::write_file(path.toStdString(), "QWidget { background-color: #00C000; }");
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(path)});
  // Both events are sent straight to the dialog, without a real drag. They keep a pointer to mime,
  // which must therefore outlive them.
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&sample, &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&sample, &drop);
  EXPECT_EQ(rgb_at(guitest::screenshot(&sample, QStringLiteral("StyleSheetDialog-dropped")), 3, 3), 0x00C000u);

  // Created after the drop and given no sheet itself, so a green background shows that the dropped
  // sheet reaches dialogs opened later. The point read, 40,30, is the middle of its 80 x 60 area.
  StyleSheetDialog later;
  later.resize(80, 60);
  later.show();
  EXPECT_EQ(rgb_at(guitest::screenshot(&later, QStringLiteral("StyleSheetDialog-after-drop")), 40, 30), 0x00C000u);
}

}  // namespace
