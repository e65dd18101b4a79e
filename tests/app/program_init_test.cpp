// The engine's start-up in the running program against the platform test double: the ordered
// initialisation, its failure roads, the local server it starts last, and the quit clean-up.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "fakeplatform.h"
#include "procedures/procedurerun.h"
#include "treeroutes.h"
#include "fs/registryvalues.h"
#include "loopbackask.h"
#include "oscompat/registry.h"
#include "oscompat/shellnotify.h"
#include "programrun.h"
#include "testenv.h"

namespace {

using apptest::program_run;

// The registry value "States", or none.
std::optional<std::string> published_states() {
  std::string value;
  if (oscompat::registry::get_string(oscompat::registry::hive::current_user, kProgramRegistryKey, "States", &value) != 0)
    return std::nullopt;
  return value;
}

// The server listens on its own thread once the start-up handed it the tasks: "Port" may come
// just after "Started.".
std::optional<std::uint32_t> port_once_published() {
  testenv::wait_until([] { return apptest::published_port().has_value(); }, 30000);
  return apptest::published_port();
}

class ProgramInit : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeplatform::install_feed_routes(double_.srv);
    remote = double_.model().add_folder(double_.root, "Sync", double_.user);
    folder = testenv::make_temp_dir("Sync");
  }

  apptest::config_plan config(std::vector<apptest::task_plan> tasks) const {
    apptest::config_plan plan;
    plan.port = double_.srv.port();
    plan.accountid = proctest::id(double_.user);
    plan.access_token = double_.token;
    plan.tasks = std::move(tasks);
    return plan;
  }
  void start(program_run& run) {
    run.start({}, {{"QUELT_TEST_CA_BUNDLE", double_.ca_file}, {"QUELT_TEST_STARTUP_WAIT_DIVISOR", "1000"}, {"LANG", "en_US.UTF-8"}});
  }
  // The start-up ended without an engine: its text is in the log, no server was published.
  void expect_failed_start(program_run& run, const std::vector<std::string>& texts) {
    for (const std::string& text : texts) EXPECT_TRUE(apptest::wait_for_log(text)) << text;
    EXPECT_FALSE(apptest::published_port());
    EXPECT_EQ(apptest::log_count("Started."), 0);
    EXPECT_EQ(run.stop(SIGTERM), 0);
  }

  proctest::platform double_;  // the double with its routes, one user and the user's root
  std::int64_t remote = 0;
  std::string folder;
};

}  // namespace

TEST_F(ProgramInit, one_task_starts_in_order_and_serves_the_file_manager_until_sigterm) {
  apptest::write_configuration(config({{folder, remote}}));
  program_run run;
  start(run);
  ASSERT_TRUE(apptest::wait_for_log("Started."));
  const std::vector<long> at = apptest::log_positions({
      "Initialization...",
      "[API] applicationinitialisation::initialise...",
      "[CFG] Config recuperee",
      "[CFG] Les utilitaires sont actives.",
      "[CFG] Limitation de vitesse ok",
      "[CFG] Verification des repertoires de synchro ok",
      "[API] Raccourcis ok",
      "[API] Overlays ok",
      "[API] Lan sync ok",
      "[API] Adresse de la plateforme : \"127.0.0.1\"",
      "[API] Connection ok",
      "[API] Account ok",
      "[API] Disconnect callback ok",
      "Generating events",
      "[CFG] Verification de la configuration des taches de synchronisation",
      "[CFG] Verification de la configuration des taches de synchronisation terminee",
      "[DBG] Dernier evenement de la plateforme : ",
      "[DBG] Direction d'initialisation taid=",
      "Started.",
  });
  for (std::size_t i = 0; i < at.size(); ++i) EXPECT_GE(at[i], 0) << "line " << i << " missing or out of order";

  const auto port = port_once_published();
  ASSERT_TRUE(port);
  EXPECT_EQ(loopback::ask(static_cast<std::uint16_t>(*port), "get_root\n").answer, folder + "\r\n");
  const auto states = published_states();
  ASSERT_TRUE(states);
  EXPECT_NE(states->find("statescache.db"), std::string::npos);

  EXPECT_EQ(run.stop(SIGTERM), 0);
  EXPECT_FALSE(apptest::published_port());
  EXPECT_FALSE(published_states());
  const auto notices = run.shell_notifications();
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back()["event"].toInt(), oscompat::shell::SHCNE_ASSOCCHANGED);
}

TEST_F(ProgramInit, without_the_shell_utilities_no_states_value_is_published) {
  auto plan = config({{folder, remote}});
  plan.helper = false;
  apptest::write_configuration(plan);
  program_run run;
  start(run);
  ASSERT_TRUE(apptest::wait_for_log("Started."));
  EXPECT_GE(apptest::log_count("[CFG] Les utilitaires ne sont pas actives."), 1);
  EXPECT_TRUE(port_once_published());
  EXPECT_FALSE(published_states());
  EXPECT_EQ(run.stop(SIGTERM), 0);
}

TEST_F(ProgramInit, a_task_whose_remote_root_is_gone_is_purged_and_the_others_start) {
  const std::string second = testenv::make_temp_dir("Second");
  apptest::write_configuration(config({{second, remote + 999999}, {folder, remote}}));
  program_run run;
  start(run);
  ASSERT_TRUE(apptest::wait_for_log("Started."));
  EXPECT_EQ(apptest::log_count("[DBG] Purge du cache relatif a la tache de synchronisation taid="), 1);
  EXPECT_GE(apptest::log_count("was deleted on the platform"), 1);
  const auto port = port_once_published();
  ASSERT_TRUE(port);
  // The purged task stays in the server's list.
  EXPECT_EQ(loopback::ask(static_cast<std::uint16_t>(*port), "get_root\n").answer, second + "\r\n");
  EXPECT_EQ(run.stop(SIGTERM), 0);
}

TEST_F(ProgramInit, an_empty_user_name_ends_the_start_with_the_initialisation_error) {
  auto plan = config({{folder, remote}});
  plan.username = "";
  apptest::write_configuration(plan);
  program_run run;
  start(run);
  expect_failed_start(run, {"An error occurred while initializing the application."});
}

TEST_F(ProgramInit, a_platform_older_than_the_minimum_ends_the_start) {
  double_.srv.set_version("6.1.1079");
  apptest::write_configuration(config({{folder, remote}}));
  program_run run;
  start(run);
  // The message for the user goes to the GUI only (its level is below the log's).
  expect_failed_start(run, {"[FATAL] : [API] La version de la plateforme (6.1.1079) est trop ancienne : la version "
                            "minimale requise est 6.1.1080."});
  EXPECT_EQ(apptest::log_count("An error occurred while initializing the application."), 0);
}

TEST_F(ProgramInit, a_deactivated_platform_ends_the_start) {
  fakeplatform::fault moved;
  moved.path = "/api/account";
  moved.status = 302;
  moved.refuse = true;
  moved.times = -1;
  double_.srv.add_fault(moved);
  apptest::write_configuration(config({{folder, remote}}));
  program_run run;
  start(run);
  expect_failed_start(run, {"Your platform has been deactivated,", "[API] Erreur de connection"});
}
