#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <atomic>
#include <thread>
#include <vector>

#include "../core/logcapture.h"
#include "../core/store_fixture.h"
#include "agreement.h"
#include "api/apimanager.h"
#include "blockroutes.h"
#include "childrun.h"
#include "handlers/commandfile.h"
#include "handlers/controlevents.h"
#include "engineclock.h"
#include "enginedriver.h"
#include "handlers/eventworker.h"
#include "reportsdouble.h"
#include "trees/foldertrees.h"
#include "fs/appfolders.h"
#include "fs/fileinfo.h"
#include "fs/ntfsrights.h"
#include "oscompat/trash.h"
#include "oscompat/xdgpaths.h"
#include "store/cachemanager.h"
#include "store/configurationmanager.h"
#include "trees/taskmanager.h"
#include "testenv.h"
#include "treetestsupport.h"
#include "uploadroutes.h"

namespace {

QSharedPointer<RemoteEventEntity> control(quint32 type, const std::string& author, qint64 object, quint32 option = 0) {
  auto e = QSharedPointer<RemoteEventEntity>::create(RemoteOriginPlatform);
  e->eventId = 7001;
  e->setType(type);
  e->setAuthor(author);
  e->setObjectId(object);
  e->option = option;
  return e;
}

void write_file(const std::string& path, const std::string& text = "x") {
  QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
  QFile f(QString::fromStdString(path));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text.data(), static_cast<qint64>(text.size()));
}

bool exists(const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); }

// The task folders' content as configured tasks of the double's account.
struct account {
  explicit account(enginedriver::options o = {}) : d(o) {
    me = d.user_id();
    id = std::to_string(me);
    other = d.model().add_user("bob", "pw", "tok-bob");
  }
  int add_task(const std::string& folder, const std::string& name) {
    const int t = d.add_task(folder, d.model().add_folder(d.user_root(), name, me));
    configurationmanager::getInstance()->reload();
    configurationmanager::getInstance()->setAccountId(id);
    return t;
  }
  enginedriver::driver d;
  qint64 me = 0, other = 0;
  std::string id;
};

}  // namespace

TEST(ControlEvents, addressee_test) {
  RemoteEventEntity e(RemoteOriginPlatform);
  const std::string big = std::to_string((qint64(1) << 33) + 5);  // beyond 32 bits
  struct row {
    std::string author;
    qint64 object;
    bool authorOnly;
    bool expected;
  };
  const row rows[] = {
      {big, 0, false, true},                   // the author
      {big, 0, true, true},                    //
      {"99", (qint64(1) << 33) + 5, false, true},  // the object, as a 64-bit number
      {"99", (qint64(1) << 33) + 5, true, false},  // author-only handlers
      {"99", 5, false, false},                 // the low 32 bits alone are not the account
      {"", 0, false, false},
  };
  for (const row& r : rows) {
    e.setAuthor(r.author);
    e.setObjectId(r.object);
    EXPECT_EQ(controlevents::isAddressedTo(e, big, r.authorOnly), r.expected) << r.author << " " << r.object;
  }
  e.setAuthor("");
  EXPECT_FALSE(controlevents::isAddressedTo(e, "", false));  // no account: nobody is addressed
  EXPECT_FALSE(controlevents::isAddressedTo(e, "abc", false));
}

TEST(ControlEvents, pause_sets_the_paused_state_only_when_addressed) {
  account a;
  a.add_task(testenv::make_temp_dir("p") + "/T", "T");
  ASSERT_EQ(apimanager::instance()->get_connection_state(), connection_state::connected);
  EXPECT_TRUE(EventWorker(false).handlePause(control(RemotePause, std::to_string(a.other), a.other)));
  EXPECT_EQ(apimanager::instance()->get_connection_state(), connection_state::connected);
  // Another author, but this account as the object: for us.
  EXPECT_TRUE(EventWorker(false).handlePause(control(RemotePause, std::to_string(a.other), a.me)));
  EXPECT_EQ(apimanager::instance()->get_connection_state(), connection_state::paused);
}

