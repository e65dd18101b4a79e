// The overlay checker, run as the program it is, against the registry store and the test host.
#include <sys/wait.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "helperfixture.h"
#include "processspawn.h"

using namespace helpertest;
namespace hi = helperinstaller;

namespace {

const std::vector<std::string> kSeven = {"   01_FW_Checked", "   02_FW_Syncing", "   03_FW_Online",
                                         "   04_FW_Locked",  "   05_FW_LockedByOther", "   06_FW_Offline",
                                         "   07_FW_Error"};
const std::string kRuntimeKey = "SOFTWARE\\WOW6432Node\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\X64";

std::string key_of(const std::string& name) { return kOverlayKey + "\\" + name; }

// An identifier with a text default value.
void identifier(const std::string& name, const std::string& value = "{00000000-0000-0000-0000-000000000001}") {
  ASSERT_EQ(reg::set_string(machine(), key_of(name), "", value), reg::ERROR_SUCCESS);
}

// Eight foreign identifiers whose names sort ahead of the seven ("    f0" ... with four blanks,
// some in capitals), each with the default value "v<i>".
std::vector<std::string> foreign_ahead() {
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) names.push_back(std::string("    ") + (i % 3 ? "f" : "F") + std::to_string(i));
  return names;
}

void runtime_installed(std::uint32_t value = 1) {
  ASSERT_EQ(reg::set_dword(machine(), kRuntimeKey, "Installed", value), reg::ERROR_SUCCESS);
}

std::vector<std::string> identifiers() {
  std::vector<std::string> names;
  reg::enum_subkeys(machine(), kOverlayKey, &names);
  return names;
}

// The identifier's key and everything below it, paths relative to the key.
std::map<std::string, std::string> tree_of(const std::string& name) {
  std::map<std::string, std::string> out;
  for (const auto& [path, values] : testenv::registry_tree(machine(), key_of(name)))
    out[path.substr(key_of(name).size())] = values;
  return out;
}

std::optional<std::string> default_of(const std::string& name) {
  std::string text;
  if (reg::get_string(machine(), key_of(name), "", &text) != reg::ERROR_SUCCESS) return std::nullopt;
  return text;
}

testenv::diag_record info(const std::string& text) { return {"INFO ", text}; }
testenv::diag_record warn(const std::string& text) { return {"WARN ", text}; }

std::string found(const std::string& suffix) { return "cl" + kFffd + " '" + suffix + "' trouv" + kFffd + "e"; }
std::string missing(const std::string& suffix) { return "cl" + kFffd + " '" + suffix + "' manquante"; }

}  // namespace

class OverlayChecker : public HelperTest {
 protected:
  // The checker's exit status and the records of its log.
  int run_checker() {
    const testenv::run_result r = testenv::run(bin("QueltOverlayChecker"), {});
    EXPECT_TRUE(r.finished);
    return r.finished && WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
  }
  std::vector<testenv::diag_record> checker_log() const { return log("overlayChecker"); }
  // A new base folder, so that the next run's log stands alone.
  void fresh_log() {
    local_ = testenv::make_temp_dir("local");
    ::setenv("LOCALAPPDATA", local_.c_str(), 1);
  }
  void fresh_registry() {
    reg::delete_tree(machine(), "SOFTWARE");
    fresh_log();
  }
  // The test host, started as the installer starts it, once it has the overlays mapped.
  std::uint32_t host_with_overlays() {
    hi::restart_explorer_if_absent();
    const auto pids = explorers();
    EXPECT_EQ(pids.size(), 1u);
    if (pids.empty()) return 0;
    EXPECT_TRUE(testenv::wait_until([&] { return holds_overlays(pids[0]); }));
    return pids[0];
  }
};

TEST_F(OverlayChecker, EverythingInPlaceExitsZeroAndChangesNothing) {
  REQUIRE_ROOT_OWNERSHIP_VISIBLE();
  REQUIRE_PRIVATE_PROCESSES();
  hi::register_dll(bin("QueltOverlays.dll"), true);  // the seven, as the library writes them
  for (const char* name : {"    Aaa", "    bbb", "    CCC"}) identifier(name);  // ahead, but room is left
  host_with_overlays();
  const auto before = registry_snapshot();

  EXPECT_EQ(run_checker(), 0);
  EXPECT_EQ(registry_snapshot(), before);
  std::vector<testenv::diag_record> expected = {info("V" + kFffd + "rification overlay")};
  for (const char* suffix : {"01_FW_Checked", "02_FW_Syncing", "03_FW_Online", "04_FW_Locked", "05_FW_LockedByOther",
                             "06_FW_Offline", "07_FW_Error"}) {
    expected.push_back(info(found(suffix)));
  }
  EXPECT_EQ(checker_log(), expected);
}

