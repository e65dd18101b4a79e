// The tray icon embedded in a real tray host: clicked, its menu opened, replaced; and the main
// window it opens, idle and paused.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QStyleHints>
#include <QTest>

#include <memory>

#include "guitestsupport.h"
#include "processspawn.h"
#include "main/menu/enginestatus.h"
#include "main/menu/mainmenuwidget.h"
#include "main/trayicon.h"

namespace {

using guitest::pump_until;

class TrayOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    guitest::use_program_look();
    guitest::use_language("en");
    // The rounds click the same spot of fresh icons quickly: each click is a single one.
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(0);
  }
  void TearDown() override {
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(-1);
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->findChild<MainMenuWidget*>()) delete w;
    setEngineStatus(nullptr);
  }
};

// The icon's own window, once the tray host has embedded it somewhere on the screen.
QWidget* embeddedIcon() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0 && w->isVisible() &&
        w->mapToGlobal(QPoint(0, 0)) != QPoint(0, 0))
      return w;
  return nullptr;
}

QStringList entries(const QMenu* menu) {
  QStringList texts;
  for (const QAction* a : menu->actions()) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
  return texts;
}

// A click through the X server's test extension, as a user's: the pointer moves onto the
// widget's middle and the button goes down and up; the tray host's embedded window gets both
// from the server.
bool xclick(QWidget* target, int button) {
  const QPoint at = target->mapToGlobal(target->rect().center());
  const testenv::run_result r = testenv::run(
      "/usr/bin/xdotool",
      {"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", std::to_string(button)});
  return r.finished && r.status == 0;
}

// The icon right-clicked until its menu shows; null when it never does. A click that reaches the
// tray host while it is still placing a just-embedded icon is lost on a loaded machine, so a
// click the menu did not follow is made again on the icon where it now is.
QMenu* rightClickedMenu() {
  QMenu* menu = TrayIcon::instance()->contextMenu();
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (!pump_until([] { return embeddedIcon() != nullptr; }) || !xclick(embeddedIcon(), 3)) return nullptr;
    if (pump_until([&] { return menu->isVisible(); }, 4000)) return menu;
  }
  return nullptr;
}

// As after the helper installer: a new icon, embedded in the tray host and right-clicked; its
// menu once shown, null when any step did not happen.
QMenu* freshIconMenu() {
  showTrayIcon();
  return rightClickedMenu();
}

// The tray host's strip at the bottom right of the screen.
void saveTrayHost(const QString& name) {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect all = screen->geometry();
  const QImage strip = screen->grabWindow(0, all.right() - 159, all.bottom() - 39, 160, 40).toImage();
  const QString path = guitest::screenshot_path(name);
  QDir().mkpath(QFileInfo(path).absolutePath());
  strip.save(path, "PNG");
}

// The engine as it is once everything is synchronised.
struct UpToDate : EngineStatus {
  bool updatePending() override { return false; }
  int connectionState() override { return 0; }
  bool paused() override { return pause; }
  bool initStage() override { return false; }
  bool initStageTotal() override { return false; }
  quint32 stageOnePercent() override { return 0; }
  qint32 eventGenerationPercent() override { return 0; }
  bool initialising() override { return false; }
  bool hasInitProgress() override { return false; }
  bool initProgress(double*) override { return false; }
  bool unfinishedSyncChanges() override { return false; }
  qint64 remainingEvents() override { return 0; }
  int enginePhase() override { return 3; }
  bool transfersInProgress() override { return false; }
  bool pause = false;
};

TEST_F(TrayOnScreen, ARealClickOpensTheMainWindowNearThePointerAndARightClickTheMenu) {
  setEngineStatus(std::make_unique<UpToDate>());
  createTrayIcon();
  ASSERT_TRUE(pump_until([] { return embeddedIcon() != nullptr; })) << "the tray host embeds the icon";
  EXPECT_EQ(TrayIcon::instance()->toolTip(), QStringLiteral("Quelt Dadaz 2.2.1.0"));
  saveTrayHost(QStringLiteral("TrayHost"));

  QWidget* icon = embeddedIcon();
  const QPoint pointer = icon->mapToGlobal(icon->rect().center());
  ASSERT_TRUE(xclick(icon, 1)) << "is the xdotool package installed?";
  EXPECT_EQ(QCursor::pos(), pointer);
  ASSERT_TRUE(pump_until([] { return MainMenuWidget::instance() && MainMenuWidget::instance()->isVisible(); }));
  QPointer<QWidget> window = MainMenuWidget::instance()->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.data(), 20000));
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(area.contains(window->frameGeometry())) << "inside the available area";
  // Centred on the pointer, then pushed inside the screen: the pointer's corner is next to it.
  EXPECT_LE(std::abs(window->frameGeometry().right() - pointer.x()), window->width());
  EXPECT_LE(std::abs(window->frameGeometry().bottom() - pointer.y()), window->height());
  ASSERT_TRUE(pump_until([&] {
    return window->findChild<QLabel*>(QStringLiteral("stateMsg"))->text() == QStringLiteral("Up to date");
  }));
  EXPECT_FALSE(guitest::screenshot(window, QStringLiteral("MainWindowIdle")).isNull());
  delete window;

  QMenu* menu = rightClickedMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(entries(menu), (QStringList{"&Folder", "-", "&Menu", "&Quit"}));
  menu->hide();

  // After the helper installer: a new icon, embedded again, with the same menu.
  QMenu* second = freshIconMenu();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(entries(second), (QStringList{"&Folder", "-", "&Menu", "&Quit"}));
  second->hide();
}

TEST_F(TrayOnScreen, TheMenuAndThePausedWindowInEveryLanguage) {
  auto status = std::make_unique<UpToDate>();
  status->pause = true;
  setEngineStatus(std::move(status));
  for (const std::string& code : guitest::languages()) {
    SCOPED_TRACE(code);
    guitest::use_language(code);
    QMenu* menu = freshIconMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(guitest::bare_keys_shown(menu), QStringList());
    EXPECT_FALSE(guitest::screenshot(menu, QStringLiteral("TrayMenu")).isNull());
    menu->hide();

    TrayIcon::instance()->openMainWindow();
    ASSERT_TRUE(pump_until([] { return MainMenuWidget::instance() && MainMenuWidget::instance()->isVisible(); }));
    MainMenuWidget* page = MainMenuWidget::instance();
    page->updatePauseButtonText(true);
    QPointer<QWidget> window = page->window();
    ASSERT_TRUE(pump_until([&] { return !page->findChild<QLabel*>(QStringLiteral("stateMsg"))->text().contains("Vos"); }));
    EXPECT_EQ(guitest::bare_keys_shown(window), QStringList());
    EXPECT_FALSE(guitest::screenshot(window, QStringLiteral("MainWindowPaused")).isNull());
    delete window;
  }
}

}  // namespace
