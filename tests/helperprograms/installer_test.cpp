// QueltHelperInstaller run as the program it is, in a program folder of its own, against
// stamped copies of the built extension libraries, the registry store and the test host.
#include <fstream>
#include <functional>

#include "installerfixture.h"
#include "oscompat/shellnotify.h"

using namespace helpertest;
namespace hi = helperinstaller;

namespace {

// Records are compared whole, level included, and the log pads levels to five characters, so INFO
// needs its trailing space to match.
testenv::diag_record info(const std::string& text) { return {"INFO ", text}; }
testenv::diag_record error(const std::string& text) { return {"ERROR", text}; }

// Used where the installer has no Bin: each word must end in the same folder error, so a command
// added to the installer belongs here too.
const std::vector<std::string> kCommands = {"check_install", "install",    "update",           "uninstall",
                                            "uninstall_admin", "register", "unregister", "finalize_install",
                                            "check_update"};

}  // namespace

class HelperInstaller : public InstallerTest {};

TEST_F(HelperInstaller, TheCommandWordAndTheFoldersAreCheckedBeforeAnyWork) {
  // Without arguments nothing is echoed in braces; the exit code line is the only record.
  EXPECT_EQ(run({}), 1);
  EXPECT_EQ(log(), (std::vector<testenv::diag_record>{error("Exit code : RC_ERROR_OCCURRED")}));

  // Command words are matched with their letter case: INSTALL is echoed and refused, with neither
  // a folder error nor an exit code line after it.
  EXPECT_EQ(run({"INSTALL"}), 1);
  EXPECT_EQ(log(), (std::vector<testenv::diag_record>{info("{ INSTALL }")}));

  // An installer whose folder's parent holds no Bin.
  const std::string elsewhere = testenv::make_temp_dir("elsewhere") + "/Tools/QueltHelperInstaller";
  // The installer looks for Bin beside its own folder. Here that folder is Tools and its parent
  // holds nothing else, so the lookup fails.
  copy_build_file(bin("QueltHelperInstaller"), elsewhere);
  // The second argument has a space inside to show that it arrives as one: the echo puts ", "
  // between arguments only. Each run gets a new log folder, so log() holds just that run's
  // records.
  for (const std::string& word : kCommands) {
    EXPECT_EQ(run({word, "x y"}, elsewhere), 1) << word;
    EXPECT_EQ(log(), (std::vector<testenv::diag_record>{info("{ " + word + ", x y }"),
                                                        error("dossier des binaires manquant")}))
        << word;
  }
}

TEST_F(HelperInstaller, UnregisterWithAnEmptyBinRestartsTheHostAndAnswersNine) {
  REQUIRE_ROOT_OWNERSHIP_VISIBLE();
  REQUIRE_PRIVATE_PROCESSES();
  // The host must be running beforehand: a restart shows only as a changed process id.
  const std::uint32_t before = start_host();
  EXPECT_EQ(run({"unregister", "extra"}), 9);
  EXPECT_EQ(messages().front(), "{ unregister, extra }");
  // Bin holds the installer and regsvr32 but no library, so there is nothing to unregister; the
  // host is replaced all the same and the answer is still 9.
  EXPECT_EQ(started("regsvr32"), 0);
  const auto after = explorers();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0], before);
}

