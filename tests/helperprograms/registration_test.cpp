// Registration runs and the registry tests of the helper installer.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "explorerhost.h"
#include "helperfixture.h"
#include "oscompat/programfolder.h"

using namespace helpertest;
namespace hi = helperinstaller;
namespace com = oscompat::com;

namespace {

const std::string kContextMenu = "{8EC64DA3-7EA4-4DF4-8733-0293A947C251}";
const std::string kChecked = "{FBFF9499-87DA-4F4B-AA53-3DC8796C937F}";
const std::string kCopyHook = "{8A93C95E-F50D-417C-A6BE-ADC7AB432B9C}";
// The six-line test never reports this class; only probe_undesirable_overlays reacts to it.
const std::string kForeign = "{D9144DCD-E998-4ECA-AB6A-DCD83CCBA16D}";

// The six lines of the registration test, "OK" or "ko" in its order.
std::vector<std::string> probe_lines(const std::string& answers) {
  // The digit at position i answers for label i, so "000010" gives OK to "copyhook.dll 64 bits "
  // alone. The string must have six digits, and the order of the labels must follow the order in
  // which the lines are logged.
  const char* labels[] = {"contextMenu.dll 64 bits ", "contextMenu.dll 32 bits ", "overlay.dll 64 bits ",
                          "overlay.dll 32 bits ",     "copyhook.dll 64 bits ",    "copyhook.dll 32 bits "};
  std::vector<std::string> out;
  for (int i = 0; i < 6; ++i) out.push_back(labels[i] + std::string(answers[i] == '1' ? "OK" : "ko"));
  return out;
}

// Callers note messages().size() before a call and pass it here to get only what the call added.
// If nothing was added, the result is empty.
std::vector<std::string> tail(const std::vector<std::string>& lines, std::size_t from) {
  return from < lines.size() ? std::vector<std::string>(lines.begin() + static_cast<long>(from), lines.end())
                             : std::vector<std::string>{};
}

}  // namespace

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class HelperRegistration : public HelperTest {};

TEST_F(HelperRegistration, ALibraryIsRegisteredAndUnregisteredByItsOwnRegistrationWithItsPathWhole) {
  REQUIRE_ROOT_OWNERSHIP_VISIBLE();
  // Blanks and quotes in the path would show up any place where it is split or quoted wrongly on
  // its way to the registry.
  const std::string dll = testenv::make_temp_dir("ext") + "/My Extensions/Quelt \"Hook\"/QueltCopyHook.dll";
  // Mode 0644 leaves writing to the owner alone, which the check in register_dll demands.
  copy_build_file(bin("QueltCopyHook.dll"), dll, fs::perms(0644));

  hi::register_dll(dll, true);
  const auto registered = registry_snapshot();
  std::string server;
  ASSERT_EQ(reg::get_string(reg::hive::classes_root, "CLSID\\" + kCopyHook + "\\InprocServer32", "", &server),
            reg::ERROR_SUCCESS);
  // regsvr32 was handed a descriptor path, yet the registry must hold the real one: the /proc path
  // is of no use once this process is gone.
  EXPECT_EQ(server, dll);
  auto runs = oscompat::recorded_execs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].file, bin("regsvr32"));
  // The library reaches regsvr32 as the file that was checked: through the descriptor that
  // checked it.
  ASSERT_EQ(runs[0].args.size(), 2u);
  EXPECT_EQ(runs[0].args[0], "/s");
  // rfind with position 0 tests for a prefix. The number of the descriptor is left open, but the
  // process must be this one, since register_dll runs inside the test and holds the file open.
  EXPECT_EQ(runs[0].args[1].rfind("/proc/" + std::to_string(::getpid()) + "/fd/", 0), 0u) << runs[0].args[1];
  EXPECT_EQ(runs[0].verb, "runas");
  EXPECT_EQ(runs[0].exit_code, 0);
  std::size_t seen = messages().size();
  EXPECT_TRUE(hi::any_extension_registered());
  EXPECT_EQ(tail(messages(), seen), probe_lines("000010"));

  hi::register_dll(dll, false);
  const auto unregistered = registry_snapshot();
  // Unregistering must leave no key that names the class, at whatever depth.
  for (const auto& [key, values] : unregistered) EXPECT_EQ(key.find(kCopyHook), std::string::npos) << key;
  runs = oscompat::recorded_execs();
  ASSERT_EQ(runs.size(), 2u);
  ASSERT_EQ(runs[1].args.size(), 3u);
  EXPECT_EQ((std::vector<std::string>{runs[1].args[0], runs[1].args[1]}), (std::vector<std::string>{"/u", "/s"}));
  seen = messages().size();
  EXPECT_FALSE(hi::any_extension_registered());
  EXPECT_EQ(tail(messages(), seen), probe_lines("000000"));
  const auto lines = messages();
  EXPECT_EQ(lines[0], "Installation \"" + dll + "\"");
  // Index 7 follows from one line for the installation and the six probe lines after it, at 1 to
  // 6.
  EXPECT_EQ(lines[7], "Dsinstallation \"" + dll + "\"");

  // The library's own registration, called in this process, writes and removes exactly the
  // same.
  ASSERT_EQ(explorerhost::register_library(dll, false), com::S_OK);
  EXPECT_EQ(registry_snapshot(), registered);
  ASSERT_EQ(explorerhost::register_library(dll, true), com::S_OK);
  EXPECT_EQ(registry_snapshot(), unregistered);
}

