// The engine's start-up in the running program against the platform test double: the ordered
// initialisation, its failure roads, the local server it starts last, and the quit clean-up.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "blockroutes.h"
#include "enginestart.h"
#include "fakeplatform.h"
#include "fs/appfolders.h"
#include "fs/registryvalues.h"
#include "loopbackask.h"
#include "oscompat/registry.h"
#include "oscompat/shellnotify.h"
#include "programrun.h"
#include "refusingfault.h"
#include "rightsbindroot.h"
#include "testenv.h"

namespace {

using apptest::port_once_published;
using apptest::program_run;

// The registry value "States", or none.
std::optional<std::string> published_states() {
  std::string value;
  if (oscompat::registry::get_string(oscompat::registry::hive::current_user, kProgramRegistryKey, "States", &value) != 0)
    return std::nullopt;
  return value;
}

// Every item below the folders: its kind, mode and bytes, by path.
std::map<std::string, std::string> tree_of(const std::vector<std::string>& folders) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (const std::string& top : folders)
    for (const auto& e : fs::recursive_directory_iterator(top)) {
      const auto st = e.symlink_status();
      std::string item = std::to_string(static_cast<int>(st.type())) + " " +
                         std::to_string(static_cast<unsigned>(st.permissions()));
      if (fs::is_regular_file(st)) item += " " + testenv::read_file(e.path().string());
      out[e.path().string()] = item;
    }
  return out;
}

std::vector<std::string> store_bytes() {
  return {testenv::read_file(config_db_path()), testenv::read_file(folderscache_db_path()),
          testenv::read_file(statescache_db_path())};
}

class ProgramInit : public apptest::engine_start {
 protected:
  // The start-up ended without an engine: its text is in the log, no server was published.
  void expect_failed_start(program_run& run, const std::vector<std::string>& texts) {
    for (const std::string& text : texts) EXPECT_TRUE(apptest::wait_for_log(text)) << text;
    EXPECT_FALSE(apptest::published_port());
    EXPECT_EQ(apptest::log_count("Started."), 0);
    EXPECT_EQ(run.stop(SIGTERM), 0);
  }

