// The start of a task against the test double: its first synchronisation, the catch-up of the
// next starts, its safety stop and repairs, its addition and removal while the engine runs. Real
// store files, real watchers, the double's listings, events and event ids.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QRegExp>
#include <QFileInfo>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../core/logcapture.h"
#include "../core/store_fixture.h"
#include "api/apimanager.h"
#include "enginedriver.h"
#include "fs/appfolders.h"
#include "handlers/commandfile.h"
#include "locks/lockregistry.h"
#include "oscompat/shellnotify.h"
#include "records/remoteevententity.h"
#include "runtime/msgdispatch.h"
#include "startup/firstsyncscanner.h"
#include "statemanager.h"
#include "store/cachemanager.h"
#include "store/configurationmanager.h"
#include "store/errormanager.h"
#include "tasks/taskchanges.h"
#include "tasks/taskstart.h"
#include "tasks/taskwatchers.h"
#include "testenv.h"
#include "trees/foldertrees.h"
#include "trees/taskmanager.h"
#include "watch/folderwatcher.h"

namespace {

namespace init = applicationinitialisation;

void make_dir(const std::string& path) { QDir().mkpath(QString::fromStdString(path)); }

// One task on the double's folder "Sync", its folder in the test HOME, the manager made.
struct task_start {
  explicit task_start(bool synced = false) {
    root = testenv::make_temp_dir("task") + "/Sync";
    make_dir(root);
    remote_root = d.model().add_folder(d.user_root(), "Sync", d.user_id());
    task = d.add_task(root, remote_root, "none", synced);
    em = d.start_manager();
  }
  ~task_start() {
    if (::testing::Test::HasFailure()) std::cerr << "--- log ---\n" << log.peek();
  }
  std::string at(const std::string& relative) const { return relative.empty() ? root : root + "/" + relative; }
  // A file with the same bytes on the double (in `folder`) and on disk.
  void both(qint64 folder, const std::string& relative, const std::string& bytes = "same") {
    d.model().add_file(folder, relative.substr(relative.rfind('/') + 1), bytes, d.user_id());
    make_dir(QFileInfo(QString::fromStdString(at(relative))).path().toStdString());
    ASSERT_TRUE(testenv::write_file(at(relative), bytes));
  }
  taskconfig config() const {
    for (const taskconfig& t : configurationmanager::getInstance()->getConfiguration().tasks)
      if (t.id == task) return t;
    return {};
  }
  // The start as the initialisation runs it, with this record.
  init::task_start_outcome start(taskconfig record) {
    apifunctions client = apimanager::instance()->get_api_client();
    return init::start_task(record, client, apimanager::instance()->get_account_infos(), false, {});
  }
  // A start of the program after this one: the engine again, the task started again.
  bool restart() {
    d.stop_manager();
    em = d.start_manager();
    return d.start_task(task);
  }
  bool synchronised() {
    std::string direction;
    bool done = false;
    cachemanager::getInstance()->getTaskSync(task, direction, done);
    return done;
  }
  // How often the log holds the line, every queued line written.
  int logged(const std::string& needle) { return log.count(needle); }
  bool wait_logged(const std::string& needle) {
    return testenv::wait_until([&] { return log.peek().find(needle) != std::string::npos; });
  }
  std::map<std::string, int> state_rows() {
    std::map<std::string, int> out;
    for (const auto& r : storetest::rows(statescache_db_path(), "SELECT name, state FROM state"))
      out[r[0]] = std::stoi(r[1]);
    return out;
  }

  LogCapture log;
  enginedriver::driver d;
  std::string root;
  qint64 remote_root = 0;
  int task = 0;
  EventManager* em = nullptr;
};

// A folder of restart command files that record that they ran.
std::string recording_command_folder() {
  const std::string dir = testenv::make_temp_dir("commands");
  for (const char* name : {"reboot.cmd", "reboot_service.cmd"})
    EXPECT_TRUE(testenv::write_file(dir + "/" + name, std::string("echo ran > \"$(dirname \"$0\")/") + name + ".ran\"\n"));
  commandfile::testing::set_folder(dir);
  return dir;
}

}  // namespace

