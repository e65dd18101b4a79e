#pragma once
// The file layer's services for tests: fixed answers. The lower code keeps a handed service for
// the process, so these live for the process too; a case that hands one of its own hands these
// back at its end.
#include <optional>
#include <string>

#include "fs/lockstates.h"
#include "fs/platformfeatures.h"

namespace filelayer_test {

struct Features final : PlatformFeatures {
  std::optional<bool> rights_value;
  int depth = -1;
  std::optional<bool> rights() override { return rights_value; }
  int forcedDepth() override { return depth; }
};

// A registry that holds no lock.
struct NoLocks final : LockStates {
  int lockState(const std::string&) override { return 1; }
  void toggleHandle(const std::string&, bool) override {}
  bool removeLock(const std::string&) override { return true; }
};

// Hands the process's fixed features; without arguments those of no configuration received.
inline void hand_features(std::optional<bool> rights = std::nullopt, int depth = -1) {
  static Features features;
  features.rights_value = rights;
  features.depth = depth;
  platform_features::use(&features);
}

inline void hand_no_locks() {
  static NoLocks locks;
  lock_states::use(&locks);
}

}  // namespace filelayer_test