TEST(ControlEvents, a_generated_requested_report_is_sent_only_with_the_users_consent) {
  account a;
  a.add_task(testenv::make_temp_dir("r") + "/T", "T");
  std::vector<std::string> sent;
  runtimetest::diagnostic_reports().onSend = [&](bool, const std::string& tag, const std::string&) {
    sent.push_back(tag);
    return true;
  };
  // The monitoring client's request: made by the program, addressed to this account.
  auto requested = QSharedPointer<RemoteEventEntity>::create(RemoteOriginGenerated);
  requested->setType(RemoteReport);
  requested->setObjectId(a.me);
  requested->option = RemoteOptionReport;
  configurationmanager::getInstance()->setAcceptReports(false);
  EXPECT_TRUE(EventWorker(false).handleReportRequest(requested));
  EXPECT_TRUE(sent.empty());
  configurationmanager::getInstance()->setAcceptReports(true);
  EXPECT_TRUE(EventWorker(false).handleReportRequest(requested));
  EXPECT_EQ(sent, std::vector<std::string>{"requested"});
  // The program's wake-up for queued reports sends no report of its own.
  auto wake = QSharedPointer<RemoteEventEntity>::create(RemoteOriginGenerated);
  wake->setType(RemoteReport);
  EXPECT_TRUE(EventWorker(false).handleReportRequest(wake));
  EXPECT_EQ(sent.size(), 1u);
  runtimetest::diagnostic_reports().clear();
}

TEST(ControlEvents, temporary_files_deletion_empties_only_the_private_folders) {
  account a;
  const std::string down = downloads_temp_folder(), up = uploads_temp_folder();
  ASSERT_EQ(down.rfind(oscompat::app_temp_dir(), 0), 0u);
  write_file(down + "part1");
  write_file(up + "part2");
  write_file(up + ".hidden");
  write_file(up + "sub/kept");
  const std::string outside = testenv::make_temp_dir("out") + "/target";
  write_file(outside);
  ASSERT_TRUE(QFile::link(QString::fromStdString(outside), QString::fromStdString(down + "link")));

  EXPECT_TRUE(EventWorker(false).handleTempFilesDeletion(control(RemoteDelTempFiles, "nobody", 1)));
  EXPECT_TRUE(exists(down + "part1"));  // not for us

  EXPECT_TRUE(EventWorker(false).handleTempFilesDeletion(control(RemoteDelTempFiles, a.id, 0)));
  EXPECT_FALSE(exists(down + "part1"));
  EXPECT_FALSE(exists(up + "part2"));
  EXPECT_FALSE(QFileInfo(QString::fromStdString(down + "link")).isSymLink());
  EXPECT_TRUE(exists(outside));  // a link goes, never what it points at
  EXPECT_TRUE(exists(up + ".hidden"));
  EXPECT_TRUE(exists(up + "sub/kept"));
}

TEST(ControlEvents, user_content_deletion_moves_task_folders_to_the_trash) {
  account a;
  const std::string base = testenv::make_temp_dir("nuke");
  const int t1 = a.add_task(base + "/One", "One");
  const int t2 = a.add_task(base + "/Two", "Two");
  write_file(base + "/One/a.txt", "a");
  write_file(base + "/Two/sub/b.txt", "b");
  ASSERT_EQ(TaskManager::getInstance()->getTasks().size(), 2);

  // A matching author alone deletes nothing: only the object names the account.
  EXPECT_TRUE(EventWorker(false).handleUserContentDeletion(control(RemoteDelUserContent, a.id, a.other)));
  EXPECT_TRUE(exists(base + "/One/a.txt"));
  EXPECT_EQ(TaskManager::getInstance()->getTasks().size(), 2);

  EXPECT_TRUE(EventWorker(false).handleUserContentDeletion(control(RemoteDelUserContent, "x", a.me)));
  EXPECT_FALSE(exists(base + "/One"));
  EXPECT_FALSE(exists(base + "/Two"));
  EXPECT_TRUE(TaskManager::getInstance()->getTasks().isEmpty());
  EXPECT_EQ(storetest::count(config_db_path(), "task"), 0);
  EXPECT_EQ(storetest::count(config_db_path(), "tasksync"), 0);
  (void)t1;
  (void)t2;
  // Everything is in the Trash, with its original place recorded.
  const QString trash = QString::fromStdString(oscompat::trash::trash_dir_for(base));
  ASSERT_FALSE(trash.isEmpty());
  EXPECT_TRUE(QFileInfo::exists(trash + "/files/One/a.txt"));
  EXPECT_TRUE(QFileInfo::exists(trash + "/files/Two/sub/b.txt"));
  QFile info(trash + "/info/One.trashinfo");
  ASSERT_TRUE(info.open(QIODevice::ReadOnly));
  EXPECT_TRUE(info.readAll().contains(QByteArray("Path=") + QByteArray::fromStdString(oscompat::trash::encode_path(base + "/One"))));
}

