/*
 * Checks the program's registry helpers and its start at login. Values are written through the
 * helpers and read back as raw bytes through oscompat::registry, which pins the stored format and
 * not just the round trip. The registry tests share one key in the current user's hive, so each
 * begins by dropping it. The autostart test looks at the files in the configuration folder
 * instead, and the last test lets several processes work on the values at the same time.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fs/registryvalues.h"
#include "oscompat/autostart.h"
#include "oscompat/registry.h"
#include "runtime/syshelpers.h"
#include "testenv.h"

extern char** environ;
namespace reg = oscompat::registry;

namespace {

// The ASSERT returns from this helper only, so after a failure the calling test still runs on.
void drop_program_key() {
  reg::delete_tree(reg::hive::current_user, kProgramRegistryKey);
  ASSERT_EQ(reg::open_key(reg::hive::current_user, kProgramRegistryKey), reg::ERROR_FILE_NOT_FOUND);
}

std::set<std::string> autostart_entries() {
  std::set<std::string> out;
  // XDG_CONFIG_HOME has to be set, because a std::string cannot be built from a null pointer.
  std::string dir = std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart";
  // directory_iterator throws on a missing folder; an empty set lets the comparisons work before
  // anything was registered.
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

}  // namespace

TEST(RegistryValues, PortIsWrittenReadAndDeleted) {
  drop_program_key();
  // No key: nothing to delete.
  EXPECT_TRUE(registry_delete_port());
  std::uint32_t port = 1;
  EXPECT_FALSE(registry_read_port(port));
  ASSERT_TRUE(registry_write_port(6061));
  std::uint32_t type = 0;
  std::vector<std::uint8_t> raw;
  // The key is spelled out here so that a changed kProgramRegistryKey makes the test fail.
  ASSERT_EQ(reg::query_value(reg::hive::current_user, "SOFTWARE\\Classes\\QueltDadaz", "Port", &type, &raw),
            reg::ERROR_SUCCESS);
  EXPECT_EQ(type, reg::REG_DWORD);
  // 6061 is 0x17AD, stored with the low byte first.
  EXPECT_EQ(raw, (std::vector<std::uint8_t>{0xad, 0x17, 0, 0}));
  ASSERT_TRUE(registry_read_port(port));
  EXPECT_EQ(port, 6061u);
  EXPECT_TRUE(registry_delete_port());
  // The key stays; the value is gone, so a second deletion fails.
  EXPECT_EQ(reg::open_key(reg::hive::current_user, kProgramRegistryKey), reg::ERROR_SUCCESS);
  EXPECT_FALSE(registry_delete_port());
  EXPECT_FALSE(registry_read_port(port));
}

TEST(RegistryValues, PortReadTakesAnyValueOfAtMostFourBytes) {
  drop_program_key();
  std::uint32_t port = 0;
  // Four characters and the null make five UTF-16 units, 10 bytes, too many for the four-byte
  // buffer.
  ASSERT_TRUE(registry_write_string(kProgramRegistryKey, "Port", "6060"));  // 10 bytes
  EXPECT_FALSE(registry_read_port(port));
  ASSERT_TRUE(registry_write_string(kProgramRegistryKey, "Port", "A"));  // 4 bytes: 'A', 0, 0, 0
  ASSERT_TRUE(registry_read_port(port));
  EXPECT_EQ(port, 0x41u);
  // The type is not checked, only the length. The bytes 7, 1 fill the low half and the rest stays
  // 0, giving 0x0107.
  ASSERT_EQ(reg::set_value(reg::hive::current_user, kProgramRegistryKey, "Port", reg::REG_BINARY, {7, 1}),
            reg::ERROR_SUCCESS);
  ASSERT_TRUE(registry_read_port(port));
  EXPECT_EQ(port, 0x107u);  // the buffer starts at 0
}

TEST(RegistryValues, StatesIsExactlyTheUtf16TextAndItsNull) {
  drop_program_key();
  std::string path = "/home/zoé/.local/share/QueltDadaz/Config/statescache.db";
  ASSERT_TRUE(registry_write_states(path));
  std::uint32_t type = 0;
  std::vector<std::uint8_t> raw;
  ASSERT_EQ(reg::query_value(reg::hive::current_user, kProgramRegistryKey, "States", &type, &raw),
            reg::ERROR_SUCCESS);
  EXPECT_EQ(type, reg::REG_SZ);
  // Every character of the path is one UTF-16 unit here; then one null unit.
  std::size_t units = path.size() - 1;  // "é" is two UTF-8 bytes
  // An exact size rules out a missing null, a second one and stray bytes after it.
  ASSERT_EQ(raw.size(), (units + 1) * 2);
  EXPECT_EQ(raw[raw.size() - 2], 0);
  EXPECT_EQ(raw[raw.size() - 1], 0);
  EXPECT_EQ(reg::reg_sz_to_utf8(raw), path);
  EXPECT_TRUE(registry_delete_states());
  EXPECT_FALSE(registry_delete_states());
}

TEST(RegistryValues, AutostartFollowsTheSetting) {
  // Both names are cleared before the baseline is taken, since the last comparison expects a state
  // without either entry.
  oscompat::autostart::remove(kAutostartName);
  oscompat::autostart::remove(kLegacyAutostartName);
  auto before = autostart_entries();
  set_autostart(false);
  EXPECT_EQ(autostart_entries(), before);
  EXPECT_FALSE(is_autostart_enabled());

  // The old name is planted before switching on, and again before switching off, because both
  // directions have to remove it.
  ASSERT_TRUE(oscompat::autostart::set(kLegacyAutostartName, "/old/Fenwaldtech Dadaz"));
  set_autostart(true);
  EXPECT_TRUE(is_autostart_enabled());
  auto after = autostart_entries();
  EXPECT_EQ(after.count("QueltDadaz.desktop"), 1u);
  EXPECT_EQ(after.count("Fenwaldtech Dadaz.desktop"), 0u);
  std::string text = testenv::read_file(oscompat::autostart::entry_path(kAutostartName));
  // The line breaks on both sides make the search match the whole Exec line and not a part of it.
  EXPECT_NE(text.find("\nExec=" + oscompat::autostart::exec_value(application_file()) + "\n"), std::string::npos)
      << text;

  ASSERT_TRUE(oscompat::autostart::set(kLegacyAutostartName, "/old/Fenwaldtech Dadaz"));
  set_autostart(false);
  EXPECT_FALSE(is_autostart_enabled());
  EXPECT_EQ(autostart_entries(), before);
}

// Several program processes writing, reading and deleting the values at once.
TEST(RegistryValues, SeveralProcessesAtOnce) {
  drop_program_key();
  // Lives in the key the processes work on, so it would be lost if one of them rewrote or removed
  // more than its own values.
  ASSERT_TRUE(registry_write_dword(kProgramRegistryKey, "Sentinel", 42));
  std::string program = std::string(QUELT_CHILDPROCS_DIR) + "/quelt_registry_child";
  std::vector<pid_t> kids;
  for (int i = 0; i < 3; ++i) {
    // argv needs writable char pointers, hence named strings. They have to live only until
    // posix_spawn returns.
    std::string rounds = "30", first = std::to_string(1000 + i * 1000);
    std::vector<char*> argv = {program.data(), rounds.data(), first.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    kids.push_back(pid);
  }
  // Waiting starts after all three are launched; a wait inside the first loop would run them one
  // after another.
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  std::uint32_t sentinel = 0;
  ASSERT_EQ(reg::get_dword(reg::hive::current_user, kProgramRegistryKey, "Sentinel", &sentinel), reg::ERROR_SUCCESS);
  EXPECT_EQ(sentinel, 42u);
  ASSERT_TRUE(registry_write_port(6060));
  std::uint32_t port = 0;
  ASSERT_TRUE(registry_read_port(port));
  EXPECT_EQ(port, 6060u);
}
