// Message dialogs, their controller built on another thread, and the grouping of repeated
// warnings, offscreen on real timers and threads.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QSvgWidget>
#include <QTextBrowser>
#include <QThread>

#include <memory>
#include <thread>

#include "guitestsupport.h"
#include "main/messageaggregator.h"
#include "main/messagecontroller.h"
#include "main/messagedialog.h"
#include "main/programnotices.h"

namespace {

using guitest::pump_until;

// Dialogs still on screen when a test ends are deleted in TearDown, because the grouping test
// counts the visible dialogs of the whole application and a leftover from an earlier test would
// change its numbers.
class Messages : public ::testing::Test {
 protected:
  void SetUp() override { guitest::use_language("en"); }
  void TearDown() override {
    // shown() returns its own vector, so deleting a dialog here does not disturb the loop, even
    // though the application's list of top-level widgets shrinks with the deletion.
    for (MessageDialog* d : shown()) delete d;
  }
  static std::vector<MessageDialog*> shown() {
    std::vector<MessageDialog*> out;
    // Searching the application's top-level widgets also finds dialogs the test did not create
    // itself, such as those opened by a controller or the aggregator. A dialog that is closed but
    // not yet destroyed is hidden, so it is not counted.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<MessageDialog*>(w); d && d->isVisible()) out.push_back(d);
    return out;
  }
};

template <typename T>
T* part(QWidget* dialog, const char* name) {
  // Looks the child up by object name at any depth and gives null when there is none. Most callers
  // dereference the result directly, so renaming a child of the dialog makes these tests crash
  // rather than fail.
  return dialog->findChild<T*>(QLatin1String(name));
}

QStringList visibleButtons(QWidget* dialog) {
  QStringList names;
  // The result follows the order of this list, not the layout on screen, so expected lists must be
  // written in the same order. isVisibleTo(dialog) tells whether the button would show along with
  // its dialog, whether or not the dialog itself is on screen.
  for (const char* name : {"detailBtn", "cancelBtn", "continueBtn", "okBtn"})
    if (part<QPushButton>(dialog, name)->isVisibleTo(dialog)) names << QLatin1String(name);
  return names;
}

TEST_F(Messages, ADialogShowsOnlyTheButtonsAskedForWithTheTitleAndIconOfItsType) {
  // The buttons are or-ed flags, and the shown list doubles as the choice of what to click: Cancel
  // | Continue gives cancelBtn then continueBtn, so continueBtn is clicked and Accepted is
  // expected. Type 7 matches none of the named types, so the label keeps the text "title" and the
  // icon has no picture.
  struct Case {
    int type;
    int buttons;
    const char* title;
    bool icon;
    QStringList shown;
    int result;  // of a click on the last button shown
  } cases[] = {
      {MessageDialog::Info, MessageDialog::Ok, "Information", true, {"okBtn"}, QDialog::Accepted},
      {MessageDialog::Alert, MessageDialog::Ok | MessageDialog::Cancel, "Alert", true, {"cancelBtn", "okBtn"},
       QDialog::Accepted},
      {MessageDialog::Error, MessageDialog::Cancel, "Error", true, {"cancelBtn"}, QDialog::Rejected},
      {MessageDialog::Alert, MessageDialog::Cancel | MessageDialog::Continue, "Alert", true,
       {"cancelBtn", "continueBtn"}, QDialog::Accepted},
      {7, MessageDialog::Ok, "title", false, {"okBtn"}, QDialog::Accepted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // The QPointer turns null when the dialog is destroyed, which is how the end of the loop
    // detects the deletion. A plain pointer would dangle there.
    QPointer<MessageDialog> dialog = new MessageDialog(c.type, c.buttons, QStringLiteral("<b>a.txt</b>"));
    QSignalSpy finished(dialog.data(), &QDialog::finished);
    dialog->show();
    EXPECT_EQ(part<QLabel>(dialog, "title")->text(), QLatin1String(c.title));
    EXPECT_EQ(part<QSvgWidget>(dialog, "icon")->renderer()->isValid(), c.icon);
    EXPECT_TRUE(part<QSvgWidget>(dialog, "brandLogo")->renderer()->isValid());
    EXPECT_EQ(part<QLabel>(dialog, "brandName")->text(), QStringLiteral("Quelt Dadaz"));
    EXPECT_EQ(part<QLabel>(dialog, "message")->textFormat(), Qt::PlainText) << "file names are no markup";
    EXPECT_EQ(visibleButtons(dialog), c.shown);
    EXPECT_TRUE(dialog->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(dialog->isModal());
    part<QPushButton>(dialog, c.shown.last().toLatin1().constData())->click();
    // Checked without running the event loop: click() must bring finished out before it returns.
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), c.result);
    // The deletion may come from the event loop after the click, so it is waited for rather than
    // expected at once.
    EXPECT_TRUE(pump_until([&] { return dialog.isNull(); })) << "it deletes itself";
  }
}

TEST_F(Messages, TheDetailsButtonOpensTheAreaForGood) {
  // This dialog is not answered, so it stays visible until TearDown finds and deletes it.
  auto* dialog = new MessageDialog(MessageDialog::Info, MessageDialog::Ok, QStringLiteral("Done"));
  dialog->show();
  auto* area = part<QScrollArea>(dialog, "scrollArea");
  auto* button = part<QPushButton>(dialog, "detailBtn");
  EXPECT_FALSE(button->isVisible()) << "no details: no button";
  EXPECT_FALSE(area->isVisible());

  dialog->setDetails(QStringLiteral("first\nsecond"));
  EXPECT_TRUE(button->isVisible());
  EXPECT_FALSE(area->isVisible());
  EXPECT_EQ(button->text(), QStringLiteral("Details"));
  // Measured after setDetails has made the button appear, so the growth checked at the end comes
  // from opening the area and not from the button's arrival.
  const int closedHeight = dialog->height();
  button->click();
  EXPECT_TRUE(area->isVisible());
  EXPECT_FALSE(button->isVisible()) << "the button that opened them is gone";
  EXPECT_EQ(part<QTextBrowser>(dialog, "detailText")->toPlainText(), QStringLiteral("first\nsecond"));
  EXPECT_GT(dialog->height(), closedHeight);
}

TEST_F(Messages, AControllerBuiltOnAWorkerShowsItsDialogOnTheGuiThreadAndReportsTheResult) {
  MessageController* controller = nullptr;
  // The worker runs no Qt event loop, so a dialog depending on one there would not come up. The
  // controller therefore has to end up living on the GUI thread, although it is built and
  // signalled from here.
  std::thread worker([&] {
    controller = new MessageController(MessageDialog::Alert, MessageDialog::Ok | MessageDialog::Cancel,
                                       QStringLiteral("Continue?"), QStringLiteral("the details"));
    emit controller->display();
  });
  // Joining first makes the pointer written by the worker safe to read, and guarantees that
  // display has already been emitted.
  worker.join();
  ASSERT_EQ(controller->thread(), qApp->thread());
  // The spy is attached before this test pumps events on the GUI thread, so the answer given below
  // cannot slip past it.
  QSignalSpy finished(controller, &MessageController::finished);
  // shownDialog() may still be null until the GUI thread has handled display, hence the null test
  // before isVisible().
  ASSERT_TRUE(pump_until([&] { return controller->shownDialog() && controller->shownDialog()->isVisible(); }));
  MessageDialog* dialog = controller->shownDialog();
  EXPECT_EQ(dialog->thread(), qApp->thread());
  EXPECT_TRUE(part<QPushButton>(dialog, "detailBtn")->isVisible());
  part<QPushButton>(dialog, "cancelBtn")->click();
  ASSERT_TRUE(pump_until([&] { return finished.count() == 1; }));
  // Cancel is reported as 0, the value of QDialog::Rejected.
  EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
  delete controller;

  // Deleted before the user answers: its dialog goes with it.
  auto* early = new MessageController(MessageDialog::Info, MessageDialog::Ok, QStringLiteral("Bye"));
  emit early->display();
  ASSERT_TRUE(pump_until([&] { return early->shownDialog() != nullptr; }));
  // Watches the dialog without owning it, so that its destruction along with the controller can be
  // seen.
  QPointer<MessageDialog> open = early->shownDialog();
  delete early;
  EXPECT_TRUE(pump_until([&] { return open.isNull(); }));
}

// The alerts shown so far, their texts and details.
struct Alert {
  QString text;
  QString details;
};
// Copies the texts out of the dialogs, so the result stays usable after the dialogs are deleted.
// The order is that of the vector passed in.
std::vector<Alert> alerts(const std::vector<MessageDialog*>& dialogs) {
  std::vector<Alert> out;
  for (MessageDialog* d : dialogs)
    out.push_back({part<QLabel>(d, "message")->text(), part<QTextBrowser>(d, "detailText")->toPlainText()});
  return out;
}

TEST_F(Messages, RefusedMovesPostedTogetherGiveOneAlertAndPostsApartGiveOneEach) {
  // Static because its address is handed to user_notices and is not withdrawn at the end of the
  // test; a local object would leave a dangling pointer behind.
  static ProgramUserNotices windows;
  user_notices::use(&windows);
  // A burst from an engine thread, through the notices the engine is handed.
  std::thread worker([] {
    // B, A, C is out of alphabetical order on purpose of the check below: the alert must list the
    // paths as they were posted, not sorted.
    for (const char* path : {"/s/B", "/s/A", "/s/C"}) user_notices::warn_grouped(1, QLatin1String(path));
    user_notices::warn_grouped(9, QStringLiteral("/s/unknown kind"));
  });
  worker.join();
  ASSERT_TRUE(pump_until([] { return !shown().empty(); }));
  // One more round of events after the first alert gives a wrongly opened second one the chance to
  // appear before the count is taken.
  guitest::pump();
  std::vector<Alert> seen = alerts(shown());
  ASSERT_EQ(seen.size(), 1u) << "one alert, and nothing for an unknown kind";
  EXPECT_EQ(seen[0].text, QStringLiteral("Folder moves forbidden by the platform, you either don't have the permission "
                                         "or folders with the same names already exist\n/s/B\n/s/A\n/s/C"));
  EXPECT_EQ(seen[0].details, QStringLiteral("/s/B\n/s/A\n/s/C"));
  EXPECT_EQ(part<QLabel>(shown()[0], "title")->text(), QStringLiteral("Alert"));
  // Clears the screen so that the sizes 1 and 2 awaited below count the new alerts alone.
  for (MessageDialog* d : shown()) delete d;

  // Further apart: each alone, with the singular text.
  MessageAggregator::post(0, QStringLiteral("/s/one"));
  // Waiting until the first alert is up closes its group; posting the second path straight away
  // could merge both into one alert.
  ASSERT_TRUE(pump_until([] { return shown().size() == 1; }));
  MessageAggregator::post(0, QStringLiteral("/s/two"));
  ASSERT_TRUE(pump_until([] { return shown().size() == 2; }));
  guitest::pump();
  seen = alerts(shown());
  ASSERT_EQ(seen.size(), 2u);
  // topLevelWidgets() promises no order of creation, so the texts are sorted before they are
  // compared.
  QStringList texts{seen[0].text, seen[1].text};
  texts.sort();
  EXPECT_EQ(texts, (QStringList{"Could not move /s/one, this folder is not synchronised",
                                "Could not move /s/two, this folder is not synchronised"}));
}

}  // namespace
