// The first run of the program, end to end: its own start-up in this process on a private X
// server, an empty configuration, and the platform double. The browser is a recording program
// named by BROWSER, which xdg-open hands the login page to; the test signs the user in on the
// double and a second start of the built program hands the code over, as the browser's
// redirect does. Windows are driven with QTest events on the GUI thread while the test waits
// from its own thread.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../../platform/tinyproxy.h"
#include "accessroutes.h"
#include "accountroutes.h"
#include "api/messagedialogs.h"
#include "api/apimanager.h"
#include "applicationmain.h"
#include "blockroutes.h"
#include "configurationrepair.h"
#include "diagnosticreport.h"
#include "firstrunsupport.h"
#include "applicationinitialisation.h"
#include "fs/appfolders.h"
#include "fs/lockstates.h"
#include "fs/pathqueries.h"
#include "fs/platformfeatures.h"
#include "fs/platformqueries.h"
#include "fs/tasktrees.h"
#include "trees/foldertrees.h"
#include "locks/lockregistry.h"
#include "guitestsupport.h"
#include "handlers/commandfile.h"
#include "handlers/diagnosticreports.h"
#include "main/messagedialog.h"
#include "main/programgui.h"
#include "main/trayicon.h"
#include "oscompat/filemanagerbookmarks.h"
#include "programrun.h"
#include "runtime/overlaystates.h"
#include "runtime/platformconnection.h"
#include "runtime/taskremoval.h"
#include "settings/proxysettings.h"
#include "settings/settingcontroller.h"
#include "settings/usersettings.h"
#include "setup/itemselectionwidget.h"
#include "setup/rootfolderwidget.h"
#include "setup/setupwidget.h"
#include "setup/syncprioritydialog.h"
#include "setup/treeselectionwidget.h"
#include "shellextensions.h"
#include "statemanager.h"
#include "store/shellintegration.h"
#include "tasks/taskchanges.h"
#include "testenv.h"
#include "treeroutes.h"
#include "uploadroutes.h"

namespace {

using namespace firstrun;

// Rows of a query on config.db, each a "|"-joined line.
std::vector<std::string> config_rows(const char* sql) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(config_db_path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        std::string line;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
          const unsigned char* v = sqlite3_column_text(st, i);
          line += (i ? "|" : "") + std::string(v ? reinterpret_cast<const char*>(v) : "");
        }
        out.push_back(line);
      }
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

