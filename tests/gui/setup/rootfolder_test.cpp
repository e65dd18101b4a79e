// The root folder page and the sync priority dialog, alone and on the setup's road from the
// folder selection to the save.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>

#include "setup/rootfoldercontroller.h"
#include "setup/rootfolderwidget.h"
#include "setup/syncprioritydialog.h"
#include "setupfixture.h"
#include "testenv.h"
#include "widgets/windowfocuslistener.h"

namespace {

class RootFolderPage : public ::testing::Test {
 protected:
  void SetUp() override {
    guitest::use_language("en");
    controller = std::make_unique<RootFolderController>();
    // The controller hands out its page as a plain pointer, and the fixture takes over deleting
    // it.
    page.reset(controller->page());
  }
  void TearDown() override {
    // The chooser is static, so it is shared by all controllers and outlives a test. The tests'
    // choosers refer to local variables, which are gone by the time the next test runs.
    RootFolderController::setFolderChooser(nullptr);
    // The page goes before the controller that made it.
    page.reset();
    controller.reset();
  }
  QString shownPath() const { return page->findChild<QLabel*>(QStringLiteral("folderPath"))->text(); }

  std::unique_ptr<RootFolderController> controller;
  std::unique_ptr<RootFolderWidget> page;
};

TEST_F(RootFolderPage, TheDefaultRootIsQueltInTheHomeFolderAndShownAtOnce) {
  const QString expected = QDir(QString::fromLocal8Bit(qgetenv("HOME"))).absoluteFilePath(QStringLiteral("Quelt"));
  EXPECT_EQ(controller->rootPath(), expected);
  // The label is filled although the page has not been shown yet.
  EXPECT_EQ(shownPath(), expected);
  QSignalSpy onward(controller.get(), &RootFolderController::folderSelectionRequested);
  page->findChild<QPushButton*>(QStringLiteral("folderSelectionBtn"))->click();
  EXPECT_EQ(onward.count(), 1);
}

TEST_F(RootFolderPage, TheChooserReplacesTheRootUnlessCancelled) {
  QString answer;  // null: cancelled
  QString caption, start;
  // Starts as true, so finding it false later also proves that the chooser was called.
  bool listeningMeanwhile = true;
  RootFolderController::setFolderChooser([&](const QString& c, const QString& s) {
    caption = c;
    start = s;
    // stop() tells whether the listener was running, which makes it the probe here. It also really
    // stops it, so each probe changes the state for the next one.
    listeningMeanwhile = windowfocuslistener::stop();
    return answer;
  });
  // The listener has to run beforehand, or there would be nothing for the chooser to pause and
  // resume.
  windowfocuslistener::start();
  QSignalSpy defined(controller.get(), &RootFolderController::rootDefined);
  const QString before = controller->rootPath();
  auto* change = page->findChild<QPushButton*>(QStringLiteral("rootFolderBtn"));
  change->click();
  EXPECT_EQ(caption, QStringLiteral("Select a root folder"));
  EXPECT_EQ(start, before);
  EXPECT_FALSE(listeningMeanwhile) << "the focus listener rests while the chooser is open";
  EXPECT_TRUE(windowfocuslistener::stop()) << "and listens again afterwards";
  EXPECT_EQ(controller->rootPath(), before);
  // A cancelled choice keeps the root and is not announced.
  EXPECT_EQ(defined.count(), 0);

  for (const char* chosen : {"/srv/data/Sync", "/home/ada/Other"}) {
    const QString previous = controller->rootPath();
    // These paths need not exist: the answer becomes the root as it is given. The first pass
    // starts at the default root, the second at "/srv/data/Sync".
    answer = QString::fromLatin1(chosen);
    change->click();
    EXPECT_EQ(start, previous) << "the chooser starts at the current root";
    EXPECT_EQ(controller->rootPath(), answer);
    EXPECT_EQ(shownPath(), answer);
  }
  // The two accepted choices; the cancelled one before them is not counted.
  EXPECT_EQ(defined.count(), 2);
  // A listener that was not running is not started by the chooser.
  change->click();
  // The probe after the first click left the listener stopped, and the choices since then have not
  // started it.
  EXPECT_FALSE(windowfocuslistener::stop());
}

TEST_F(RootFolderPage, AnEmptyOrMissingRootGoesOnAtOnceOtherwiseTheDialogIsAsked) {
  struct content_case {
    const char* what;
    std::vector<std::pair<const char*, bool>> entries;  // name, is a folder
    bool missing;
    bool asks;
  };
  // Names that begin with a dot do not count as content. A root with just .git and .directory goes
  // on like an empty one, while .hidden beside notes.txt asks because of the second file.
  const content_case cases[] = {
      {"a missing folder", {}, true, false},
      {"an empty folder", {}, false, false},
      {"only hidden entries", {{".git", true}, {".directory", false}}, false, false},
      {"a visible file", {{".hidden", false}, {"notes.txt", false}}, false, true},
      {"a visible folder", {{"Photos", true}}, false, true},
  };
  for (const content_case& c : cases) {
    QString root = QString::fromStdString(testenv::make_temp_dir("root")) + QStringLiteral("/Quelt");
    if (!c.missing) {
      ASSERT_TRUE(QDir().mkpath(root));
    }
    for (const auto& [name, folder] : c.entries) {
      const QString path = root + QLatin1Char('/') + QLatin1String(name);
      ASSERT_TRUE(folder ? QDir().mkpath(path) : testenv::write_file(path.toStdString(), "x"));
    }
    // Captures the path by value, because the chooser stays set after this pass has ended and its
    // root variable is gone.
    RootFolderController::setFolderChooser([root](const QString&, const QString&) { return root; });
    controller->selectRootFolder();
    QSignalSpy selected(controller.get(), &RootFolderController::prioritySelected);
    QSignalSpy requested(controller.get(), &RootFolderController::priorityRequested);
    controller->checkExistingContent();
    // Each check sends exactly one of the two signals: a request for the dialog, or a priority
    // straight away.
    if (c.asks) {
      EXPECT_EQ(selected.count(), 0) << c.what;
      ASSERT_EQ(requested.count(), 1) << c.what;
      EXPECT_EQ(requested[0][0].toString(), root);
    } else {
      EXPECT_EQ(requested.count(), 0) << c.what;
      ASSERT_EQ(selected.count(), 1) << c.what;
      EXPECT_EQ(selected[0][0].toString(), root);
      // With nothing on the computer to weigh against the platform, the priority is merge and
      // nobody is asked.
      EXPECT_EQ(selected[0][1].toInt(), syncdirection::merge) << c.what;
    }
  }
}

TEST_F(RootFolderPage, ThePageShowsTheArrowWhateverCursorWasSet) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Qt keeps override cursors on a stack. With two of them set, restoring once would leave the
  // wait cursor, so the check below passes only if showing the page clears them all.
  QApplication::setOverrideCursor(Qt::BusyCursor);
  page->show();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(page->cursor().shape(), Qt::ArrowCursor);
  // Set anew to show that hiding the page clears the stack as well.
  QApplication::setOverrideCursor(Qt::ArrowCursor);
  page->hide();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

class PriorityDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    guitest::use_language("en");
    parent = std::make_unique<QWidget>();
    // As the setup makes it: a child window of its page that is deleted when closed.
    dialog = new SyncPriorityDialog(parent.get(), Qt::WA_DeleteOnClose);
  }
  QRadioButton* choice(const char* name) { return dialog->findChild<QRadioButton*>(QString::fromLatin1(name)); }
  QPushButton* button(const char* name) { return dialog->findChild<QPushButton*>(QString::fromLatin1(name)); }

  std::unique_ptr<QWidget> parent;
  // Turns null if the dialog is deleted, which lets a test see whether closing destroyed it.
  QPointer<SyncPriorityDialog> dialog;
};