// Each row builds a file with one fault, and both directions are tried on it, since unregistering
// also loads the library and so needs the same check.
TEST_F(HelperRegistration, AFileThatFailsTheCheckIsNeitherRegisteredNorUnregistered) {
  const std::string dir = testenv::make_temp_dir("untrusted");
  struct row {
    std::string name;
    std::function<void(const std::string&)> make;
  };
  std::vector<row> rows = {
      {"link", [](const std::string& p) { fs::create_symlink(bin("QueltCopyHook.dll"), p); }},
      {"writable by all", [](const std::string& p) { copy_build_file(bin("QueltCopyHook.dll"), p, fs::perms(0666)); }},
      {"writable by its group", [](const std::string& p) { copy_build_file(bin("QueltCopyHook.dll"), p, fs::perms(0664)); }},
      {"in a folder others may write", [](const std::string& p) {
         // The file's own mode is fine; only the folder's 0777 can cause the refusal.
         copy_build_file(bin("QueltCopyHook.dll"), p, fs::perms(0644));
         fs::permissions(fs::path(p).parent_path(), fs::perms(0777));
       }},
      {"below a folder others may write", [](const std::string& p) {
         copy_build_file(bin("QueltCopyHook.dll"), p, fs::perms(0644));
         fs::create_directories(fs::path(p).parent_path() / "inner");
         // The move puts one more folder between the file and the writable one, so the check has
         // to look further up than the direct parent.
         fs::rename(p, fs::path(p).parent_path() / "inner" / "QueltCopyHook.dll");
         fs::permissions(fs::path(p).parent_path(), fs::perms(0775));
       }},
      {"folder", [](const std::string& p) { fs::create_directories(p); }},
  };
  // Giving a file to another user takes root, so this row exists only then.
  if (::geteuid() == 0) {
    rows.push_back({"another owner", [](const std::string& p) {
                      copy_build_file(bin("QueltCopyHook.dll"), p, fs::perms(0644));
                      ASSERT_EQ(::chown(p.c_str(), testenv::kUnprivilegedId, testenv::kUnprivilegedId), 0);
                    }});
  }
  const auto before = registry_snapshot();
  for (const row& r : rows) {
    std::string path = dir + "/" + r.name + "/QueltCopyHook.dll";
    fs::create_directories(fs::path(path).parent_path());
    r.make(path);
    // The row moved its file into "inner", so the path must follow. Otherwise the refusal would
    // merely be for a file that does not exist.
    if (r.name == "below a folder others may write") path = dir + "/" + r.name + "/inner/QueltCopyHook.dll";
    for (bool register_it : {true, false}) {
      const std::size_t seen = log().size();
      hi::register_dll(path, register_it);
      const auto added = log();
      // Exactly one record, the error: the refusal comes before the "Installation" line is
      // written.
      ASSERT_EQ(added.size(), seen + 1) << r.name;
      EXPECT_EQ(added.back().level, "ERROR") << r.name;
      EXPECT_NE(added.back().text.find("\"" + path + "\""), std::string::npos) << added.back().text;
    }
  }
  // Checked once after all rows, so a single start of regsvr32 in any of them fails the test.
  EXPECT_TRUE(oscompat::recorded_execs().empty());
  EXPECT_EQ(registry_snapshot(), before);
}

