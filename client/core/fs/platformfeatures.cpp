/*
 * Keeps the handed PlatformFeatures in one process-wide slot and forwards each question to it,
 * with a fixed fallback for the time before start-up has filled the slot.
 */
#include "fs/platformfeatures.h"

#include "runtime/handedservice.h"

namespace platform_features {
namespace {
handed_service<PlatformFeatures> g_features("the file layer needs the platform's public configuration");
}  // namespace

void use(PlatformFeatures* features) { g_features.use(features); }
PlatformFeatures* handed() { return g_features.get(); }

std::optional<bool> rights() {
  PlatformFeatures* f = g_features.get();
  return f ? f->rights() : std::nullopt;
}

int forced_depth() {
  PlatformFeatures* f = g_features.get();
  return f ? f->forcedDepth() : -1;
}
}  // namespace platform_features
