#pragma once
// What the program undoes when the application quits: the registry values that tell the
// Explorer extensions where the running program listens, the file locks it holds, and the
// overlays the file manager shows. The engine's threads end here too, before the process exits.
#include <QObject>

class ApplicationCleaning : public QObject {
  Q_OBJECT

 public slots:
  // Connected to the application's aboutToQuit(); runs once, on the GUI thread.
  void OnQuit();
};
