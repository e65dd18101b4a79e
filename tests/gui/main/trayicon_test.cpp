// The tray icon's menu, its clicks and its folder entry, offscreen (the display tests embed it
// in a real tray host).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>

#include "guitestsupport.h"
#include "main/menu/mainmenuwidget.h"
#include "main/trayicon.h"
#include "oscompat/desktopopen.h"
#include "widgets/desktopurls.h"

namespace {

using guitest::pump_until;

// Drives the tray icon by emitting its activated signal and triggering its menu's actions, then
// looks at the main window instance, the visibility signal and the recorded desktop opens. SetUp
// empties that record, so a test sees its own requests.
class Tray : public ::testing::Test {
 protected:
  void SetUp() override {
    guitest::use_language("en");
    oscompat::set_desktop_open_spawning(false);
    oscompat::clear_desktop_open_requests();
    install_url_handlers();
  }
  void TearDown() override {
    // Main windows opened by a test are top-level widgets that would outlast it. The loop runs
    // over a returned list, so a deletion does not disturb the iteration.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->findChild<MainMenuWidget*>()) delete w;
    guitest::pump();
  }
};

// The menu's entries in their order, "-" for a separator.
std::vector<std::string> entries(const QMenu* menu) {
  std::vector<std::string> texts;
  for (const QAction* a : menu->actions()) texts.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  return texts;
}

TEST_F(Tray, TheIconHasItsTooltipAndMenuAndAReplacementHasItsOwnMenuToo) {
  TrayIcon* first = TrayIcon::instance();
  EXPECT_EQ(first->toolTip(), QStringLiteral("Quelt Dadaz 2.2.1.0"));
  ASSERT_NE(first->contextMenu(), nullptr);
  // The separator counts as an entry, so "&Menu" has index 2, which the click test relies on.
  const std::vector<std::string> expected{"&Folder", "-", "&Menu", "&Quit"};
  EXPECT_EQ(entries(first->contextMenu()), expected);

  // A QPointer turns null when its menu is destroyed, so the old menu can be watched without
  // touching freed memory.
  QPointer<QMenu> oldMenu = first->contextMenu();
  showTrayIcon();
  TrayIcon* second = TrayIcon::instance();
  EXPECT_TRUE(second->isVisible());
  ASSERT_NE(second->contextMenu(), nullptr);
  EXPECT_NE(second->contextMenu(), oldMenu.data()) << "a fresh menu";
  EXPECT_EQ(entries(second->contextMenu()), expected);
  EXPECT_TRUE(pump_until([&] { return oldMenu.isNull(); })) << "the old menu goes with its icon";
}

TEST_F(Tray, AClickOpensANewMainWindowEachTimeAndTheMenuEntryToo) {
  TrayIcon* tray = TrayIcon::instance();
  emit tray->activated(QSystemTrayIcon::Trigger);
  ASSERT_TRUE(pump_until([] { return MainMenuWidget::instance() != nullptr; }));
  MainMenuWidget* first = MainMenuWidget::instance();
  EXPECT_TRUE(first->window()->isVisible());

  // The menu's "&Menu" entry: a second window with its own page.
  tray->contextMenu()->actions().at(2)->trigger();
  ASSERT_TRUE(pump_until([&] { return MainMenuWidget::instance() != first; }));

  // A double click opens nothing; a right click opens the menu and says so.
  QSignalSpy said(tray, &TrayIcon::visibilityChanged);
  MainMenuWidget* second = MainMenuWidget::instance();
  emit tray->activated(QSystemTrayIcon::DoubleClick);
  // Nothing happening cannot be waited for, so the pending events run before the check.
  guitest::pump();
  EXPECT_EQ(MainMenuWidget::instance(), second);
  emit tray->activated(QSystemTrayIcon::Context);
  ASSERT_EQ(said.count(), 1);
  // The right click reports false while the menu is up; the middle click below reports true.
  EXPECT_FALSE(said.at(0).at(0).toBool());
  EXPECT_TRUE(tray->contextMenu()->isVisible());
  tray->contextMenu()->hide();
  emit tray->activated(QSystemTrayIcon::MiddleClick);
  ASSERT_EQ(said.count(), 2);
  EXPECT_TRUE(said.at(1).at(0).toBool());
  tray->contextMenu()->hide();
}

TEST_F(Tray, TheFolderEntryOpensTheFirstTaskOrNothing) {
  QAction* folder = TrayIcon::instance()->contextMenu()->actions().at(0);
  folder->trigger();
  EXPECT_TRUE(oscompat::desktop_open_requests().empty()) << "no task: nothing opens";

  const std::string first = testenv::make_temp_dir("first");
  const std::string second = testenv::make_temp_dir("second");
  guitest::store_two_tasks(first, second);
  // A fatal failure inside a helper returns from the helper alone, so the test has to stop itself.
  if (::testing::Test::HasFatalFailure()) return;
  // The same action as before finds the new tasks: the entry looks them up when triggered.
  folder->trigger();
  EXPECT_EQ(oscompat::desktop_open_requests(), std::vector<std::string>{first});
}

}  // namespace