// A first start fills the caches, the event number, the states and the task-sync row; the next
// start takes the catch-up road, and its states are computed when asked.
TEST(TaskStart, a_first_start_fills_the_store_and_the_next_start_catches_up) {
  task_start t;
  const qint64 docs = t.d.model().add_folder(t.remote_root, "docs", t.d.user_id());
  t.both(docs, "docs/a.txt");
  t.both(t.remote_root, "top.txt");
  oscompat::shell::clear_recorded_notifications();

  ASSERT_TRUE(t.d.start_task(t.task));
  EXPECT_EQ(t.logged("[APP] Demarrage de la premiere synchronisation taid="), 1);
  EXPECT_TRUE(t.synchronised()) << "nothing to do: the row is marked at once";
  EXPECT_TRUE(TaskManager::getInstance()->isInitialSyncDone(t.task));
  // Written before the start returned, one row per listed path.
  const auto states = t.state_rows();
  for (const char* p : {"", "docs", "docs/a.txt", "top.txt"}) EXPECT_EQ(states.count(t.at(p)), 1u) << p;
  EXPECT_EQ(states.size(), 4u);
  EXPECT_EQ(storetest::rows(statescache_db_path(), "SELECT * FROM syncdir"), (std::vector<std::vector<std::string>>{{t.root}}));
  const auto numbers = cachemanager::getInstance()->getEventNumbers(t.task);
  ASSERT_EQ(numbers.size(), 1);
  EXPECT_EQ(numbers[0].eventId, t.d.model().last_event_id());
  EXPECT_TRUE(numbers[0].cancelled);
  cachemanager* store = cachemanager::getInstance();
  for (bool local : {true, false}) {
    EXPECT_TRUE(store->getFileIdByPath(QString::fromStdString(t.at("docs/a.txt")), t.task, local)) << local;
    EXPECT_TRUE(store->getFolderIdByPath(QString::fromStdString(t.at("docs")), t.task, local)) << local;
  }
  EXPECT_NE(FolderWatcherRegistry::getInstance()->watcher(t.task), nullptr);

  ASSERT_TRUE(t.restart());
  EXPECT_EQ(t.logged("[APP] Demarrage de la premiere synchronisation taid="), 1);
  EXPECT_EQ(t.logged("[NEvt] Generation des evenements depuis evid=" + std::to_string(numbers[0].eventId)), 2);
  state_manager::instance()->flush();
  EXPECT_EQ(t.state_rows().at(t.at("docs/a.txt")), OverlayNone) << "left to compute at the first lookup";
  int sync = 0, lock = 0;
  ASSERT_TRUE(state_manager::instance()->lookupState(t.task, t.at("docs/a.txt"), sync, lock));
  EXPECT_EQ(sync, OverlayChecked) << "a file of the local file cache";
  ASSERT_TRUE(state_manager::instance()->lookupState(t.task, t.at("docs"), sync, lock));
  EXPECT_EQ(sync, OverlayChecked) << "a synchronised folder";
}

// A remote path that the local file system cannot hold (a name over 255 bytes): the list on the
// desktop, one notice, and the task still starts. When the start fails afterwards (no latest
// event from the platform, so nothing to resume from), the user was told already: the caller is
// to drop the task, not to stop the whole start-up.
TEST(TaskStart, a_remote_path_too_long_for_the_disk_is_listed_on_the_desktop_and_the_task_starts) {
  for (bool latest_refused : {false, true}) {
    SCOPED_TRACE(latest_refused ? "the latest event refused" : "a sound platform");
    task_start t;
    const std::string desktop = firstsyncscanner::desktop_folder().toStdString();
    make_dir(desktop);
    QDir(QString::fromStdString(desktop)).removeRecursively();
    make_dir(desktop);
    // Greek and Chinese letters: the list keeps them as they are (UTF-8), not as "?".
    // Too long however it is counted: 250 UTF-16 units below the task folder, 550 bytes.
    std::string long_name = "n";
    for (int i = 0; i < 50; ++i) long_name += "\u03bb\u03bb\u03bb\u03bb\u4e2d";
    long_name += ".txt";
    t.d.model().add_file(t.remote_root, long_name, "x", t.d.user_id());
    t.d.model().add_file(t.remote_root, "short.txt", "y", t.d.user_id());
    msgdispatch::instance()->take("error_notif_group");
    if (latest_refused) {
      fakeplatform::fault f;
      f.method = "GET";
      f.path = "/api/sync/";
      f.times = -1;
      f.status = 500;
      f.refuse = true;
      t.d.platform().add_fault(f);
    }

    EXPECT_EQ(t.start(t.config()),
              latest_refused ? init::task_start_outcome::failed_notified : init::task_start_outcome::started);
    const QStringList lists = QDir(QString::fromStdString(desktop)).entryList({"Path_Too_Long_*.txt"});
    ASSERT_EQ(lists.size(), 1);
    EXPECT_TRUE(QRegExp("Path_Too_Long_\\d{8}_\\d{6}\\.txt").exactMatch(lists.front()));
    EXPECT_EQ(testenv::read_file(desktop + "/" + lists.front().toStdString()), t.at(long_name) + "\r\n");
    const auto notices = msgdispatch::instance()->take("error_notif_group");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices.front()->get<error_type::error_type>("error_notif_type"), error_type::path2long_at_init);
    EXPECT_EQ(notices.front()->get<std::string>("error_notif_obj"), t.root);
    t.d.platform().clear_faults();
  }
}

