// The program started as a user starts it: the banner, disconnect mode, a clean end on
// SIGTERM and SIGINT, the service request file, the single instance and its hand-over, and
// the task given on the command line.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QJsonArray>
#include <QStandardPaths>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fs/registryvalues.h"
#include "oscompat/autostart.h"
#include "oscompat/shellnotify.h"
#include "oscompat/urlscheme.h"
#include "programrun.h"
#include "runtime/syshelpers.h"
#include "runtime/translations.h"
#include "testenv.h"

using apptest::program_run;

namespace {

std::string host_name() {
  char buf[256] = {};
  ::gethostname(buf, sizeof buf - 1);
  return buf;
}

std::string desktop() { return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString(); }

// Writes the desktop's service request file in the folder of that name.
std::string write_service_request(const std::string& content, const std::string& folder = "QueltDadaz") {
  const std::string dir = desktop() + "/" + folder;
  QDir().mkpath(QString::fromStdString(dir));
  const std::string path = dir + "/service.ini";
  testenv::write_file(path, content);
  return path;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// A configuration with settings and one task per folder, each folder made.
apptest::config_plan with_tasks(const std::vector<std::string>& folders) {
  apptest::config_plan plan;
  std::int64_t id = 100;
  for (const std::string& f : folders) {
    QDir().mkpath(QString::fromStdString(f));
    plan.tasks.push_back({f, id++});
  }
  return plan;
}

}  // namespace

TEST(ProgramStart, an_empty_configuration_waits_in_disconnect_mode_and_sigterm_ends_it_cleanly) {
  program_run run;
  run.start();
  ASSERT_TRUE(run.wait_for_event_loop());
  // The banner block: an empty line, 100 '#', the text, 100 '#', an empty line. The log is
  // written behind the program's back, so the block may still be on its way.
  std::vector<std::string> lines;
  std::size_t at = 0;
  const bool whole = testenv::wait_until([&] {
    lines = apptest::log_lines();
    at = 0;
    while (at < lines.size() && lines[at].find(" - QueltDadaz V2.2.1.0 (") == std::string::npos) ++at;
    return at >= 2 && at + 2 < lines.size();
  });
  ASSERT_TRUE(whole) << apptest::log_text();
  const std::string hashes(100, '#');
  EXPECT_EQ(lines[at - 2], "");
  EXPECT_EQ(lines[at - 1], hashes);
  EXPECT_EQ(lines[at + 1], hashes);
  EXPECT_EQ(lines[at + 2], "");
  const std::string tail = ") - Mode Client - (" + host_name() + ")";
  EXPECT_EQ(lines[at].substr(lines[at].size() - std::min(lines[at].size(), tail.size())), tail);
  // No windows, no engine, no local server.
  const std::string log = apptest::log_text();
  EXPECT_EQ(log.find("[GUI] Preparation des fenetres"), std::string::npos);
  EXPECT_EQ(log.find("Creation du Gui updater"), std::string::npos);
  EXPECT_FALSE(apptest::published_port());

  EXPECT_EQ(run.stop(SIGTERM), 0);
  // A first start finds no databases and makes them: that is expected, no error.
  EXPECT_EQ(apptest::log_count("] [ERROR] : "), 0) << apptest::log_text();
  // The quit clean-up ran: the file manager was told to redraw everything.
  const auto notices = run.shell_notifications();
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back()["event"].toInt(), oscompat::shell::SHCNE_ASSOCCHANGED);
}

TEST(ProgramStart, a_configured_task_opens_the_windows_in_order_and_sigint_ends_it_cleanly) {
  apptest::write_configuration(with_tasks({testenv::make_temp_dir("Sync")}));
  program_run run;
  run.start();
  ASSERT_TRUE(run.wait_for_event_loop());
  const std::vector<std::string> lines = {"[GUI] Deja connecte au moins une fois",
                                          "[GUI] Preparation des fenetres...",
                                          "[GUI] MainWindow...",
                                          "[GUI] SettingsWindow...",
                                          "[GUI] Debut de l'ecoute...",
                                          "[GUI] Lancement du rafraichissement",
                                          "[DBG] Creation du Gui updater",
                                          "[DBG] Gui updater ok",
                                          "[DBG] Plein de connects ok",
                                          "[DBG] gui updater started"};
  ASSERT_TRUE(apptest::wait_for_log(lines.back()));
  for (long pos : apptest::log_positions(lines)) EXPECT_GE(pos, 0) << apptest::log_text();
  EXPECT_EQ(apptest::log_count("[GUI] Jamais connecte"), 0);
  EXPECT_EQ(run.stop(SIGINT), 0);
}