TEST_F(OverlayChecker, ForeignIdentifiersAheadAreMovedBehindWholeWithEveryValueAndSubkey) {
  REQUIRE_PRIVATE_PROCESSES();  // no host may run
  for (const auto& name : kSeven) identifier(name);
  const auto ahead = foreign_ahead();
  for (std::size_t i = 0; i < ahead.size(); ++i) identifier(ahead[i], "v" + std::to_string(i));
  // What another program keeps in its identifier moves with it, each value of its own type:
  // another value, a default value of another type, none at all, sub-keys at two depths.
  ASSERT_EQ(reg::set_string(machine(), key_of(ahead[1]), "Other", "o"), reg::ERROR_SUCCESS);
  ASSERT_EQ(reg::set_value(machine(), key_of(ahead[2]), "", reg::REG_EXPAND_SZ, reg::utf8_to_reg_sz("%v2%")),
            reg::ERROR_SUCCESS);
  ASSERT_EQ(reg::delete_value(machine(), key_of(ahead[3]), ""), reg::ERROR_SUCCESS);
  ASSERT_EQ(reg::set_dword(machine(), key_of(ahead[3]), "Flags", 7), reg::ERROR_SUCCESS);
  ASSERT_EQ(reg::set_string(machine(), key_of(ahead[4]) + "\\Sub\\Deeper", "Name", "deep"), reg::ERROR_SUCCESS);
  ASSERT_EQ(reg::create_key(machine(), key_of(ahead[4]) + "\\Empty"), reg::ERROR_SUCCESS);
  identifier("Later", "after the seven");
  const auto seven_before = testenv::registry_tree(machine(), key_of(kSeven[0]));
  std::vector<std::map<std::string, std::string>> trees;
  for (const auto& name : ahead) trees.push_back(tree_of(name));
  ASSERT_EQ(trees[4].size(), 4u);

  // No host runs: that is the only finding once the repair has put the seven first.
  EXPECT_EQ(run_checker(), 2);
  std::vector<std::string> expected = kSeven;
  expected.push_back("Later");
  for (const auto& name : ahead) expected.push_back("z" + name);
  EXPECT_EQ(identifiers(), expected);
  for (std::size_t i = 0; i < ahead.size(); ++i) EXPECT_EQ(tree_of("z" + ahead[i]), trees[i]) << ahead[i];
  std::vector<reg::value_entry> values;
  reg::enum_values(machine(), key_of("z" + ahead[2]), &values);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].type, reg::REG_EXPAND_SZ);
  EXPECT_EQ(default_of("Later"), "after the seven");
  EXPECT_EQ(testenv::registry_tree(machine(), key_of(kSeven[0])), seven_before);

  // Nothing is left to repair.
  const auto after = registry_snapshot();
  fresh_log();
  EXPECT_EQ(run_checker(), 2);
  EXPECT_EQ(registry_snapshot(), after);
}

TEST_F(OverlayChecker, APartialSetOrNoneIsReportedAndOnlyAPartialSetIsRepaired) {
  REQUIRE_PRIVATE_PROCESSES();
  struct row {
    const char* name;
    std::vector<std::size_t> present;  // of the seven
    int status;
    std::vector<std::string> warnings;  // in the order of the suffixes' bits
    bool renamed;
  };
  const row rows[] = {
      {"four of the seven", {0, 1, 3, 4}, 8 | 1 | 2,
       {missing("06_FW_Offline"), missing("03_FW_Online"), missing("07_FW_Error")}, true},
      {"none of the seven", {}, 4 | 1 | 2,
       {missing("02_FW_Syncing"), missing("01_FW_Checked"), missing("04_FW_Locked"), missing("05_FW_LockedByOther"),
        missing("06_FW_Offline"), missing("03_FW_Online"), missing("07_FW_Error")},
       false},
  };
  for (const row& r : rows) {
    fresh_registry();
    for (std::size_t i : r.present) identifier(kSeven[i]);
    for (const auto& name : foreign_ahead()) identifier(name);
      const auto before = registry_snapshot();

    EXPECT_EQ(run_checker(), r.status) << r.name;
    std::vector<std::string> warnings;
    for (const auto& record : checker_log()) {
      if (record.level == "WARN ") warnings.push_back(record.text);
    }
    EXPECT_EQ(warnings, r.warnings) << r.name;
    const auto names = identifiers();
    if (r.renamed) {
      EXPECT_EQ(names.back(), "z" + foreign_ahead().back()) << r.name;
    } else {
      EXPECT_EQ(registry_snapshot(), before) << r.name;
    }
  }
}

// This system has no runtime of the extensions' to check: whatever a registry holds under the
// other system's runtime key, no bit 16 and no line about it, least of all an error.
TEST_F(OverlayChecker, NoRuntimeIsLookedFor) {
  REQUIRE_PRIVATE_PROCESSES();
  const std::vector<std::pair<const char*, std::function<void()>>> rows = {
      {"no key", [] {}},
      {"a value of zero", [] { runtime_installed(0); }},
  };
  for (const auto& [name, seed] : rows) {
    fresh_registry();
    for (const auto& id : kSeven) identifier(id);
    seed();
    EXPECT_EQ(run_checker(), 2) << name;  // no host has loaded the overlays
    const auto records = checker_log();
    EXPECT_EQ(records.size(), 8u) << name;
    for (const auto& record : records) {
      EXPECT_EQ(record.text.find("redistribuable"), std::string::npos) << name << ": " << record.text;
      EXPECT_NE(record.level, "ERROR") << name << ": " << record.text;
    }
  }
}