class FirstRun : public ::testing::Test {
 protected:
  void SetUp() override {
    accounts.install(server);
    fakeplatform::install_feed_routes(server);
    fakeplatform::install_tree_routes(server);
    fakeplatform::install_upload_routes(server);
    fakeplatform::add_block_routes(server);
    fakeplatform::add_access_routes(server);
    server.set_version("7.1.2039");
    server.start();
    auto& m = server.platform();
    m.set_next_id(1000);
    user = m.add_user("ada", "pw", "tok-ada", "Lovelace");
    m.set_next_id(fakeplatform::platform_model::first_id);
    const std::int64_t own = m.find_user(user)->root_id;
    accounts.set_roots(user, {own});
    chosen = m.add_folder(own, "Chosen", user);
    const std::int64_t skipped = m.add_folder(own, "Skipped", user);
    m.add_file(chosen, "report.txt", "chosen content", user);
    m.add_file(chosen, "notes.txt", "more chosen content", user);
    m.add_file(skipped, "other.txt", "not for this computer", user);
    ca_file = server.write_ca_file(testenv::make_temp_dir("ca"));

    browser_journal = install_recording_browser();
    ::setenv("QUELT_TEST_CA_BUNDLE", ca_file.c_str(), 1);
    ::setenv("QUELT_TEST_STARTUP_WAIT_DIVISOR", "1000", 1);
    ::setenv("LANG", "en_US.UTF-8", 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
  }
  void TearDown() override { server.stop(); }

  std::string address() const { return "127.0.0.1:" + std::to_string(server.port()); }
  std::vector<std::string> opened() const { return opened_in_browser(browser_journal); }

  // On the platform page: types the double's address as a user might and presses Connect.
  void type_address_and_connect() {
    on_gui([&] {
      QTest::keyClicks(setup()->findChild<QLineEdit*>(QStringLiteral("addrInput")),
                       QString::fromStdString(" https://" + address() + "/"));
      guitest::screenshot(setup(), QStringLiteral("FirstRunPlatformPage"));
      return true;
    });
    post_to_gui([] { click(button(setup(), "connectBtn")); });
  }

  // The user signs in on the authorisation page the browser got, and the platform's redirect
  // starts the built program, which hands the code over to the running one.
  void sign_in_in_the_browser(const std::string& code) {
    ASSERT_TRUE(testenv::wait_until([&] { return !opened().empty(); }, 30000));
    const QUrl page(QString::fromStdString(opened().back()));
    EXPECT_EQ(page.toString(QUrl::RemoveQuery).toStdString(), "https://" + address() + "/oauth2/authorize");
    accounts.add_code(code, QUrlQuery(page).queryItemValue(QStringLiteral("code_challenge")).toStdString(), user);
    apptest::program_run redirect;
    redirect.start({"fw-drive://oauth?code=" + code + "&state=" +
                    QUrlQuery(page).queryItemValue(QStringLiteral("state"), QUrl::FullyEncoded).toStdString()});
    EXPECT_EQ(redirect.wait_exit(), 0);
  }

  // Waits for the root folder page; tells the page and its error line when it does not come.
  void wait_for_the_root_page() {
    ASSERT_TRUE(gui_until([] { return setup_page() == 1; })) << "page " << on_gui([] { return setup_page(); })
        << ", error line: " << on_gui([] {
             QLabel* l = setup() ? setup()->findChild<QLabel*>(QStringLiteral("errorMsg")) : nullptr;
             return l ? l->text().toStdString() : std::string("none");
           });
  }

  fakeplatform::server server;
  fakeplatform::account_service accounts;
  std::int64_t user = 0, chosen = 0;
  std::string ca_file;
  std::string browser_journal;
};

TEST_F(FirstRun, FromThePlatformAddressToAFirstSyncThatBringsTheChosenFolderDown) {
  const std::string root = std::string(std::getenv("HOME")) + "/Quelt";
  // A root that already holds something: the setup asks how the first sync treats it.
  ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  ASSERT_TRUE(testenv::write_file(root + "/mine.txt", "local"));
  std::atomic<int> rows_when_root_page_showed{-1};

  const int rc = run_program([&] {
    // Only the setup window: no tray icon, no GUI updater.
    ASSERT_TRUE(gui_until([] { return setup_page() == 0; }, 60000));
    EXPECT_FALSE(on_gui([] { return TrayIcon::instance()->isVisible(); }));
    EXPECT_EQ(apptest::log_count("[DBG] Creation du Gui updater"), 0);
    on_gui([&] {
      QObject::connect(setup()->stack(), &QStackedWidget::currentChanged, [&](int index) {
        if (index == 1) rows_when_root_page_showed = static_cast<int>(config_rows("SELECT apiHost FROM settings").size());
      });
      return true;
    });
    type_address_and_connect();
    sign_in_in_the_browser("code-setup");
    wait_for_the_root_page();
    on_gui([] { return !guitest::screenshot(setup(), QStringLiteral("FirstRunRootPage")).isNull(); });
    EXPECT_EQ(rows_when_root_page_showed.load(), 1) << "the settings row is stored before the root page shows";
    EXPECT_TRUE(on_gui([] { return QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::ArrowCursor; }));
    EXPECT_EQ(on_gui([] { return shown<RootFolderWidget>()->rootPath(); }).toStdString(), root);

    // The folders: one chosen, then Cancel and back keep the root and the choice.
    post_to_gui([] { click(button(shown<RootFolderWidget>(), "folderSelectionBtn")); });
    ASSERT_TRUE(gui_until([] { return setup_page() == 2 && row_named("Lovelace"); }));
    post_to_gui([] { click(row_named("Lovelace")->expandButton()); });
    ASSERT_TRUE(gui_until([] { return row_named("Chosen") && row_named("Skipped"); }));
    post_to_gui([] { click(row_named("Chosen")->checkBox()); });
    ASSERT_TRUE(gui_until([] { return row_named("Chosen")->checkState() == Qt::Checked; }));
    on_gui([] { return !guitest::screenshot(setup(), QStringLiteral("FirstRunTreePage")).isNull(); });
    post_to_gui([] { click(button(shown<TreeSelectionWidget>(), "cancelBtn")); });
    ASSERT_TRUE(gui_until([] { return setup_page() == 1; }));
    EXPECT_EQ(on_gui([] { return shown<RootFolderWidget>()->rootPath(); }).toStdString(), root);
    post_to_gui([] { click(button(shown<RootFolderWidget>(), "folderSelectionBtn")); });
    ASSERT_TRUE(gui_until([] { return setup_page() == 2; }));
    EXPECT_EQ(on_gui([] { return row_named("Chosen")->checkState(); }), Qt::Checked);
    EXPECT_EQ(on_gui([] { return row_named("Skipped")->checkState(); }), Qt::Unchecked);

    // Synchronize on a root that holds something: the priority dialog, then the end.
    post_to_gui([] { click(button(shown<TreeSelectionWidget>(), "selectBtn")); });
    ASSERT_TRUE(gui_until([] { return shown<SyncPriorityDialog>() != nullptr; }));
    EXPECT_EQ(on_gui([] { return shown<SyncPriorityDialog>()->rootPath(); }).toStdString(), root);
    on_gui([] { return !guitest::screenshot(shown<SyncPriorityDialog>(), QStringLiteral("FirstRunPriorityDialog")).isNull(); });
    post_to_gui([] { shown<SyncPriorityDialog>()->accept(); });
    ASSERT_TRUE(gui_until([] { return setup() == nullptr; }));
    ASSERT_TRUE(gui_until([] { return TrayIcon::instance()->isVisible(); }));
    EXPECT_TRUE(apptest::wait_for_log("[DBG] gui updater started"));
    EXPECT_TRUE(testenv::wait_until([&] {
      return testenv::read_file(oscompat::file_manager_bookmarks_path()).find(
                 QUrl::fromLocalFile(QString::fromStdString(root)).toString(QUrl::FullyEncoded).toStdString()) !=
             std::string::npos;
    }));
    const std::vector<long> order = apptest::log_positions(
        {"[GUI] Le wizard a fini son execution correctement", "[DBG] gui updater started"});
    EXPECT_GE(order[1], 0) << "the setup ends before the windows start";

    // The first sync brings the chosen folder down below the account's own space, and only it.
    const std::string own_space = root + "/Lovelace";
    EXPECT_TRUE(testenv::wait_until([&] {
      return testenv::read_file(own_space + "/Chosen/report.txt") == "chosen content" &&
             testenv::read_file(own_space + "/Chosen/notes.txt") == "more chosen content" &&
             apptest::log_count("La tache de synchronisation 1 est maintenant totalement synchronisee") > 0;
    }, 90000));
    EXPECT_NE(::access((own_space + "/Skipped/other.txt").c_str(), F_OK), 0) << "a file of an unchosen folder came down";
    EXPECT_EQ(testenv::read_file(root + "/mine.txt"), "local");
  });
  EXPECT_EQ(rc, 0);

  // The database rows the setup wrote.
  EXPECT_EQ(config_rows("SELECT apiHost, accountid, username FROM settings"),
            std::vector<std::string>{address() + "|" + std::to_string(user) + "|ada"});
  EXPECT_EQ(config_rows("SELECT local_folder, remote_folder_Id, sync_mode, override_mode FROM task"),
            std::vector<std::string>{root + "|-1|2|0"}) << "the task holds the account's whole top";
  EXPECT_EQ(config_rows("SELECT folder_id FROM SyncFolders"), std::vector<std::string>{std::to_string(chosen)});
  EXPECT_EQ(config_rows("SELECT initsyncpriority FROM tasksync"), std::vector<std::string>{"none"});
  EXPECT_TRUE(config_rows("SELECT value FROM property WHERE name = 'disconnectmode'").empty());

  // A second start on the saved configuration shows no setup: the windows come at once.
  const int windowsBefore = apptest::log_count("[DBG] gui updater started");
  apptest::program_run again;
  again.start({}, {{"QUELT_TEST_CA_BUNDLE", ca_file}, {"QUELT_TEST_STARTUP_WAIT_DIVISOR", "1000"}});
  ASSERT_TRUE(again.wait_for_event_loop());
  EXPECT_TRUE(testenv::wait_until([&] { return apptest::log_count("[DBG] gui updater started") == windowsBefore + 1; }));
  EXPECT_EQ(apptest::log_count("[GUI] Le wizard a fini son execution correctement"), 1);
  EXPECT_EQ(again.stop(SIGTERM), 0);
}

TEST_F(FirstRun, AManualProxySavedInTheSettingsCarriesTheLogin) {
  tinyproxy proxy;
  ASSERT_TRUE(proxy.running()) << "tinyproxy is installed by scripts/install-deps.sh";

  const int rc = run_program([&] {
    ASSERT_TRUE(gui_until([] { return setup_page() == 0; }, 60000));
    post_to_gui([] { click(button(setup(), "proxyBtn")); });
    ASSERT_TRUE(gui_until([] { return shown<ProxySettingWidget>() != nullptr; }));
    on_gui([&] {
      auto* page = shown<ProxySettingWidget>();
      click(page->findChild<QRadioButton*>(QStringLiteral("manualRadio")));
      auto* protocol = page->findChild<QComboBox*>(QStringLiteral("protocolCombo"));
      protocol->setCurrentIndex(protocol->findText(QStringLiteral("HTTP")));
      QTest::keyClicks(page->findChild<QLineEdit*>(QStringLiteral("serverInput")),
                       QStringLiteral("127.0.0.1:%1").arg(proxy.port));
      return !guitest::screenshot(page, QStringLiteral("FirstRunProxyPage")).isNull();
    });
    post_to_gui([] { click(button(shown<ProxySettingWidget>(), "validateBtn")); });
    ASSERT_TRUE(gui_until([] { return !SettingController::isOpen() && setup_page() == 0; }));

    type_address_and_connect();
    sign_in_in_the_browser("code-proxy");
    wait_for_the_root_page();
    EXPECT_NE(proxy.log().find("CONNECT 127.0.0.1:" + std::to_string(server.port())), std::string::npos)
        << proxy.log();
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(config_rows("SELECT useproxy, proxyhost, proxyport FROM settings"),
            std::vector<std::string>{"true|127.0.0.1|" + std::to_string(proxy.port)});
}

}  // namespace

namespace {

// Rows of a query on one of the store's databases, each a "|"-joined line; none when the file
// is not there.
std::vector<std::string> rows_of(const std::string& db, const char* sql) {
  struct stat st {};
  if (::stat(db.c_str(), &st) != 0) return {};
  std::vector<std::string> out;
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st2 = nullptr;
    if (sqlite3_prepare_v2(handle, sql, -1, &st2, nullptr) == SQLITE_OK)
      while (sqlite3_step(st2) == SQLITE_ROW) {
        const unsigned char* v = sqlite3_column_text(st2, 0);
        out.push_back(v ? reinterpret_cast<const char*>(v) : "");
      }
    sqlite3_finalize(st2);
  }
  sqlite3_close(handle);
  return out;
}

}  // namespace

// "Reset" in the settings of a running, synchronised program: it quits with its settings
// window still open, whose close writes the whole configuration back, and its engine still
// running; its next start forgets everything all the same and comes up in its first run.
TEST_F(FirstRun, AResetFromTheSettingsLeavesTheNextStartInItsFirstRunWithNoTraceOfTheTask) {
  const std::string root = std::string(std::getenv("HOME")) + "/Quelt";
  ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  apptest::config_plan plan;
  plan.port = server.port();
  plan.accountid = std::to_string(user);
  plan.access_token = "tok-ada";
  plan.tasks = {{root, chosen, TwoWays, NoOverride}};
  apptest::write_configuration(plan);
  const std::string partial = downloads_temp_folder() + "partial.bin";
  ASSERT_TRUE(testenv::write_file(partial, "half a download"));
  const std::string scripts = testenv::make_temp_dir("scripts");
  const std::string restarted = scripts + "/restarted";
  ASSERT_TRUE(testenv::write_file(scripts + "/reboot.cmd", "echo restarted > '" + restarted + "'\n"));
  commandfile::testing::set_folder(scripts);
  // The quit waits this long before the script starts: the running program's engine and
  // windows go on meanwhile.
  configurationrepair::testing::set_restart_pause_ms(6000);
  const std::string downloads = downloads_temp_folder();
  auto downloads_held = [&] {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(downloads, ec))
      if (e.path().filename() != "partial.bin") return true;
    return false;
  };

