#pragma once
// The settings dialog's write-out: the edited settings go to the configuration holder and the
// store in a job of the application's pool, one write-out after the other; a changed shell
// integration switch runs the helper's registration or unregistration there. The answer comes
// on the receiver's thread.
#include <QObject>

#include <functional>

#include "store/configuration.h"

class SettingsWriteOut {
 public:
  virtual ~SettingsWriteOut() = default;
  // The start-with-session, notices, office lock, reports, shell integration and settings lock
  // switches, the proxy and the speed caps of `record`; `done(saved)` says whether the store
  // took them.
  virtual void write(const configuration& record, QObject* receiver, std::function<void(bool saved)> done) = 0;
};

// The program's: the configuration holder.
SettingsWriteOut& programSettingsWriteOut();