// The safety stop of the catch-up: more than 1000 items deleted here since the cached tree make
// the task start again with a first synchronisation after a restart; exactly 1000 do not, nor
// does a folder the platform no longer has.
TEST(TaskStart, more_than_a_thousand_deletions_since_the_cache_restart_the_program) {
  struct row {
    const char* what;
    int files;          // in the folder "many", deleted here
    bool gone_there;    // the folder is deleted on the platform too
    bool restart;
  };
  for (const row& c : {row{"1001 files", 1001, false, true}, row{"1000 files", 1000, false, false},
                       row{"a folder the platform no longer has", 1001, true, false}}) {
    SCOPED_TRACE(c.what);
    const std::string commands = recording_command_folder();
    task_start t;
    const qint64 many = t.d.model().add_folder(t.remote_root, "many", t.d.user_id());
    for (int i = 0; i < c.files; ++i) t.both(many, "many/f" + std::to_string(i));
    ASSERT_TRUE(t.d.start_task(t.task));
    ASSERT_TRUE(t.synchronised());

    const std::string counted = "[CCL] " + std::to_string(c.gone_there ? 0 : c.files) +
                                " elements supprimes en local d'apres la comparaison du cache.";
    const int counted_before = t.logged(counted);  // the first start's catch-up counts too
    QDir(QString::fromStdString(t.at("many"))).removeRecursively();
    if (c.gone_there) {
      ASSERT_TRUE(t.d.model().remove_folder(many));
    }
    EXPECT_EQ(t.restart(), !c.restart);
    EXPECT_EQ(t.synchronised(), !c.restart);
    if (c.restart) {
      EXPECT_TRUE(testenv::wait_until([&] { return QFileInfo::exists(QString::fromStdString(commands + "/reboot.cmd.ran")); }));
      EXPECT_EQ(t.logged("[CCL] Reinitialisation automatique car le cache de QueltDadaz semble corrompu : 1001 elements supprimes"), 1);
    } else {
      EXPECT_EQ(t.logged(counted), counted_before + 1);
      EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(commands + "/reboot.cmd.ran")));
    }
    commandfile::testing::set_folder("");
  }
}

// An event id stored both as processed and as not processed is repaired before the catch-up.
TEST(TaskStart, an_event_number_both_processed_and_not_is_repaired) {
  task_start t(true);
  const qint64 id = t.d.model().last_event_id();
  for (bool processed : {true, false}) {
    RemoteEventEntity row(RemoteOriginPlatform);
    row.eventId = id;
    row.setTaskId(t.task);
    row.setCancelled(processed);
    ASSERT_TRUE(cachemanager::getInstance()->addEventNumber(row, true));
  }
  ASSERT_TRUE(t.d.start_task(t.task));
  EXPECT_EQ(t.logged("[DBG] Event incoherent trouve evid=" + std::to_string(id)), 1);
  for (const auto& r : cachemanager::getInstance()->getEventNumbers(t.task))
    if (r.eventId == id) {
      EXPECT_TRUE(r.cancelled);
    }
}