TEST(ControlEvents, rights_cleanup_of_a_folder_in_every_task_or_of_every_task_folder) {
  account a;
  const std::string base = testenv::make_temp_dir("rights");
  const int t1 = a.add_task(base + "/One", "One");
  const int t2 = a.add_task(base + "/Two", "Two");
  const qint64 shared = (qint64(1) << 34) + 9;
  // Each task's tree knows the folder as "docs"; a tree name leading out of the task's folder
  // is not followed.
  const qint64 escaping = shared + 1;
  for (int t : {t1, t2}) {
    const synctask task = *TaskManager::getInstance()->findTask(t);
    std::unique_ptr<FolderInfoCustom> local(treetest::folder(nullptr, task.remoteRootId, ""));
    treetest::folder(local.get(), shared, "docs");
    treetest::folder(local.get(), escaping, "..");
    foldertrees::get_instance()->add_task(t, task.localFolder, std::move(local), nullptr);
  }
  // Every folder is made before any is locked down: a folder that refuses changes refuses a
  // new child too (for anyone but root).
  auto lock_down = [&](const std::string& p) { fenwa::ntfs::set_rights(p, false, false, false); };
  auto writable = [](const std::string& p) {
    bool w = false, m = false, d = false;
    fenwa::ntfs::get_rights(p, w, m, d);
    return w && m && d;
  };
  const std::vector<std::string> folders = {base, base + "/One", base + "/Two", base + "/One/docs", base + "/Two/docs"};
  for (const std::string& p : folders) QDir().mkpath(QString::fromStdString(p));
  for (const std::string& p : folders) lock_down(p);
  EXPECT_TRUE(EventWorker(false).handleRightsCleanup(control(RemoteCleanRights, a.id, escaping)));
  EXPECT_FALSE(writable(base));

  // A folder id: that folder in both tasks, nothing else.
  EXPECT_TRUE(EventWorker(false).handleRightsCleanup(control(RemoteCleanRights, a.id, shared)));
  EXPECT_TRUE(writable(base + "/One/docs"));
  EXPECT_TRUE(writable(base + "/Two/docs"));
  EXPECT_FALSE(writable(base + "/One"));
  // The account's id as the object is the client, not a folder: every task folder.
  EXPECT_TRUE(EventWorker(false).handleRightsCleanup(control(RemoteCleanRights, "x", a.me)));
  EXPECT_TRUE(writable(base + "/One"));
  EXPECT_TRUE(writable(base + "/Two"));
}

