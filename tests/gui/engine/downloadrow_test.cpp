// The main window beside a running engine: a file added on the platform test double is
// downloaded by the engine's own transfer threads, and the main menu shows its row while it
// arrives and lets it go once it has ended.
#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QStandardItemModel>

#include <memory>
#include <vector>

#include "guitestsupport.h"
#include "main/menu/mainmenuwidget.h"
#include "main/menu/mainwindowcontroller.h"
#include "main/menu/transferdelegate.h"
#include "main/menu/transferitem.h"
#include "platformtask_fixture.h"
#include "transfer/connectionspeedmanager.h"

namespace {

using guitest::pump_until;

TEST(MainMenuWithEngine, ADownloadFromThePlatformShowsItsRowThatGoesOnceItEnded) {
  platformtask::sync_task t(platformtask::road(10));
  guitest::use_language("en");
  ASSERT_TRUE(t.d.enter_sync());

  // The window as the tray icon shows it: in its dialog, which owns it.
  MainWindowController window;
  std::unique_ptr<QDialog> shown(window.getDialog());
  MainMenuWidget* menu = window.menuWidget();
  shown->show();

  // What the row showed at each change, and whether it had ended when it went.
  struct Seen {
    int state;
    quint64 total;
    quint64 progress;
    QString status;
  };
  std::vector<Seen> seen;
  const std::size_t size = 3 * 1024 * 1024;
  const std::string path = t.at("movie.bin");
  const QString qpath = QString::fromStdString(path);
  QObject::connect(menu->model(), &QStandardItemModel::itemChanged, [&](QStandardItem* changed) {
    auto* item = dynamic_cast<TransferItem*>(changed);
    if (item && item->path() == qpath)
      seen.push_back({item->state(), item->total(), item->progress(), TransferDelegate::statusText(*item)});
  });
  int kindWhenAdded = -1;
  QObject::connect(menu->model(), &QStandardItemModel::rowsInserted, [&](const QModelIndex&, int first, int) {
    if (menu->itemAt(first) && menu->itemAt(first)->path() == qpath) kindWhenAdded = menu->itemAt(first)->kind();
  });
  int removals = 0;
  int stateWhenRemoved = -1;
  QObject::connect(menu->model(), &QStandardItemModel::rowsAboutToBeRemoved, [&](const QModelIndex&, int first, int) {
    if (menu->itemAt(first) && menu->itemAt(first)->path() == qpath) {
      ++removals;
      stateWhenRemoved = menu->itemAt(first)->state();
    }
  });
  // Far slower than the line: the bar is on its way for several of the window's refresh
  // cycles even on a loaded machine (at 1 MB/s a fast machine finished between two of them).
  ConnectionSpeedManager::getInstance()->setDownloadLimit(256 * 1024);
  t.d.model().add_file(t.remote_root, "movie.bin", std::string(size, 'm'), t.d.user_id());

  const auto partial = [&] {
    for (const Seen& v : seen)
      if (v.state == Running && v.progress > 0 && v.progress < size) return true;
    return false;
  };
  ASSERT_TRUE(pump_until([&] { return partial() || removals > 0; })) << "the download's row";
  if (menu->model()->rowCount() == 1) {
    // Offscreen there is no screen to grab: the window paints itself into the picture.
    const QString picture = guitest::screenshot_path(QStringLiteral("MainWindowDownloading"));
    QDir().mkpath(QFileInfo(picture).absolutePath());
    shown->grab().save(picture, "PNG");
  }
  ASSERT_TRUE(pump_until([&] { return removals > 0; }, 60000)) << "the row goes";
  EXPECT_EQ(menu->model()->rowCount(), 0);
  EXPECT_EQ(kindWhenAdded, Download);
  bool runningSeen = false;
  for (const Seen& v : seen) {
    if (v.state != Running || v.progress == 0 || v.progress >= size) continue;
    runningSeen = true;
    EXPECT_EQ(v.total, size);
    EXPECT_TRUE(v.status.startsWith(QStringLiteral("Download "))) << v.status.toStdString();
    EXPECT_TRUE(v.status.endsWith(QStringLiteral(" of 3.0 MB -"))) << v.status.toStdString();
  }
  EXPECT_TRUE(runningSeen) << "the bar on its way";
  EXPECT_EQ(removals, 1);
  EXPECT_EQ(stateWhenRemoved, Done) << "only once the transfer had ended";
  EXPECT_TRUE(testenv::wait_until([&] { return testenv::read_file(path) == std::string(size, 'm'); }));
}

}  // namespace
