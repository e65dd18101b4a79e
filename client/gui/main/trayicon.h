#pragma once
// The program's icon in the desktop's notification area, created on first use on the GUI
// thread; it lives until the process ends.
#include <QObject>

class QSystemTrayIcon;

class TrayIcon : public QObject {
  Q_OBJECT

 public:
  static TrayIcon* instance();

  // Makes the icon visible where the desktop has a notification area; without one the
  // program runs on, and says so in its log.
  void show();
  bool isVisible() const;

 public slots:
  // A new main window (with its own controllers) centred on the pointer; a click on the icon
  // opens it.
  void openMainWindow();

 private:
  TrayIcon() = default;
  QSystemTrayIcon* icon = nullptr;
};