// A task one way from the platform loses its event numbers at every start; once synchronised it
// resumes from the platform's latest event instead of failing.
TEST(TaskStart, a_task_one_way_from_the_platform_starts_again_after_its_first_synchronisation) {
  task_start t;
  t.both(t.remote_root, "a.txt");
  taskconfig record = t.config();
  record.sync_mode = OneWayFromServer;
  ASSERT_EQ(t.start(record), init::task_start_outcome::started);
  EXPECT_EQ(FolderWatcherRegistry::getInstance()->watcher(t.task), nullptr) << "no watcher one way from the platform";
  ASSERT_TRUE(t.synchronised());
  t.d.model().add_file(t.remote_root, "later.txt", "l", t.d.user_id());
  t.d.stop_manager();
  t.em = t.d.start_manager();
  ASSERT_EQ(t.start(record), init::task_start_outcome::started);
  EXPECT_EQ(t.logged("[APP] Demarrage de la premiere synchronisation taid="), 1);
  const auto numbers = cachemanager::getInstance()->getEventNumbers(t.task);
  ASSERT_FALSE(numbers.isEmpty());
  EXPECT_EQ(numbers.back().eventId, t.d.model().last_event_id());
}

// What the check of the cached trees makes of the trees and event numbers it finds.
TEST(TaskStart, the_cache_check_trusts_complete_caches_and_resets_damaged_ones) {
  struct row {
    const char* what;
    bool local, remote, numbers;
    bool usable, first_sync;  // the answer, and the first-sync flag afterwards
    bool reset;               // caches and event numbers deleted, task-sync row not synchronised
    bool synced;              // the task-sync row still says synchronised
    const char* line;
  };
  const std::vector<row> cases = {
      {"both trees and a resume point", true, true, true, true, false, false, true,
       "[CCH] Le cache local n'est pas vide."},
      {"both trees without an event", true, true, false, false, true, true, false,
       "[CCH] Il n'existe pas d'evenement pour cette tache de synchronisation."},
      // Nothing to catch up from: the first synchronisation runs again.
      {"no tree and no event", false, false, false, true, true, false, false,
       "[CCH] Tache synchronisee sans cache ni evenement"},
      {"no tree but an event", false, false, true, true, true, true, false, "Il n'y a pas de dossier de cache."},
      {"the local tree alone", true, false, true, false, true, true, false, "(cache local=true, cache distant=false)"},
      {"the remote tree alone", false, true, true, false, true, true, false, "(cache local=false, cache distant=true)"},
  };
  for (const row& c : cases) {
    SCOPED_TRACE(c.what);
    task_start t(true);
    cachemanager* store = cachemanager::getInstance();
    if (c.numbers) init::store_processed_event_number(t.task, 5);
    eventresume loaded;
    taskconfig record = t.config();
    ASSERT_TRUE(init::load_task_event_numbers(record, loaded));
    init::tree_ptr local(c.local ? store->get_folder(t.remote_root, t.task, true) : nullptr);
    init::tree_ptr remote(c.remote ? store->get_folder(t.remote_root, t.task, false) : nullptr);
    bool first_sync = true;
    EXPECT_EQ(init::check_task_caches(record, loaded, first_sync, local, remote), c.usable);
    EXPECT_EQ(first_sync, c.first_sync);
    EXPECT_EQ(t.synchronised(), c.synced);
    EXPECT_EQ(store->getEventNumbers(t.task).isEmpty(), c.reset || !c.numbers);
    EXPECT_EQ(store->folderExists(t.task, t.remote_root, true), !c.reset);
    if (c.reset) {
      EXPECT_FALSE(local);
      EXPECT_FALSE(remote);
    }
    if (c.usable) {
      EXPECT_EQ(record.aux_number, c.first_sync ? 1 : 2);
    }
    if (c.line) {
      EXPECT_EQ(t.logged(c.line), 1);
    }
  }
}

