#pragma once
// What the helper programs' tests share: per test a base folder of the logs (LOCALAPPDATA) and
// a Windows folder ($WINDIR) holding the test host as "explorer.exe"; the installer's log
// configured in the test process as the installer configures it; the build's programs and
// extension libraries; the user's file managers looked up and stopped at the end.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "childrun.h"
#include "diaglib/diaglog.h"
#include "diagrecords.h"
#include "oscompat/processes.h"
#include "oscompat/programfolder.h"
#include "oscompat/registry.h"
#include "oscompat/shellexecute.h"
#include "registration.h"
#include "registrytree.h"
#include "testenv.h"

namespace helpertest {

namespace fs = std::filesystem;
namespace reg = oscompat::registry;

inline std::string bin(const std::string& name) { return std::string(QUELT_BIN_DIR) + "/" + name; }

inline const std::string kFffd = "\xEF\xBF\xBD";  // U+FFFD as the logs hold it
inline const std::string kOverlayKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers";

// The user's file managers (any letter case), by ascending id.
inline std::vector<std::uint32_t> explorers() {
  std::vector<std::uint32_t> pids;
  oscompat::find_processes_by_name("explorer.exe", true, pids);
  return pids;
}

inline std::string executable_of(std::uint32_t pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

// Whether the process has the overlay library mapped.
inline bool holds_overlays(std::uint32_t pid) {
  return testenv::read_file("/proc/" + std::to_string(pid) + "/maps").find("QueltOverlays.dll") != std::string::npos;
}

// A copy of a program or library of the build, executable, at `path`.
inline void copy_build_file(const std::string& from, const std::string& path, fs::perms mode = fs::perms(0755)) {
  fs::create_directories(fs::path(path).parent_path());
  fs::copy_file(from, path, fs::copy_options::overwrite_existing);
  fs::permissions(path, mode);
}

inline reg::hive machine() { return reg::hive::local_machine; }

// The machine's and the user's software keys, for before-and-after comparisons.
inline std::map<std::string, std::string> registry_snapshot() {
  auto t = testenv::registry_tree(reg::hive::local_machine, "SOFTWARE");
  for (auto& [k, v] : testenv::registry_tree(reg::hive::current_user, "Software")) t["HKCU\\" + k] = v;
  return t;
}

class HelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    local_ = testenv::make_temp_dir("local");
    windows_ = testenv::make_temp_dir("windows");
    ::setenv("LOCALAPPDATA", local_.c_str(), 1);
    ::setenv("WINDIR", windows_.c_str(), 1);
    copy_build_file(QUELT_EXPLORER_HOST, windows_ + "/explorer.exe");
    // Empty hives, also when the cases run in one process.
    reg::delete_tree(reg::hive::local_machine, "SOFTWARE");
    reg::delete_tree(reg::hive::current_user, "Software");
    // The installer's own log, started afresh for each test.
    diaglib::release_log();
    DiagLogger::instance()->configure(std::string("helperInstaller 2.1.11.0 ") + diaglib::build_processor(),
                                      basePathProvider("QueltDadaz/Logs/helperInstaller.log"), 1000000, 500000);
    oscompat::use_program_folder(QUELT_BIN_DIR);
    oscompat::clear_recorded_execs();
  }

  void TearDown() override {
    if (testenv::in_private_process_table()) helperinstaller::terminate_explorers();
  }

  std::string log_path(const std::string& name) const { return local_ + "/QueltDadaz/Logs/" + name + ".log"; }
  std::vector<testenv::diag_record> log(const std::string& name = "helperInstaller") const {
    return testenv::diag_records(testenv::read_file(log_path(name)));
  }
  std::vector<std::string> messages(const std::string& name = "helperInstaller") const {
    std::vector<std::string> out;
    for (const auto& r : log(name)) out.push_back(r.text);
    return out;
  }

  std::string local_;
  std::string windows_;
};

}  // namespace helpertest

// The helper programs trust a folder only when every folder above it is the user's or root's.
// As a user without privileges the tests run in a user namespace of their own, where root's
// folders ("/", /tmp) show as the overflow user's: a test that needs the check to pass is
// skipped there (as root, and for a real user, the check sees them as root's).
#define REQUIRE_ROOT_OWNERSHIP_VISIBLE()                                                        \
  do {                                                                                          \
    struct stat root_folder {};                                                                 \
    if (::stat("/", &root_folder) == 0 && root_folder.st_uid != 0)                             \
      GTEST_SKIP() << "root's folders show as another user's in this user namespace";         \
  } while (0)

// A test that looks up or stops file managers by name is skipped outside a private process
// table: it would stop those of other tests.
#define REQUIRE_PRIVATE_PROCESSES()                                                        \
  do {                                                                                     \
    if (!::testenv::in_private_process_table())                                            \
      GTEST_SKIP() << "no process table of its own (the system refused the namespaces)"; \
  } while (0)
