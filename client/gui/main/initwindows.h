#pragma once
// Creates the program's windows once the application main has decided between a normal start
// and disconnect mode: in disconnect mode the first-run setup comes first and the windows
// follow when it finishes. Creating the windows starts the GUI side: the hub starts the GUI
// updater, whose reports later start the engine.
#include <QObject>
#include <QString>

class CorvaneMainWindow;
class HubThreadFactory;

class InitWindows : public QObject {
  Q_OBJECT

 public:
  // The hub takes its threads from `threads`, which outlives this object.
  explicit InitWindows(HubThreadFactory& threads) : threads(threads) {}
  // Called once by the application main; the setup shows the platform address when one is given.
  void start(bool disconnectMode, const QString& platformAddress = QString());
  CorvaneMainWindow* mainWindow() const { return hub; }

 public slots:
  void wizardFinished();
  // Creates the windows, at most once per process.
  void createWindows();

 private:
  HubThreadFactory& threads;
  CorvaneMainWindow* hub = nullptr;
};