TEST(ControlEvents, forced_upload_queues_only_a_file_inside_a_configured_task_folder) {
  account a;
  const std::string base = testenv::make_temp_dir("forced");
  const int t = a.add_task(base + "/One", "One");
  const synctask task = *TaskManager::getInstance()->findTask(t);
  write_file(base + "/One/doc.txt");
  write_file(base + "/secret.txt");
  ASSERT_TRUE(QFile::link(QString::fromStdString(base + "/secret.txt"), QString::fromStdString(base + "/One/link.txt")));
  const qint64 doc = (qint64(1) << 35) + 1, escaping = doc + 1, link = doc + 2, unknown = doc + 3;
  std::unique_ptr<FolderInfoCustom> local(treetest::folder(nullptr, task.remoteRootId, ""));
  FolderInfoCustom root_row;
  root_row.id = task.remoteRootId;
  ASSERT_TRUE(cachemanager::getInstance()->add_folder(&root_row, t, true, true, false));
  for (auto [id, name] : {std::pair<qint64, const char*>{doc, "doc.txt"}, {escaping, "../secret.txt"}, {link, "link.txt"}}) {
    treetest::file(local.get(), id, name);
    FileInfoCustom row;
    row.id = id;
    row.parent_id = task.remoteRootId;
    row.name = name;
    ASSERT_TRUE(cachemanager::getInstance()->add_file(&row, t, true, true));
  }
  foldertrees::get_instance()->add_task(t, task.localFolder, std::move(local), nullptr);
  EventManager* em = a.d.start_manager();
  LocalEvent waiting(LocalOriginWatcher);
  waiting.setType(LocalModify);
  waiting.setSource(base + "/One/other.txt");
  em->pushFrontLocalEvent(waiting);

  struct request {
    std::string author;
    qint64 file;
  };
  // Another author with this account as the object, a file no task knows, a tree name leading
  // out of the task's folder, a link to a file outside it: nothing queued, never tried again.
  for (const request& r : {request{std::to_string(a.other), a.me}, request{std::to_string(a.other), doc},
                           request{a.id, unknown}, request{a.id, escaping}, request{a.id, link}}) {
    auto e = control(RemoteUploadRequest, r.author, r.file);
    EXPECT_TRUE(EventWorker(false).handleForcedUpload(e));
    EXPECT_TRUE(e->cancelled);
    EXPECT_EQ(em->localEvents().size(), 1) << r.author << " " << r.file;
  }

  EXPECT_TRUE(EventWorker(false).handleForcedUpload(control(RemoteUploadRequest, a.id, doc)));
  const auto queued = em->localEvents();
  ASSERT_EQ(queued.size(), 2);
  EXPECT_EQ(queued[0]->origin, LocalOriginGenerated);  // at the head
  EXPECT_EQ(queued[0]->type, LocalForcedAdd);
  EXPECT_EQ(queued[0]->taskId, t);
  EXPECT_EQ(queued[0]->source, base + "/One/doc.txt");
}

// The platform's request comes by the feed, as the engine gets it: for a synchronised file, and
// for a file changed here whose upload the start found and holds before its first byte (the
// request then meets that upload and is dropped as its duplicate: that upload sends the content).
TEST(ControlEvents, a_forced_upload_sends_the_local_content_again_through_the_engine) {
  for (const bool while_uploading : {false, true}) {
    SCOPED_TRACE(while_uploading ? "while its upload runs" : "alone");
    LogCapture log;
    enginedriver::options o;
    o.real_transfers = true;
    account a(o);
    fakeplatform::add_block_routes(a.d.platform());
    fakeplatform::install_upload_routes(a.d.platform());
    a.d.model().set_next_id(1000);  // the upload stream carries ids in 32 bits
    const std::string base = testenv::make_temp_dir("fu");
    QDir().mkpath(QString::fromStdString(base + "/T"));
    const int t = a.add_task(base + "/T", "T");
    const qint64 root = TaskManager::getInstance()->findTask(t)->remoteRootId;
    const std::string mine = "sent again from here";
    qint64 file = 0;
    if (while_uploading) {
      // Both sides know the platform's copy as synchronised; it was changed here while the
      // watcher was not looking.
      file = a.d.model().add_file(root, "doc.txt", "platform copy", a.me);
      for (bool local : {true, false}) {
        FileInfoCustom row;
        row.id = file;
        row.name = "doc.txt";
        row.parent_id = root;
        row.hash = QCryptographicHash::hash("platform copy", QCryptographicHash::Md5).toHex().toStdString();
        ASSERT_TRUE(cachemanager::getInstance()->add_file(&row, t, local, true));
      }
      a.d.mark_seen(t);
      write_file(base + "/T/doc.txt", mine);
      fakeplatform::fault hold;
      hold.method = "PUT";
      hold.path = "/api/sync/upload/{task}";
      hold.body_stall_after = 0;
      a.d.platform().add_fault(hold);
    } else {
      file = a.d.add_synced_file(t, root, "doc.txt", mine);
    }
    ASSERT_TRUE(a.d.enter_sync());
    if (while_uploading) {
      ASSERT_TRUE(testenv::wait_until([&] { return a.d.platform().held_stalls() == 1; }));
    } else {
      ASSERT_TRUE(agreement::agree(a.d, t));
    }
    a.d.model().publish(22, file, root, a.me);  // UPLOAD_FILE_REQUEST
    if (while_uploading) {
      const auto behind = [&] {
        for (const std::string& p : a.d.state_of(t).pending)
          if (p.rfind("uploads behind a running one", 0) == 0) return true;
        return false;
      };
      EXPECT_TRUE(testenv::wait_until(behind));
      a.d.platform().release_stalls();
    }

    const auto sent = [&] {
      int n = 0;
      if (const auto f = a.d.model().find_file(file))
        for (const auto& v : f->versions) n += v.uploaded && v.content.bytes() == mine;
      return n;
    };
    EXPECT_TRUE(testenv::wait_until([&] { return sent() == 1; })) << sent();
    EXPECT_EQ(testenv::read_file(base + "/T/doc.txt"), mine);
    agreement::expected again;
    if (!while_uploading) again.sent_again("doc.txt", "a forced upload sends the file whatever the platform holds");
    EXPECT_TRUE(agreement::agree(a.d, t, again));
    EXPECT_EQ(sent(), 1);
    EXPECT_EQ(a.d.model().files_in(root).size(), 1u);
    if (::testing::Test::HasFailure()) std::cerr << "--- engine log ---\n" << log.peek();
  }
}

