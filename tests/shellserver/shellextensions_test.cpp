// The control of the extensions' installation: the helper installer and the overlay checker
// are stand-ins with scripted exit codes in a program folder of the test's own; the
// file-manager entry is written by the real registry tool (or a stand-in that hangs or crashes)
// into the test's own registry hives.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "fs/appfolders.h"
#include "reportsdouble.h"
#include "logtap.h"
#include "oscompat/processes.h"
#include "oscompat/registry.h"
#include "oscompat/shellexecute.h"
#include "runtime/translations.h"
#include "shellextensions.h"
#include "store/cachemanager.h"
#include "store/configurationmanager.h"
#include "testenv.h"

namespace {

namespace reg = oscompat::registry;

// Kept as a constant and joined with +, because a hex escape takes in every hex digit that follows
// it: written inline, the closing e of "supprimée" would become part of \xA9.
const std::string kEAcute = "\xC3\xA9";
const std::string kEntry = "{172b0f4b-2dc5-4a96-993a-e450f228727d}";
// Relative to a hive; the tests read it under current_user. It is built from kEntry, so it has to
// stay below it: within one file such constants are initialised in the order of their definitions.
const std::string kClassKey = "Software\\Classes\\CLSID\\" + kEntry;

// One test's own surroundings: a program folder, a store and settings under a fresh temporary
// root, with the requested reports kept in a vector. The code under test works through
// process-wide singletons, so build this before anything that reaches them and keep one alive at a
// time: the destructor of one would drop the instances another still uses.
struct install_folder {
  install_folder() {
    root = testenv::make_temp_dir("inst");
    // A store of the test's own: tasks an earlier test of the process added are not this one's.
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    // The data folder has just moved, so the guard and both singletons of the earlier folder have
    // to go; the next getInstance() then works on the new one.
    appfolders_internal::reset_migration_guard();
    configurationmanager::dropInstance();
    cachemanager::dropInstance();
    bin = root + "/Bin";
    QDir().mkpath(QString::fromStdString(bin));
    shellextensions::testing::set_program_folder(bin);
    translations::instance()->load();
    // The record of starts belongs to the process and outlives a test; without this, starts of an
    // earlier test would show up in checks on the whole list.
    oscompat::clear_recorded_execs();
    // The handler captures this, so it must not outlive the object. A request with an empty text
    // is kept as its reason and a bar, for example "overlays_error|".
    runtimetest::diagnostic_reports().onRequest = ([this](const std::string& reason, const std::string& text) {
      reports.push_back(reason + "|" + text);
    });
  }
  // Clears the report handler first, as it points into this object. XDG_DATA_HOME is left as it
  // is; the next install_folder sets its own.
  ~install_folder() {
    runtimetest::diagnostic_reports().clear();
    shellextensions::testing::set_program_folder("");
    configurationmanager::dropInstance();
    cachemanager::dropInstance();
  }
  // A stand-in under the name, answering by its script.
  void standin(const std::string& name, const std::string& script) {
    // A copy: the stand-in finds its script beside its own resolved file.
    const std::string path = bin + "/" + name;
    ASSERT_TRUE(QFile::copy(QUELT_STANDIN_PATH, QString::fromStdString(path)));
    ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
    // A script line pairs a verb, or * for whatever comes, with an exit code, and may add a wait
    // in milliseconds.
    ASSERT_TRUE(testenv::write_file(path + ".script", script));
  }
  // A link is enough here: the record holds the path that was started, not the link's target, so
  // runs("reg") still finds these starts.
  void real_reg() { ASSERT_EQ(::symlink(QUELT_REG_PATH, (bin + "/reg").c_str()), 0); }
  // The starts of this name, as "<verb> <arguments>".
  std::vector<std::string> runs(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& r : oscompat::recorded_execs()) {
      if (r.file != bin + "/" + name) continue;
      // A start without arguments leaves the verb alone, which is why the checker's runs read just
      // "runas".
      std::string line = r.verb;
      for (const auto& a : r.args) line += " " + a;
      out.push_back(line);
    }
    return out;
  }
  std::string root, bin;
  std::vector<std::string> reports;
};

std::vector<std::string> warnings(const logtap& log, const std::string& prefix) {
  std::vector<std::string> out;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // order of the log is kept, and callers compare against ordered lists.
  for (const auto& l : log.lines())
    if (l.lvl == logtap::warn && l.text.rfind(prefix, 0) == 0) out.push_back(l.text);
  return out;
}

