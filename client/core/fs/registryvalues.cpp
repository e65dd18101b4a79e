/*
 * Stores small per-user values in the registry and switches the program's start with the session.
 * The port and states functions only supply a fixed value name under the program's key; the
 * generic helpers below HKEY_CURRENT_USER do the work and reduce the status to a bool. The
 * autostart functions pass on to oscompat::autostart.
 */
#include "fs/registryvalues.h"

#include "oscompat/autostart.h"
#include "oscompat/registry.h"
#include "runtime/syshelpers.h"

namespace reg = oscompat::registry;

bool registry_write_dword(const std::string& key, const std::string& name, std::uint32_t value) {
  return reg::set_dword(reg::hive::current_user, key, name, value, reg::view::native, true) ==
         reg::ERROR_SUCCESS;
}

bool registry_write_string(const std::string& key, const std::string& name, const std::string& utf8) {
  return reg::set_string(reg::hive::current_user, key, name, utf8, reg::view::native, true) ==
         reg::ERROR_SUCCESS;
}

bool registry_read_dword(const std::string& key, const std::string& name, std::uint32_t& value) {
  unsigned char buffer[4] = {0, 0, 0, 0};
  // On input size is the room in the buffer, which is how a value longer than 4 bytes gets
  // refused.
  std::uint32_t size = sizeof buffer;
  std::uint32_t type = reg::REG_NONE;
  if (reg::query_value(reg::hive::current_user, key, name, &type, buffer, &size) !=
      reg::ERROR_SUCCESS) {
    return false;
  }
  // Put together lowest byte first, whatever the machine's byte order: 0x50 0x1F 0x00 0x00 gives
  // 0x1F50, that is 8016. A shorter value leaves the zeros of the buffer in the upper bytes.
  value = static_cast<std::uint32_t>(buffer[0]) | (static_cast<std::uint32_t>(buffer[1]) << 8) |
          (static_cast<std::uint32_t>(buffer[2]) << 16) | (static_cast<std::uint32_t>(buffer[3]) << 24);
  return true;
}

bool registry_delete_value(const std::string& key, const std::string& name) {
  if (reg::open_key(reg::hive::current_user, key) != reg::ERROR_SUCCESS) return true;
  return reg::delete_value(reg::hive::current_user, key, name) == reg::ERROR_SUCCESS;
}

bool registry_write_port(std::uint32_t port) { return registry_write_dword(kProgramRegistryKey, "Port", port); }

bool registry_read_port(std::uint32_t& port) { return registry_read_dword(kProgramRegistryKey, "Port", port); }

bool registry_delete_port() { return registry_delete_value(kProgramRegistryKey, "Port"); }

bool registry_write_states(const std::string& path) {
  return registry_write_string(kProgramRegistryKey, "States", path);
}

bool registry_delete_states() { return registry_delete_value(kProgramRegistryKey, "States"); }

void autostart_set(const std::string& name, const std::string& utf8) { oscompat::autostart::set(name, utf8); }

void autostart_remove(const std::string& name) { oscompat::autostart::remove(name); }

bool autostart_contains(const std::string& name) { return oscompat::autostart::contains(name); }

void set_autostart(bool enabled) {
  // Removed when enabling as well as when disabling, so that an entry under the former name can't
  // start the program beside the current one. Neither step reports its result;
  // is_autostart_enabled shows the outcome.
  autostart_remove(kLegacyAutostartName);
  if (enabled) {
    autostart_set(kAutostartName, application_file());
  } else {
    autostart_remove(kAutostartName);
  }
}

bool is_autostart_enabled() { return autostart_contains(kAutostartName); }
