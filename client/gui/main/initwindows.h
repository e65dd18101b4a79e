#pragma once
// Creates the program's windows once the application main has decided between a normal start
// and disconnect mode: in disconnect mode the first-run setup comes first and the windows
// follow when it finishes. Creating the windows starts the GUI side: the hub starts the GUI
// updater, whose reports later start the engine.
#include <QObject>
#include <QString>

class CorvaneMainWindow;

class InitWindows : public QObject {
  Q_OBJECT

 public:
  // Called once by the application main; the setup shows the platform address when one is given.
  void start(bool disconnectMode, const QString& platformAddress = QString());
  CorvaneMainWindow* mainWindow() const { return hub; }

 public slots:
  void wizardFinished();
  // Creates the windows, at most once per process.
  void createWindows();

 private:
  CorvaneMainWindow* hub = nullptr;
};
