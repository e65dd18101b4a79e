// The start-up windows: the first-run setup alone in disconnect mode, the windows at once
// otherwise, created once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include "guitestsupport.h"
#include "main/corvanemainwindow.h"
#include "main/initwindows.h"
#include "main/trayicon.h"
#include "setup/setupcontroller.h"

namespace {

QWidget* setup_page() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    if (auto* page = w->findChild<QWidget*>(QStringLiteral("setupPage"))) return page;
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

TEST(InitWindows, disconnect_mode_shows_only_the_setup_whose_cancel_quits) {
  InitWindows windows;
  windows.start(true);
  ASSERT_TRUE(guitest::pump_until([] { return setup_page() != nullptr; }));
  EXPECT_EQ(windows.mainWindow(), nullptr);
  EXPECT_FALSE(TrayIcon::instance()->isVisible());
  auto* cancel = setup_page()->findChild<QPushButton*>(QStringLiteral("cancelBtn"));
  ASSERT_NE(cancel, nullptr);
  QTimer::singleShot(0, cancel, &QPushButton::click);
  EXPECT_TRUE(runs_until_quit());
  EXPECT_EQ(windows.mainWindow(), nullptr) << "a cancelled setup makes no windows";
}

TEST(InitWindows, closing_the_setup_window_quits_too) {
  InitWindows windows;
  windows.start(true);
  ASSERT_TRUE(guitest::pump_until([] { return setup_page() != nullptr; }));
  QWidget* window = setup_page()->window();
  QTimer::singleShot(0, window, &QWidget::close);
  EXPECT_TRUE(runs_until_quit());
}

TEST(InitWindows, a_finished_setup_or_a_normal_start_creates_the_windows_once) {
  InitWindows windows;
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
