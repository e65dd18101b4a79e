#pragma once
// The settings window, created with the other windows; until its pages exist it only knows
// the main window hub it belongs to.
#include <QObject>

class CorvaneMainWindow;

class CorvaneSettingsWindow : public QObject {
  Q_OBJECT

 public:
  explicit CorvaneSettingsWindow(QObject* parent);
  void setMainWindow(CorvaneMainWindow* hub);
  CorvaneMainWindow* mainWindow() const { return main; }

 private:
  CorvaneMainWindow* main = nullptr;
};
