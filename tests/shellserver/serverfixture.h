#pragma once
// A local server with two tasks over real store files, the real lock registry and the overlay
// store; the local events it hands to the engine are kept for the test to read.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../platform/platformtestsupport.h"
#include "accountroutes.h"
#include "api/apimanager.h"
#include "fs/appfolders.h"
#include "tasktreesdouble.h"
#include "locks/lockregistry.h"
#include "loopbackask.h"
#include "enginedoubles.h"
#include "runtimedoubles.h"
#include "runtime/translations.h"
#include "serverservicesdouble.h"
#include "statemanager.h"
#include "store/cachemanager.h"
#include "store/configurationmanager.h"
#include "tcpserver.h"
#include "testenv.h"
#include "timescale.h"
#include "treeroutes.h"

namespace servertest {

constexpr int kTaskA = 7;  // tasks of ids other than 1
constexpr int kTaskB = 9;

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = testenv::make_temp_dir("server");
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    translations::instance()->load_for_locale("en_US");
    appfolders_internal::reset_migration_guard();
    cachemanager::dropInstance();
    cachemanager::getInstance();
    rootA = home + "/Sync";
    rootB = home + "/Other";
    ::mkdir(rootA.c_str(), 0755);
    ::mkdir(rootB.c_str(), 0755);
    trees_test::Answers h;
    const std::string a = rootA, b = rootB;
    h.get_root_path = [a, b](int task) { return task == kTaskA ? a : task == kTaskB ? b : std::string(); };
    h.get_root_folder_id = [](int task, bool) -> qint64 { return task == kTaskA ? -7 : task == kTaskB ? -9 : 0; };
    trees_test::hand(h);
    engine.add_local = [this](const LocalEvent& e) {
      std::lock_guard<std::mutex> lock(events_mutex);
      events.push_back(e);
    };
    engine_handed = std::make_unique<commands_handed>(engine);
  }
  void TearDown() override {
    server.reset();
    engine_handed.reset();
    state_manager::destroyInstance();
    lockregistry::drop_instance();
    cachemanager::dropInstance();
    trees_test::hand();
  }

  void start(std::vector<taskconfig> tasks, TcpServer::Options options = {}) {
    if (options.firstPort == 6060) options.firstPort = testenv::free_loopback_port();
    server = std::make_unique<TcpServer>(options, ServerServices{&updates, &dialogs});
    server->setTasks(tasks);
    ASSERT_TRUE(server->waitStarted(testenv::scaled_ms(10000)));
    ASSERT_NE(server->port(), 0);
  }
  void start_both() {
    taskconfig a, b;
    a.id = kTaskA;
    a.local_folder = rootA;
    b.id = kTaskB;
    b.local_folder = rootB;
    start({a, b});
  }
  loopback::exchange ask(const std::string& bytes, int wait_ms = testenv::scaled_ms(10000)) { return loopback::ask(server->port(), bytes, wait_ms); }

  void sql(const std::string& text) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(folderscache_db_path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    ASSERT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db) << "\n" << text;
    sqlite3_close(db);
  }
  // A folder of task A's local cache, made on disk too, with its sync type.
  void cached_folder(qint64 id, const std::string& name, qint64 parent, int sync_type) {
    for (const char* table : {"LocalFolders", "RemoteFolders"})
      sql(std::string("INSERT INTO ") + table + " (task_id, id, name, parent_id, creation, modification) VALUES (" +
          std::to_string(kTaskA) + ", " + std::to_string(id) + ", '" + name + "', " +
          (parent ? std::to_string(parent) : "NULL") + ", 0, '')");
    if (sync_type >= 0)
      sql("INSERT INTO FolderRights VALUES (" + std::to_string(kTaskA) + ", " + std::to_string(id) + ", " +
          std::to_string(sync_type) + ")");
    if (!name.empty()) ::mkdir((rootA + "/" + name).c_str(), 0755);
  }
  void cached_file(qint64 id, const std::string& name) {
    sql("INSERT INTO LocalFiles (task_id, id, guid, name, parent_id, size, hash, creation, modification) VALUES (" +
        std::to_string(kTaskA) + ", " + std::to_string(id) + ", NULL, '" + name + "', -7, 1, 'h', 0, '')");
    ASSERT_TRUE(testenv::write_file(rootA + "/" + name, "x"));
  }
  std::string menus(const std::vector<std::string>& names) {
    std::string line = "get_menus|";
    for (std::size_t i = 0; i < names.size(); ++i) line += (i ? ";" : "") + rootA + "/" + names[i];
    return ask(line + "\n").answer;
  }
  std::vector<LocalEvent> taken_events() {
    std::lock_guard<std::mutex> lock(events_mutex);
    return events;
  }

  std::string home, rootA, rootB;
  // The engine the server hands its events to; a test may set more of it before it starts the
  // server.
  commands_double engine;
  std::unique_ptr<commands_handed> engine_handed;
  // What the server is handed: set before it starts.
  TestUpdates updates;
  TestDialogs dialogs;
  std::unique_ptr<TcpServer> server;
  std::mutex events_mutex;
  std::vector<LocalEvent> events;
};

// The server of the fixture before a connected account of the double: "ada" with her own root
// and the folders the tests add (ids below 2^32, as a 32-bit field carries them).
class PlatformServerTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    configurationmanager::dropInstance();
    platform = std::make_unique<fakeplatform::server>();
    platform->start();
    set_ca_bundle_path(platform->write_ca_file(testenv::make_temp_dir("ca")));
    accounts.install(*platform);
    fakeplatform::install_tree_routes(*platform);
    auto& m = platform->platform();
    m.set_next_id(100);
    user = m.add_user("ada", "pw", "tok-ada", "Ada");
    own = m.find_user(user)->root_id;
    configuration record;
    record.apiHost = "127.0.0.1";
    record.port = platform->port();
    record.access_token = "tok-ada";
    record.accountid = std::to_string(user);
    record.username = "ada";
    ASSERT_EQ(apimanager::instance()->connect_with(record, false), connect_result::connected);
    // The configuration names the same platform and account (kept in memory: a record without
    // a task is not stored).
    configurationmanager::getInstance()->setConnectionSettings("127.0.0.1", platform->port(), true, std::to_string(user),
                                                              "ada", "tok-ada", "", false, "", proxysettings{}, false,
                                                              false);
  }
  void TearDown() override {
    server.reset();
    apimanager::destroy();
    platform->stop();
    set_ca_bundle_path(":/ca-bundle.crt");
    runtimetest::task_removal().onRemove = nullptr;
    configurationmanager::dropInstance();
    ServerTest::TearDown();
  }
  int add_task(const std::string& folder, std::int64_t remote) {
    ::mkdir(folder.c_str(), 0755);
    configurationmanager* holder = configurationmanager::getInstance();
    if (!holder->getConfiguration().tasks.empty()) return holder->addTask(folder, remote, TwoWays, OverrideAuto);
    // The first task goes in through the store, after the settings, as the setup does it.
    holder->save();
    taskconfig task;
    task.local_folder = folder;
    task.remote_folder_id = remote;
    task.sync_mode = TwoWays;
    task.override_mode = OverrideAuto;
    const int id = cachemanager::getInstance()->addTask(task);
    holder->reload();
    return id;
  }

  std::unique_ptr<fakeplatform::server> platform;
  fakeplatform::account_service accounts;
  std::int64_t user = 0, own = 0;
};

}  // namespace servertest