// A configured account with one task in that folder.
int add_task(const std::string& folder) {
  QDir().mkpath(QString::fromStdString(folder));
  configurationmanager* holder = configurationmanager::getInstance();
  holder->setConnectionSettings("127.0.0.1", 443, true, "1", "ada", "token", "", false, "", proxysettings{}, false,
                                false);
  holder->save();
  // The first task goes in through the store, as the setup does it.
  taskconfig task;
  task.local_folder = folder;
  task.remote_folder_id = 1001;
  const int id = cachemanager::getInstance()->addTask(task);
  // The task went into the store past the holder, so the holder has to read it back. Exactly one
  // is expected because install_folder gave this test a fresh store.
  holder->reload();
  EXPECT_EQ(holder->getConfiguration().tasks.size(), 1u);
  return id;
}

}  // namespace

TEST(ShellExtensionControl, check_install_maps_its_answers_to_the_two_flags) {
  // Exit code 2 means nothing to do, 3 an update, 4 an installation. 1 and 5 stand for the answers
  // outside that set, which make the call return false.
  const struct {
    int code;
    bool ok, install, update;
  } cases[] = {{2, true, false, false}, {3, true, false, true}, {4, true, true, false}, {1, false, true, true},
               {5, false, true, true}};
  for (const auto& c : cases) {
    install_folder f;
    f.standin("QueltHelperInstaller", "check_install " + std::to_string(c.code) + "\n");
    // Both start as true, so code 2 has to clear the two of them, while codes 1 and 5 have to
    // leave them alone.
    bool install = true, update = true;  // left as they were by a failure
    EXPECT_EQ(checkShellExtensionsInstalled(install, update), c.ok) << c.code;
    EXPECT_EQ(install, c.install) << c.code;
    EXPECT_EQ(update, c.update) << c.code;
    EXPECT_EQ(f.runs("QueltHelperInstaller"), std::vector<std::string>{"open check_install"}) << c.code;
    EXPECT_TRUE(f.runs("QueltOverlayChecker").empty());
  }
}

TEST(ShellExtensionControl, a_missing_helper_fails_without_a_start_and_a_hung_one_is_killed) {
  install_folder f;
  bool install = false, update = false;
  EXPECT_FALSE(checkShellExtensionsInstalled(install, update));
  EXPECT_FALSE(installShellExtensions(true));
  EXPECT_FALSE(ShellExtensionInstaller().checkUpdate());
  // The three calls above fail before a start is even recorded, so a missing helper is noticed
  // ahead of the launch.
  EXPECT_TRUE(oscompat::recorded_execs().empty());

  // Left to finish, this run would answer 2, a success, after 60 seconds; the false expected below
  // can therefore come only from the 300 ms limit.
  f.standin("QueltHelperInstaller", "check_install 2 60000\n");
  shellextensions::testing::set_helper_timeout_ms(300);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(checkShellExtensionsInstalled(install, update));
  // Half of the script's wait: generous for a slow machine, yet still short enough to tell a
  // killed helper from one that was waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  const auto runs = oscompat::recorded_execs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].timed_out);
}

TEST(ShellExtensionControl, a_failed_update_becomes_an_installation_and_only_an_installation_is_checked) {
  {
    install_folder f;
    // Exit code 1 fails the update, so the same call goes on to install, where 5 is the success
    // code.
    f.standin("QueltHelperInstaller", "update 1\ninstall 5\n");
    f.standin("QueltOverlayChecker", "* 0\n");
    EXPECT_TRUE(installShellExtensions(false));
    // The fallback changes the verb too: the update starts with open, the installation with runas,
    // which on Windows asks for elevation.
    EXPECT_EQ(f.runs("QueltHelperInstaller"), (std::vector<std::string>{"open update", "runas install"}));
    EXPECT_TRUE(f.runs("QueltOverlayChecker").empty());
  }
  {
    install_folder f;
    f.standin("QueltHelperInstaller", "update 1\ninstall 6\n");
    EXPECT_FALSE(installShellExtensions(false));  // the installation's answer
  }
  {
    install_folder f;
    logtap log;
    // Each verb has its own success code: 5 for install, 8 for register, 9 for unregister. A code
    // that is right for one verb is a failure for another.
    f.standin("QueltHelperInstaller", "install 5\nregister 8\nunregister 9\n");
    f.standin("QueltOverlayChecker", "* 0\n");
    EXPECT_TRUE(installShellExtensions(true));
    EXPECT_TRUE(registerShellExtensions(15));
    EXPECT_TRUE(unregisterShellExtensions(15));
    EXPECT_EQ(f.runs("QueltHelperInstaller"),
              (std::vector<std::string>{"runas install", "runas register", "runas unregister"}));
    // Three helper runs but two of the checker, so one of the three calls ends without looking at
    // the overlays.
    EXPECT_EQ(f.runs("QueltOverlayChecker"), (std::vector<std::string>{"runas", "runas"}));
    EXPECT_TRUE(log.has(logtap::info, get_message("CV2_OVERLAYS_DEBUG_NO_ERROR")));
    EXPECT_TRUE(f.reports.empty());
  }
}