  // Two tasks synchronised by a first run; the store is then damaged or write-protected while
  // the program is stopped. The next start stops both tasks, each with its error line, tells
  // the user once, starts no engine and changes nothing: not the task folders, not the
  // platform, not the store.
  void start_over_a_damaged_store(const std::function<void()>& damage, int end_signal = SIGTERM) {
    fakeplatform::add_block_routes(double_.srv);
    auto& m = double_.model();
    const std::int64_t second_remote = m.add_folder(double_.root, "Second", double_.user);
    const std::string second = testenv::make_temp_dir("Second");
    m.add_file(remote, "doc.txt", "kept", double_.user);
    m.add_file(second_remote, "other.txt", "kept too", double_.user);
    m.add_folder(remote, "Folder", double_.user);
    apptest::write_configuration(config({{folder, remote}, {second, second_remote}}));
    {
      program_run first;
      start(first);
      ASSERT_TRUE(apptest::wait_for_log("Started."));
      ASSERT_TRUE(testenv::wait_until([&] {
        return testenv::read_file(folder + "/doc.txt") == "kept" && testenv::read_file(second + "/other.txt") == "kept too" &&
               std::filesystem::is_directory(folder + "/Folder");
      }, 60000));
      ASSERT_EQ(first.stop(end_signal), end_signal == SIGTERM ? 0 : 128 + end_signal);
    }
    const auto disk = tree_of({folder, second});
    const std::int64_t last_event = m.last_event_id();
    const std::size_t requests = double_.srv.journal().size();
    damage();
    const std::vector<std::string> store = store_bytes();
    const std::string stopped = "Tache arretee, les bases de donnees ne peuvent pas etre lues ou modifiees. taid=";
    const std::string notice = "The program's databases in \"" + config_folder() + "\" cannot be read or written";
    const int started_before = apptest::log_count("Started.");

    program_run run;
    {
      rights_bind_root_programs rights;
      start(run);
    }
    ASSERT_TRUE(apptest::wait_for_log(notice, 60000));
    ASSERT_TRUE(run.wait_for_event_loop());
    EXPECT_EQ(run.stop(SIGTERM), 0);
    EXPECT_EQ(apptest::log_count(stopped + "1 "), 1);
    EXPECT_EQ(apptest::log_count(stopped + "2 "), 1);
    EXPECT_EQ(apptest::log_count(notice), 1);
    EXPECT_EQ(apptest::log_count("An error occurred while initializing the application."), 0);
    EXPECT_EQ(apptest::log_count("Started."), started_before);
    EXPECT_FALSE(apptest::published_port());

    EXPECT_TRUE(tree_of({folder, second}) == disk) << "a file of a task folder was changed";
    EXPECT_EQ(m.last_event_id(), last_event) << "the platform was changed";
    const auto journal = double_.srv.journal();
    for (std::size_t i = requests; i < journal.size(); ++i)
      EXPECT_TRUE(journal[i].method == "GET" || journal[i].method == "HEAD") << journal[i].method << " " << journal[i].path;
    const std::vector<std::string> after = store_bytes();
    for (std::size_t i = 0; i < store.size(); ++i)
      EXPECT_TRUE(after[i] == store[i]) << "changed: " << std::vector<std::string>{"config.db", "folderscache.db", "statescache.db"}[i];
  }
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

// Whether the bytes are UTF-8 text.
bool valid_utf8(const std::string& bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || (n == 2 && c < 0xC2) || i + n > bytes.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

// A connected start with the shell utilities on (the twelve registry runs of the file manager's
// entry among its steps) says nothing on the terminal: a person would have nothing to act on.
// Its logs, and those of the programs it ran, are UTF-8 text; only the crash monitor's keeps
// the bytes of its own, fixed texts.
TEST_F(ProgramInit, a_connected_start_keeps_the_terminal_quiet_and_its_logs_utf8) {
  apptest::write_configuration(config({{folder, remote}}));
  program_run run;
  start(run);
  ASSERT_TRUE(apptest::wait_for_log("Started."));
  ASSERT_TRUE(apptest::wait_for_log("[HWI] Raccourci ajout\xC3\xA9"));
  ASSERT_TRUE(port_once_published());
  EXPECT_EQ(run.stop(SIGTERM), 0);
  // At most the line that says what is kept in step, once the engine is in Sync.
  std::string output = run.output();
  const std::string announced = "Synchronising " + folder + " with ";
  if (output.rfind(announced, 0) == 0 && output.find('\n') == output.size() - 1) output.clear();
  EXPECT_EQ(output, "");
  namespace fs = std::filesystem;
  int logs = 0;
  for (const auto& e : fs::directory_iterator(app_data_folder() + "Logs")) {
    if (!e.is_regular_file() || e.path().filename() == "crashMonitor.log") continue;
    ++logs;
    std::size_t number = 0;
    std::string line;
    std::istringstream in(testenv::read_file(e.path().string()));
    while (std::getline(in, line)) {
      ++number;
      EXPECT_TRUE(valid_utf8(line)) << e.path().filename() << " line " << number << ": " << line;
    }
  }
  EXPECT_GE(logs, 1);
}

TEST_F(ProgramInit, sigterm_gives_back_a_file_another_user_locked) {
  const std::int64_t other = double_.model().add_user("bob", "pw", "bob-token", "Bob");
  const std::int64_t file = double_.model().add_file(remote, "report.txt", "hello", double_.user);
  ASSERT_TRUE(double_.model().lock_file(file, other));
  const std::string path = folder + "/report.txt";
  ASSERT_TRUE(testenv::write_file(path, "hello"));
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  apptest::write_configuration(config({{folder, remote}}));
  program_run run;
  start(run);
  ASSERT_TRUE(apptest::wait_for_log("Started."));
  const auto mode = [&] {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
  };
  // Held while the program runs: the mode lowered to reading only, the file's lock taken.
  ASSERT_TRUE(testenv::wait_until([&] { return mode() == 0444; }, 30000)) << std::oct << mode();
  const auto lockable = [&] {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
  };
  EXPECT_FALSE(lockable());

  EXPECT_EQ(run.stop(SIGTERM), 0);
  EXPECT_EQ(mode(), 0644u) << std::oct << mode();
  EXPECT_TRUE(lockable());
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

// Sub-folders the user may not open (mode 0000) or may read but not search (0444): at a first
// synchronisation and at the catch-up of a later start, every task starts, everything else is
// synchronised, each such folder is named once per run, and nothing is deleted on either side.
TEST_F(ProgramInit, an_unreadable_sub_folder_is_left_out_and_every_task_starts) {
  fakeplatform::add_block_routes(double_.srv);
  auto& m = double_.model();
  const std::int64_t second_remote = m.add_folder(double_.root, "Second", double_.user);
  const std::string second = testenv::make_temp_dir("Second");
  const std::int64_t closed = m.add_folder(remote, "Closed", double_.user);
  const std::int64_t closed_file = m.add_file(closed, "kept.txt", "closed bytes", double_.user);
  const std::int64_t dim = m.add_folder(remote, "Dim", double_.user);
  const std::int64_t dim_file = m.add_file(dim, "kept.txt", "dim bytes", double_.user);
  // Never synchronised: the second task's first synchronisation meets it unreadable.
  ASSERT_EQ(::mkdir((second + "/Private").c_str(), 0755), 0);
  ASSERT_TRUE(testenv::write_file(second + "/Private/mine.txt", "private bytes"));
  struct modes {
    std::vector<std::string> paths;
    ~modes() {
      for (const std::string& p : paths) ::chmod(p.c_str(), 0755);
    }
    void set(const std::string& p, mode_t mode) {
      paths.push_back(p);
      ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
    }
  } restore;
  restore.set(second + "/Private", 0000);
  m.add_file(second_remote, "first.txt", "first", double_.user);
  const auto notice = [](const std::string& path) {
    return "The folder \"" + path + "\" cannot be read: it is left out of the synchronisation";
  };
  apptest::write_configuration(config({{folder, remote}, {second, second_remote}}));
  const auto start_bound = [&](program_run& run) {
    rights_bind_root_programs rights;
    start(run);
  };
  {
    program_run first;
    start_bound(first);
    ASSERT_TRUE(apptest::wait_for_log("Started.", 60000));
    ASSERT_TRUE(testenv::wait_until([&] {
      return testenv::read_file(folder + "/Closed/kept.txt") == "closed bytes" &&
             testenv::read_file(folder + "/Dim/kept.txt") == "dim bytes" &&
             testenv::read_file(second + "/first.txt") == "first";
    }, 60000));
    ASSERT_EQ(first.stop(SIGTERM), 0);
  }
  EXPECT_EQ(apptest::log_count(notice(second + "/Private")), 1);
  EXPECT_FALSE(m.find_subfolder(second_remote, "Private")) << "a folder whose content is unknown was sent";

  restore.set(folder + "/Closed", 0000);
  restore.set(folder + "/Dim", 0444);
  m.add_file(remote, "later.txt", "made while stopped", double_.user);
  m.add_file(second_remote, "there.txt", "from the platform", double_.user);
  program_run run;
  start_bound(run);
  ASSERT_TRUE(apptest::wait_for_log("Started.", 60000));
  EXPECT_TRUE(testenv::wait_until([&] {
    return testenv::read_file(folder + "/later.txt") == "made while stopped" &&
           testenv::read_file(second + "/there.txt") == "from the platform";
  }, 60000));
  EXPECT_EQ(run.stop(SIGTERM), 0);
  EXPECT_EQ(apptest::log_count(notice(folder + "/Closed")), 1);
  EXPECT_EQ(apptest::log_count(notice(folder + "/Dim")), 1);
  EXPECT_EQ(apptest::log_count(notice(second + "/Private")), 2);
  EXPECT_EQ(apptest::log_count("An error occurred while initializing the application."), 0);
  for (const std::int64_t id : {closed, dim}) EXPECT_FALSE(m.find_folder(id)->deleted) << id;
  for (const std::int64_t id : {closed_file, dim_file}) EXPECT_FALSE(m.find_file(id)->deleted) << id;
  ::chmod((folder + "/Closed").c_str(), 0755);
  ::chmod((folder + "/Dim").c_str(), 0755);
  ::chmod((second + "/Private").c_str(), 0755);
  EXPECT_EQ(testenv::read_file(folder + "/Closed/kept.txt"), "closed bytes");
  EXPECT_EQ(testenv::read_file(folder + "/Dim/kept.txt"), "dim bytes");
  EXPECT_EQ(testenv::read_file(second + "/Private/mine.txt"), "private bytes");
}

// The platform caps the depth of one listing: every listing the program asks for stays within
// the cap, and what lies deeper is fetched by further requests and synchronised.
TEST_F(ProgramInit, listings_honour_the_platforms_depth_cap) {
  fakeplatform::add_block_routes(double_.srv);
  double_.accounts.set_public_config(
      R"({"features":{"lock_read":true,"watermark":false},"corvane":{"init_thread":2,"presync_thread":2,)"
      R"("sync_thread":2,"server":true,"rights":true,"forced_depth":1},"config":{"dlink_min_length":32}})");
  auto& m = double_.model();
  std::int64_t at = remote;
  for (const char* name : {"A", "B", "C", "D"}) at = m.add_folder(at, name, double_.user);
  m.add_file(at, "deep.txt", "four levels down", double_.user);
  apptest::write_configuration(config({{folder, remote}}));
  program_run run;
  start(run);
  ASSERT_TRUE(apptest::wait_for_log("Started.", 60000));
  EXPECT_TRUE(testenv::wait_until([&] { return testenv::read_file(folder + "/A/B/C/D/deep.txt") == "four levels down"; },
                                  60000));
  EXPECT_EQ(run.stop(SIGTERM), 0);
  int listings = 0;
  for (const auto& r : double_.srv.journal()) {
    if (r.method != "GET" || r.query_param("depth").empty()) continue;
    if (r.path != "/api/folders" && r.path.rfind("/api/folder/", 0) != 0) continue;
    ++listings;
    const int depth = std::stoi(r.query_param("depth"));
    EXPECT_TRUE(depth == 0 || depth == 1) << r.target;
  }
  EXPECT_GT(listings, 1);
}

TEST_F(ProgramInit, a_task_whose_start_fails_ends_the_start_with_the_task_error) {
  // The remote root answers its access check, but its listing fails at every depth.
  fakeplatform::fault listing = faulttest::refusing("/api/folder/{id}", 500);
  listing.skip = 1;
  double_.srv.add_fault(listing);
  apptest::write_configuration(config({{folder, remote}}));
  program_run run;
  start(run);
  expect_failed_start(run, {"[APP] Erreur lors de l'initialisation de la tache de synchronisation taid=",
                            "The synchronisation of \"" + folder + "\" could not be started.",
                            "An error occurred while initializing the application."});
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
  double_.srv.add_fault(faulttest::refusing("/api/account", 302));
  apptest::write_configuration(config({{folder, remote}}));
  program_run run;
  start(run);
  expect_failed_start(run, {"Your platform has been deactivated,", "[API] Erreur de connection"});
}

TEST_F(ProgramInit, a_refused_login_waits_three_times_then_asks_for_new_credentials) {
  double_.srv.set_version("7.1.0");  // one that offers the browser login
  auto plan = config({{folder, remote}});
  plan.access_token = "refused";
  apptest::write_configuration(plan);
  program_run run;
  start(run);
  // A browser login, unanswered, at the first attempt and after each of the three waits; then
  // the password dialog asks the user, and the start waits for the answer.
  EXPECT_TRUE(apptest::wait_for_log("[GUI] nouveaux identifiants demandes"));
  EXPECT_EQ(apptest::log_count("[OAUTH] time out"), 4);
  EXPECT_FALSE(apptest::published_port());
  EXPECT_EQ(apptest::log_count("Started."), 0);
  // Quitting while the dialog is open answers the request (declined) and ends cleanly.
  EXPECT_EQ(run.stop(SIGTERM), 0);
  EXPECT_EQ(apptest::log_count("[API] Connection ok"), 0);
}

TEST_F(ProgramInit, a_write_protected_store_stops_every_task_and_changes_nothing) {
  const std::string store_folder = config_db_path().substr(0, config_db_path().rfind('/'));
  start_over_a_damaged_store([&] { ASSERT_EQ(::chmod(store_folder.c_str(), 0500), 0); });
  ::chmod(store_folder.c_str(), 0700);
}

// After a kill the store's write-ahead logs are still there, and SQLite writes through them
// even in a folder made read-only since: the start notices the folder all the same.
TEST_F(ProgramInit, a_store_folder_write_protected_after_a_kill_stops_every_task_and_changes_nothing) {
  const std::string store_folder = config_db_path().substr(0, config_db_path().rfind('/'));
  start_over_a_damaged_store([&] {
    struct stat log {};
    ASSERT_EQ(::stat((config_db_path() + "-wal").c_str(), &log), 0) << "the kill left no log";
    ASSERT_EQ(::chmod(store_folder.c_str(), 0500), 0);
  }, SIGKILL);
  ::chmod(store_folder.c_str(), 0700);
}

// The store's check comes before the start-up's first write: event numbers and the
// configuration live in config.db, which a damaged folderscache.db leaves writable.
TEST_F(ProgramInit, a_store_cut_short_stops_every_task_and_changes_nothing) {
  start_over_a_damaged_store([] {
    struct stat st {};
    ASSERT_EQ(::stat(folderscache_db_path().c_str(), &st), 0);
    ASSERT_EQ(::truncate(folderscache_db_path().c_str(), st.st_size / 2), 0);
  });
}