// Each row builds a Bin, a HelperInstall and a registry, runs the command once, then compares the
// exit status, the end of the log and before-and-after snapshots. No private process table is
// required, because the command is expected to leave file managers alone.
TEST_F(HelperInstaller, CheckInstallAnswersFromTheVersionsAndTheRegistrationAndChangesNothing) {
  REQUIRE_ROOT_OWNERSHIP_VISIBLE();
  struct row {
    const char* name;
    std::map<std::string, std::string> installed, shipped;  // file name -> version
    // Runs after the registry has been emptied for the row, so it sets up the row's only
    // registered classes.
    std::function<void()> registration;
    int code;
    // Compared with the tail of the log only; earlier lines may differ without failing the row.
    std::vector<std::string> last;  // the last log lines
  };
  const std::string menu = "QueltContextMenu.dll", overlays = "QueltOverlays.dll", hook = "QueltCopyHook.dll";
  const std::map<std::string, std::string> three = {{menu, "2.1.11.0"}, {overlays, "2.1.11.0"}, {hook, "2.1.11.0"}};
  const row rows[] = {
      {"installed and registered", three, {}, [] { register_class(kCheckedClass, reg::view::wow64_64); }, 2,
       {"Les dll sont bien en registres", "Exit code : RC_NO_INSTALL_OR_UPDATE_NEEDED"}},
      {"installed, not registered", three, {}, [] {}, 4,
       {"dll abstentes des registres", "Exit code : RC_INSTALL_NEEDED"}},
      {"equal and older shipped, the copy hook registered in the 32-bit view",
       three,
       {{overlays, "2.1.11.0"}, {menu, "2.1.9.7"}},
       [] { register_class(kCopyHookClass, reg::view::wow64_32); },
       2,
       {"Les dll sont bien en registres", "Exit code : RC_NO_INSTALL_OR_UPDATE_NEEDED"}},
      {"a newer one shipped", three, {{hook, "2.1.11.1"}}, [] {}, 3,
       {"dll to update : " + hook, "dll dj prsentes dans /bin", "Exit code : RC_UPDATE_NEEDED"}},
      {"a new one shipped beside two installed", {{menu, "2.1.11.0"}, {overlays, "2.1.11.0"}}, {{hook, "1.0.0.0"}},
       [] {}, 3, {"dll dj prsentes dans /bin", "Exit code : RC_UPDATE_NEEDED"}},
      {"nothing installed", {}, three, [] {}, 4, {"dll non prsentes dans /bin", "Exit code : RC_INSTALL_NEEDED"}},
      {"two installed, nothing shipped", {{menu, "2.1.11.0"}, {hook, "2.1.11.0"}}, {}, [] {}, 2,
       {"Il manque des dll dans /bin", "Exit code : RC_NO_INSTALL_OR_UPDATE_NEEDED"}},
  };
  for (const row& r : rows) {
    // The rows share one program folder and one registry, so what the previous row left must go
    // first. Rows that ship nothing therefore run with no HelperInstall folder at all.
    fs::remove_all(shipped_dir());
    for (const auto& name : hi::known_dll_names()) fs::remove(bin_dir() + "/" + name);
    reg::delete_tree(reg::hive::local_machine, "SOFTWARE");
    reg::delete_tree(reg::hive::current_user, "Software");
    for (const auto& [name, version] : r.installed) put(bin_dir(), name, version);
    if (!r.shipped.empty()) fs::create_directories(shipped_dir());
    for (const auto& [name, version] : r.shipped) put(shipped_dir(), name, version);
    r.registration();
    // Taken after the row is set up and before the run, so any difference later is the installer's
    // doing.
    const auto files = tree();
    const auto store = registry_snapshot();

    EXPECT_EQ(run({"check_install"}), r.code) << r.name;
    const auto lines = messages();
    // Stops the test before the iterator arithmetic below could reach in front of the first line.
    ASSERT_GE(lines.size(), r.last.size()) << r.name;
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(r.last.size()), lines.end()), r.last)
        << r.name;
    EXPECT_EQ(tree(), files) << r.name;
    EXPECT_EQ(registry_snapshot(), store) << r.name;
    EXPECT_EQ(started("regsvr32") + started("explorer.exe"), 0) << r.name;
  }
}

