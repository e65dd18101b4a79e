/*
 * Starts the built program, waits for its end, and cuts out what that run added to a log that
 * several runs share. The fixture prepares the server first and the configuration last, so each
 * run finds a port, a user and a root that exist. The server's request journal then tells which
 * deletions and version requests a run caused.
 */
#include "procedurerun.h"

#include <gtest/gtest.h>

#include "accessroutes.h"
#include "testenv.h"
#include "treeroutes.h"

namespace proctest {

std::string head(level l) {
  switch (l) {
    case level::debug: return "[DEBUG] : ";
    case level::info: return "[INFO]  : ";
    case level::warn: return "[WARN]  : ";
    case level::error: return "[ERROR] : ";
  }
  return {};
}

std::string id(std::int64_t value) { return std::to_string(value); }

run_result run_program(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  // The log keeps the text of earlier runs, so its length before the start marks where this run's
  // part begins.
  const std::size_t before = apptest::log_text().size();
  apptest::program_run run;
  run.start(args, env);
  run_result out;
  // The log, port and desktop calls are read only after the exit, when the program can add nothing
  // more.
  out.exit_code = run.wait_exit();
  out.log = apptest::log_text().substr(before);
  out.published_port = apptest::published_port().has_value();
  out.desktop_opens = run.desktop_opens();
  return out;
}

bool in_order(const std::string& log, const std::vector<std::string>& texts) {
  std::size_t from = 0;
  for (const std::string& t : texts) {
    const std::size_t at = log.find(t, from);
    if (at == std::string::npos) return false;
    // Searching goes on behind the match, so a text listed twice must occur twice.
    from = at + t.size();
  }
  return true;
}

int count(const std::string& log, const std::string& text) {
  int n = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
  return n;
}

platform::platform() {
  accounts.install(srv);
  srv.start();
  fakeplatform::install_tree_routes(srv);
  fakeplatform::add_access_routes(srv);
  // The account lists root folder ids below 2^32 only; every other id is wider.
  model().set_next_id(1000);
  user = model().add_user("ada", "secret", token, "Ada");
  model().set_next_id(fakeplatform::platform_model::first_id);
  root = model().find_user(user)->root_id;
  accounts.set_roots(user, {root});
  ca_file = srv.write_ca_file(testenv::make_temp_dir("ca"));
  // Comes last because the configuration takes the port, the user id and the root set above.
  configure(token);
}

platform::~platform() { srv.stop(); }

void platform::configure(const std::string& access_token, const std::string& refresh_token) {
  apptest::config_plan plan;
  plan.port = srv.port();
  plan.accountid = id(user);
  plan.access_token = access_token;
  plan.refresh_token = refresh_token;
  plan.tasks.push_back({testenv::make_temp_dir("Sync"), root});
  apptest::write_configuration(plan);
}

run_result platform::run(const std::vector<std::string>& args) {
  return run_program(args, {{"QUELT_TEST_CA_BUNDLE", ca_file}});
}

std::vector<std::string> platform::deletions() const {
  std::vector<std::string> out;
  for (const auto& r : srv.journal())
    if (r.method == "DELETE") out.push_back(r.path + "?" + r.query);
  return out;
}

std::map<std::string, int> platform::version_requests() const {
  std::map<std::string, int> out;
  // Only paths longer than the tail are compared, which keeps the subtraction from wrapping below
  // zero.
  const std::string tail = "/versions";
  for (const auto& r : srv.journal())
    if (r.method == "GET" && r.path.size() > tail.size() && r.path.compare(r.path.size() - tail.size(), tail.size(), tail) == 0)
      ++out[r.path];
  return out;
}

}  // namespace proctest
