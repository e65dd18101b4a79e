/*
 * Drives StyleSheetDialog with synthetic drags, key presses and resize events and checks two
 * behaviours. The first is the style sheet shared by the dialogs: it starts as the embedded global
 * one, is replaced by a dropped file and is read again on a reload key. The second is the delayed
 * refit of fixed-size dialogs, which runs through a timer and so needs the event loop. The current
 * sheet outlives a dialog, which is why the fixture loads the global one again before each test.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "guitestsupport.h"
#include "widgets/stylesheetdialog.h"

namespace {

using guitest::pump_until;

// Gives an empty string if the resource cannot be opened. The first test therefore looks for a
// known rule in it before comparing, or two empty sheets would count as equal.
QString globalSheet() {
  QFile f(QStringLiteral(":/style/global"));
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class StyleSheetDialogTest : public ::testing::Test {
 protected:
  // A sheet dropped in an earlier test would otherwise still be the current one for new dialogs.
  void SetUp() override {
    qApp->setStyleSheet(QString());
    StyleSheetDialog::loadGlobalStyleSheet();
  }
  void TearDown() override { qApp->setStyleSheet(QString()); }

  // The caller's file name is kept as it is, because its ending decides whether a drop is taken.
  QString writeSheet(const QString& name, const QString& text) {
    const QString path = QString::fromStdString(testenv::make_temp_dir("sheets")) + QLatin1Char('/') + name;
    testenv::write_file(path.toStdString(), text.toStdString());
    return path;
  }

  // What a drag from a file manager delivers; returns whether the drag was accepted.
  static bool dragAndDrop(QWidget* target, const QList<QUrl>& urls) {
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Cleared first, so that only the target's own acceptance counts.
    enter.setAccepted(false);
    QApplication::sendEvent(target, &enter);
    // As in a real drag, a target that refuses the enter event gets no drop.
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return true;
  }
};

TEST_F(StyleSheetDialogTest, TheStartUpLoadsTheGlobalSheetOnceForTheApplicationAndEveryDialog) {
  const QString sheet = globalSheet();
  ASSERT_TRUE(sheet.contains(QLatin1String(".Button.primary")));
  EXPECT_EQ(qApp->styleSheet(), sheet);
  StyleSheetDialog a;
  // The sheet must reach a dialog built with attributes and flags of its own as well as a default
  // one.
  StyleSheetDialog b(nullptr, {Qt::WA_DeleteOnClose, Qt::WA_TranslucentBackground}, Qt::FramelessWindowHint);
  EXPECT_EQ(a.styleSheet(), sheet);
  EXPECT_EQ(b.styleSheet(), sheet);
  EXPECT_TRUE(a.acceptDrops());
  EXPECT_TRUE(b.testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_TRUE(b.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_FALSE(a.windowFlags().testFlag(Qt::FramelessWindowHint)) << "the base adds no flag of its own";
}

TEST_F(StyleSheetDialogTest, OnlyLocalQssAndCssFilesAreTakenAndLaterDialogsFollowTheDrop) {
  // Only the last ending counts, in upper or lower case: "theme.qss.txt" is refused, and so is
  // "qss", which has no ending at all.
  struct Case {
    const char* name;
    bool taken;
  } cases[] = {{"theme.qss", true}, {"THEME.CSS", true}, {"theme.Qss", true},
               {"notes.txt", false}, {"theme.qss.txt", false}, {"qss", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each round from the global sheet. Without it, "notes.txt" would find the text of
    // "theme.Qss" still in place and fail its comparison.
    StyleSheetDialog::loadGlobalStyleSheet();
    auto first = std::make_unique<StyleSheetDialog>();
    // The name in the trailing comment makes each sheet different, so one left over from the
    // previous round cannot pass for the new one.
    const QString text = QStringLiteral("QWidget { background-color: #00FF00; } /* %1 */").arg(QLatin1String(c.name));
    const QString path = writeSheet(QString::fromLatin1(c.name), text);
    EXPECT_EQ(dragAndDrop(first.get(), {QUrl::fromLocalFile(path)}), c.taken);
    const QString expected = c.taken ? text : globalSheet();
    EXPECT_EQ(first->styleSheet(), expected);
    // Built after the drop and never dropped on itself, so it shows what new dialogs start with.
    StyleSheetDialog later;
    EXPECT_EQ(later.styleSheet(), expected);
  }
  // A remote address is never read, whatever its name.
  StyleSheetDialog dialog;
  EXPECT_FALSE(dragAndDrop(&dialog, {QUrl(QStringLiteral("https://example.org/theme.qss"))}));
  // The first matching address of a drop is the one read.
  const QString one = writeSheet(QStringLiteral("one.css"), QStringLiteral("/* one */"));
  const QString two = writeSheet(QStringLiteral("two.qss"), QStringLiteral("/* two */"));
  // The remote .qss and the local .txt are passed over, then one.css is read and two.qss is not.
  EXPECT_TRUE(dragAndDrop(&dialog, {QUrl(QStringLiteral("https://example.org/x.qss")),
                                    QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt")), QUrl::fromLocalFile(one),
                                    QUrl::fromLocalFile(two)}));
  EXPECT_EQ(dialog.styleSheet(), QStringLiteral("/* one */"));
}