// One shipped file of each kind, newer, equal and older, shows which are moved into Bin and that
// none stays behind in HelperInstall.
TEST_F(HelperInstaller, InstallMovesNewerFilesInThroughTheTrashRegistersAllAndRestartsTheHostOnce) {
  REQUIRE_ROOT_OWNERSHIP_VISIBLE();
  REQUIRE_PRIVATE_PROCESSES();
  put_three(bin_dir(), "2.1.11.0");
  fs::create_directories(shipped_dir());
  put(shipped_dir(), "QueltCopyHook.dll", "2.1.12.0");      // newer
  put(shipped_dir(), "QueltOverlays.dll", "2.1.11.0");      // equal
  // The build part 300 is larger than the installed 11, but the minor part is compared first and 0
  // < 1 makes this file the older one.
  put(shipped_dir(), "QueltContextMenu.dll", "2.0.300.0");  // older
  const std::uint32_t host = start_host();

  EXPECT_EQ(run({"install"}), 5);
  // The whole tree is compared, so this also proves that HelperInstall and TrashBin are gone,
  // along with the equal and the older file that were not moved in.
  EXPECT_EQ(tree(), (std::map<std::string, std::string>{{"Bin", "dir"},
                                                        {"Bin/QueltContextMenu.dll", "2.1.11.0"},
                                                        {"Bin/QueltCopyHook.dll", "2.1.12.0"},
                                                        {"Bin/QueltOverlays.dll", "2.1.11.0"}}));
  EXPECT_EQ(registered_servers(), (std::map<std::string, std::string>{{kContextMenuClass, bin_dir() + "/QueltContextMenu.dll"},
                                                                      {kCheckedClass, bin_dir() + "/QueltOverlays.dll"},
                                                                      {kCopyHookClass, bin_dir() + "/QueltCopyHook.dll"}}));
  // The installed copy hook was unregistered, then all three registered.
  EXPECT_EQ(started("regsvr32"), 4);
  // Counts starts by the installer's run alone: the host started above came from the test process,
  // and the journal folder is new for each run.
  EXPECT_EQ(started("explorer.exe"), 1);
  const auto hosts = explorers();
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_NE(hosts[0], host);
  const auto lines = messages();
  // Searched for anywhere in the log, since its place among the other lines is not part of what is
  // tested.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Installation/mise  jour de \"QueltCopyHook.dll'"), lines.end());
  EXPECT_EQ(lines.back(), "Exit code : RC_INSTALL_OR_UPDATE_DONE");
}

// Each row spoils a good setup in one way, and the run must stop before the registration: no class
// registered, no host started, the shipped entry still in place.
TEST_F(HelperInstaller, AnInstallThatCannotMoveOrIsShippedALinkEndsWithOneAndRegistersNothing) {
  REQUIRE_ROOT_OWNERSHIP_VISIBLE();
  REQUIRE_PRIVATE_PROCESSES();
  struct row {
    const char* name;
    std::function<void()> spoil;
    std::vector<testenv::diag_record> last;
  };
  const std::string target = bin_dir() + "/QueltCopyHook.dll";
  const row rows[] = {
      {"a folder in the way in Bin",
       [&] {
         fs::remove(target);
         // A file cannot be renamed over a folder, and the entry inside keeps the folder from
         // being removed as an empty one.
         fs::create_directories(target + "/inside");
       },
       {error("Impossible de dplacer \"" + shipped_dir() + "/QueltCopyHook.dll\" vers \"" + target + "\""),
        error("Exit code : RC_ERROR_OCCURRED")}},
      {"a link shipped",
       [&] {
         const std::string real = put(testenv::make_temp_dir("real"), "QueltCopyHook.dll", "3.0.0.0");
         fs::remove(shipped_dir() + "/QueltCopyHook.dll");
         fs::create_symlink(real, shipped_dir() + "/QueltCopyHook.dll");
       },
       {error("Fichier ignore (pas un fichier a soi, lien, modifiable par d'autres ou dans un dossier modifiable par "
              "d'autres) : \"" + shipped_dir() + "/QueltCopyHook.dll\""),
        error("Exit code : RC_ERROR_OCCURRED")}},
  };
  for (const row& r : rows) {
    // The first row leaves a folder with contents under this name; a plain remove would fail on
    // it, and the library could not be copied there again.
    fs::remove_all(bin_dir() + "/QueltCopyHook.dll");
    put_three(bin_dir(), "2.1.11.0");
    fs::create_directories(shipped_dir());
    put(shipped_dir(), "QueltCopyHook.dll", "2.1.12.0");
    r.spoil();
    EXPECT_EQ(run({"install"}), 1) << r.name;
    const auto records = log();
    ASSERT_GE(records.size(), 2u) << r.name;
    EXPECT_EQ(std::vector<testenv::diag_record>(records.end() - 2, records.end()), r.last) << r.name;
    EXPECT_TRUE(registered_servers().empty()) << r.name;
    EXPECT_EQ(started("explorer.exe"), 0) << r.name;
    // exists() follows links, so is_symlink() is asked as well to count the link itself, whatever
    // its target.
    EXPECT_TRUE(fs::exists(shipped_dir() + "/QueltCopyHook.dll") || fs::is_symlink(shipped_dir() + "/QueltCopyHook.dll"))
        << r.name;
  }
}

