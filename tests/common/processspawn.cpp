/*
 * Starts programs with posix_spawn under an edited copy of the test's environment and reaps them
 * within a time limit. run chains the steps: spawn, wait_exit, then reading the output file. A
 * started child is to be reaped once, by wait_exit or by child_reaper.
 */
#include "processspawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "testenv.h"

extern char** environ;

namespace testenv {

pid_t spawn(const std::string& program, const std::vector<std::string>& args, const spawn_options& options) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    // Splits at the first '=', so A=b=c gives A the value b=c.
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value) env[name] = *value;
    else env.erase(name);
  }
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  // Pointers are taken only once env_text is full, since growing it could move the strings.
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : all) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in order, so a relative output_path is resolved in the new folder.
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  if (!options.output_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, options.output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (options.error_to_output) posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

bool wait_exit(pid_t pid, int& status, int timeout_ms) {
  if (wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout_ms)) return true;
  // SIGKILL cannot be caught, so the blocking wait that follows ends and leaves no zombie.
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return false;
}

child_reaper::~child_reaper() {
  // Set pid to -1 when the child was reaped elsewhere, as its number may be reused.
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

run_result run(const std::string& program, const std::vector<std::string>& args, spawn_options options,
               int timeout_ms) {
  run_result r;
  if (options.output_path.empty()) options.output_path = make_temp_dir("out") + "/stdout";
  pid_t pid = spawn(program, args, options);
  r.pid = pid;
  if (pid < 0) return r;
  r.started = true;
  r.finished = wait_exit(pid, r.status, timeout_ms);
  r.output = read_file(options.output_path);
  return r;
}

}  // namespace testenv
