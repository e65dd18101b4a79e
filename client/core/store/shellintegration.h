#pragma once
// What the configuration holder's shell-integration switch asks of the program above the
// store: installing or removing the file-manager extensions.
class ShellIntegration {
 public:
  virtual ~ShellIntegration() = default;
  // The flags select the steps; true when the helper succeeded.
  virtual bool registerExtensions(int flags) = 0;
  virtual bool unregisterExtensions(int flags) = 0;
};

namespace shell_integration {
// The program's start-up hands the one the switch runs, once for the process (it outlives
// every holder); a missing one is refused (std::invalid_argument). Before it is handed, the
// switch stores its value and runs nothing.
void use(ShellIntegration* shell);
// Null before it is handed.
ShellIntegration* handed();
}  // namespace shell_integration