TEST_F(PriorityDialog, AcceptSendsTheCheckedChoiceForTheShownPath) {
  EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_TRUE(dialog->isModal());
  EXPECT_TRUE(button("acceptBtn")->isEnabled());
  EXPECT_TRUE(choice("mergeChoice")->isChecked()) << "merge is preselected";
  QSignalSpy sent(dialog.data(), &SyncPriorityDialog::prioritySelected);
  const struct {
    const char* radio;
    SyncDirection direction;
  } choices[] = {{"mergeChoice", 2}, {"remoteChoice", 0}, {"localChoice", 1}};
  // One dialog serves all three choices, so accepting must hide it and not delete it. The spy is
  // cleared in each pass to count that pass alone.
  for (const auto& c : choices) {
    sent.clear();
    // The path given to show() is displayed and later sent along with the choice.
    dialog->show(QStringLiteral("/home/ada/Work"));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("pathLbl"))->text(), QStringLiteral("/home/ada/Work"));
    choice(c.radio)->click();
    button("acceptBtn")->click();
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_EQ(sent.count(), 1) << c.radio;
    EXPECT_EQ(sent[0][0].toString(), QStringLiteral("/home/ada/Work"));
    EXPECT_EQ(sent[0][1].toInt(), c.direction) << c.radio;
  }
}

