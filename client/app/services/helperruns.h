#pragma once
// The runs of the file-manager helper that the windows ask for: each runs as a job of the
// application's pool, never on the asking thread, and answers on the receiver's thread (not at
// all when the receiver is gone by then). Runs are made one at a time.
#include <QObject>

#include <functional>

class HelperRuns {
 public:
  virtual ~HelperRuns() = default;

  // An accepted installation (the libraries waiting in the pending folder moved in first, the
  // shell integration stored on afterwards whatever the result) or update (the overlays
  // registered first when they are not); true when the installer succeeded.
  virtual void installOrUpdate(bool install, QObject* receiver, std::function<void(bool ok)> done) = 0;
  // The extensions taken away from a system that does not support them.
  virtual void unregisterAll(QObject* receiver, std::function<void(bool ok)> done) = 0;
  // Completes the update of the libraries waiting in the pending folder.
  virtual void finalizeUpdate(QObject* receiver, std::function<void(bool ok)> done) = 0;
  // Stores the shell-integration switch (a refused installation stores it off).
  virtual void storeSwitch(bool on, QObject* receiver, std::function<void()> done) = 0;
};

// The program's runs, over the helper programs of its folder.
HelperRuns& programHelperRuns();
