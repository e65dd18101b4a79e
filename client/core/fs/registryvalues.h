#pragma once
// The values the running program publishes for other processes under its per-user registry
// key ("Port" of the local server, "States": the per-path state database), and start with
// the session.
//
// On Linux the Run key is the XDG autostart folder: the value "QueltDadaz" is the entry
// $XDG_CONFIG_HOME/autostart/QueltDadaz.desktop, which starts the program file.
#include <cstdint>
#include <string>

// HKEY_CURRENT_USER key of the program's values.
inline constexpr const char* kProgramRegistryKey = "SOFTWARE\\Classes\\QueltDadaz";
// Its sub-key of the update server's settings: "Host" (with a port when it has one).
inline constexpr const char* kUpdateRegistryKey = "SOFTWARE\\Classes\\QueltDadaz\\Update";
// Its sub-key of the platform's settings: "CaFile", a PEM file of authorities trusted beside
// the program's own bundle (a platform that issues its certificates itself).
inline constexpr const char* kPlatformRegistryKey = "SOFTWARE\\Classes\\QueltDadaz\\Platform";
// Names in the Run key: the program's, and its former name's (always removed).
inline constexpr const char* kAutostartName = "QueltDadaz";
inline constexpr const char* kLegacyAutostartName = "Fenwaldtech Dadaz";

// Program values; each returns true on success and logs nothing.
bool registry_write_port(std::uint32_t port);
bool registry_read_port(std::uint32_t& port);  // `port` is meaningful only on success
bool registry_delete_port();
bool registry_write_states(const std::string& path);
bool registry_delete_states();

// Start with the session.
void set_autostart(bool enabled);
bool is_autostart_enabled();

// Helpers on HKEY_CURRENT_USER. Key and value names are UTF-8.
bool registry_write_dword(const std::string& key, const std::string& name, std::uint32_t value);
bool registry_write_string(const std::string& key, const std::string& name, const std::string& utf8);
// Reads whatever the value holds into a 4-byte buffer that starts at 0; a larger value fails.
bool registry_read_dword(const std::string& key, const std::string& name, std::uint32_t& value);
// True when the key doesn't exist (nothing to delete); false when the value doesn't.
bool registry_delete_value(const std::string& key, const std::string& name);
// The Run key's values.
void autostart_set(const std::string& name, const std::string& utf8);
void autostart_remove(const std::string& name);
bool autostart_contains(const std::string& name);