TEST(ControlEvents, deletable_task_folders) {
  const std::string home = oscompat::home_dir();
  EXPECT_FALSE(controlevents::isDeletableTaskFolder("/"));
  EXPECT_FALSE(controlevents::isDeletableTaskFolder(home));
  EXPECT_FALSE(controlevents::isDeletableTaskFolder(home + "/"));
  EXPECT_FALSE(controlevents::isDeletableTaskFolder(home + "/.."));
  EXPECT_FALSE(controlevents::isDeletableTaskFolder("/etc"));
  EXPECT_FALSE(controlevents::isDeletableTaskFolder("/usr/share"));
  EXPECT_FALSE(controlevents::isDeletableTaskFolder("relative/path"));
  EXPECT_FALSE(controlevents::isDeletableTaskFolder(""));
  EXPECT_TRUE(controlevents::isDeletableTaskFolder(home + "/QueltDadaz"));
}

// The restart family, each in a child process whose event loop the handler ends.
namespace {

// Runs the handler on a thread of its own, as the remote-event thread does, while this thread
// runs the application's event loop; the loop's exit code.
int run_in_loop(const std::function<void()>& handler) {
  engineclock::testing::set_timer_divisor(100);
  std::thread worker;
  // Started once the loop runs: an exit asked before it would be lost.
  QTimer::singleShot(0, [&] { worker = std::thread(handler); });
  const int code = QCoreApplication::exec();
  worker.join();
  return code;
}

std::string command_folder_with(const std::vector<std::string>& names) {
  const std::string dir = testenv::make_temp_dir("cmd");
  for (const auto& n : names) write_file(dir + "/" + n, "touch \"" + dir + "/" + n + ".ran\"\n");
  commandfile::testing::set_folder(dir);
  return dir;
}

}  // namespace

TEST(ControlEvents, restart_records_done_tasks_closes_the_store_and_exits_with_zero) {
  TESTENV_IN_CHILD(testenv::in_child([] {
    account a;
    const std::string base = testenv::make_temp_dir("rs");
    const int done = a.add_task(base + "/Done", "Done");
    const int fresh = a.d.add_task(base + "/Fresh", a.d.model().add_folder(a.d.user_root(), "Fresh", a.me), "none",
                                   false);
    const std::string dir = command_folder_with({"reboot.cmd"});

    // Addressed to another user: nothing happens.
    EXPECT_TRUE(EventWorker(false).handleRestart(control(RemoteRestart, std::to_string(a.other), a.other)));
    EXPECT_EQ(storetest::count(config_db_path(), "eventnumber"), 0);

    const int code = run_in_loop([&] { EventWorker(false).handleRestart(control(RemoteRestart, "x", a.me)); });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(testenv::wait_until([&] { return exists(dir + "/reboot.cmd.ran"); }, 20000));
    const auto rows = storetest::rows(config_db_path(), "SELECT eventid, taskid, status FROM eventnumber");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"7001", std::to_string(done), "true"}));
    (void)fresh;
    // Nothing is written once the restart began.
    EXPECT_TRUE(cachemanager::getInstance()->closed_for_exit());
    EXPECT_FALSE(cachemanager::getInstance()->addTaskSync(99, "none", true));
    EXPECT_EQ(storetest::count(config_db_path(), "tasksync"), 2);
  }));
}

