#include "store/shellintegration.h"

#include <atomic>
#include <stdexcept>

namespace shell_integration {
namespace {
std::atomic<ShellIntegration*> g_shell{nullptr};
}  // namespace

void use(ShellIntegration* shell) {
  if (!shell) throw std::invalid_argument("the configuration holder needs the shell integration");
  g_shell = shell;
}

ShellIntegration* handed() { return g_shell.load(); }
}  // namespace shell_integration
