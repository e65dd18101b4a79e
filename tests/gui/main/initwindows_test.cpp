// The start-up windows: the first-run setup alone in disconnect mode, the windows at once
// otherwise, created once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QThread>
#include <QLineEdit>
#include <QTimer>

#include "guitestsupport.h"
#include "main/corvanemainwindow.h"
#include "main/initwindows.h"
#include "main/trayicon.h"
#include "setup/setupcontroller.h"
#include "setup/setupwidget.h"

namespace {

SetupWidget* setup_page() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    if (auto* page = w->findChild<SetupWidget*>(QStringLiteral("SetupWidget"))) return page;
  }
  return nullptr;
}

// Runs the event loop until the application quits; false when it did not within a minute.
bool runs_until_quit() {
  bool timed_out = false;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    timed_out = true;
    QCoreApplication::exit(1);
  });
  guard.start(60000);
  return QCoreApplication::exec() == 0 && !timed_out;
}

}  // namespace

// Closing the setup window ends the program on whichever page it shows, and no windows,
// tray icon included, were made.
TEST(InitWindows, disconnect_mode_shows_only_the_setup_and_closing_it_on_any_page_quits) {
  for (int page : {SetupController::PlatformPage, SetupController::RootFolderPage,
                   SetupController::FolderSelectionPage}) {
    SCOPED_TRACE(page);
    guitest::NoEngineThreads threads;
    InitWindows windows(threads);
    // The platform of the first start, when the command line names it, stands in the field.
    windows.start(true, QStringLiteral("files.example.test:8443"));
    ASSERT_TRUE(guitest::pump_until([] { return setup_page() != nullptr; }));
    EXPECT_EQ(setup_page()->currentPage(), SetupController::PlatformPage);
    auto* address = setup_page()->findChild<QLineEdit*>(QStringLiteral("addrInput"));
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(address->text(), QStringLiteral("files.example.test:8443"));
    setup_page()->showPage(page);
    EXPECT_EQ(windows.mainWindow(), nullptr);
    EXPECT_FALSE(TrayIcon::instance()->isVisible());
    QWidget* window = setup_page()->window();
    QTimer::singleShot(0, window, &QWidget::close);
    EXPECT_TRUE(runs_until_quit());
    EXPECT_EQ(windows.mainWindow(), nullptr) << "a closed setup makes no windows";
    EXPECT_FALSE(TrayIcon::instance()->isVisible());
    guitest::pump();
    EXPECT_EQ(setup_page(), nullptr);
  }
}

TEST(InitWindows, a_finished_setup_or_a_normal_start_creates_the_windows_once) {
  guitest::NoEngineThreads threads;
  InitWindows windows(threads);
  windows.start(false);
  CorvaneMainWindow* hub = windows.mainWindow();
  ASSERT_NE(hub, nullptr);
  ASSERT_NE(hub->updater(), nullptr);
  EXPECT_TRUE(guitest::pump_until([&] { return hub->updater()->isRunning(); }));
  windows.wizardFinished();
  EXPECT_EQ(windows.mainWindow(), hub);
  hub->updater()->quit();
  hub->updater()->wait();
}
