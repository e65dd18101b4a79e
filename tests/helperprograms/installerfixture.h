#pragma once
// A program folder laid out as the installer expects it (P/Bin with the installer and regsvr32
// copied in; HelperInstall, TrashBin and Bin/dllexplorer as a case fills them), extension
// libraries copied from the build and stamped with chosen file versions, and the installer run
// as the program it is.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "extensionfiles.h"
#include "helperfixture.h"
#include "oscompat/fileversion.h"
#include "oscompat/testjournal.h"
#include "processspawn.h"

namespace helpertest {

inline const std::string kContextMenuClass = "{8EC64DA3-7EA4-4DF4-8733-0293A947C251}";
inline const std::string kCheckedClass = "{FBFF9499-87DA-4F4B-AA53-3DC8796C937F}";
inline const std::string kCopyHookClass = "{8A93C95E-F50D-417C-A6BE-ADC7AB432B9C}";

// Writes the version "a.b.c.d" into the library's version block.
inline void stamp_version(const std::string& path, const std::string& version) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  ASSERT_EQ(std::sscanf(version.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d), 4) << version;
  std::uint64_t offset = 0, size = 0;
  ASSERT_TRUE(oscompat::file_version_section(path, &offset, &size)) << path;
  const std::uint32_t ms = a << 16 | b, ls = c << 16 | d;
  const std::uint32_t words[4] = {ms, ls, ms, ls};  // file and product version, little-endian here
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, words, sizeof words, static_cast<off_t>(offset + 8)), static_cast<ssize_t>(sizeof words));
  ::close(fd);
}

// The version the installer reads, "a.b.c.d", or "?" when it reads none.
inline std::string version_of(const std::string& path) {
  helperinstaller::DllVersion v;
  if (!helperinstaller::read_dll_version(path, v)) return "?";
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build) + "." +
         std::to_string(v.revision);
}

// The build's library whose name `name` carries ("QueltOverlays64.dll" is a copy of QueltOverlays.dll).
inline std::string built_library(const std::string& name) {
  std::string base = name;
  const auto at = base.find("64.dll");
  if (at != std::string::npos) base = base.substr(0, at) + ".dll";
  return bin(base);
}

class InstallerTest : public HelperTest {
 protected:
  void SetUp() override {
    HelperTest::SetUp();
    program_ = testenv::make_temp_dir("program");
    copy_build_file(bin("QueltHelperInstaller"), bin_dir() + "/QueltHelperInstaller");
    copy_build_file(bin("regsvr32"), bin_dir() + "/regsvr32");
  }

  std::string bin_dir() const { return program_ + "/Bin"; }
  std::string shipped_dir() const { return program_ + "/HelperInstall"; }
  std::string pending_dir() const { return program_ + "/Bin/dllexplorer"; }

  // A copy of the built library named `name` in `folder`, stamped with `version`.
  std::string put(const std::string& folder, const std::string& name, const std::string& version) {
    const std::string path = folder + "/" + name;
    copy_build_file(built_library(name), path, fs::perms(0644));
    stamp_version(path, version);
    return path;
  }
  void put_three(const std::string& folder, const std::string& version) {
    for (const auto& name : helperinstaller::known_dll_names()) put(folder, name, version);
  }

  // Runs the installer with its log started afresh; the exit status.
  int run(const std::vector<std::string>& args, const std::string& installer = "") {
    local_ = testenv::make_temp_dir("local");
    ::setenv("LOCALAPPDATA", local_.c_str(), 1);
    journal_ = testenv::make_temp_dir("journal");
    testenv::spawn_options options;
    options.env[oscompat::journal::kFolderVariable] = journal_;
    const testenv::run_result r =
        testenv::run(installer.empty() ? bin_dir() + "/QueltHelperInstaller" : installer, args, options);
    EXPECT_TRUE(r.finished);
    return r.finished && WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
  }
  // The programs the last run started, by file name ("regsvr32", "explorer.exe").
  int started(const std::string& name) const {
    int n = 0;
    const std::string text = testenv::read_file(journal_ + "/exec.jsonl");
    for (std::size_t at = text.find("/" + name + "\""); at != std::string::npos; at = text.find("/" + name + "\"", at + 1)) {
      ++n;
    }
    return n;
  }

  // Everything below the program folder but the two programs: path -> version, "dir" or "link".
  std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(program_)) {
      const std::string rel = e.path().lexically_relative(program_).string();  // links not resolved
      if (rel == "Bin/QueltHelperInstaller" || rel == "Bin/regsvr32") continue;
      out[rel] = e.is_symlink() ? "link" : e.is_directory() ? "dir" : version_of(e.path().string());
    }
    return out;
  }

  static void register_class(const std::string& clsid, reg::view v) {
    ASSERT_EQ(reg::create_key(reg::hive::classes_root, "CLSID\\" + clsid, v), reg::ERROR_SUCCESS);
  }
  // Which of the three classes are registered in either view, with the library they name.
  static std::map<std::string, std::string> registered_servers() {
    std::map<std::string, std::string> out;
    for (const auto& c : {kContextMenuClass, kCheckedClass, kCopyHookClass}) {
      std::string server;
      if (reg::get_string(reg::hive::classes_root, "CLSID\\" + c + "\\InprocServer32", "", &server) ==
          reg::ERROR_SUCCESS) {
        out[c] = server;
      }
    }
    return out;
  }

  // The user's single host, started as the installer starts it.
  std::uint32_t start_host() {
    helperinstaller::restart_explorer_if_absent();
    const auto pids = explorers();
    EXPECT_EQ(pids.size(), 1u);
    return pids.empty() ? 0 : pids[0];
  }

  std::string program_;
  std::string journal_;
};

}  // namespace helpertest
