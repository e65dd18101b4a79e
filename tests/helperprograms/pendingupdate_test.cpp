// The pending update in Bin/dllexplorer: check_update and finalize_install run as the program.
#include <fstream>

#include "installerfixture.h"

using namespace helpertest;
namespace hi = helperinstaller;

namespace {

using files = std::map<std::string, std::string>;

// The match is on the whole line, not on a part of it, so an expected text must carry the full
// message exactly as messages() returns it.
bool logged(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

}  // namespace

// Each test fills Bin and its pending folder with libraries of chosen versions, runs the program
// with one word, and judges it by three things: the exit code, the log lines and the tree of files
// left behind.
class PendingUpdate : public InstallerTest {
 protected:
  std::string marker() const { return pending_dir() + "/udll.up"; }
  // Creates the pending folder as well, so a test can call this with no folder there yet. The
  // content is the single newline that the program's own marker holds.
  void leave_marker() {
    fs::create_directories(pending_dir());
    std::ofstream(marker()) << "\n";
  }
};

// The same empty state gets two answers: check_update says 13, nothing to do, while
// finalize_install treats a missing folder as a failure and says 11.
TEST_F(PendingUpdate, WithoutAPendingFolderNothingIsNeeded) {
  REQUIRE_ROOT_OWNERSHIP_VISIBLE();
  put_three(bin_dir(), "2.1.11.0");
  const auto before = tree();
  EXPECT_EQ(run({"check_update"}), 13);
  EXPECT_TRUE(logged(messages(), "Aucune mise a jour de DLL necessaire"));
  EXPECT_EQ(run({"finalize_install"}), 11);
  EXPECT_EQ(messages().back(), "Exit code : RC_FINALIZE_INSTALL_FAIL");
  EXPECT_EQ(tree(), before);

  // A folder holding only a marker: no file to flag; the folder goes.
  leave_marker();
  // The marker is still noticed and logged as an earlier failed attempt, but without a library
  // beside it the answer stays 13. The tree must equal the one taken before the marker was made,
  // so marker and folder are both gone.
  EXPECT_EQ(run({"check_update"}), 13);
  EXPECT_TRUE(logged(messages(), "Une tentative de mise  jour a dj eu lieu mais a choue"));
  EXPECT_EQ(tree(), before);
}

// With no class registered there is nothing to wait for: check_update goes straight on to the
// moves and ends with the exit line of a finalize.
TEST_F(PendingUpdate, WithNoOverlayRegisteredCheckUpdateAppliesNewerAndNewFilesAtOnce) {
  REQUIRE_ROOT_OWNERSHIP_VISIBLE();
  put_three(bin_dir(), "2.1.11.0");
  fs::create_directories(pending_dir());
  put(pending_dir(), "QueltOverlays.dll", "2.1.11.0");       // equal: deleted
  put(pending_dir(), "QueltCopyHook.dll", "2.1.12.0");       // newer: moved
  put(pending_dir(), "QueltContextMenu64.dll", "2.1.12.0");  // new: moved

  EXPECT_EQ(run({"check_update"}), 10);
  // The whole tree is compared, so the missing Bin/dllexplorer entries prove that the folder went
  // too. QueltContextMenu.dll had no pending counterpart and keeps 2.1.11.0.
  EXPECT_EQ(tree(), (files{{"Bin", "dir"},
                           {"Bin/QueltContextMenu.dll", "2.1.11.0"},
                           {"Bin/QueltContextMenu64.dll", "2.1.12.0"},
                           {"Bin/QueltCopyHook.dll", "2.1.12.0"},
                           {"Bin/QueltOverlays.dll", "2.1.11.0"}}));
  // Counts cannot be negative, so a sum of zero means neither program was started.
  EXPECT_EQ(started("regsvr32") + started("explorer.exe"), 0);
  const auto lines = messages();
  EXPECT_TRUE(logged(lines, "ex : " + bin_dir() + "/dllexplorer/QueltContextMenu64.dll"));
  EXPECT_EQ(lines.back(), "Exit code : RC_FINALIZE_INSTALL_SUCCESS");
}

TEST_F(PendingUpdate, AMarkerLeftBehindMakesTheNextRunsApplyEveryFileAndRegisterAgain) {
  REQUIRE_ROOT_OWNERSHIP_VISIBLE();
  REQUIRE_PRIVATE_PROCESSES();
  put_three(bin_dir(), "2.1.12.0");
  fs::create_directories(pending_dir());
  // Newer, with the overlay registered only in the 32-bit view: finalize_install must apply it.
  put(pending_dir(), "QueltCopyHook.dll", "2.1.13.0");
  register_class(kCheckedClass, reg::view::wow64_32);
  EXPECT_EQ(run({"check_update"}), 12);
  // Answering 12 only defers the work: check_update writes no marker and leaves the pending file
  // where it was.
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(version_of(pending_dir() + "/QueltCopyHook.dll"), "2.1.13.0");

  // An older one, with a marker left by an application that stopped halfway.
  put(pending_dir(), "QueltCopyHook.dll", "2.1.11.0");
  leave_marker();
  EXPECT_EQ(run({"check_update"}), 12);
  EXPECT_TRUE(fs::exists(marker()));
  // A host has to be running before finalize_install, as the restarts counted below are of this
  // one.
  start_host();
  EXPECT_EQ(run({"finalize_install"}), 10);
  EXPECT_EQ(tree(), (files{{"Bin", "dir"},
                           {"Bin/QueltContextMenu.dll", "2.1.12.0"},
                           {"Bin/QueltCopyHook.dll", "2.1.11.0"},
                           {"Bin/QueltOverlays.dll", "2.1.12.0"}}));
  // Only the overlay class was registered before, yet all three libraries are registered
  // afterwards.
  EXPECT_EQ(registered_servers().size(), 3u);
  // Unregistered and registered again, with the host restarted each time.
  EXPECT_EQ(started("regsvr32"), 6);
  EXPECT_EQ(started("explorer.exe"), 2);
  EXPECT_EQ(explorers().size(), 1u);
}

TEST_F(PendingUpdate, AFileThatCannotBeMovedStaysWithTheMarkerAndTheAnswerIsEleven) {
  REQUIRE_ROOT_OWNERSHIP_VISIBLE();
  put_three(bin_dir(), "2.1.11.0");
  fs::create_directories(pending_dir());
  put(pending_dir(), "QueltOverlays.dll", "2.1.12.0");
  // A link fails the check of what may go into Bin.
  const std::string real = put(testenv::make_temp_dir("real"), "QueltCopyHook.dll", "2.1.12.0");
  fs::create_symlink(real, pending_dir() + "/QueltCopyHook.dll");

  EXPECT_EQ(run({"check_update"}), 11);
  auto now = tree();
  // A failed file does not undo the others: QueltOverlays.dll keeps its new version while
  // QueltCopyHook.dll stays at the old one.
  EXPECT_EQ(now["Bin/QueltOverlays.dll"], "2.1.12.0");
  EXPECT_EQ(now["Bin/QueltCopyHook.dll"], "2.1.11.0");
  EXPECT_EQ(now["Bin/dllexplorer/QueltCopyHook.dll"], "link");
  EXPECT_TRUE(fs::is_regular_file(marker()));
  EXPECT_EQ(testenv::read_file(marker()), "\n");
  const auto lines = messages();
  EXPECT_TRUE(logged(lines, "Erreur de la copie de \"" + bin_dir() + "/dllexplorer/QueltCopyHook.dll\""));
  EXPECT_EQ(lines.back(), "Exit code : RC_FINALIZE_INSTALL_FAIL");

  // The next check sees the marker.
  EXPECT_EQ(run({"check_update"}), 12);
}

TEST_F(PendingUpdate, AnUnreadableVersionAnswersElevenAndChangesNothing) {
  REQUIRE_ROOT_OWNERSHIP_VISIBLE();
  put_three(bin_dir(), "2.1.11.0");
  fs::create_directories(pending_dir());
  put(pending_dir(), "QueltCopyHook.dll", "2.1.12.0");
  // The unreadable file is the installed one; its pending counterpart is a proper library.
  std::ofstream(bin_dir() + "/QueltOverlays.dll", std::ios::trunc) << "not a library";
  put(pending_dir(), "QueltOverlays.dll", "2.1.12.0");
  // QueltCopyHook.dll is newer and could be moved by itself. Since the tree must stay as it is
  // here, versions have to be read before the first move, and no marker may be written.
  const auto before = tree();
  for (const char* word : {"check_update", "finalize_install"}) {
    EXPECT_EQ(run({word}), 11) << word;
    const auto lines = messages();
    // Guards the step back by two from the end below, which needs at least two lines.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{
                  "Impossible de recuperer la version de la .dll \"" + bin_dir() + "/QueltOverlays.dll\"",
                  "Exit code : RC_FINALIZE_INSTALL_FAIL"}))
        << word;
    EXPECT_EQ(tree(), before) << word;
  }
}
