// The file manager's extensions against the running program: the test host, a process of its
// own as the file manager is, loads the registered libraries, which find the program through
// its lock and "Port" and ask its local server.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "enginestart.h"
#include "explorerhost.h"
#include "processspawn.h"
#include "programrun.h"
#include "testenv.h"

namespace {

using apptest::built;
using apptest::host;
using apptest::program_run;

class ProgramExtensions : public apptest::engine_start {};

}  // namespace

TEST_F(ProgramExtensions, a_synchronised_file_gets_the_checked_overlay_and_its_menu_which_locks_it) {
  for (const char* dll : {"QueltOverlays.dll", "QueltContextMenu.dll"})
    ASSERT_EQ(host({"regsvr32", built(dll)}), "0x00000000\n") << dll;
  const std::int64_t file = double_.model().add_file(remote, "report.txt", "hello", double_.user);
  const std::string path = folder + "/report.txt";
  ASSERT_TRUE(testenv::write_file(path, "hello"));  // the same file on both sides
  apptest::write_configuration(config({{folder, remote}}));
  program_run run;
  start(run);
  ASSERT_TRUE(apptest::wait_for_log("Started."));
  ASSERT_TRUE(apptest::port_once_published());
  // The first synchronisation finds the file in step.
  ASSERT_TRUE(testenv::wait_until([&] { return host({"overlays", path}) == path + ": 01_FW_Checked\n"; }, 30000))
      << host({"overlays", path});
  EXPECT_EQ(host({"overlays", folder + "/absent.txt"}), folder + "/absent.txt:\n");

  // The program's description of an unlocked file of its task, built into the menu.
  const std::string menu = host({"menu", path});
  EXPECT_NE(menu.find("----\n"
                      "Quelt > picture 230 16x16\n"
                      "  Share by link #100 picture 219 16x16\n"
                      "  Lock file #101 picture 210 16x16\n"
                      "----\n"),
            std::string::npos)
      << menu;
  // Clicking "Lock file" locks it on the platform, as this user.
  EXPECT_NE(host({"invoke", "1", path}).find("invoke 0x00000000"), std::string::npos);
  EXPECT_TRUE(testenv::wait_until([&] {
    const auto locked = double_.model().find_file(file);
    return locked && locked->lock && locked->lock->user_id == double_.user;
  }, 30000));
  EXPECT_EQ(run.stop(SIGTERM), 0);
}

TEST_F(ProgramExtensions, the_copy_hook_refuses_a_folder_move_out_of_the_task_and_lets_others_go) {
  ASSERT_EQ(host({"regsvr32", built("QueltCopyHook.dll")}), "0x00000000\n");
  double_.model().add_folder(remote, "Plans", double_.user);
  ASSERT_EQ(::mkdir((folder + "/Plans").c_str(), 0755), 0);
  apptest::write_configuration(config({{folder, remote}}));
  program_run run;
  start(run);
  ASSERT_TRUE(apptest::wait_for_log("Started."));
  ASSERT_TRUE(apptest::port_once_published());
  const std::string outside = testenv::make_temp_dir("outside");
  ASSERT_EQ(::mkdir((outside + "/Loose").c_str(), 0755), 0);
  // Out of every task: refused, and the folder stays where it is until the user says otherwise.
  EXPECT_EQ(host({"copyhook", "1", folder + "/Plans", outside + "/Plans"}), "IDNO\n");
  // A folder outside every task moves freely.
  EXPECT_EQ(host({"copyhook", "1", outside + "/Loose", outside + "/Moved"}), "IDYES\n");
  EXPECT_EQ(run.stop(SIGTERM), 0);
}
