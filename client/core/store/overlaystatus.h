#pragma once
// The two numbers the local server answers for a path: the sync state that picks the overlay
// (0 none, 1 checked, 2 syncing, 3 locked, 4 offline, 5 online, 6 error) and the lock state
// (1 use the sync state, 2 locked by the current user, 3 locked by someone else). The store
// keeps and returns them as they are.
#include <string>
#include <unordered_map>

// The sync states by name.
enum OverlaySyncState : int {
  OverlayNone = 0,
  OverlayChecked = 1,
  OverlaySyncing = 2,
  OverlayLocked = 3,
  OverlayOffline = 4,
  OverlayOnline = 5,
  OverlayError = 6,
};

struct OverlayStatus {
  int syncstate = 0;
  int lockstate = 1;

  bool operator==(const OverlayStatus& o) const {
    return syncstate == o.syncstate && lockstate == o.lockstate;
  }
  bool operator!=(const OverlayStatus& o) const { return !(*this == o); }
};

// Pending states by path (UTF-8).
using overlaystatemap = std::unordered_map<std::string, OverlayStatus>;
