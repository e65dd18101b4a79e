/*
 * Keeps the process-wide pointer to the extension installer; callers fetch it through handed() and
 * must check for null.
 */
#include "store/shellintegration.h"

#include "runtime/handedservice.h"

namespace shell_integration {
namespace {
handed_service<ShellIntegration> g_shell("the configuration holder needs the shell integration");
}  // namespace

void use(ShellIntegration* shell) { g_shell.use(shell); }
ShellIntegration* handed() { return g_shell.get(); }
}  // namespace shell_integration