TEST(ProgramStart, the_word_service_fails_at_once_outside_a_service_manager) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"service"}, {"-test", "service"}}) {
    program_run run;
    run.start(args);
    EXPECT_EQ(run.wait_exit(), 1) << args.front();
    EXPECT_TRUE(apptest::log_text().empty()) << "no application main, no banner";
  }
  // Words are compared whole.
  program_run run;
  run.start({"services", "-tests"});
  ASSERT_TRUE(run.wait_for_event_loop());
  EXPECT_EQ(run.stop(SIGTERM), 0);
}

TEST(ProgramStart, help_and_version_answer_at_once_without_display_log_or_lock) {
  // No display either: nothing of the GUI starts.
  const std::map<std::string, std::string> no_display = {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
  struct answer_case {
    const char* word;
    std::vector<const char*> expected;
  };
  const std::vector<answer_case> cases = {
      {"--help", {"Usage: QueltDadaz", "override local|remote|auto", "resetevents", "threadsnumber", "scripts/run.sh"}},
      {"-h", {"Usage: QueltDadaz"}},
      {"--version", {"QueltDadaz 2.2.1.0"}},
  };
  for (const answer_case& c : cases) {
    program_run run;
    run.start({c.word}, no_display);
    EXPECT_EQ(run.wait_exit(10000), 0) << c.word << run.output();
    for (const char* text : c.expected) EXPECT_NE(run.output().find(text), std::string::npos) << c.word << ": " << text;
  }
  EXPECT_TRUE(apptest::log_text().empty()) << "no banner: " << apptest::log_text();
  // Beside a running instance it still answers: it never reaches the lock.
  program_run first;
  first.start();
  ASSERT_TRUE(first.wait_for_event_loop());
  program_run version;
  version.start({"--version"});
  EXPECT_EQ(version.wait_exit(10000), 0) << version.output();
  EXPECT_EQ(first.stop(SIGTERM), 0);
}

TEST(ProgramStart, without_a_display_it_says_so_in_one_line_and_ends_with_1) {
  struct display_case {
    std::map<std::string, std::string> env;
    const char* said;
  };
  // A display named but not there: Qt's platform plugin fails, which would abort the process.
  const std::vector<display_case> cases = {
      {{{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, "no display to open windows on"},
      {{{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ":65000"}, {"WAYLAND_DISPLAY", ""}}, "the display :65000 could not be opened"},
  };
  for (const display_case& c : cases) {
    program_run run;
    run.start({}, c.env);
    EXPECT_EQ(run.wait_exit(30000), 1) << c.said;
    const std::string out = run.output();
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    EXPECT_NE(out.find("QT_QPA_PLATFORM=offscreen"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "one line: " << out;
  }
}

TEST(ProgramStart, the_service_request_file_is_consumed_as_its_lines_say) {
  const std::string user = [] {
    std::string u;
    current_user_sid(u);
    return u;
  }();
  translations::instance()->load();
  const std::string locked_text = get_message("CV_GUI_CONFLOCK_CONFIG_LOCKED");
  struct request_case {
    const char* name;
    std::string content;
    bool locked;
    const char* folder;
    int exit_code;  // -1: a normal start, ended by the test
    bool file_kept;
    bool installer;
  };
  const std::vector<request_case> cases = {
      {"locked", "runasservice = true\n", true, "QueltDadaz", 1, true, false},
      {"asks", "[service]\nrunasservice = true\nafter\n", false, "QueltDadaz", 0, false, true},
      {"former folder", "runasservice = true\n", false, "Fenwaldtech Dadaz", 0, false, true},
      {"leading space", " runasservice = true\n", false, "QueltDadaz", -1, false, false},
      {"no spaces", "runasservice=true\n", false, "QueltDadaz", -1, false, false},
  };
  for (const request_case& c : cases) {
    SCOPED_TRACE(c.name);
    apptest::config_plan plan = with_tasks({testenv::make_temp_dir("Sync")});
    plan.locked = c.locked;
    apptest::write_configuration(plan);
    const std::string file = write_service_request(c.content, c.folder);
    const int errors_before = apptest::log_count("[ERROR] : " + locked_text);
    program_run run;
    run.add_standin("FWServiceInstaller");
    run.start();
    int rc = 0;
    if (c.exit_code < 0) {
      ASSERT_TRUE(run.wait_for_event_loop()) << "a normal start";
      rc = run.stop(SIGTERM);
    } else {
      rc = run.wait_exit();
    }
    EXPECT_EQ(rc, c.exit_code < 0 ? 0 : c.exit_code);
    EXPECT_EQ(exists(file), c.file_kept);
    EXPECT_EQ(apptest::log_count("[ERROR] : " + locked_text) - errors_before, c.locked ? 1 : 0);
    // Every line was logged as it stands.
    EXPECT_NE(apptest::log_text().find("[INFO]  : " + c.content.substr(0, c.content.find('\n')) + "\n"),
              std::string::npos);
    const auto journal = run.exec_journal();
    if (c.installer) {
      // Started as "runas", not awaited, from the program's folder, with its arguments as a
      // list; it ran as this user.
      ASSERT_TRUE(testenv::wait_until([&] { return run.exec_journal().size() == 2; }));
      for (const QJsonObject& entry : run.exec_journal()) {
        EXPECT_EQ(entry["args"].toArray(), QJsonArray({"install", QString::fromStdString(user)}));
        if (entry.contains("ran")) {
          EXPECT_EQ(entry["uid"].toInt(), static_cast<int>(::getuid()));
          continue;
        }
        EXPECT_EQ(entry["file"].toString().toStdString(), run.folder() + "/FWServiceInstaller");
        EXPECT_EQ(entry["verb"].toString(), "runas");
        EXPECT_FALSE(entry["wait"].toBool());
      }
    } else {
      EXPECT_TRUE(journal.empty());
    }
    ::unlink(file.c_str());
  }
}

TEST(ProgramStart, a_second_start_knocks_at_the_running_instance_when_there_is_no_task) {
  program_run first;
  first.start();
  ASSERT_TRUE(first.wait_for_event_loop());
  // The running instance's local server, as far as the knock goes.
  apptest::loopback_listener server;
  ASSERT_TRUE(registry_write_port(server.port()));
  // A second start still consumes a request file before it hands over.
  const std::string request = write_service_request("anything\n");

  program_run second;
  second.start();
  EXPECT_EQ(server.receive(30000), "b|\n");
  EXPECT_EQ(second.wait_exit(), 1);
  EXPECT_EQ(second.output(), "QueltDadaz is already running for this user: this start ends.\n");
  EXPECT_FALSE(exists(request));
  EXPECT_TRUE(second.desktop_opens().empty());
  EXPECT_TRUE(first.running());
  // Two starts, two banners (the running one's may still be on its way to the file).
  EXPECT_TRUE(testenv::wait_until([] { return apptest::log_count(") - Mode Client - (") == 2; }))
      << apptest::log_count(") - Mode Client - (");
  EXPECT_EQ(first.stop(SIGTERM), 0);
  // The crash monitor already serves the running instance: the second start's own crash
  // handling is expected, no error in the log they share.
  EXPECT_EQ(apptest::log_count("] [ERROR] : "), 0) << apptest::log_text();
}

TEST(ProgramStart, a_second_start_opens_the_task_folder_or_the_common_parent) {
  const std::string base = testenv::make_temp_dir("tasks");
  struct open_case {
    std::vector<std::string> folders;
    std::string opened;
  };
  const std::vector<open_case> cases = {
      {{base + "/one/A"}, base + "/one/A"},
      {{base + "/two/A", base + "/two/B"}, base + "/two"},
  };
  for (const open_case& c : cases) {
    SCOPED_TRACE(c.opened);
    apptest::write_configuration(with_tasks(c.folders));
    program_run first;
    first.start();
    ASSERT_TRUE(first.wait_for_event_loop());
    program_run second;
    second.start();
    EXPECT_EQ(second.wait_exit(), 1);
    const auto opens = second.desktop_opens();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0]["target"].toString().toStdString(), c.opened);
    EXPECT_NE(second.output().find("already running for this user: this start opened " + c.opened + " and ends."),
              std::string::npos)
        << second.output();
    EXPECT_EQ(first.stop(SIGTERM), 0);
  }
}

TEST(ProgramStart, the_session_entries_follow_the_program_that_runs) {
  const std::string elsewhere = "/opt/elsewhere/Bin/QueltDadaz";
  ASSERT_TRUE(oscompat::autostart::set(kAutostartName, elsewhere));
  ASSERT_TRUE(oscompat::urlscheme::register_scheme("fw-drive", "QueltDadaz", elsewhere));
  apptest::write_configuration(with_tasks({testenv::make_temp_dir("entries") + "/Sync"}));
  program_run run;
  run.start();
  ASSERT_TRUE(run.wait_for_event_loop());
  const std::string start_entry = testenv::read_file(oscompat::autostart::entry_path(kAutostartName));
  const std::string scheme_entry = testenv::read_file(oscompat::urlscheme::entry_path("fw-drive"));
  for (const std::string& entry : {start_entry, scheme_entry}) {
    EXPECT_NE(entry.find(oscompat::autostart::exec_value(run.program())), std::string::npos) << entry;
    EXPECT_EQ(entry.find(elsewhere), std::string::npos) << entry;
  }
  EXPECT_EQ(run.stop(SIGTERM), 0);

  // Entries the user has not got are not made by a start.
  ::unlink(oscompat::autostart::entry_path(kAutostartName).c_str());
  ::unlink(oscompat::urlscheme::entry_path("fw-drive").c_str());
  program_run again;
  again.start();
  ASSERT_TRUE(again.wait_for_event_loop());
  EXPECT_FALSE(exists(oscompat::autostart::entry_path(kAutostartName)));
  EXPECT_FALSE(exists(oscompat::urlscheme::entry_path("fw-drive")));
  EXPECT_EQ(again.stop(SIGTERM), 0);
}

TEST(ProgramStart, an_instance_killed_outright_leaves_no_lock_behind) {
  program_run first;
  first.start();
  ASSERT_TRUE(first.wait_for_event_loop());
  EXPECT_EQ(first.stop(SIGKILL), 128 + SIGKILL);
  program_run next;
  next.start();
  ASSERT_TRUE(next.wait_for_event_loop()) << "the next start is a first instance";
  EXPECT_EQ(next.stop(SIGTERM), 0);
}

TEST(ProgramStart, a_port_left_by_an_earlier_run_is_gone_from_the_start_on) {
  // A run killed outright left its port published; this start's server never listens (no
  // configuration: disconnect mode), so the value stays gone.
  ASSERT_TRUE(registry_write_port(6060));
  program_run next;
  next.start();
  ASSERT_TRUE(next.wait_for_event_loop());
  EXPECT_FALSE(apptest::published_port());
  EXPECT_EQ(next.stop(SIGTERM), 0);
}

TEST(ProgramStart, task_words_create_a_task_only_on_a_configuration_without_tasks) {
  const std::string dir = testenv::make_temp_dir("Data");
  struct words_case {
    std::vector<std::string> args;
    bool disconnect;
    int sync_mode;
    int override_mode;
    std::int64_t remote_id;
  };
  const std::vector<words_case> cases = {
      {{"download_only", dir, "42"}, false, 0, 1, 42},
      {{"upload_only", dir, "42"}, false, 1, 2, 42},
      {{"override", "remote", dir, "42"}, false, 2, 2, 42},
      {{"override", "local", dir, "42"}, false, 2, 1, 42},
      {{"override", "other", dir, "42"}, false, 2, 3, 42},
      {{"download_only", dir, "not a number"}, false, 0, 1, 0},
      {{"download_only", dir}, true, 0, 0, 0},
      {{"upload_only", dir, "42", "extra"}, true, 0, 0, 0},
  };
  for (const words_case& c : cases) {
    SCOPED_TRACE(c.args.front() + " with " + std::to_string(c.args.size()) + " words");
    apptest::write_configuration(apptest::config_plan());
    const int connected_before = apptest::log_count("[GUI] Deja connecte au moins une fois");
    program_run run;
    run.start(c.args);
    ASSERT_TRUE(run.wait_for_event_loop());
    if (!c.disconnect) {
      ASSERT_TRUE(apptest::wait_for_log("[DBG] gui updater started"));
    }
    EXPECT_EQ(run.stop(SIGTERM), 0);
    const configuration stored = apptest::read_configuration();
    EXPECT_EQ(apptest::log_count("[GUI] Deja connecte au moins une fois") - connected_before, c.disconnect ? 0 : 1);
    if (c.disconnect) {
      EXPECT_TRUE(stored.tasks.empty());
      EXPECT_TRUE(stored.username.empty()) << "disconnect mode resets the configuration";
      continue;
    }
    ASSERT_EQ(stored.tasks.size(), 1u);
    EXPECT_EQ(stored.tasks[0].local_folder, dir);
    EXPECT_EQ(stored.tasks[0].remote_folder_id, c.remote_id);
    EXPECT_EQ(stored.tasks[0].sync_mode, c.sync_mode);
    EXPECT_EQ(stored.tasks[0].override_mode, c.override_mode);
  }

  // With a task configured, the words change nothing and the program starts with its task.
  apptest::write_configuration(with_tasks({dir}));
  program_run run;
  run.start({"download_only", testenv::make_temp_dir("Other"), "7", "sudo"});
  ASSERT_TRUE(run.wait_for_event_loop());
  EXPECT_EQ(run.stop(SIGTERM), 0);
  const configuration stored = apptest::read_configuration();
  ASSERT_EQ(stored.tasks.size(), 1u);
  EXPECT_EQ(stored.tasks[0].local_folder, dir);
}

TEST(ProgramStart, sudo_as_first_word_turns_on_super_user_mode) {
  apptest::write_configuration(with_tasks({testenv::make_temp_dir("Sync")}));
  program_run run;
  run.start({"sudo"});
  ASSERT_TRUE(run.wait_for_event_loop());
  EXPECT_EQ(run.stop(SIGTERM), 0);
  // The application main and the procedure dispatcher each log it.
  EXPECT_EQ(apptest::log_count("[APP] QueltDadaz est lance en mode SuperUser"), 2);
}
