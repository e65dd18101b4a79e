#pragma once
// Where the main window hub takes its two threads from: the GUI updater and the engine's
// initialisation thread. Tests install sources that emit the same signals.
#include <memory>

class QThread;

class HubThreadFactory {
 public:
  virtual ~HubThreadFactory() = default;
  // A GuiUpdater, created on the calling (GUI) thread, not started.
  virtual QThread* createGuiUpdater();
  // An InitThread, created on the calling (GUI) thread, not started.
  virtual QThread* createInitThread();
};

// The installed factory, or the program's own when none is.
HubThreadFactory& hubThreadFactory();
// Installs a factory; null puts the program's own back.
void setHubThreadFactory(std::unique_ptr<HubThreadFactory> factory);