TEST_F(StyleSheetDialogTest, F5AndCtrlRReloadTheDroppedFileInEveryDialogAndRAloneDoesNot) {
  StyleSheetDialog first;
  // The file is dropped on the first dialog, while keys and checks go to this one, which shows
  // that the sheet is shared.
  StyleSheetDialog second;
  const QString path = writeSheet(QStringLiteral("live.qss"), QStringLiteral("/* v0 */"));
  ASSERT_TRUE(dragAndDrop(&first, {QUrl::fromLocalFile(path)}));
  // Control needs only to be among the modifiers, so Ctrl+Shift+R reloads too, while Shift+R does
  // not.
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool reloads;
  } cases[] = {{Qt::Key_R, Qt::NoModifier, false},
               {Qt::Key_F5, Qt::NoModifier, true},
               {Qt::Key_R, Qt::ControlModifier, true},
               {Qt::Key_R, Qt::ShiftModifier, false},
               {Qt::Key_F6, Qt::NoModifier, false},
               {Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier, true}};
  int version = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(QKeySequence(c.key | c.modifiers).toString().toStdString());
    const QString before = second.styleSheet();
    const QString next = QStringLiteral("/* v%1 */").arg(++version);
    // The file changes before every key, so a key that should not reload has something to miss.
    // The sheet goes v0 after R, v2 after F5, v3 after Ctrl+R, still v3 after Shift+R and F6, and
    // v6 after Ctrl+Shift+R.
    testenv::write_file(path.toStdString(), next.toStdString());
    QTest::keyClick(&second, c.key, c.modifiers);
    EXPECT_EQ(second.styleSheet(), c.reloads ? next : before);
  }
  // A file that went away changes nothing.
  const QString kept = second.styleSheet();
  QFile::remove(path);
  QTest::keyClick(&second, Qt::Key_F5);
  EXPECT_EQ(second.styleSheet(), kept);
}

// A fixed-size dialog around a label, as the controllers build them.
struct FixedDialog {
  StyleSheetDialog dialog;
  QLabel* label;
  FixedDialog() {
    auto* box = new QVBoxLayout(&dialog);
    label = new QLabel(QStringLiteral("short"), &dialog);
    box->addWidget(label);
    // Fixed at its content's size, so the content growing later does not resize it.
    dialog.setFixedSize(dialog.sizeHint());
    dialog.move(200, 150);
    dialog.show();
  }
  // Looks the timer up by object name, so renaming it in the dialog gives null here.
  QTimer* timer() { return dialog.findChild<QTimer*>(QStringLiteral("refitTimer")); }
};

TEST_F(StyleSheetDialogTest, TheRefitWaitsForStillGeometryThenFitsTheContentAndKeepsThePosition) {
  FixedDialog f;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.dialog));
  ASSERT_NE(f.timer(), nullptr);
  const QPoint position = f.dialog.pos();
  const QSize before = f.dialog.size();
  f.label->setText(QStringLiteral("a much longer text that no longer fits the old size"));
  // Taken from the layout after the text has grown. It must differ from the old size, or the wait
  // for the new size below would succeed without any refit.
  const QSize wanted = f.dialog.layout()->totalSizeHint();
  ASSERT_NE(wanted, before);
  f.dialog.onScreenChanged();
  EXPECT_TRUE(f.timer()->isActive());
  EXPECT_EQ(f.timer()->interval(), 200);
  // The window moved since the request: the refit waits for another still period.
  f.dialog.move(position + QPoint(30, 20));
  ASSERT_TRUE(pump_until([&] { return f.dialog.pos() == position + QPoint(30, 20); }));
  // Called directly, ahead of the timer. Since the position is no longer the one at the request,
  // the size must stay and the timer must run again.
  f.dialog.refitToScreen();
  EXPECT_EQ(f.dialog.size(), before);
  EXPECT_TRUE(f.timer()->isActive()) << "the refit restarts its wait";

  // From here the timer does the work by itself; the window has been still for a full period when
  // it fires.
  ASSERT_TRUE(pump_until([&] { return f.dialog.size() == wanted; }));
  EXPECT_EQ(f.dialog.pos(), position + QPoint(30, 20));
  EXPECT_EQ(f.dialog.minimumSize(), wanted) << "fixed again at the new size";
  EXPECT_EQ(f.dialog.maximumSize(), wanted);
}

TEST_F(StyleSheetDialogTest, ARefitOfADialogThatAlreadyFitsOnlyRepaints) {
  FixedDialog f;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.dialog));
  const QRect geometry = f.dialog.geometry();
  f.dialog.onScreenChanged();
  // No size change can be waited for here, so the end of the timer marks that the refit has run.
  ASSERT_TRUE(pump_until([&] { return !f.timer()->isActive(); }));
  EXPECT_EQ(f.dialog.geometry(), geometry);
  EXPECT_EQ(f.dialog.minimumSize(), geometry.size());
}

TEST_F(StyleSheetDialogTest, AResizeAwayFromTheFixedSizeAsksForARefit) {
  FixedDialog f;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.dialog));
  const QSize fixed = f.dialog.size();
  // A sent event only tells the dialog about a size and does not resize it, so both cases can be
  // tried while the real size stays fixed.
  QResizeEvent same(fixed, fixed);
  QApplication::sendEvent(&f.dialog, &same);
  EXPECT_FALSE(f.timer()->isActive());
  QResizeEvent other(fixed + QSize(40, 10), fixed);
  QApplication::sendEvent(&f.dialog, &other);
  EXPECT_TRUE(f.timer()->isActive());
  // A dialog that is not fixed-size never asks.
  StyleSheetDialog free;
  free.resize(100, 100);
  free.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&free));
  free.resize(150, 120);
  // The timer exists in this dialog as well; it just must not have been started.
  EXPECT_FALSE(free.findChild<QTimer*>(QStringLiteral("refitTimer"))->isActive());
}

}  // namespace
