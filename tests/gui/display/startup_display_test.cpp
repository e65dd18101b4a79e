// The start-up windows on a real display: the first-run setup's page and the tray icon.
#include <gtest/gtest.h>

#include <QDialog>
#include <QSystemTrayIcon>
#include <QThread>

#include "guitestsupport.h"
#include "main/corvanemainwindow.h"
#include "main/initwindows.h"
#include "main/trayicon.h"
#include "setup/setupcontroller.h"

namespace {

class StartupOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    guitest::use_program_look();
    guitest::use_language("en");
  }
};

TEST_F(StartupOnScreen, TheSetupPageIsTranslatedInEveryLanguage) {
  guitest::check_window_in_every_language(QStringLiteral("SetupPlatformPage"), [](const std::string&) -> QWidget* {
    auto* setup = new SetupController();
    setup->showDialog();
    QDialog* dialog = setup->getDialog();
    // The caller gets the dialog alone, so the controller's life is tied to it: when the dialog is
    // destroyed, deleteLater frees the controller from the event loop instead of inside the
    // dialog's destructor.
    QObject::connect(dialog, &QObject::destroyed, setup, &QObject::deleteLater);
    return dialog;
  });
}

TEST_F(StartupOnScreen, TheWindowsShowTheTrayIconWhereTheDesktopHasATray) {
  // The tray host may still be registering when the test starts, hence the wait before the windows
  // are created.
  ASSERT_TRUE(guitest::pump_until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
  guitest::NoEngineThreads threads;
  InitWindows windows(threads);
  windows.createWindows();
  EXPECT_TRUE(TrayIcon::instance()->isVisible());
  // quit() merely asks the updater to end; wait() holds the test until it has, before windows and
  // then threads are destroyed.
  windows.mainWindow()->updater()->quit();
  windows.mainWindow()->updater()->wait();
}

}  // namespace