// The windows' tray icon as the helper runs see it: it counts how often it is shown again.
struct CountingTrayIcon : TrayIconReshow {
  // Atomic, so the count holds whichever thread calls showAgain().
  std::atomic<int> shown{0};
  void showAgain() override { ++shown; }
};

TEST(ShellExtensionControl, the_tray_icon_is_shown_again_after_each_run_that_may_hide_it) {
  EXPECT_THROW(shellextensions::use_tray_icon(nullptr), std::invalid_argument);
  // Handed for the process, as the program's start-up does: it outlives the test.
  static CountingTrayIcon tray;
  shellextensions::use_tray_icon(&tray);
  EXPECT_TRUE(shellextensions::has_tray_icon());
  install_folder f;
  f.standin("QueltHelperInstaller", "check_install 2\ninstall 5\nunregister 9\n");
  f.standin("QueltOverlayChecker", "* 0\n");
  // The counter is static and keeps its value when the test is repeated in one process, so the
  // checks below compare with this start and not with zero.
  const int before = tray.shown;
  bool install = false, update = false;
  EXPECT_TRUE(checkShellExtensionsInstalled(install, update));
  // A mere check leaves the icon alone; the installation and the removal below each bring it back
  // once.
  EXPECT_EQ(tray.shown, before);
  EXPECT_TRUE(installShellExtensions(true));
  EXPECT_EQ(tray.shown, before + 1);
  EXPECT_TRUE(unregisterShellExtensions(15));
  EXPECT_EQ(tray.shown, before + 2);
}

