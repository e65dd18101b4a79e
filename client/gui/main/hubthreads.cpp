#include "main/hubthreads.h"

#include "initthread.h"
#include "main/guiupdater.h"

namespace {
std::unique_ptr<HubThreadFactory> g_installed;
}  // namespace

QThread* HubThreadFactory::createGuiUpdater() { return new GuiUpdater(); }

QThread* HubThreadFactory::createInitThread() { return new InitThread(); }

HubThreadFactory& hubThreadFactory() {
  static HubThreadFactory program;
  return g_installed ? *g_installed : program;
}

void setHubThreadFactory(std::unique_ptr<HubThreadFactory> factory) { g_installed = std::move(factory); }
