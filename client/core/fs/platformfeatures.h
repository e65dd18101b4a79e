#pragma once
// What the file layer and the engine read of the platform's public configuration, which the
// program's start-up fetches and keeps. The program's composition root hands the application's
// (platform_features::use); tests hand their own.
#include <optional>

class PlatformFeatures {
 public:
  virtual ~PlatformFeatures() = default;
  // The `rights` feature; no value while no configuration has been received.
  virtual std::optional<bool> rights() = 0;
  // The `forced_depth`: the deepest folder listing one request may ask for; -1 for no limit.
  virtual int forcedDepth() = 0;
};

namespace platform_features {
// Handed once for the process; a missing one is refused (std::invalid_argument).
void use(PlatformFeatures* features);
// Null before it is handed.
PlatformFeatures* handed();
// The handed one's answers; before it is handed: no value, and -1 (no configuration received).
std::optional<bool> rights();
int forced_depth();
}  // namespace platform_features