TEST_F(PriorityDialog, CancelEscapeAndTheFrameOnlyHideIt) {
  QSignalSpy sent(dialog.data(), &SyncPriorityDialog::prioritySelected);
  dialog->show(QStringLiteral("/home/ada/Work"));
  choice("localChoice")->click();
  button("cancelBtn")->click();
  EXPECT_FALSE(dialog->isVisible());

  dialog->show(QStringLiteral("/home/ada/Work"));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.data()));
  QTest::keyClick(dialog.data(), Qt::Key_Escape);
  EXPECT_FALSE(dialog->isVisible());

  dialog->show(QStringLiteral("/home/ada/Work"));
  dialog->close();
  // Deletion on close is carried out later by the event loop. The pump gives it the chance to
  // happen before the pointer is looked at.
  guitest::pump();
  ASSERT_FALSE(dialog.isNull()) << "a frame close keeps the dialog";
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(sent.count(), 0);

  // Shown again, it still holds the last choice.
  dialog->show(QStringLiteral("/home/ada/Other"));
  EXPECT_TRUE(dialog->isVisible());
  // The choice made before the first cancel is still there; showing the dialog again does not go
  // back to merge.
  EXPECT_TRUE(choice("localChoice")->isChecked());
  button("acceptBtn")->click();
  ASSERT_EQ(sent.count(), 1);
  EXPECT_EQ(sent[0][0].toString(), QStringLiteral("/home/ada/Other"));
  EXPECT_EQ(sent[0][1].toInt(), syncdirection::computerFirst);
}

// The setup's road from "Synchronize" to the save, as the setup wires it.
class RootToSave : public selection_fixture {};

TEST_F(RootToSave, ANonEmptyRootAsksFirstAndACancelSendsNothing) {
  selection_page s;
  RootFolderController rootPage;
  std::unique_ptr<RootFolderWidget> rootForm(rootPage.page());
  QPointer<SyncPriorityDialog> dialog = new SyncPriorityDialog(s.page.get(), Qt::WA_DeleteOnClose);
  // The road is foldersSelected, the content check, then either the dialog or a priority at once,
  // and last the save. Each signal passes the root path on to the next step.
  QObject::connect(s.controller.get(), &FolderSelectionController::foldersSelected, &rootPage,
                   &RootFolderController::checkExistingContent);
  QObject::connect(&rootPage, &RootFolderController::priorityRequested, dialog.data(), &SyncPriorityDialog::show);
  // The dialog's answer is sent on as the root page's own signal. Asked or not, the priority thus
  // reaches the save through the one connection below.
  QObject::connect(dialog.data(), &SyncPriorityDialog::prioritySelected, &rootPage,
                   &RootFolderController::prioritySelected);
  QObject::connect(&rootPage, &RootFolderController::prioritySelected, s.controller.get(),
                   &FolderSelectionController::save);
  const QString root = QString::fromStdString(testenv::make_temp_dir("home")) + QStringLiteral("/Quelt");
  ASSERT_TRUE(QDir().mkpath(root));
  // One visible file is enough to make the content check ask.
  ASSERT_TRUE(testenv::write_file((root + QStringLiteral("/report.txt")).toStdString(), "x"));
  RootFolderController::setFolderChooser([root](const QString&, const QString&) { return root; });
  rootPage.selectRootFolder();
  // The root is already taken over, so the shared chooser can be cleared at once.
  RootFolderController::setFolderChooser(nullptr);

  ASSERT_TRUE(s.showLoaded());
  s.row(own)->checkBox()->click();
  guitest::pump();
  QSignalSpy saved(s.controller.get(), &FolderSelectionController::saved);
  auto* synchronize = s.page->findChild<QPushButton*>(QStringLiteral("selectBtn"));
  synchronize->click();
  // Nothing is pumped after the click: the signals run straight through and the dialog is open
  // when click() returns.
  ASSERT_TRUE(dialog->isVisible());
  dialog->findChild<QPushButton*>(QStringLiteral("cancelBtn"))->click();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_TRUE(s.page->isVisible());
  // Cancelling ends the road before the save, and the page stays open with its choice for the
  // second attempt.
  EXPECT_EQ(saved.count(), 0);

  synchronize->click();
  ASSERT_TRUE(dialog->isVisible()) << "a second request shows the dialog again";
  dialog->findChild<QRadioButton*>(QStringLiteral("remoteChoice"))->click();
  dialog->findChild<QPushButton*>(QStringLiteral("acceptBtn"))->click();
  EXPECT_EQ(saved.count(), 1);
}

}  // namespace