// Unlike install, update touches only libraries Bin already has and leaves the registry as it was:
// the file names stay the same, so registered paths would remain valid.
TEST_F(HelperInstaller, UpdateReplacesFilesInPlaceWithTheHostStoppedAndLeavesNewOnesShipped) {
  REQUIRE_ROOT_OWNERSHIP_VISIBLE();
  REQUIRE_PRIVATE_PROCESSES();
  put(bin_dir(), "QueltOverlays.dll", "2.1.11.0");
  put(bin_dir(), "QueltContextMenu.dll", "2.1.11.0");
  fs::create_directories(shipped_dir());
  // Only the last part differs, 300 against 0, which also takes a value above 255 through the
  // whole program.
  put(shipped_dir(), "QueltOverlays.dll", "2.1.11.300");
  put(shipped_dir(), "QueltCopyHook.dll", "2.1.11.0");  // new to Bin: stays
  const std::uint32_t host = start_host();
  const auto store = registry_snapshot();

  EXPECT_EQ(run({"update"}), 5);
  // HelperInstall survives here because the copy hook, which Bin never had, is still in it.
  EXPECT_EQ(tree(), (std::map<std::string, std::string>{{"Bin", "dir"},
                                                        {"Bin/QueltContextMenu.dll", "2.1.11.0"},
                                                        {"Bin/QueltOverlays.dll", "2.1.11.300"},
                                                        {"HelperInstall", "dir"},
                                                        {"HelperInstall/QueltCopyHook.dll", "2.1.11.0"}}));
  EXPECT_EQ(registry_snapshot(), store);
  EXPECT_EQ(started("regsvr32"), 0);
  const auto hosts = explorers();
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_NE(hosts[0], host);
  const auto lines = messages();
  // The order matters: the file is replaced before the host is started again, and success is
  // logged only after both.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
            (std::vector<std::string>{"Mise  jour de \"QueltOverlays.dll'", "Redmarrage de explorer.exe",
                                      "Succs mise  jour", "Exit code : RC_INSTALL_OR_UPDATE_DONE"}));
}