// The regsvr32 that is run passes the libraries' check, root may own it: not a link, nor
// writable by others, nor in a folder others may write.
TEST_F(HelperRegistration, ARegsvr32OthersCouldHaveChangedIsNotRun) {
  REQUIRE_ROOT_OWNERSHIP_VISIBLE();
  const std::string dll = testenv::make_temp_dir("ext") + "/QueltCopyHook.dll";
  copy_build_file(bin("QueltCopyHook.dll"), dll, fs::perms(0644));
  const std::string base = testenv::make_temp_dir("tools");
  struct row {
    std::string name;
    std::function<void(const std::string& folder)> make;
  };
  const std::vector<row> rows = {
      {"link", [](const std::string& f) { fs::create_symlink(bin("regsvr32"), f + "/regsvr32"); }},
      {"writable by its group", [](const std::string& f) { copy_build_file(bin("regsvr32"), f + "/regsvr32", fs::perms(0775)); }},
      {"in a folder others may write", [](const std::string& f) {
         copy_build_file(bin("regsvr32"), f + "/regsvr32");
         // 0757 lets others write to the folder, while the program in it is an unaltered copy.
         fs::permissions(f, fs::perms(0757));
       }},
  };
  for (const row& r : rows) {
    const std::string folder = base + "/" + r.name;
    fs::create_directories(folder);
    r.make(folder);
    // Redirects the search for regsvr32 to the row's folder; the library itself passes its check
    // in each row.
    oscompat::use_program_folder(folder);
    const std::size_t seen = log().size();
    hi::register_dll(dll, true);
    const auto added = log();
    // Two records, against one for a refused library: the "Installation" line is already out when
    // the program is refused.
    ASSERT_EQ(added.size(), seen + 2) << r.name;
    EXPECT_EQ(added.back().level, "ERROR") << r.name;
    EXPECT_NE(added.back().text.find("programme refuse"), std::string::npos) << added.back().text;
  }
  EXPECT_TRUE(oscompat::recorded_execs().empty());
  EXPECT_FALSE(hi::any_extension_registered());
  // The same program in a folder of the user's own runs.
  oscompat::use_program_folder(base + "/writable by its group");
  // Dropping the group's write bit, from 0775 to 0755, is all that changes, and the very copy
  // refused above now runs.
  fs::permissions(base + "/writable by its group/regsvr32", fs::perms(0755));
  hi::register_dll(dll, true);
  // A count of one also shows that the refused runs left no record.
  ASSERT_EQ(oscompat::recorded_execs().size(), 1u);
  EXPECT_EQ(oscompat::recorded_execs()[0].exit_code, 0);
}