  const int rc = run_program([&] {
    ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(root + "/report.txt") == "chosen content"; }, 90000))
        << "the task synchronises";
    on_gui([] {
      SettingController* settings = SettingController::open(nullptr, SettingController::kAllPages, nullptr);
      settings->showDialog();
      settings->settingWidget()->selectTab(1);
      return true;
    });
    ASSERT_TRUE(gui_until([] { return shown<UserSettingWidget>() != nullptr; }));
    post_to_gui([] { click(button(shown<UserSettingWidget>(), "resetBtn")); });
    ASSERT_TRUE(gui_until([] { return shown<MessageDialog>() != nullptr; }));
    // A file the platform gets meanwhile is downloaded while the program quits; its download
    // is held, so its temporary file stays.
    fakeplatform::fault held;
    held.method = "GET";
    held.path = "/api/file/{id}/download";
    held.stall = true;
    held.times = -1;
    server.add_fault(held);
    post_to_gui([] { click(button(shown<MessageDialog>(), "okBtn")); });
    server.platform().add_file(chosen, "late.txt", "arrives during the reset", user);
    // Nothing more is asked of the windows: the program quits.
    EXPECT_TRUE(testenv::wait_until(downloads_held, 30000)) << "the late file's download started: the engine still has its store";
    EXPECT_TRUE(testenv::wait_until([&] { return testenv::read_file(restarted) == "restarted\n"; }));
  });
  EXPECT_EQ(rc, 0);
  commandfile::testing::set_folder("");

  // The next start, as the restart script makes it.
  const int windows_before = apptest::log_count("[DBG] gui updater started");
  apptest::program_run next;
  next.start({}, {{"QUELT_TEST_CA_BUNDLE", ca_file}, {"QUELT_TEST_STARTUP_WAIT_DIVISOR", "1000"}});
  ASSERT_TRUE(next.wait_for_event_loop());
  EXPECT_EQ(apptest::log_count("[APP] reinitialisation effectuee"), 1);
  EXPECT_EQ(next.stop(SIGTERM), 0);
  EXPECT_EQ(apptest::log_count("[DBG] gui updater started"), windows_before) << "only the first-run setup shows";
  bool stored = true;
  apptest::read_configuration(&stored);
  EXPECT_FALSE(stored) << "no settings are left";
  EXPECT_TRUE(rows_of(config_db_path(), "SELECT local_folder FROM task").empty());
  EXPECT_TRUE(rows_of(config_db_path(), "SELECT taskid FROM tasksync").empty());
  EXPECT_TRUE(rows_of(folderscache_db_path(), "SELECT name FROM LocalFiles UNION ALL SELECT name FROM RemoteFiles").empty());
  EXPECT_TRUE(rows_of(statescache_db_path(), "SELECT name FROM state").empty());
  EXPECT_FALSE(testenv::wait_until([&] { return ::access(partial.c_str(), F_OK) == 0 || downloads_held(); }, 100))
      << "no temporary file of the task is left";
  EXPECT_EQ(::access((app_data_folder() + "reset.pending").c_str(), F_OK), -1);
  EXPECT_EQ(testenv::read_file(root + "/report.txt"), "chosen content") << "the user's files stay";
}