TEST(ShellExtensionControl, flags_without_the_helper_bit_only_touch_the_entry_and_fail) {
  install_folder f;
  // The helper would answer 8, the success code of register, to whatever it is asked. The false
  // results below therefore come from the absent helper bit (2) and not from a failing helper.
  f.standin("QueltHelperInstaller", "* 8\n");
  f.real_reg();
  // Bit 1 writes the entry for a task's folder; without a task there would be no key to find
  // below.
  add_task(f.root + "/Sync");
  EXPECT_FALSE(registerShellExtensions(1));
  EXPECT_EQ(reg::open_key(reg::hive::current_user, kClassKey), reg::ERROR_SUCCESS);
  EXPECT_FALSE(unregisterShellExtensions(1));
  EXPECT_EQ(reg::open_key(reg::hive::current_user, kClassKey), reg::ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(f.runs("QueltHelperInstaller").empty());
  EXPECT_FALSE(f.runs("reg").empty());
}

TEST(ShellExtensionControl, the_checkers_bits_are_logged_in_order_and_ask_for_a_report) {
  // 0x0D is 1 + 4 + 8, hence three messages; bit 2 is left to the next test, since its meaning
  // depends on a running file manager. 255 has all of these bits set and must still log none of
  // them, so a failed checker has to be recognised before the bits are read.
  const struct {
    int code;
    std::vector<const char*> keys;
    bool report;
  } cases[] = {
      {0x10, {}, false},  // this system has no runtime to look for: nothing to say
      {0x0D,
       {"CV2_OVERLAYS_DEBUG_TOO_MANY_OVERLAYS", "CV2_OVERLAYS_DEBUG_NOT_INSTALLED", "CV2_OVERLAYS_DEBUG_INSTALL_CORRUPTED"},
       true},
      {255, {}, false},  // the checker failed
  };
  for (const auto& c : cases) {
    install_folder f;
    logtap log;
    f.standin("QueltHelperInstaller", "register 8\n");
    f.standin("QueltOverlayChecker", "* " + std::to_string(c.code) + "\n");
    // Flag 2 is the helper's part alone, so neither a task nor reg is needed. The result follows
    // the helper's 8, whatever the checker finds.
    EXPECT_TRUE(registerShellExtensions(2)) << c.code;
    std::vector<std::string> expected;
    for (const char* key : c.keys) expected.push_back(get_message(key));
    EXPECT_EQ(warnings(log, "[DLL]"), expected) << c.code;
    EXPECT_TRUE(log.has(logtap::info, get_message("CV2_OVERLAYS_DEBUG_START"))) << c.code;
    // Absent even for 0x10 and 255, which log no warning either: silence about problems is not
    // reported as a clean result.
    EXPECT_FALSE(log.has(logtap::info, get_message("CV2_OVERLAYS_DEBUG_NO_ERROR"))) << c.code;
    // Three messages still make a single request for a report.
    EXPECT_EQ(f.reports, c.report ? std::vector<std::string>{"overlays_error|"} : std::vector<std::string>{})
        << c.code;
  }
}

TEST(ShellExtensionControl, not_loaded_asks_for_a_report_only_where_a_file_manager_runs) {
  install_folder f;
  f.standin("QueltHelperInstaller", "register 8\n");
  f.standin("QueltOverlayChecker", "* 2\n");
  // No file manager runs: nothing could load the overlays, so that answer is expected.
  std::uint32_t pid = 0;
  // The call returns true when the search itself worked, and pid stays 0 when nothing matched. The
  // && matters: pid is read only after the call has set it.
  const bool none_before = oscompat::find_process_by_name("explorer.exe", pid) && pid == 0;
  {
    logtap log;
    EXPECT_TRUE(registerShellExtensions(2));
    // Another process on the machine may start or end a file manager meanwhile, so the quiet
    // outcome is checked only if none was seen both before and after the registration.
    const bool none_after = oscompat::find_process_by_name("explorer.exe", pid) && pid == 0;
    if (none_before && none_after) {
      EXPECT_TRUE(f.reports.empty());
      // Said as what it is here: an information, no warning.
      EXPECT_TRUE(log.has(logtap::info, get_message("CV2_OVERLAYS_DEBUG_DLL_NOT_LOADED"))) << log.dump();
      EXPECT_TRUE(warnings(log, "[DLL]").empty()) << log.dump();
    }
  }

  // One runs and has not loaded them: worth a report.
  const std::string manager = f.root + "/explorer.exe";
  // A copy of sleep under this name is enough to be found as a file manager. Its 60 seconds also
  // bound its life should an ASSERT return before the kill below.
  ASSERT_TRUE(QFile::copy("/bin/sleep", QString::fromStdString(manager)));
  const pid_t running = oscompat::spawn_detached(manager, {"60"});
  ASSERT_GT(running, 0);
  // Until the new process has loaded its program it does not carry the name yet, and the
  // registration below would not find it.
  ASSERT_TRUE(testenv::wait_until([&] { return oscompat::process_executable_name(running) == "explorer.exe"; }));
  // Drops whatever the first half requested, so that the single report expected at the end belongs
  // to the second registration.
  f.reports.clear();
  EXPECT_TRUE(registerShellExtensions(2));
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
  EXPECT_EQ(f.reports, std::vector<std::string>{"overlays_error|"});
}

TEST(ShellExtensionControl, a_pending_update_is_asked_for_only_when_its_folder_exists) {
  install_folder f;
  logtap log;
  // 12 says that an update is pending and 10 that it was finalised. The first question below is
  // still answered false, because the folder is missing and the helper is never started.
  f.standin("QueltHelperInstaller", "check_update 12\nfinalize_install 10\n");
  EXPECT_FALSE(isShellExtensionUpdateNeeded());
  EXPECT_TRUE(f.runs("QueltHelperInstaller").empty());

  EXPECT_EQ(installFolder(), f.root + "/");
  EXPECT_FALSE(overlayLibraryInstalled());
  // An empty file will do: only its presence counts here, not its content.
  ASSERT_TRUE(testenv::write_file(f.bin + "/QueltOverlays64.dll", ""));
  EXPECT_TRUE(overlayLibraryInstalled());
  QDir().mkpath(QString::fromStdString(f.root + "/Bin/dllexplorer"));
  EXPECT_TRUE(isShellExtensionUpdateNeeded());
  EXPECT_TRUE(log.has(logtap::info, "[DLL] Mise a jour des DLL necessaire"));
  EXPECT_TRUE(finalizeShellExtensionUpdate());
  // finalizeShellExtensionUpdate() asks check_update again by itself, hence two questions before
  // the one runas.
  EXPECT_EQ(f.runs("QueltHelperInstaller"),
            (std::vector<std::string>{"open check_update", "open check_update", "runas finalize_install"}));
  EXPECT_TRUE(log.has(logtap::info, "[DLL] Finalisation de l'installation terminee avec succes"));

  // A system the extensions do not support asks nothing.
  ::setenv("QUELT_TEST_OS_CLASS", "1", 1);
  EXPECT_FALSE(isShellExtensionOsSupported());
  EXPECT_FALSE(isShellExtensionUpdateNeeded());
  EXPECT_FALSE(finalizeShellExtensionUpdate());
  ::unsetenv("QUELT_TEST_OS_CLASS");
  // Still the three starts from before, although the folder exists and the helper would answer 12:
  // the system's class is decided ahead of both.
  EXPECT_EQ(f.runs("QueltHelperInstaller").size(), 3u);
}

TEST(ShellExtensionControl, the_entry_holds_twelve_values_and_its_removal_three_keys) {
  install_folder f;
  f.real_reg();
  logtap log;
  // A folder with blanks and a quote travels as one argument and is stored as it is.
  const std::string folder = f.root + "/My \"Quelt\" files";
  add_task(folder);
  EXPECT_TRUE(addNavigationPaneShortcut());
  EXPECT_TRUE(log.has(logtap::info, "[HWI] Raccourci ajout" + kEAcute));
  // Each value is written by a reg run of its own, so twelve runs stand for twelve values.
  EXPECT_EQ(f.runs("reg").size(), 12u);

  // This and the next lambda drop the status: no value expected below is the empty text or the 0
  // that the result starts from.
  const auto text = [](const std::string& key, const std::string& name) {
    std::string value;
    reg::get_string(reg::hive::current_user, key, name, &value);
    return value;
  };
  const auto dword = [](const std::string& key, const std::string& name) {
    std::uint32_t value = 0;
    reg::get_dword(reg::hive::current_user, key, name, &value);
    return value;
  };
  EXPECT_EQ(text(kClassKey, ""), "Quelt");
  EXPECT_EQ(dword(kClassKey, "System.IsPinnedToNameSpaceTree"), 1u);
  EXPECT_EQ(dword(kClassKey, "SortOrderIndex"), 0x42u);
  EXPECT_EQ(text(kClassKey + "\\DefaultIcon", ""), "%localappdata%\\QueltDadaz\\Bin\\QueltDadaz.exe,0");
  EXPECT_EQ(text(kClassKey + "\\Instance", "CLSID"), "{0E5AAE11-A475-4c5b-AB00-C66DE400274E}");
  EXPECT_EQ(text(kClassKey + "\\Instance\\InitPropertyBag", "TargetFolderPath"), folder);
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  // text() does not tell the type, so the raw query is made here: the path has to be stored as
  // REG_EXPAND_SZ.
  ASSERT_EQ(reg::query_value(reg::hive::current_user, kClassKey + "\\Instance\\InitPropertyBag", "TargetFolderPath",
                             &type, &data),
            reg::ERROR_SUCCESS);
  EXPECT_EQ(type, reg::REG_EXPAND_SZ);
  EXPECT_EQ(dword(kClassKey + "\\ShellFolder", "Attributes"), 0xF080004Du);
  EXPECT_EQ(text("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\NameSpace\\" + kEntry, ""), "Quelt");
  EXPECT_EQ(dword("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\HideDesktopIcons\\NewStartPanel", kEntry), 1u);

  EXPECT_TRUE(removeNavigationPaneShortcut());
  EXPECT_TRUE(log.has(logtap::info, "[HWI] Raccourci supprim" + kEAcute));
  EXPECT_EQ(reg::open_key(reg::hive::current_user, kClassKey), reg::ERROR_FILE_NOT_FOUND);
  std::uint32_t left = 0;
  // This one is a value inside a key that other icons use too, so the test asks for the value and
  // not for the key.
  EXPECT_EQ(reg::get_dword(reg::hive::current_user,
                           "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\HideDesktopIcons\\NewStartPanel",
                           kEntry, &left),
            reg::ERROR_FILE_NOT_FOUND);

  // Removed again: each absent key is logged, and that is no failure.
  EXPECT_TRUE(removeNavigationPaneShortcut());
  // The same log covers both removals, so this list also shows that the first one, which found its
  // three keys, warned of nothing.
  EXPECT_EQ(warnings(log, "[HWI]"),
            (std::vector<std::string>{"[HWI] Supression raccourci : cl" + kEAcute + " #0 absente",
                                      "[HWI] Supression raccourci : cl" + kEAcute + " #1 absente",
                                      "[HWI] Supression raccourci : cl" + kEAcute + " #2 absente"}));
}

TEST(ShellExtensionControl, no_task_writes_no_entry_and_the_run_goes_on) {
  install_folder f;
  f.real_reg();
  f.standin("QueltHelperInstaller", "register 8\n");
  f.standin("QueltOverlayChecker", "* 0\n");
  // 15 includes the entry's bit, but no task gives a folder to point it at. The real reg is in
  // place, so the empty list below means that it was not called.
  EXPECT_TRUE(registerShellExtensions(15));
  EXPECT_TRUE(f.runs("reg").empty());
  EXPECT_EQ(f.runs("QueltHelperInstaller"), std::vector<std::string>{"runas register"});
}

TEST(ShellExtensionControl, a_hanging_registry_tool_is_killed_and_a_crashed_one_logged) {
  install_folder f;
  logtap log;
  add_task(f.root + "/Sync");
  // An @ line fits a start by one whole argument: the class path contains CLSID in many commands,
  // yet only #5, which names the value CLSID, crashes. SortOrderIndex hangs for 60 seconds as #2,
  // counted from 0.
  f.standin("reg", "@SortOrderIndex 0 60000\n@CLSID crash\nquery 0\ndelete 1\n");
  const auto started = std::chrono::steady_clock::now();
  // Two of the commands fail and the call still returns true; the failure shows in the log alone.
  EXPECT_TRUE(addNavigationPaneShortcut());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(warnings(log, "[HWI]"),
            (std::vector<std::string>{"[HWI] Erreur ajout raccourci : timout cl" + kEAcute + " #2",
                                      "[HWI] Erreur ajout raccourci : crash cl" + kEAcute + " #5",
                                      "[HWI] Erreur lors de l'ajout du raccourci"}));
  EXPECT_EQ(f.runs("reg").size(), 12u);  // the commands after a failure still run

  // With query answering 0 each key seems to be there, and delete answering 1 refuses to remove
  // it, so the three keys end as not removed instead of absent.
  EXPECT_TRUE(removeNavigationPaneShortcut());
  const auto removal = warnings(log, "[HWI] Erreur supression");
  ASSERT_EQ(removal.size(), 3u);
  EXPECT_EQ(removal[0], "[HWI] Erreur supression raccourci : cl" + kEAcute + " #0 non supprim" + kEAcute + "e");
  EXPECT_EQ(warnings(log, "[HWI] Erreur lors de la suppression du raccourci").size(), 1u);
}

TEST(ShellExtensionControl, the_overlays_count_as_registered_only_with_the_programs_library) {
  install_folder f;
  const std::string key = "Software\\Classes\\CLSID\\{7AC9E1BF-8A1B-4A47-A9A0-A836CA5D0CF2}\\InprocServer32";
  EXPECT_FALSE(areOverlaysRegistered());
  ASSERT_EQ(reg::set_string(reg::hive::current_user, key, "", f.bin + "/QueltOverlays.dll"), reg::ERROR_SUCCESS);
  EXPECT_TRUE(areOverlaysRegistered());
  // The same folder and library in other letter case do not count: the path is compared exactly.
  ASSERT_EQ(reg::set_string(reg::hive::current_user, key, "", f.bin + "/queltoverlays.dll"), reg::ERROR_SUCCESS);
  EXPECT_FALSE(areOverlaysRegistered());
  // The right key and value name, but a number in place of text: this has to read as not
  // registered.
  ASSERT_EQ(reg::set_dword(reg::hive::current_user, key, "", 1), reg::ERROR_SUCCESS);
  EXPECT_FALSE(areOverlaysRegistered());
}
