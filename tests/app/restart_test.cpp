// Restarts: the command files beside the program wait for the instance that started them, then
// start the program again; the engine that decides a restart starts one and ends with 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QDir>
#include <QJsonArray>

#include <map>
#include <string>
#include <vector>

#include "../core/store_fixture.h"
#include "enginechild.h"
#include "fs/appfolders.h"
#include "oscompat/testjournal.h"
#include "programrun.h"
#include "testenv.h"

extern char** environ;

namespace {

// Starts a program with this process's environment and these variables added; its id.
pid_t start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
  return pid;
}

// Whether the process has a child of its own at this moment.
bool has_child(pid_t pid) {
  const std::string children = testenv::read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  return children.find_first_not_of(' ') != std::string::npos;
}

// The runs of the program stand-in, from the exec journal.
std::vector<QJsonArray> program_runs(const apptest::program_run& run) {
  std::vector<QJsonArray> out;
  for (const QJsonObject& entry : run.exec_journal())
    if (entry.contains("ran") && entry["ran"].toString().endsWith("/QueltDadaz")) out.push_back(entry["args"].toArray());
  return out;
}

}  // namespace

TEST(RestartCommandFiles, each_starts_the_program_again_once_the_instance_that_ran_it_has_ended) {
  struct row {
    const char* name;
    QJsonArray args;
  };
  for (const row& c : {row{"reboot.cmd", {}}, row{"fullreload.cmd", {}}, row{"reboot_service.cmd", {"service"}},
                       row{"fullreload_service.cmd", {"service"}}}) {
    SCOPED_TRACE(c.name);
    apptest::program_run run;
    run.add_standin("QueltDadaz");
    const pid_t previous = start({"/bin/sleep", "300"});
    const pid_t script = start({"/bin/sh", run.folder() + "/" + c.name},
                               {{"QUELT_PREVIOUS_PID", std::to_string(previous)},
                                {oscompat::journal::kFolderVariable, run.journal_folder()}});
    // It waits (its pauses are children of its own) and starts nothing meanwhile.
    ASSERT_TRUE(testenv::wait_until([&] { return has_child(script); }));
    EXPECT_TRUE(program_runs(run).empty());
    ::kill(previous, SIGTERM);
    ::waitpid(previous, nullptr, 0);
    ASSERT_TRUE(testenv::wait_until([&] { return !program_runs(run).empty(); }));
    EXPECT_EQ(program_runs(run), std::vector<QJsonArray>{c.args});
    int status = 0;
    ASSERT_EQ(::waitpid(script, &status, 0), script);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// The engine as a program: after a first synchronisation of 1001 files, all of them deleted here
// while it was stopped. Its next start resets the task to a first synchronisation, starts
// "reboot.cmd" (which waits for it), and ends with 0; the program starts again after it.
TEST(RestartByTheEngine, more_than_a_thousand_deletions_while_stopped_end_the_engine_and_start_the_program) {
  enginechild::engine_child c;
  for (int i = 0; i < 1001; ++i) {
    const std::string name = "f" + std::to_string(i);
    c.model().add_file(c.sync_root, name, "same", c.user);
    ASSERT_TRUE(testenv::write_file(c.local + "/" + name, "same"));
  }
  apptest::program_run run;
  run.add_standin("QueltDadaz");
  const std::vector<std::string> env = {"QUELT_COMMAND_FOLDER=" + run.folder(),
                                        std::string(oscompat::journal::kFolderVariable) + "=" + run.journal_folder()};
  c.spawn("tok-ada", env);
  const std::string line = c.sync_line();
  ASSERT_FALSE(line.empty()) << "the first synchronisation ends in Sync";
  const std::string task = line.substr(5);
  ASSERT_EQ(c.stop(), 0);
  const auto synced = [&] {
    const auto rows = storetest::rows(config_db_path(), "SELECT alreadysync FROM tasksync WHERE taskid=" + task);
    return rows.empty() ? std::string() : rows[0][0];
  };
  ASSERT_EQ(synced(), "true");

  for (int i = 0; i < 1001; ++i) ASSERT_EQ(::unlink((c.local + "/f" + std::to_string(i)).c_str()), 0);
  c.spawn("tok-ada", env);
  EXPECT_EQ(c.sync_line(), "");
  ASSERT_TRUE(testenv::wait_until([&] { return !c.running(); }, 60000));
  EXPECT_EQ(c.exit_code(), 0);
  EXPECT_EQ(synced(), "false");
  ASSERT_TRUE(testenv::wait_until([&] { return !program_runs(run).empty(); }));
  EXPECT_EQ(program_runs(run), std::vector<QJsonArray>{QJsonArray()});
  EXPECT_EQ(c.model().files_in(c.sync_root).size(), 1001u) << "nothing was deleted on the platform";
}
