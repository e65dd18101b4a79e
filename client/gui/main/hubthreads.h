#pragma once
// Where the main window hub takes its two threads from, handed to it at construction: the GUI
// updater is the GUI's own; the engine's initialisation thread is the application's, so the
// program's composition root supplies it. Tests pass sources that emit the same signals.
class QThread;

class HubThreadFactory {
 public:
  virtual ~HubThreadFactory() = default;
  // A GuiUpdater, created on the calling (GUI) thread, not started.
  virtual QThread* createGuiUpdater();
  // An InitThread, created on the calling (GUI) thread, not started.
  virtual QThread* createInitThread() = 0;
};
