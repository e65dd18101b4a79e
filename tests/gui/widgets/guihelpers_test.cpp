/*
 * Exercises small GUI helpers by running tables of cases against real Qt widgets and comparing the
 * state left behind. The fitting tests work out the expected result from the measured text instead
 * of listing font sizes, and the menu tests compare a textual description of the whole menu. The
 * clipboard, the message handler, the focus listener and the recorded open requests are
 * process-wide and outlive a single test, so the order of set-up and check matters. The listener's
 * signal is counted only while no window of the application is active.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <thread>

#include "guitestsupport.h"
#include "oscompat/desktopopen.h"
#include "widgets/appfonts.h"
#include "widgets/desktopurls.h"
#include "widgets/guihelpers.h"
#include "widgets/windowfocuslistener.h"

namespace {

using guitest::pump_until;

// ---- font fitting -------------------------------------------------------------------------

enum class Dim { Height, Width };

// One row of the fitting table. It holds no expected size, because that depends on how the font
// measures on the machine; the test derives the outcome from its own measurements.
struct FitCase {
  const char* name;
  Dim dim;
  bool givenSize;  // the overload with an available size instead of the widget's
  int pointSize;   // 0: a font of 20 pixels
  // The margin is taken off this: 100 with a margin of 5 leaves a limit of 95.
  int extent;      // the widget's (or given) height or width
  int margin;
};

// Measures with the font the widget has at the moment of the call, so calling it before and after
// a fit gives the two extents to compare.
int measure(Dim dim, const QWidget& w, const QString& text) {
  const QRect r = QFontMetrics(w.font()).boundingRect(text);
  return dim == Dim::Height ? r.height() : r.width();
}

// Qt reports a point size of -1 for a font set in pixels, so the pixel size is the fallback and
// both kinds of row share the same comparisons.
int sizeOf(const QFont& f) { return f.pointSize() > 0 ? f.pointSize() : f.pixelSize(); }

// Each row must end in one of three ways: the font is untouched because the text already fitted,
// it is down to one because nothing fits, or it is smaller and one size more would be too big.
TEST(FontFitting, ShrinksOnlyAsFarAsNeededAndStopsAtOnePoint) {
  const QString text = QStringLiteral("Synchronisation en cours");
  const FitCase cases[] = {
      {"height already fits", Dim::Height, false, 10, 200, 0},
      {"width already fits", Dim::Width, false, 10, 2000, 0},
      {"width of 100 with margin 5", Dim::Width, false, 14, 100, 5},
      {"width given instead of the widget's", Dim::Width, true, 14, 100, 5},
      {"height too small", Dim::Height, false, 30, 18, 2},
      {"height given", Dim::Height, true, 30, 18, 2},
      {"never fits", Dim::Width, false, 12, 3, 0},
      {"never fits in height", Dim::Height, true, 12, 1, 0},
      {"font in pixels", Dim::Width, false, 0, 100, 0},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name);
    QLabel label;
    QFont font(QStringLiteral("DejaVu Sans"));
    if (c.pointSize > 0)
      font.setPointSize(c.pointSize);
    else
      font.setPixelSize(20);
    label.setFont(font);
    // Only the tested dimension gets the row's extent, and only when the helper is to read it from
    // the label. For the "given" rows the label stays at 400, so a helper that ignored its
    // argument would fit against 395 instead of 95.
    label.resize(c.dim == Dim::Width && !c.givenSize ? c.extent : 400, c.dim == Dim::Height && !c.givenSize ? c.extent : 400);
    // The limit is exclusive, here and in the checks below: with 95, a text 94 wide fits and one
    // 95 wide does not.
    const int limit = c.extent - c.margin;
    const int before = sizeOf(label.font());
    // Has to be measured before the call, since the helper changes the label's own font.
    const bool fitted = measure(c.dim, label, text) < limit;
    if (c.dim == Dim::Height)
      c.givenSize ? fitFontToHeight(text, c.extent, &label, c.margin) : fitFontToHeight(text, &label, c.margin);
    else
      c.givenSize ? fitFontToWidth(text, c.extent, &label, c.margin) : fitFontToWidth(text, &label, c.margin);

    const int after = sizeOf(label.font());
    // The label never gets the text, so a fit that stored it there would show up here.
    EXPECT_EQ(label.text(), QString());  // the text is the caller's
    if (fitted) {
      EXPECT_EQ(after, before);
    } else if (measure(c.dim, label, text) >= limit) {
      EXPECT_EQ(after, 1) << "it stops only at one point";
    } else {
      EXPECT_LT(after, before);
      // The largest size that fits: one more would not.
      QLabel bigger;
      QFont f = label.font();
      // The size grows in the unit the row started with; setting a point size on a pixel font
      // would switch its unit and make the comparison meaningless.
      c.pointSize > 0 ? f.setPointSize(after + 1) : f.setPixelSize(after + 1);
      bigger.setFont(f);
      EXPECT_GE(measure(c.dim, bigger, text), limit);
    }
  }
}

// For {10, 9, 9} the widgets 1 and 2 tie at 9 points and the font of widget 1 must win; for {11,
// 11, 10} the last one is the smallest.
TEST(FontFitting, UniformSizeTakesTheSmallestFontAndTheEarliestOnATie) {
  struct Case {
    std::vector<int> sizes;
    // The -1 of the empty list is never used as an index, because the checking loop then has no
    // label to visit. The row only shows that an empty list is accepted.
    int expected;  // index of the widget whose font all get
  } cases[] = {{{10, 9, 9}, 1}, {{8, 9, 10}, 0}, {{11, 11, 10}, 2}, {{12}, 0}, {{}, -1}};
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<QLabel>> labels;
    QList<QWidget*> list;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      labels.push_back(std::make_unique<QLabel>());
      // Family and weight differ between neighbours, so a tie on size can still be told apart: all
      // labels must take over the whole font, not just its size.
      QFont f(i % 2 ? QStringLiteral("DejaVu Serif") : QStringLiteral("DejaVu Sans"));
      f.setPointSize(c.sizes[i]);
      f.setWeight(QFont::Weight(QFont::Light + static_cast<int>(i) * 10));  // tells the fonts apart
      labels.back()->setFont(f);
      list << labels.back().get();
    }
    // Copies taken before the call, which overwrites the fonts on the labels.
    const std::vector<QFont> before = [&] {
      std::vector<QFont> fonts;
      for (auto& l : labels) fonts.push_back(l->font());
      return fonts;
    }();
    uniformFontSize(list);
    for (auto& l : labels) EXPECT_EQ(l->font(), before[c.expected]);
  }
}

// ---- the line edits' context menu ---------------------------------------------------------

struct MenuCase {
  const char* name;
  bool readOnly;
  QLineEdit::EchoMode echo;
  const char* text;
  bool selectAll;
  // The text is then inserted as an edit, because setText clears the undo history.
  bool typed;  // undo becomes available
  const char* clipboard;
  // Each entry: its English label and "+" enabled or "-" disabled; "|" a separator.
  std::vector<std::string> entries;
};

// Flattens a menu into strings that compare in one step, order included. The shortcut after the
// tab is cut off, so an enabled "Undo\tCtrl+Z" becomes "Undo+".
std::vector<std::string> describe(QMenu* menu) {
  std::vector<std::string> out;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) {
      out.push_back("|");
      continue;
    }
    out.push_back(a->text().section(QLatin1Char('\t'), 0, 0).toStdString() + (a->isEnabled() ? "+" : "-"));
  }
  return out;
}

// The labels are compared as English text, so the language is fixed before each test.
class PopupMenu : public ::testing::Test {
 protected:
  void SetUp() override { guitest::use_language("en"); }
};

TEST_F(PopupMenu, EntriesFollowTheEditsModeAndState) {
  // A password edit keeps Cut and Copy disabled even with a selection, while Paste and Select all
  // stay available. A read-only edit loses the editing entries altogether instead of showing them
  // disabled.
  const MenuCase cases[] = {
      {"fresh edit with text",
       false,
       QLineEdit::Normal,
       "abc",
       false,
       false,
       "",
       {"Undo-", "Redo-", "|", "Cut-", "Copy-", "Paste-", "|", "Select all+"}},
      {"selection and clipboard",
       false,
       QLineEdit::Normal,
       "abc",
       true,
       false,
       "clip",
       {"Undo-", "Redo-", "|", "Cut+", "Copy+", "Paste+", "|", "Select all+"}},
      {"typed text can be undone",
       false,
       QLineEdit::Normal,
       "",
       false,
       true,
       "",
       {"Undo+", "Redo-", "|", "Cut-", "Copy-", "Paste-", "|", "Select all+"}},
      {"empty edit", false, QLineEdit::Normal, "", false, false, "", {"Undo-", "Redo-", "|", "Cut-", "Copy-", "Paste-", "|", "Select all-"}},
      {"read-only edit", true, QLineEdit::Normal, "abc", true, false, "clip", {"Copy+", "|", "Select all+"}},
      {"password edit with a selection",
       false,
       QLineEdit::Password,
       "secret",
       true,
       false,
       "clip",
       {"Undo-", "Redo-", "|", "Cut-", "Copy-", "Paste+", "|", "Select all+"}},
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Set in every round, also to an empty text, so that "clip" from one row does not enable Paste
    // in the next. It comes before the menu is made, as the entries are described right after
    // that.
    QApplication::clipboard()->setText(QString::fromUtf8(c.clipboard));
    QLineEdit edit;
    edit.setEchoMode(c.echo);
    edit.setText(QString::fromUtf8(c.text));
    if (c.typed) edit.insert(QStringLiteral("typed"));
    // Must follow setText, which clears the selection.
    if (c.selectAll) edit.selectAll();
    edit.setReadOnly(c.readOnly);
    QMenu* menu = makePopupMenu(&edit);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(describe(menu), c.entries);
    // As a child of the edit, a menu that is never shown goes away with the edit at the end of the
    // round.
    EXPECT_EQ(menu->parent(), &edit);
    EXPECT_EQ(menu->objectName(), QStringLiteral("CorvanePopupMenu"));
    EXPECT_TRUE(menu->testAttribute(Qt::WA_DeleteOnClose));
  }
}

TEST_F(PopupMenu, LabelsShowTheShortcutAndEntriesActOnTheEdit) {
  QLineEdit edit;
  edit.setText(QStringLiteral("hello"));
  edit.selectAll();
  QMenu* menu = makePopupMenu(&edit);
  ASSERT_EQ(menu->actions().first()->text(), QStringLiteral("Undo\tCtrl+Z"));
  EXPECT_EQ(menu->font().family(), appfonts::font0().family());
  EXPECT_EQ(menu->font().pointSize(), appfonts::font0().pointSize());

  // Cut empties the edit and fills the clipboard; the Undo that follows must bring "hello" back,
  // which shows that both entries act on this edit and its history.
  for (QAction* a : menu->actions())
    if (a->text().startsWith(QLatin1String("Cut"))) a->trigger();
  EXPECT_EQ(edit.text(), QString());
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("hello"));
  for (QAction* a : menu->actions())
    if (a->text().startsWith(QLatin1String("Undo"))) a->trigger();
  EXPECT_EQ(edit.text(), QStringLiteral("hello"));

  // Turns null when the menu is destroyed. The deletion is deferred to the event loop, hence the
  // pumping after close().
  QPointer<QMenu> shown = menu;
  menu->popup(QPoint(10, 10));
  ASSERT_TRUE(pump_until([&] { return menu->isVisible(); }));
  menu->close();
  EXPECT_TRUE(pump_until([&] { return shown.isNull(); })) << "the menu deletes itself when closed";

  EXPECT_EQ(makePopupMenu(nullptr), nullptr);
}

// ---- fonts --------------------------------------------------------------------------------

TEST(AppFonts, FiveManropeFontsFromTheEmbeddedFacesBuiltOnTheGuiThreadWhoeverAsksFirst) {
  // This thread keeps handling events while it waits. Joining at once would block it, and a
  // construction handed over to the GUI thread could then never finish.
  std::atomic<appfonts*> fonts{nullptr};  // written by the other thread, polled here
  std::thread other([&] { fonts = appfonts::instance(); });
  ASSERT_TRUE(pump_until([&] { return fonts.load() != nullptr; }));
  other.join();
  EXPECT_EQ(fonts.load(), appfonts::instance());
  const QFont* all[] = {&appfonts::font0(), &appfonts::font1(), &appfonts::font2(), &appfonts::font3(),
                        &appfonts::font4()};
  const int sizes[] = {9, 10, 10, 9, 11};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(all[i]->family(), QStringLiteral("Manrope"));
    EXPECT_EQ(all[i]->pointSize(), sizes[i]);
  }
  // Each embedded face is a real Manrope font, not a placeholder.
  for (const char* face : appfonts::faceResources) {
    SCOPED_TRACE(face);
    // Qt returns -1 for data it cannot load as a font, so the check on the id has to come before
    // the families are asked for.
    const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(face));
    ASSERT_GE(id, 0);
    EXPECT_EQ(QFontDatabase::applicationFontFamilies(id), QStringList{QStringLiteral("Manrope")});
  }
  QFile licence(QStringLiteral(":/font/Manrope-OFL.txt"));
  ASSERT_TRUE(licence.open(QIODevice::ReadOnly));
  EXPECT_TRUE(licence.readAll().contains("SIL OPEN FONT LICENSE Version 1.1"));
}

// ---- the focus listener -------------------------------------------------------------------

// With no window of the application active, each connection of the listener emits once.
int focusLostPerChange() {
  QSignalSpy spy(windowfocuslistener::instance(), &windowfocuslistener::focusLost);
  // Emitted by hand, so no real focus has to move. The spy is new on each call and counts only
  // this one emission.
  emit qApp->focusChanged(nullptr, nullptr);
  return spy.count();
}

TEST(WindowFocusListener, StopThenStartLeavesOneConnectionAndSparesOtherReceivers) {
  ASSERT_EQ(QApplication::activeWindow(), nullptr);
  windowfocuslistener::start();
  EXPECT_EQ(focusLostPerChange(), 1);
  // Counts every emission, whatever the listener does: 1 after the stopped check, 2 after the
  // restart, 3 after the listener is destroyed.
  int others = 0;
  QObject other;
  QObject::connect(qApp, &QApplication::focusChanged, &other, [&] { ++others; });

  windowfocuslistener::stop();
  EXPECT_EQ(focusLostPerChange(), 0) << "nothing between stop and start";
  EXPECT_EQ(others, 1) << "stop leaves other receivers of the focus signal alone";
  windowfocuslistener::start();
  EXPECT_EQ(focusLostPerChange(), 1);

  windowfocuslistener::destroyInstance();
  // Emitted directly rather than through focusLostPerChange(), whose call to instance() would ask
  // for the listener again.
  emit qApp->focusChanged(nullptr, nullptr);
  EXPECT_EQ(others, 3);
}

TEST(WindowFocusListener, AFirstUseFromAnotherThreadLeavesItOnTheGuiThread) {
  windowfocuslistener* made = nullptr;
  std::thread other([&] { made = windowfocuslistener::instance(); });
  // Joined without handling events, so instance() must return without waiting for the GUI thread.
  // The object still has to belong to that thread, as the one that asked for it has ended.
  other.join();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->thread(), qApp->thread());
  EXPECT_EQ(made, windowfocuslistener::instance());
}

// ---- Qt's messages and opened addresses ---------------------------------------------------

TEST(QtMessages, TheSilentHandlerDropsWarningsAndTheDefaultShowsThem) {
  setQtMessageHandler(false);
  // Capturing starts after the handler is chosen and covers just the two messages, which allows
  // the comparison with an empty string.
  testing::internal::CaptureStderr();
  qWarning("dropped warning");
  qCritical("dropped critical");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The handler is process-wide; ending with the default one leaves messages visible for the tests
  // that run later.
  setQtMessageHandler(true);
  testing::internal::CaptureStderr();
  qWarning("shown warning");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("shown warning"), std::string::npos);
}

TEST(UrlHandlers, WebAndFileAddressesGoToTheDesktopOpenerAsOneArgument) {
  oscompat::set_desktop_open_spawning(false);
  // The recorded list is compared as a whole below, so earlier requests must not be in it.
  oscompat::clear_desktop_open_requests();
  install_url_handlers();
  install_url_handlers();  // once is enough, twice changes nothing
  // The space and the semicolon test that the address stays one entry: the space arrives as %20
  // and nothing is split off. The local file further down arrives as a plain path with its space
  // kept.
  EXPECT_TRUE(QDesktopServices::openUrl(QUrl(QStringLiteral("https://example.org/a b?x=1;rm -rf"))));
  EXPECT_TRUE(QDesktopServices::openUrl(QUrl(QStringLiteral("http://example.org/"))));
  EXPECT_TRUE(QDesktopServices::openUrl(QUrl::fromLocalFile(QStringLiteral("/tmp/some folder/f.txt"))));
  EXPECT_EQ(oscompat::desktop_open_requests(),
            (std::vector<std::string>{"https://example.org/a%20b?x=1;rm%20-rf", "http://example.org/",
                                      "/tmp/some folder/f.txt"}));
}

}  // namespace
