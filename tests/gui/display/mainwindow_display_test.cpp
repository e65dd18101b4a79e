// The main window beside the tray icon, with its list of transfers and warnings, and its user
// popup, on a real X server.
#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>

#include "guitestsupport.h"
#include "main/menu/mainmenucontextwidget.h"
#include "main/menu/mainmenuwidget.h"
#include "main/trayicon.h"
#include "main/menu/transferitem.h"

namespace {

using guitest::pump_until;

class MainWindowOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    guitest::use_program_look();
    guitest::use_language("en");
  }
};

// The window as a click on the tray icon opens it, with a list of every kind of row.
MainMenuWidget* openWithRows() {
  // Opening through the tray icon creates the window when needed. The instance may still be null,
  // which both callers check.
  TrayIcon::instance()->openMainWindow();
  MainMenuWidget* menu = MainMenuWidget::instance();
  if (!menu) return nullptr;
  const QString folder = QString::fromStdString(testenv::make_temp_dir("sync"));
  const QString running = folder + QStringLiteral("/Quarterly report 2024.pdf");
  menu->addTransfer(running, true);
  // The size is given before the progress: 1200000 of 3400000 bytes is about 35 percent, which
  // leaves both a filled and an empty part of the bar to look at.
  menu->updateTransferSize(running, 3400000);
  menu->updateTransfer(running, 1200000);
  menu->addTransfer(folder + QStringLiteral("/holiday-photo.jpg"), false);
  const QString refused = folder + QStringLiteral("/Projets: 2024");
  // The folder really exists on disk, so the warning's row refers to something that is there.
  QDir().mkpath(refused);
  menu->addInvalidFileNameNotification(QStringLiteral("Projets: 2024"), refused);
  const QString longName = folder + QStringLiteral("/a very long name of a spreadsheet that does not fit.xlsx");
  menu->addTransfer(longName, false);
  menu->updateTransferSize(longName, 52000);
  menu->updateTransfer(longName, 51000);
  // Rows are animated when added. Positions and colours are only steady once each one has come to
  // rest.
  for (int r = 0; r < menu->model()->rowCount(); ++r)
    pump_until([&] { return !menu->itemAt(r)->animating(); });
  return menu;
}

// visualRect() is relative to the list's viewport, while the screenshots are of the whole window,
// so the corner is mapped to the window and the size kept.
QRect rowRect(MainMenuWidget* menu, int row) {
  auto* list = menu->findChild<QListView*>(QStringLiteral("listView"));
  const QRect r = list->visualRect(menu->model()->index(row, 0));
  return QRect(list->viewport()->mapTo(menu->window(), r.topLeft()), r.size());
}

TEST_F(MainWindowOnScreen, TheListShowsEachKindOfRow) {
  QPointer<MainMenuWidget> menu = openWithRows();
  ASSERT_TRUE(menu);
  QPointer<QWidget> window = menu->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.data(), 20000));
  const QImage shot = guitest::screenshot(window, QStringLiteral("MainWindow"));
  ASSERT_FALSE(shot.isNull());

  // Rows stand in the order they were added: 0 is the running transfer, 1 the photo, 2 the refused
  // name, 3 the long name.
  const QRect refused = rowRect(menu, 2);
  // Five pixels in from the corner lies the row's background, clear of its edge and its texts.
  EXPECT_EQ(guitest::rgb_at(shot, refused.left() + 5, refused.top() + 5), 0xFFEBEEu) << "the warning's pink";
  const QRect running = rowRect(menu, 0);
  EXPECT_EQ(guitest::rgb_at(shot, running.left() + 5, running.top() + 5), 0xFFFFFFu);
  // The bar is looked for 48 pixels below the row's top. At about 35 percent its left end is
  // filled, while the last stretch before the right edge, checked next, is not.
  EXPECT_TRUE(guitest::region_has_colour(shot, QRect(running.left() + 67, running.top() + 48, 60, 2), 0xD73F3Fu))
      << "the bar's filled part";
  EXPECT_TRUE(guitest::region_has_colour(shot, QRect(running.right() - 60, running.top() + 48, 40, 2), 0xFFEDEDu))
      << "the bar's rest";

  // The user popup below its button.
  QTest::mouseClick(menu->findChild<QPushButton*>(QStringLiteral("userBtn")), Qt::LeftButton);
  ASSERT_TRUE(pump_until([&] { return menu->popup()->isVisible(); }));
  EXPECT_FALSE(guitest::screenshot(window, QStringLiteral("MainWindowUserPopup")).isNull());
  // The menu is this window or lies within it, so it goes too, and both guarded pointers become
  // null.
  delete window;
}

TEST_F(MainWindowOnScreen, ItsTextsAreTranslatedInEveryLanguage) {
  // The popup is opened before the window is handed over, so that its texts are checked along with
  // the window's. A null result means the window could not be made.
  guitest::check_window_in_every_language(QStringLiteral("MainWindowLanguages"), [](const std::string&) -> QWidget* {
    MainMenuWidget* menu = openWithRows();
    if (!menu) return nullptr;
    QTest::mouseClick(menu->findChild<QPushButton*>(QStringLiteral("userBtn")), Qt::LeftButton);
    pump_until([&] { return menu->popup()->isVisible(); });
    return menu->window();
  });
}

}  // namespace