TEST_F(HelperInstaller, RegisterInstallsWhatIsNewerRegistersAndUninstallIsRefusedUntilUnregistered) {
  REQUIRE_ROOT_OWNERSHIP_VISIBLE();
  REQUIRE_PRIVATE_PROCESSES();
  put_three(bin_dir(), "2.1.11.0");
  fs::create_directories(shipped_dir());
  put(shipped_dir(), "QueltCopyHook.dll", "2.1.12.0");
  const std::uint32_t host = start_host();
  // What the file-manager bridges are told: the classes changed.
  oscompat::shell::published_position seen;
  bool restarted = false;
  // The result is dropped on purpose: this read moves `seen` past what was published earlier, so
  // later reads return only what the commands below cause.
  oscompat::shell::read_published(oscompat::shell::published_path(), seen, restarted);
  // Each call reads on from `seen`, so a notice is reported once and the second use below cannot
  // be satisfied by the one from register.
  auto told_classes_changed = [&] {
    for (const auto& n : oscompat::shell::read_published(oscompat::shell::published_path(), seen, restarted))
      if (n.event == oscompat::shell::SHCNE_ASSOCCHANGED) return true;
    return false;
  };

  EXPECT_EQ(run({"register"}), 8);
  EXPECT_TRUE(told_classes_changed());
  EXPECT_EQ(version_of(bin_dir() + "/QueltCopyHook.dll"), "2.1.12.0");
  EXPECT_FALSE(fs::exists(shipped_dir()));
  EXPECT_FALSE(fs::exists(program_ + "/TrashBin"));
  EXPECT_EQ(registered_servers().size(), 3u);
  // Installing the newer file and registering share a single restart.
  EXPECT_EQ(started("explorer.exe"), 1);
  auto hosts = explorers();
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_NE(hosts[0], host);

  // Registered: uninstall deletes nothing.
  const auto files = tree();
  // A refusal has its own answer, 6, and must come before any file is touched.
  EXPECT_EQ(run({"uninstall"}), 6);
  EXPECT_EQ(tree(), files);

  // uninstall_admin unregisters, sets the files aside and restarts the host.
  const std::uint32_t second = hosts[0];
  EXPECT_EQ(run({"uninstall_admin"}), 7);
  EXPECT_TRUE(told_classes_changed());
  EXPECT_TRUE(registered_servers().empty());
  // tree() leaves out the installer and regsvr32, so a lone Bin means that no library is left and
  // no trash folder either.
  EXPECT_EQ(tree(), (std::map<std::string, std::string>{{"Bin", "dir"}}));
  hosts = explorers();
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_NE(hosts[0], second);

  // Nothing registered: uninstall deletes the files.
  put_three(bin_dir(), "2.1.11.0");
  EXPECT_EQ(run({"uninstall"}), 7);
  EXPECT_EQ(tree(), (std::map<std::string, std::string>{{"Bin", "dir"}}));
}

// What another user could have put in place is never registered: a library its group may
// write, one in a folder below Bin, a link; and nothing at all from a Bin others may write.
TEST_F(HelperInstaller, RegisterLeavesOutWhatOthersCouldHaveChangedAndRefusesABinOthersMayWrite) {
  REQUIRE_ROOT_OWNERSHIP_VISIBLE();
  REQUIRE_PRIVATE_PROCESSES();
  put(bin_dir(), "QueltCopyHook.dll", "2.1.11.0");
  // Group write permission alone is enough for a refusal; owner and contents are as they should
  // be.
  fs::permissions(bin_dir() + "/QueltCopyHook.dll", fs::perms(0664));
  fs::create_directories(bin_dir() + "/sub");
  put(bin_dir() + "/sub", "QueltContextMenu.dll", "2.1.11.0");
  const std::string elsewhere = testenv::make_temp_dir("elsewhere");
  put(elsewhere, "QueltOverlays.dll", "2.1.11.0");
  // The target is an ordinary stamped copy that only its owner may write, so the refusal can only
  // come from the link.
  fs::create_symlink(elsewhere + "/QueltOverlays.dll", bin_dir() + "/QueltOverlays.dll");
  start_host();

  // Refused libraries are left out without failing the command: the answer is 8 as usual, with no
  // class registered.
  EXPECT_EQ(run({"register"}), 8);
  EXPECT_TRUE(registered_servers().empty());
  EXPECT_EQ(started("regsvr32"), 0);
  std::size_t refused = 0;
  // Adds one for each ERROR record whose text begins with the refusal; rfind with position 0 tests
  // the prefix only.
  for (const auto& r : log()) refused += r.level == "ERROR" && r.text.rfind("Fichier ignore", 0) == 0;
  EXPECT_EQ(refused, 2u) << "the group-writable library and the link, once each; the sub-folder is not looked in";

  // The same libraries, trusted, register; then a Bin whose group may write stops every command.
  fs::remove(bin_dir() + "/QueltOverlays.dll");
  put(bin_dir(), "QueltOverlays.dll", "2.1.11.0");
  fs::permissions(bin_dir() + "/QueltCopyHook.dll", fs::perms(0644));
  EXPECT_EQ(run({"register"}), 8);
  // Two, not three: the context menu library exists only in the sub-folder.
  EXPECT_EQ(registered_servers().size(), 2u);
  fs::permissions(bin_dir(), fs::perms(0775));
  // Bin itself is checked before the command's work, so the two classes registered above must
  // still be there afterwards.
  EXPECT_EQ(run({"unregister"}), 1);
  EXPECT_EQ(log().back(), error("dossier des binaires modifiable par d'autres utilisateurs"));
  EXPECT_EQ(registered_servers().size(), 2u);
  EXPECT_EQ(started("regsvr32"), 0);
}