// A removal while a transfer of the task runs waits for it, then leaves nothing of the task.
TEST(TaskStart, removing_a_task_waits_for_its_transfers_then_leaves_nothing_of_it) {
  task_start t;
  ASSERT_TRUE(t.d.enter_sync());
  t.d.transfers.set_hold(true);
  t.d.model().add_file(t.remote_root, "arriving.txt", "a", t.d.user_id());
  ASSERT_TRUE(testenv::wait_until([&] { return t.d.transfers.started_runs() == 1; }));
  msgdispatch::instance()->take("task_op_group");
  oscompat::shell::clear_recorded_notifications();

  std::atomic<bool> removed{false};
  std::thread removal([&] {
    init::remove_sync_task(t.task, t.root, true);
    removed = true;
  });
  ASSERT_TRUE(testenv::wait_until([&] { return FolderWatcherRegistry::getInstance()->watcher(t.task) == nullptr; }));
  EXPECT_FALSE(removed) << "the transfer still runs";
  EXPECT_EQ(t.d.transfers.finished_runs(), 0);
  t.d.transfers.set_hold(false);
  ASSERT_TRUE(testenv::wait_until([&] { return removed.load(); }));
  removal.join();
  EXPECT_EQ(t.d.transfers.finished_runs(), 1);

  EXPECT_TRUE(configurationmanager::getInstance()->getConfiguration().tasks.empty());
  EXPECT_FALSE(cachemanager::getInstance()->folderExists(t.task, t.remote_root, true));
  EXPECT_TRUE(foldertrees::get_instance()->get_root_path(t.task).empty());
  int sync = 0, lock = 0;
  EXPECT_FALSE(state_manager::instance()->lookupState(t.task, t.root, sync, lock));
  bool redrawn = false;
  for (const auto& n : oscompat::shell::recorded_notifications()) redrawn = redrawn || n.event == oscompat::shell::SHCNE_ASSOCCHANGED;
  EXPECT_TRUE(redrawn);
  const auto posted = msgdispatch::instance()->take("task_op_group");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted.front()->get<int>("task_op_taskid"), t.task);
  EXPECT_FALSE(posted.front()->get<bool>("task_op_added"));
  EXPECT_TRUE(posted.front()->get<bool>("task_op_persist"));
}

// The watchers' thread ends at quit (twice does no harm) and a later start in the same process
// watches again.
TEST(TaskStart, the_watchers_end_at_quit_and_a_later_start_watches_again) {
  task_start t;
  ASSERT_TRUE(taskwatchers::start(t.task, t.root));
  taskwatchers::shutdown();
  taskwatchers::shutdown();
  taskwatchers::stop(t.task);
  EXPECT_EQ(FolderWatcherRegistry::getInstance()->watcher(t.task), nullptr);

  ASSERT_TRUE(taskwatchers::start(t.task, t.root));
  ASSERT_TRUE(testenv::write_file(t.at("after.txt"), "x"));
  EXPECT_TRUE(testenv::wait_until([&] {
    for (const auto& e : t.em->localEvents())
      if (e->source == t.at("after.txt")) return true;
    return false;
  }));
}

// A task added while the program runs starts at once; past five tasks that watch natively or
// automatically it is watched by the poller.
TEST(TaskStart, a_task_added_at_run_time_starts_with_the_poller_past_five_watched_tasks) {
  for (int others : {4, 5}) {
    SCOPED_TRACE(others);
    task_start t;
    for (int i = 0; i < others - 1; ++i)
      t.d.add_task(testenv::make_temp_dir("other") + "/T", t.d.model().add_folder(t.d.user_root(), "O" + std::to_string(i), t.d.user_id()));
    const std::string folder = testenv::make_temp_dir("added") + "/New";
    make_dir(folder);
    const qint64 remote = t.d.model().add_folder(t.d.user_root(), "New", t.d.user_id());
    const int id = t.d.configure_task(folder, remote);
    taskconfig record;
    for (const taskconfig& c : configurationmanager::getInstance()->getConfiguration().tasks)
      if (c.id == id) record = c;
    msgdispatch::instance()->take("task_op_group");
    apifunctions client = apimanager::instance()->get_api_client();
    ASSERT_EQ(init::add_sync_task(record, client, apimanager::instance()->get_account_infos(), "none"),
              init::task_start_outcome::started);
    EXPECT_EQ(storetest::rows(config_db_path(), "SELECT filewatchertype FROM task WHERE id=" + std::to_string(id)),
              (std::vector<std::vector<std::string>>{{others >= 5 ? "Poller" : "Native"}}));
    EXPECT_NE(FolderWatcherRegistry::getInstance()->watcher(id), nullptr);
    EXPECT_TRUE(t.wait_logged("Lancement de la Pré-synchronisation"));
    const auto posted = msgdispatch::instance()->take("task_op_group");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted.front()->get<int>("task_op_taskid"), id);
    EXPECT_TRUE(posted.front()->get<bool>("task_op_added"));
  }
}