TEST(ControlEvents, full_reload_deletes_the_databases_and_runs_its_command_file) {
  TESTENV_IN_CHILD(testenv::in_child([] {
    account a;
    a.add_task(testenv::make_temp_dir("fr") + "/T", "T");
    const std::string dir = command_folder_with({"fullreload.cmd"});
    const int code = run_in_loop([&] { EventWorker(false).handleFullReinit(control(RemoteFullReinit, "x", a.me)); });
    EXPECT_EQ(code, 0);
    for (const std::string& db : {config_db_path(), folderscache_db_path(), statescache_db_path()})
      EXPECT_FALSE(exists(db)) << db;
    EXPECT_TRUE(testenv::wait_until([&] { return exists(dir + "/fullreload.cmd.ran"); }, 20000));
  }));
}

TEST(ControlEvents, full_reload_without_its_command_file_still_ends_the_loop) {
  TESTENV_IN_CHILD(testenv::in_child([] {
    account a;
    command_folder_with({});
    const int code = run_in_loop([&] { EventWorker(false).handleFullReinit(control(RemoteFullReinit, a.id, 0)); });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(exists(config_db_path()));
  }));
}

TEST(ControlEvents, reinit_stores_the_direction_and_restarts_or_takes_back_its_pause) {
  TESTENV_IN_CHILD(testenv::in_child([] {
    account a;
    const int t = a.add_task(testenv::make_temp_dir("ri") + "/T", "T");
    cachemanager::getInstance()->addTaskSync(4242, "none", true);  // a task the configuration lost
    const qint64 remote = TaskManager::getInstance()->findTask(t)->remoteRootId;

    // Object matching no task: the leftover row goes, the pause is taken back, no restart.
    EXPECT_TRUE(EventWorker(false).handleReinit(control(RemoteReinit, a.id, 12345, RemoteOptionReinitLocal)));
    EXPECT_EQ(apimanager::instance()->get_connection_state(), connection_state::connected);
    EXPECT_EQ(storetest::count(config_db_path(), "tasksync"), 1);
    // The object alone does not address an author-only handler.
    EXPECT_TRUE(EventWorker(false).handleReinit(control(RemoteReinit, "x", remote, RemoteOptionReinitLocal)));
    EXPECT_EQ(storetest::rows(config_db_path(), "SELECT initsyncpriority FROM tasksync")[0][0], "none");

    const std::string dir = command_folder_with({"reboot.cmd"});
    const int code =
        run_in_loop([&] { EventWorker(false).handleReinit(control(RemoteReinit, a.id, remote, RemoteOptionReinitLocal)); });
    EXPECT_EQ(code, 0);
    const auto rows = storetest::rows(config_db_path(), "SELECT taskid, initsyncpriority, alreadysync FROM tasksync");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1], "local");
    EXPECT_TRUE(testenv::wait_until([&] { return exists(dir + "/reboot.cmd.ran"); }, 20000));
  }));
}