TEST_F(OverlayChecker, AHostThatCannotShowTheOverlaysGivesBitTwo) {
  REQUIRE_ROOT_OWNERSHIP_VISIBLE();
  REQUIRE_PRIVATE_PROCESSES();
  hi::register_dll(bin("QueltOverlays.dll"), true);
  struct row {
    const char* name;
    std::function<void()> start;
  };
  const std::string other_case = testenv::make_temp_dir("case") + "/Explorer.exe";
  copy_build_file(QUELT_EXPLORER_HOST, other_case);
  const std::string sleeper = testenv::make_temp_dir("sleeper") + "/explorer.exe";
  copy_build_file("/bin/sleep", sleeper);
  testenv::child_reaper case_host, sleeper_host;
  const row rows[] = {
      {"no host", [] {}},
      // The name is compared exactly here, though this host holds the overlays.
      {"a host named in other capitals", [&] {
         case_host.pid = testenv::spawn(other_case, {});
         EXPECT_TRUE(testenv::wait_until([&] { return holds_overlays(static_cast<std::uint32_t>(case_host.pid)); }));
       }},
      {"a host without the overlays", [&] {
         hi::terminate_explorers();
         sleeper_host.pid = testenv::spawn(sleeper, {"60"});
         EXPECT_TRUE(testenv::wait_until([] { return explorers().size() == 1; }));
       }},
  };
  for (const row& r : rows) {
    r.start();
    fresh_log();
    EXPECT_EQ(run_checker(), 2) << r.name;
  }
  hi::terminate_explorers();
}

TEST_F(OverlayChecker, AnUnreadableOverlayKeyEndsWithMinusOne) {
  REQUIRE_PRIVATE_PROCESSES();
  // Without the overlay key the identifiers cannot be read at all.
  fresh_registry();
  EXPECT_EQ(run_checker(), 255);
  std::vector<testenv::diag_record> expected = {info("V" + kFffd + "rification overlay"),
                                                {"ERROR", "V" + kFffd + "rification overlay : erreur ouverture cl" + kFffd}};
  for (const char* suffix : {"02_FW_Syncing", "01_FW_Checked", "04_FW_Locked", "05_FW_LockedByOther", "06_FW_Offline",
                             "03_FW_Online", "07_FW_Error"}) {
    expected.push_back(warn(missing(suffix)));
  }
  EXPECT_EQ(checker_log(), expected);
}

// Nautilus or Dolphin with the bridge mapped shows the overlays: the file manager counts as
// loaded; the same process without the bridge does not.
TEST_F(OverlayChecker, ANautilusOrDolphinThatMappedItsBridgeCountsAsLoaded) {
  REQUIRE_ROOT_OWNERSHIP_VISIBLE();
  REQUIRE_PRIVATE_PROCESSES();
  struct row {
    const char* process;
    const char* bridge;
  };
  std::vector<row> rows;
#ifdef QUELT_NAUTILUS_MODULE
  rows.push_back({"nautilus", QUELT_NAUTILUS_MODULE});
#endif
#ifdef QUELT_DOLPHIN_OVERLAY_PLUGIN
  rows.push_back({"dolphin", QUELT_DOLPHIN_OVERLAY_PLUGIN});
#endif
  if (rows.empty()) GTEST_SKIP() << "no bridge was built";
  hi::register_dll(bin("QueltOverlays.dll"), true);
  runtime_installed();
  for (const row& r : rows) {
    // The file manager's process: a sleeper of that name, with or without the bridge mapped.
    const std::string program = testenv::make_temp_dir("fm") + "/" + r.process;
    copy_build_file("/bin/sleep", program);
    for (const bool mapped : {false, true}) {
      testenv::spawn_options options;
      if (mapped) options.env["LD_PRELOAD"] = std::string(r.bridge);
      testenv::child_reaper fm{testenv::spawn(program, {"60"}, options)};
      const std::string maps = "/proc/" + std::to_string(fm.pid) + "/maps";
      const std::string bridge_name = fs::path(r.bridge).filename().string();
      ASSERT_TRUE(testenv::wait_until([&] {
        const std::string text = testenv::read_file(maps);
        return !text.empty() && (!mapped || text.find(bridge_name) != std::string::npos);
      })) << r.process;
      fresh_log();
      EXPECT_EQ(run_checker(), mapped ? 0 : 2) << r.process << (mapped ? " with" : " without") << " its bridge";
    }
  }
}
