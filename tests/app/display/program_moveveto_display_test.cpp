// The copy hook's question answered in the running program, on a private X display: the host
// asks the program about a folder move, the program refuses it and asks the user in its own
// message box, and the test answers with the keyboard as a user would.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <sstream>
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

bool xdotool(const std::vector<std::string>& args, std::string* out = nullptr) {
  const testenv::run_result r = testenv::run("/usr/bin/xdotool", args);
  if (out) *out = r.output;
  return r.finished && r.status == 0;
}

// The program's visible windows, as X window ids.
std::vector<std::string> windows_of(pid_t pid) {
  std::string out;
  xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)}, &out);
  std::vector<std::string> ids;
  std::istringstream lines(out);
  for (std::string id; std::getline(lines, id);)
    if (!id.empty()) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

class ProgramMoveQuestion : public apptest::engine_start {
 protected:
  void SetUp() override {
    apptest::engine_start::SetUp();
    // The overlays tell when the first synchronisation knows the folders.
    for (const char* dll : {"QueltCopyHook.dll", "QueltOverlays.dll"})
      ASSERT_EQ(host({"regsvr32", built(dll)}), "0x00000000\n") << dll;
  }

  // Starts the program on the task and waits until its server listens.
  void start_program(program_run& run) {
    apptest::write_configuration(config({{folder, remote}}));
    start(run);
    ASSERT_TRUE(apptest::wait_for_log("Started."));
    ASSERT_TRUE(apptest::port_once_published());
  }

  // Asks the copy hook about the move; the program refuses it and its question appears as a
  // new window of its own, which is returned once it holds the keyboard focus.
  std::string refused_with_question(program_run& run, const std::string& from, const std::string& to) {
    const std::vector<std::string> before = windows_of(run.pid());
    EXPECT_EQ(host({"copyhook", "1", from, to}), "IDNO\n");
    std::string box;
    testenv::wait_until([&] {
      for (const std::string& id : windows_of(run.pid()))
        if (!std::binary_search(before.begin(), before.end(), id)) box = id;
      return !box.empty();
    }, 30000);
    if (!box.empty()) {
      EXPECT_TRUE(xdotool({"windowfocus", "--sync", box}));
    }
    return box;
  }
  bool window_gone(pid_t pid, const std::string& id) {
    return testenv::wait_until([&] {
      const std::vector<std::string> now = windows_of(pid);
      return std::find(now.begin(), now.end(), id) == now.end();
    }, 30000);
  }
  void save_screenshot(const std::string& id, const QString& name) {
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(std::stoul(id)).toImage();
    EXPECT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QStringLiteral(QUELT_SCREENSHOT_DIR "/%1.png").arg(name), "PNG"));
  }
  std::size_t folder_puts() const {
    std::size_t n = 0;
    for (const auto& r : double_.srv.journal()) n += r.method == "PUT" && r.path.rfind("/api/folder/", 0) == 0;
    return n;
  }
  bool exists(const std::string& path) const {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  }
};

}  // namespace

// "Continue": the program moves the folder itself, and its engine sends that to the platform
// as one folder move.
TEST_F(ProgramMoveQuestion, continue_moves_a_large_folder_and_the_engine_moves_it_on_the_platform) {
  const std::int64_t big = double_.model().add_folder(remote, "Big", double_.user);
  double_.model().add_folder(remote, "Dest", double_.user);
  ASSERT_EQ(::mkdir((folder + "/Big").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((folder + "/Dest").c_str(), 0755), 0);
  for (int i = 0; i < 19; ++i) {
    const std::string name = "f" + std::to_string(i);
    double_.model().add_file(big, name, name, double_.user);
    ASSERT_TRUE(testenv::write_file(folder + "/Big/" + name, name));
  }
  program_run run;
  start_program(run);
  // Asked before the first synchronisation knows the folder, the move would just be let go.
  ASSERT_TRUE(testenv::wait_until([&] { return host({"overlays", folder + "/Big/f18"}).find("Checked") != std::string::npos; },
                                  60000))
      << host({"overlays", folder + "/Big/f18"});
  const std::string from = folder + "/Big", to = folder + "/Dest/Big";
  const std::size_t puts = folder_puts();
  const std::string box = refused_with_question(run, from, to);
  ASSERT_FALSE(box.empty()) << "no question shown";
  save_screenshot(box, QStringLiteral("MoveQuestion"));
  EXPECT_TRUE(exists(from)) << "nothing moves before the answer";
  // The focus starts on the first button; the third is "Continue".
  ASSERT_TRUE(xdotool({"key", "--delay", "50", "Tab", "Tab", "space"}));
  EXPECT_TRUE(window_gone(run.pid(), box));
  ASSERT_TRUE(testenv::wait_until([&] { return exists(to + "/f18"); }, 30000));
  EXPECT_FALSE(exists(from));
  ASSERT_TRUE(testenv::wait_until([&] {
    const auto moved = double_.model().find_folder(big);
    return moved && moved->parent_id != remote;
  }, 60000));
  // The double journals a request once its route has run, so the count may follow the model.
  EXPECT_TRUE(testenv::wait_until([&] { return folder_puts() > puts; }, 10000));
  EXPECT_EQ(folder_puts(), puts + 1);
  EXPECT_TRUE(apptest::wait_for_log("placement de '" + from + "' vers '" + to + "'"));
  EXPECT_EQ(apptest::log_count("annul"), 0);
  EXPECT_EQ(run.stop(SIGTERM), 0);
}

// "Cancel" (Escape): the folder stays where it is.
TEST_F(ProgramMoveQuestion, cancel_leaves_the_folder_where_it_is) {
  const std::int64_t plans = double_.model().add_folder(remote, "Plans", double_.user);
  double_.model().add_file(plans, "plan.txt", "plan", double_.user);
  ASSERT_EQ(::mkdir((folder + "/Plans").c_str(), 0755), 0);
  ASSERT_TRUE(testenv::write_file(folder + "/Plans/plan.txt", "plan"));
  program_run run;
  start_program(run);
  ASSERT_TRUE(testenv::wait_until([&] { return host({"overlays", folder + "/Plans/plan.txt"}).find("Checked") != std::string::npos; },
                                  60000))
      << host({"overlays", folder + "/Plans/plan.txt"});
  const std::string outside = testenv::make_temp_dir("outside");
  const std::string box = refused_with_question(run, folder + "/Plans", outside + "/Plans");
  ASSERT_FALSE(box.empty()) << "no question shown";
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  EXPECT_TRUE(window_gone(run.pid(), box));
  EXPECT_TRUE(apptest::wait_for_log("annul"));
  EXPECT_TRUE(exists(folder + "/Plans"));
  EXPECT_FALSE(exists(outside + "/Plans"));
  EXPECT_EQ(run.stop(SIGTERM), 0);
}