// The parts reached from many places are handed their services when the root is built, before
// the application main runs (ctest runs each case in a process of its own).
TEST(ProgramRoot, HandsTheShellIntegrationAndTheTrayIconBeforeTheApplicationMain) {
  ProgramRoot root;
  EXPECT_NE(shell_integration::handed(), nullptr);
  EXPECT_TRUE(shellextensions::has_tray_icon());
  EXPECT_EQ(unhanded_services(), std::vector<std::string>{});
}

// The root's check sees each service of the lower libraries missing until it is handed, and the
// root hands the program's own (a root that missed one would refuse to be built).
TEST(ProgramRoot, HandsEveryServiceOfTheLowerLibrariesOrRefusesToStart) {
  const std::vector<std::string> before = unhanded_services();
  for (const char* service : {"task trees", "platform features", "platform queries", "lock states",
                              "platform connection", "task removal", "overlay states", "diagnostic reports",
                              "message dialogs"})
    EXPECT_NE(std::find(before.begin(), before.end(), service), before.end()) << service;
  ProgramRoot root;
  EXPECT_TRUE(unhanded_services().empty());
  EXPECT_EQ(task_trees::handed(), &foldertrees::task_trees());
  EXPECT_EQ(platform_features::handed(), &applicationinitialisation::public_features());
  EXPECT_EQ(platform_queries::handed(), &apimanager::platform_queries());
  EXPECT_EQ(lock_states::handed(), &lockregistry::lock_states());
  EXPECT_EQ(platform_connection::handed(), &apimanager::connection());
  EXPECT_EQ(task_removal::handed(), &applicationinitialisation::task_removal_service());
  EXPECT_EQ(overlay_states::handed(), &state_manager::engineStates());
  EXPECT_EQ(diagnostic_reports::handed(), &diagnosticreport::service());
  EXPECT_EQ(message_dialogs::handed(), &program_message_dialogs());
}