TEST(ControlEvents, a_restart_on_a_worker_stops_the_other_workers_before_the_store_closes) {
  TESTENV_IN_CHILD(testenv::in_child([] {
    engineclock::testing::set_timer_divisor(100);
    account a;
    const std::string base = testenv::make_temp_dir("sw");
    QDir().mkpath(QString::fromStdString(base + "/T"));
    const int t = a.add_task(base + "/T", "T");
    const std::string dir = command_folder_with({"reboot.cmd"});
    ASSERT_TRUE(a.d.enter_sync());
    EventManager* em = a.d.manager();
    transferscript& script = a.d.transfers;
    script.set_hold(true);
    // The first transfer run is the worker the restart runs on; it waits until the second run is
    // under way (held), which the restart must interrupt and wait for, never for itself.
    std::atomic<int> ended_when_restarted{-1};
    std::atomic<bool> store_open_then{true};
    {
      std::lock_guard<std::mutex> g(script.m);
      script.on_run = [&] {
        EXPECT_TRUE(testenv::wait_until([&] { return script.started_runs() == 1; }));
        EventWorker(false).handleRestart(control(RemoteRestart, a.id, 0));
        store_open_then = !cachemanager::getInstance()->closed_for_exit();
        ended_when_restarted = script.finished_runs();
      };
    }
    QTimer::singleShot(0, [&] {
      a.d.on_engine([&] {
        for (const char* name : {"a.txt", "b.txt"}) {
          write_file(base + "/T/" + name);
          auto e = QSharedPointer<LocalEvent>::create(LocalOriginWatcher);
          e->setType(LocalAdd);
          e->setTaskId(t);
          e->setSource(base + "/T/" + name);
          em->addUploadEvent(e);
        }
      });
    });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    // The handler goes on a moment after the loop ended.
    ASSERT_TRUE(testenv::wait_until([&] { return ended_when_restarted >= 0; }));
    EXPECT_EQ(ended_when_restarted, 1);  // the held run was interrupted and waited for
    EXPECT_FALSE(store_open_then);
    EXPECT_TRUE(testenv::wait_until([&] { return exists(dir + "/reboot.cmd.ran"); }, 20000));
    script.set_hold(false);  // the restarting run may end now
    EXPECT_TRUE(testenv::wait_until([&] { return script.finished_runs() == 2; }));
    // Nothing starts again: a transfer queued now stays queued.
    a.d.on_engine([&] {
      auto e = QSharedPointer<LocalEvent>::create(LocalOriginWatcher);
      e->setType(LocalAdd);
      e->setTaskId(t);
      e->setSource(base + "/T/c.txt");
      em->addUploadEvent(e);
    });
    EXPECT_EQ(em->uploadEvents().size(), 1);
    EXPECT_EQ(script.started_runs(), 2);
  }));
}

TEST(ControlEvents, a_restart_from_the_feed_ends_the_remote_pass_after_its_event) {
  TESTENV_IN_CHILD(testenv::in_child([] {
    engineclock::testing::set_timer_divisor(100);
    account a;
    const std::string base = testenv::make_temp_dir("rf");
    QDir().mkpath(QString::fromStdString(base + "/T"));
    const int t = a.add_task(base + "/T", "T");
    const std::string dir = command_folder_with({"reboot.cmd"});
    ASSERT_TRUE(a.d.enter_sync());
    EventManager* em = a.d.manager();
    // A restart and a pause reach the remote-event thread in one pass: the pass ends with the
    // restart, and the pause is left for the next process.
    QTimer::singleShot(0, [&] {
      a.d.on_engine([&] {
        auto restart = control(RemoteRestart, std::to_string(a.other), a.me);
        restart->eventId = 9001;
        auto pause = control(RemotePause, a.id, 0);
        pause->eventId = 9002;
        EXPECT_TRUE(em->addRemoteEvent(*restart, true));
        EXPECT_TRUE(em->addRemoteEvent(*pause, true));
      });
    });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(testenv::wait_until([&] { return exists(dir + "/reboot.cmd.ran"); }, 20000));
    a.d.stop_manager();  // waits for the remote-event thread's pass to end
    EXPECT_EQ(apimanager::instance()->get_connection_state(), connection_state::connected);
    EXPECT_EQ(storetest::rows(config_db_path(), "SELECT status FROM eventnumber WHERE eventid=9001 AND taskid=" +
                                                    std::to_string(t)),
              (std::vector<std::vector<std::string>>{{"true"}}));
    EXPECT_EQ(storetest::rows(config_db_path(), "SELECT status FROM eventnumber WHERE eventid=9002"),
              (std::vector<std::vector<std::string>>{{"false"}}));
  }));
}
