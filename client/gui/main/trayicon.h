#pragma once
// The program's icon in the desktop's notification area, one per process, on the GUI thread.
// A left click opens a new main window beside it; its menu opens the synchronised folder, the
// main window, or quits.
#include <QSystemTrayIcon>

#include "shellextensions.h"

class TrayIcon : public QSystemTrayIcon {
  Q_OBJECT

 public:
  // The current icon, made (hidden) on first use.
  static TrayIcon* instance();

 signals:
  // Nobody listens; said when the menu is opened (false by a right click, true by a middle one).
  void visibilityChanged(bool visible);

 public slots:
  void onClicked(QSystemTrayIcon::ActivationReason reason);
  // A new main window (with its own controllers) centred on the pointer.
  void openMainWindow();
  // The first sync task's folder in the file manager; nothing without a task.
  void openFolder();

 private:
  TrayIcon();
  void showMenu();
};

// Makes the icon and shows it; the window start-up calls it first thing.
void createTrayIcon();
// Replaces the icon, with its menu, by a new visible one (after the helper installer ran).
void showTrayIcon();

// The icon shown again after a helper run, which may end on any thread: queued to the GUI
// thread (nothing before the application object exists).
class ProgramTrayIconReshow final : public TrayIconReshow {
 public:
  void showAgain() override;
};