TEST_F(HelperInstaller, UninstallIsRefusedWhileOnlyTheCopyHookIsRegisteredInTheThirtyTwoBitView) {
  REQUIRE_ROOT_OWNERSHIP_VISIBLE();
  put_three(bin_dir(), "2.1.11.0");
  // Creates the bare class key with no library path under it, and in the 32-bit view only; that
  // key alone must hold the uninstall back.
  register_class(kCopyHookClass, reg::view::wow64_32);
  const auto files = tree();
  EXPECT_EQ(run({"uninstall"}), 6);
  EXPECT_EQ(tree(), files);
}

// The first differing part decides, from major down to revision, and equal versions are not newer.
// In the last row minor 256 beats 255 although the other build is 65535; kept in one byte, 256
// would become 0 and lose.
TEST(HelperInstallerVersions, PartsCompareInOrderAndAboveTwoHundredFiftyFive) {
  struct row {
    hi::DllVersion a, b;
    bool newer;
  };
  // {revision, build, minor, major}
  const row rows[] = {
      {{0, 300, 1, 2}, {0, 299, 1, 2}, true},  {{0, 300, 1, 2}, {0, 301, 1, 2}, false},
      {{0, 300, 1, 2}, {0, 300, 1, 2}, false}, {{9, 9, 9, 1}, {0, 0, 0, 2}, false},
      {{1, 0, 0, 2}, {0, 0, 0, 2}, true},      {{0, 0, 256, 2}, {0, 65535, 255, 2}, true},
  };
  for (const row& r : rows) EXPECT_EQ(hi::is_newer(r.a, r.b), r.newer) << r.a.build << " " << r.b.build;
}

TEST_F(HelperInstaller, AVersionBlockIsReadFromTheFileAndABadOneIsAnError) {
  const std::string folder = testenv::make_temp_dir("versions");
  // 65535 is the largest value a 16-bit part can hold. Stamping packs 65535.300 into one word as
  // 0xFFFF012C, and reading must split it again without loss or sign.
  const std::string good = put(folder, "QueltOverlays.dll", "65535.300.2.1");
  EXPECT_EQ(version_of(good), "65535.300.2.1");
  EXPECT_EQ(version_of(bin("QueltContextMenu.dll")), "2.1.12.0");  // as the build stamps it

  const std::string unsigned_block = put(folder, "QueltCopyHook.dll", "1.0.0.0");
  std::uint64_t offset = 0, size = 0;
  ASSERT_TRUE(oscompat::file_version_section(unsigned_block, &offset, &size));
  {
    // Opened for reading and writing because output alone would truncate the library. The braces
    // close the stream, so the change is on disk before the file is read.
    std::fstream f(unsigned_block, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    // The block's signature is its first four bytes. The length is given explicitly, since as a C
    // string the literal would end at its first zero.
    f.write("\0\0\0\0", 4);
  }
  std::ofstream(folder + "/plain.dll") << "no library";
  // version_of reads in the test process, which writes to the same log; the count keeps lines from
  // the reads above out of the comparison.
  const std::size_t seen = messages().size();
  EXPECT_EQ(version_of(unsigned_block), "?");
  EXPECT_EQ(version_of(folder + "/plain.dll"), "?");  // no version: no line
  const auto lines = messages();
  // Everything logged since the count is compared, so the single expected line also proves that
  // plain.dll added none.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(seen), lines.end()),
            (std::vector<std::string>{"Erreur lors de la lecture du numro de version de \"" + unsigned_block +
                                      "\" (signature invalide)"}));
}
