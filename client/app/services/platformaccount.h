#pragma once
// The account of a first-run login: read from the platform and stored with the connection
// settings, in a job of the application's pool; the answer comes on the receiver's thread, not
// at all once it is gone.
#include <QObject>

#include <functional>

#include "store/configuration.h"

struct AccountCheck {
  enum Outcome {
    Stored,      // read and stored: `record` holds the account
    Disabled,    // the platform refuses this client
    Unreadable,  // no account could be read
    NotStored,   // read, but the settings could not be written
  };
  Outcome outcome = Unreadable;
  configuration record;
};

class PlatformAccount {
 public:
  virtual ~PlatformAccount() = default;
  virtual void checkAndStore(const configuration& record, QObject* receiver, std::function<void(AccountCheck)> done) = 0;
};

// The program's: the connection manager's client, the configuration holder and the store.
PlatformAccount& programPlatformAccount();