TEST_F(HelperRegistration, ARunThatFailsOrCannotStartLeavesAWarnLineAndTheCallGoesOn) {
  REQUIRE_ROOT_OWNERSHIP_VISIBLE();
  const std::string broken = testenv::make_temp_dir("broken") + "/QueltOverlays.dll";
  // The file passes the check, as its content is not looked at there; the failure comes from
  // regsvr32, which ends with code 3.
  ASSERT_TRUE(testenv::write_file(broken, "not a library"));
  hi::register_dll(broken, true);
  // An empty folder: here regsvr32 cannot be started at all, so the warning gives no code.
  oscompat::use_program_folder(testenv::make_temp_dir("no-tools"));
  hi::register_dll(bin("QueltCopyHook.dll"), true);
  const auto records = log();
  // Two records for each call, the installation line and its warning, which puts the warnings at 1
  // and 3. The second pair proves that the first failure stopped nothing.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[1], (testenv::diag_record{"WARN ", "regsvr32 \"" + broken + "\" : code 3"}));
  EXPECT_EQ(records[3],
            (testenv::diag_record{"WARN ", "regsvr32 \"" + bin("QueltCopyHook.dll") + "\" : lancement impossible"}));
  EXPECT_FALSE(hi::overlay_registered());
}

TEST_F(HelperRegistration, TheTestsReadEachClassInBothViews) {
  using reg::view;
  struct seed {
    std::string clsid;
    view v;
    bool users = false;  // in the user's classes rather than the machine's
  };
  struct row {
    std::string name;
    std::vector<seed> seeds;
    std::string six;  // the six lines' answers
    bool any, overlay;
    // The number expected in the "Reg Open Key" line: 0 when the foreign class opens, 2 when it is
    // not found. The last row expects 2, so only the native view is looked at.
    int probe;
  };
  // The digits pair up as native view, then 32-bit view, for context menu, overlay and copy hook.
  // The overlay in the 32-bit view alone is therefore "000100", and that is enough for both any
  // and overlay to be true.
  const row rows[] = {
      {"nothing", {}, "000000", false, false, 2},
      {"the copy hook in the 32-bit view alone", {{kCopyHook, view::wow64_32}}, "000001", true, false, 2},
      {"the overlay in the 32-bit view alone", {{kChecked, view::wow64_32}}, "000100", true, true, 2},
      {"the context menu in the user's classes", {{kContextMenu, view::native, true}}, "100000", true, false, 2},
      {"all three in both views",
       {{kContextMenu, view::native}, {kContextMenu, view::wow64_32}, {kChecked, view::native},
        {kChecked, view::wow64_32}, {kCopyHook, view::native}, {kCopyHook, view::wow64_32}},
       "111111", true, true, 2},
      {"the foreign class", {{kForeign, view::native}}, "000000", false, false, 0},
      {"the foreign class in the 32-bit view alone", {{kForeign, view::wow64_32}}, "000000", false, false, 2},
  };
  for (const row& r : rows) {
    // Both hives are cleared for each row, or the classes of an earlier row would answer for a
    // later one.
    reg::delete_tree(reg::hive::local_machine, "SOFTWARE");
    reg::delete_tree(reg::hive::current_user, "Software");
    for (const seed& s : r.seeds) {
      const reg::hive h = s.users ? reg::hive::current_user : reg::hive::local_machine;
      // The bare class key is enough; no server value is written below it, so the tests must go by
      // the key's existence.
      ASSERT_EQ(reg::create_key(h, (s.users ? "Software" : "SOFTWARE") + std::string("\\Classes\\CLSID\\") + s.clsid,
                                s.v),
                reg::ERROR_SUCCESS);
    }
    std::size_t seen = messages().size();
    EXPECT_EQ(hi::any_extension_registered(), r.any) << r.name;
    EXPECT_EQ(tail(messages(), seen), probe_lines(r.six)) << r.name;
    // Taken again before overlay_registered, not after it. As the tail below holds just the two
    // lines of the probe, this also proves that overlay_registered logs nothing.
    seen = messages().size();
    EXPECT_EQ(hi::overlay_registered(), r.overlay) << r.name;
    hi::probe_undesirable_overlays();
    EXPECT_EQ(tail(messages(), seen),
              (std::vector<std::string>{"Rename undesirable overlays", "Reg Open Key : " + std::to_string(r.probe)}))
        << r.name;
  }
}
