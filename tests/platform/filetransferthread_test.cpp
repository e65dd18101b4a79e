/*
 * Runs a FileTransferThread against a fake platform server and an engine that records what it is
 * asked, one task per run, and checks the disk, the event and the engine's records afterwards. A
 * test fills the platform's model, builds an event with download_event or upload_event, and passes
 * it to run, which sets the task, starts the thread, waits for its end and clears the task. The
 * engine's overlays, the server's journal and the notices pile up over a test, so a check about
 * one run needs them cleared before it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QRegularExpression>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "blocktestsupport.h"
#include "filelayerdoubles.h"
#include "fs/appfolders.h"
#include "fs/pathqueries.h"
#include "logtap.h"
#include "oscompat/xdgpaths.h"
#include "store/errormanager.h"
#include "runtime/longpaths.h"
#include "runtime/msgdispatch.h"
#include "runtime/translations.h"
#include "tmpfsmount.h"
#include "transfer/filetransferthread.h"
#include "uploadsupport.h"

namespace {

// A pool thread whose runs use the test's client.
class test_thread : public FileTransferThread {
 public:
  // The client is copied, so the thread works on its own apifunctions and the fixture's client
  // stays usable for the checks.
  explicit test_thread(const apifunctions& c) : FileTransferThread(nullptr), client(c) {}

 protected:
  // Returned by value: the stored client is kept, and one thread object can do several runs in a
  // test.
  apifunctions takeApiClient() override { return client; }

 private:
  apifunctions client;
};

// Turns overlay calls into plain numbers so that a whole sequence compares at once. An "update"
// call becomes -1 whatever its state, the others give their state: state 2 followed by an update
// reads {2, -1}.
std::vector<int> states_of(const std::vector<overlay_call>& calls) {
  std::vector<int> out;
  for (const auto& c : calls) out.push_back(c.kind == "update" ? -1 : c.state);
  return out;
}

}  // namespace

class transfer_thread : public upload_fixture {
 protected:
  void SetUp() override {
    // The base set-up comes first, because *client is dereferenced and copied into the thread two
    // steps below.
    upload_fixture::SetUp();
    set_long_paths_enabled(true);
    thread = std::make_unique<test_thread>(*client);
  }
  void TearDown() override {
    // Its lock also orders the thread's end before its destruction for the race checker, which
    // does not see the ordering QThread::wait gives.
    EXPECT_FALSE(thread->runInProgress());
    thread.reset();
    // The error manager is a single instance that outlives the fixture; dropping it lets the next
    // test count its notices from none.
    error_manager::destroy_instance();
    // A quota handler set by one test would otherwise still answer in the next one.
    filelayer_test::handed_queries().reset();
    upload_fixture::TearDown();
  }

  // A download event of the platform for a file of the task's root.
  QSharedPointer<RemoteEventEntity> download_event(std::int64_t id, const std::string& name,
                                                   quint32 type = RemoteAddFile) {
    auto e = QSharedPointer<RemoteEventEntity>::create(RemoteOriginPlatform);
    // Stays between 900 and 999: an id of 4294967299 gives 900 + 99 = 999. Ids that are a multiple
    // of 100 apart share an event id.
    e->eventId = 900 + id % 100;
    e->setObjectId(id);
    e->setParentId(my_root);
    e->setTaskId(1);
    e->setType(type);
    e->setLocalParentPath(root);
    e->setLocalPath(root + "/" + name);
    return e;
  }
  // The task defaults to 1, like that of download_event; the forced re-upload passes -1 instead.
  QSharedPointer<LocalEvent> upload_event(const std::string& path, qint32 task = 1) {
    auto u = QSharedPointer<LocalEvent>::create(LocalOriginWatcher);
    u->setType(LocalAdd);
    u->setSource(path);
    u->setTaskId(task);
    u->setParentId(my_root);
    return u;
  }
  // One run of the thread with the task; its result.
  bool run(const QSharedPointer<RemoteEventEntity>& e) {
    EXPECT_TRUE(thread->setDownloadTask(e));
    return finish();
  }
  bool run(const QSharedPointer<LocalEvent>& u) {
    EXPECT_TRUE(thread->setUploadTask(u));
    return finish();
  }
  // Common end of both run overloads. retire() follows startRun() at once and does not cancel the
  // run, whose result is still seen here. The result is read before clearTasks(), and isBusy() has
  // to stay true until that call even though the thread has ended.
  bool finish() {
    thread->startRun();
    thread->retire();
    EXPECT_TRUE(thread->wait(60000));
    EXPECT_TRUE(thread->isBusy());  // until the engine has booked the task
    const bool ok = thread->lastRunSucceeded();
    thread->clearTasks();
    EXPECT_FALSE(thread->isBusy());
    return ok;
  }
  std::unique_ptr<FileInfoCustom> info(std::int64_t id) { return client->get_latest_file_infos(id, true).first; }
  // Counts the requests for file content, which carry a Range header. The journal reaches back to
  // the last clear_journal(), so a test clears it before the run it wants to measure.
  std::size_t ranged_requests() const {
    std::size_t n = 0;
    for (const auto& q : server->journal())
      if (q.method == "GET" && q.has_header("Range")) ++n;
    return n;
  }

  std::unique_ptr<test_thread> thread;
};

TEST_F(transfer_thread, a_download_fetches_its_file_record_and_settles_the_path) {
  // No round number of MiB, so a loss in the last, shorter part of the file shows in the
  // comparison below.
  const std::string content = random_bytes(kMiB + 17, 5);
  const std::int64_t id = model().add_file(my_root, "a.bin", content, me);
  const auto e = download_event(id, "a.bin");
  EXPECT_TRUE(run(e));
  EXPECT_TRUE(thread->lastRunWasDownload());
  const std::string target = root + "/a.bin";
  EXPECT_EQ(testenv::read_file(target), content);
  // The event was built without a file record, so the thread has to ask for the latest one itself;
  // the journal must hold that request.
  bool latest = false;
  for (const auto& q : server->journal())
    if (q.path == "/api/file/" + std::to_string(id) && q.query_param("latest") == "true") latest = true;
  EXPECT_TRUE(latest);
  // State 2 opens the run and 1 closes a successful one. Failed uploads further down close with 4
  // instead.
  EXPECT_EQ(states_of(engine.overlays_of(target)), (std::vector<int>{2, 1}));
  ASSERT_EQ(engine.recorded.size(), 1u);
  EXPECT_EQ(engine.recorded[0], std::make_pair(target, id));
  EXPECT_TRUE(engine.locks.empty());
  // The path was locked exactly once, and engine.locks is empty again, so the run gave the lock
  // back.
  EXPECT_EQ(std::count(engine.lock_requests.begin(), engine.lock_requests.end(), std::make_pair(target, 0)), 1);
  EXPECT_TRUE(e->showInTransfers);

  // Nothing to fetch: an add_file event leaves the transfer list, a mod_file event stays in it.
  EXPECT_TRUE(run(e));
  EXPECT_FALSE(e->showInTransfers);
  const auto modified = download_event(id, "a.bin", RemoteModFile);
  EXPECT_TRUE(run(modified));
  EXPECT_TRUE(modified->showInTransfers);
  // Ordinary downloads leave this count at 0; it rises in the test that sets setReplaceLocalCopy.
  EXPECT_EQ(engine.pending_removed, 0);

  // An event cancelled before its run asks nothing and touches nothing.
  ASSERT_TRUE(testenv::write_file(target, "local"));
  const auto cancelled = download_event(id, "a.bin");
  cancelled->setCancelled(true);
  // Cleared so that the request count of 0 below speaks of the cancelled run alone.
  server->clear_journal();
  EXPECT_FALSE(run(cancelled));
  EXPECT_TRUE(thread->lastRunWasDownload());
  EXPECT_EQ(server->request_count(), 0u);
  EXPECT_EQ(testenv::read_file(target), "local");
}

TEST_F(transfer_thread, download_outcomes) {
  // make is a function and not a ready event, because some rows take a lock or change the
  // platform. That must happen just before their own run: a lock taken while the table is built
  // would already hold plain.bin during the earlier rows.
  struct row {
    const char* what;
    std::function<QSharedPointer<RemoteEventEntity>()> make;
    bool ok;
    int outcome;
    bool listed;  // showInTransfers afterwards
  };
  const std::string content = random_bytes(70000, 9);
  const std::int64_t plain = model().add_file(my_root, "plain.bin", content, me);
  // Gives the event a real record of the platform, renamed to match the local path and then
  // altered by the row. The id must exist, since the record is dereferenced unchecked. release()
  // hands the raw record over to the event.
  const auto with_record = [&](std::int64_t id, const std::string& name, std::function<void(FileInfoCustom&)> change) {
    auto e = download_event(id, name);
    auto f = info(id);
    f->name = name;
    change(*f);
    e->setFileInfo(f.release());
    return e;
  };
  // Longer than the 255 bytes that common Linux file systems allow for one name, so it is refused
  // even though SetUp has turned long paths on.
  const std::string long_name(300, 'n');
  const row rows[] = {
      {"no record on the platform", [&] { return download_event(plain + 1000, "gone.bin"); }, false, 31, true},
      {"no local path",
       [&] {
         auto e = download_event(plain, "plain.bin");
         e->setLocalPath("");
         return e;
       },
       false, 2, true},
      {"target locked by another operation",
       [&] {
         // The test itself holds this lock, not the run; the loop drops it by hand afterwards.
         path_locks::get().lock(root + "/plain.bin", 2);
         return download_event(plain, "plain.bin");
       },
       false, 31, true},
      {"locked on the platform and not readable",
       [&] {
         // The run counts as succeeded although nothing is downloaded: the check after the loop
         // finds no plain.bin.
         return with_record(plain, "plain.bin", [](FileInfoCustom& f) { f.lock = new lockinfo("7", false, false, "Bob"); });
       },
       true, 20, true},
      {"forbidden", [&] {
         // A file of its own, because taking the rights from plain would change the rows that
         // share it.
         const std::int64_t id = model().add_file(my_root, "secret.bin", content, me);
         fakeplatform::rights r;
         r.can_download = false;
         model().set_rights(id, r);
         return download_event(id, "secret.bin");
       },
       true, 3, false},
      {"the platform is still preparing it", [&] {
         const std::int64_t id = model().add_file(my_root, "cold.bin", content, me);
         model().set_preparing(id, true);
         return download_event(id, "cold.bin");
       },
       false, 30, true},
      {"the rebuilt file is not the one announced",
       [&] { return with_record(plain, "bad.bin", [](FileInfoCustom& f) { f.hash = md5_of("other"); }); }, false, 29,
       true},
      {"a name the sync filter ignores", [&] { return with_record(plain, "desktop.ini", [](FileInfoCustom&) {}); },
       true, 31, false},
      {"a name that cannot name a local file", [&] { return with_record(plain, "..", [](FileInfoCustom&) {}); }, true,
       31, false},
      {"a path too long", [&] { return with_record(plain, long_name, [](FileInfoCustom&) {}); }, true, 4, false},
  };
  // Success and resultCode are checked apart because one does not give the other: 31 comes with a
  // failed run for a missing record or a local lock, and with a successful one for an ignored or
  // invalid name.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const auto e = r.make();
    EXPECT_EQ(run(e), r.ok);
    EXPECT_EQ(e->resultCode, r.outcome);
    EXPECT_EQ(e->showInTransfers, r.listed);
    // Only the row with the local lock needs this. Once it is gone, no row may leave a lock
    // behind, whichever way its run ended.
    engine.locks.erase(root + "/plain.bin");
    EXPECT_TRUE(engine.locks.empty());
  }
  // Several rows aim at plain.bin, and none of them may have written it.
  EXPECT_FALSE(present(root + "/plain.bin"));
  EXPECT_FALSE(present(root + "/" + long_name));
  // The path-too-long and the invalid-name notices were posted.
  EXPECT_EQ(error_manager::instance()->error_ids().size(), 2u);
  EXPECT_EQ(engine.overlays_of(root + "/" + long_name).back().kind, "update");
}

TEST_F(transfer_thread, a_file_as_large_as_the_free_space_is_refused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
  testenv::tmpfs_mount mnt(root + "/small");
  if (!mnt.mounted()) GTEST_SKIP() << "tmpfs mount refused";
  std::uint64_t free_bytes = 0;
  ASSERT_TRUE(genericfilesystem::free_space(mnt.dir(), free_bytes));
  // Exactly as many bytes as are free, to test the boundary: equality is already refused. The
  // content is built in memory, so the mount has to be small.
  const std::int64_t id = model().add_file(my_root, "huge.bin", std::string(free_bytes, 'x'), me);
  auto e = download_event(id, "huge.bin");
  // download_event points below root; both paths move to the mount so that its free space is the
  // one that counts.
  e->setLocalParentPath(mnt.dir());
  e->setLocalPath(mnt.dir() + "/huge.bin");
  logtap tap;
  server->clear_journal();
  EXPECT_FALSE(run(e));
  EXPECT_EQ(e->resultCode, 16);
  // The refusal comes before the first byte is asked for, not when the disk fills up.
  EXPECT_EQ(ranged_requests(), 0u);
  EXPECT_TRUE(engine.locks.empty());
  EXPECT_EQ(engine.pauses, 1);
  EXPECT_EQ(error_manager::instance()->error_ids().size(), 1u);
  EXPECT_TRUE(tap.has(logtap::error, "[NEvt] fname=\"huge.bin\" objid=" + std::to_string(id) + " taid=1 evid=" +
                                         std::to_string(e->eventId) +
                                         " Espace disque local insuffisant pour télécharger le fichier. (parentid=" +
                                         std::to_string(my_root) + ")."))
      << tap.dump();
}

TEST_F(transfer_thread, a_generated_download_replaces_only_a_different_local_copy) {
  const std::string remote = "the platform's version";
  const std::int64_t id = model().add_file(my_root, "g.txt", remote, me);
  // The local copy starts with the very content of the platform, so the first run has nothing to
  // replace.
  const std::string path = local("g.txt", remote);
  auto e = download_event(id, "g.txt");
  e->setReplaceLocalCopy(true);
  e->setShowInTransfers(false);
  EXPECT_TRUE(run(e));
  // Rises by one in each of the three runs of this test, whether the copy was equal, different or
  // missing.
  EXPECT_EQ(engine.pending_removed, 1);
  // No lock was asked for: an equal copy is settled before the run takes the path.
  EXPECT_TRUE(engine.lock_requests.empty());
  EXPECT_EQ(testenv::read_file(path), remote);

  ASSERT_TRUE(testenv::write_file(path, "an edit the platform refused"));
  EXPECT_TRUE(run(e));
  EXPECT_EQ(engine.pending_removed, 2);
  EXPECT_EQ(testenv::read_file(path), remote);
  // The local version is kept in the Trash.
  EXPECT_EQ(testenv::read_file(oscompat::xdg_data_home() + "/Trash/files/g.txt"), "an edit the platform refused");
  // The run has to declare its own removal of the local copy among the engine's own changes, as a
  // LocalDelete of that path.
  bool deletion = false;
  for (const auto& own : engine.own_changes)
    if (own.source == path && own.type == LocalDelete) deletion = true;
  EXPECT_TRUE(deletion);

  // No local copy any more: nothing to replace, the file is simply downloaded (a missing file
  // is not a file in use, which would wait for ever).
  ASSERT_TRUE(QFile::remove(QString::fromStdString(path)));
  // A starting value other than 0 makes both a reset and an increment visible.
  e->attempts = 3;
  EXPECT_TRUE(run(e));
  EXPECT_EQ(e->attempts, 3);
  EXPECT_EQ(testenv::read_file(path), remote);
  EXPECT_EQ(engine.pending_removed, 3);
}

TEST_F(transfer_thread, a_differently_composed_local_name_is_moved_before_the_download) {
  // Both spellings look the same but differ in bytes, 9 against 11, so on Linux they are two
  // separate files that can lie side by side.
  const std::string composed = "\xC3\xA9t\xC3\xA9.txt";      // "été.txt"
  const std::string decomposed = "e\xCC\x81te\xCC\x81.txt";  // the same with combining accents
  const std::int64_t id = model().add_file(my_root, composed, "summer", me);
  // The engine double answers that the platform's composed name is held locally under the
  // decomposed one, which leads the run to look for that copy.
  engine.variants[{my_root, composed}] = decomposed;

  // The same content under the other composition: that copy goes.
  local(decomposed, "summer");
  auto e = download_event(id, composed);
  EXPECT_TRUE(run(e));
  EXPECT_EQ(e->resultCode, 27);
  EXPECT_FALSE(present(root + "/" + decomposed));
  EXPECT_EQ(testenv::read_file(root + "/" + composed), "summer");

  // Other content: it is kept under a conflict name.
  ASSERT_TRUE(QFile::remove(QString::fromStdString(root + "/" + composed)));
  local(decomposed, "autumn");
  EXPECT_TRUE(run(download_event(id, composed)));
  EXPECT_EQ(testenv::read_file(root + "/" + composed), "summer");
  // The kept copy takes the composed stem even though it had the decomposed name, followed by a
  // date and a time, as in "été Conflit 01.05.2024 10.20.30.txt".
  const QRegularExpression conflict("^\xC3\xA9t\xC3\xA9 Conflit \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d\\.\\d\\d\\.\\d\\d\\.txt$");
  QStringList copies;
  for (const QString& name : QDir(QString::fromStdString(root)).entryList(QDir::Files))
    if (conflict.match(name).hasMatch()) copies << name;
  // Exactly one: the first half, with equal contents, must not have left a conflict copy either.
  ASSERT_EQ(copies.size(), 1) << QDir(QString::fromStdString(root)).entryList().join(", ").toStdString();
  EXPECT_EQ(testenv::read_file(root + "/" + copies[0].toStdString()), "autumn");
}

TEST_F(transfer_thread, interrupt_ends_a_running_ranged_download) {
  const std::string content = random_bytes(2 * kMiB, 41);
  const std::int64_t id = model().add_file(my_root, "slow.bin", content, me);
  // The ranged answer goes out in small pieces; the second waits until the test has
  // interrupted the thread.
  std::mutex m;
  std::condition_variable cv;
  bool started = false, interrupted = false;
  // Takes the place of the normal download answer for the rest of the test, next.bin included. It
  // cuts the asked range out of the content; both ends of a range count, so bytes=0-99 is 99 - 0 +
  // 1 = 100 bytes.
  server->add_route("GET", "/api/file/{id}/download", [&](const fakeplatform::recorded_request& req,
                                                          fakeplatform::platform_model& model) {
    unsigned long long first = 0, last = 0;
    std::sscanf(req.header("Range").c_str(), "bytes=%llu-%llu", &first, &last);
    const std::string body =
        model.find_file(std::stoll(req.params.at("id")))->content().substr(first, last - first + 1);
    auto r = fakeplatform::response::text(206, "application/octet-stream", body);
    r.pace_bytes = 16384;
    // Runs after the route handler has returned, so it may use only the test's own variables and
    // not the handler's locals. The first piece passes, which gets the transfer under way; later
    // ones wait. wait_for releases the mutex meanwhile, and its 30 seconds keep a failing test
    // from blocking the server for good.
    r.before_piece = [&](std::size_t piece) {
      std::unique_lock<std::mutex> g(m);
      started = true;
      cv.notify_all();
      if (piece >= 1) cv.wait_for(g, std::chrono::seconds(30), [&] { return interrupted; });
    };
    return r;
  });
  const auto e = download_event(id, "slow.bin");
  // run() cannot be used here: the interruption has to fall between startRun() and the wait.
  ASSERT_TRUE(thread->setDownloadTask(e));
  thread->startRun();
  thread->retire();
  {
    std::unique_lock<std::mutex> g(m);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return started; }));
  }
  // Called before the answer is let go. The other way round, the download could finish before the
  // interruption reached it.
  thread->interrupt();
  {
    std::lock_guard<std::mutex> g(m);
    interrupted = true;
    cv.notify_all();
  }
  ASSERT_TRUE(thread->wait(60000));
  EXPECT_FALSE(thread->lastRunSucceeded());
  EXPECT_TRUE(e->cancelled);
  EXPECT_EQ(e->resultCode, 13);
  // No partial file may remain under the target name, and the overlay ends with an update instead
  // of a final state.
  EXPECT_FALSE(present(root + "/slow.bin"));
  EXPECT_EQ(states_of(engine.overlays_of(root + "/slow.bin")), (std::vector<int>{2, -1}));
  thread->clearTasks();

  // A request left after the run would stop the next transfer of this thread: there is none.
  thread->interrupt();
  const std::int64_t next = model().add_file(my_root, "next.bin", "small", me);
  // Served by the route above as well, but interrupted is already true, so no piece of it waits.
  EXPECT_TRUE(run(download_event(next, "next.bin")));
}

TEST_F(transfer_thread, uploads_and_forced_reuploads) {
  const std::string path = local("up.txt", "to the platform");
  const auto u = upload_event(path);
  EXPECT_TRUE(run(u));
  EXPECT_FALSE(thread->lastRunWasDownload());
  EXPECT_EQ(states_of(engine.overlays_of(path)), (std::vector<int>{2, 1}));
  ASSERT_EQ(engine.recorded.size(), 1u);
  const std::int64_t id = engine.recorded[0].second;
  EXPECT_EQ(model().find_file(id)->content(), "to the platform");
  // The local dates went to the platform, and its echo of them is ignored; they are answered
  // beside the thread, which is free once the file is recorded.
  ASSERT_TRUE(testenv::wait_until([] { return upload_dates::outstanding() == 0; }));
  EXPECT_EQ(requests_to("PUT", "/api/file/" + std::to_string(id)), 1u);
  // Recorded under the file's id, so that the change of dates does not come back as a change to
  // fetch.
  EXPECT_EQ(engine.ignored, std::vector<quint64>{static_cast<quint64>(id)});
  EXPECT_TRUE(engine.locks.empty());

  // A forced re-upload sends the whole file again and leaves the overlay alone.
  ASSERT_TRUE(testenv::write_file(path, "sent again"));
  engine.overlays.clear();
  // Forced through the task id -1. The failing upload at the end of the test keeps task 1 and is
  // forced through its type, LocalForcedAdd.
  const auto forced = upload_event(path, -1);
  EXPECT_TRUE(run(forced));
  // The platform holds the content under the name, in the file the re-upload created.
  std::int64_t newest_id = 0;
  // The model can hold more than one up.txt after the re-upload, so the one with the highest id is
  // taken as the newest.
  std::string newest;
  for (const auto& f : model().files_in(my_root))
    if (f.name == "up.txt" && f.id > newest_id) {
      newest_id = f.id;
      newest = f.content();
    }
  EXPECT_EQ(newest, "sent again");
  EXPECT_TRUE(engine.overlays.empty());
  EXPECT_TRUE(engine.locks.empty());

  // One that fails is left for the engine to try again.
  fakeplatform::fault f;
  f.path = "/api/file";
  f.method = "POST";
  f.status = 500;
  f.times = -1;
  server->add_fault(f);
  const auto failing = upload_event(path);
  failing->setType(LocalForcedAdd);
  EXPECT_FALSE(run(failing));
  EXPECT_TRUE(engine.overlays.empty());
  EXPECT_TRUE(engine.locks.empty());
}

TEST_F(transfer_thread, upload_failures_decide_retries_and_notices) {
  // The storage notice reads the quotas the platform reports.
  filelayer_test::handed_queries().on_quota([](std::optional<std::uint64_t>) {
    // Used equals allowed, 100 of 100: the account is full.
    quotainfo q;
    q.user_used = 100;
    q.user_quota = 100;
    return std::optional<quotainfo>(q);
  });
  // exhausted means that the event is treated and may not be retried. 403 and 422 end it for good
  // with a notice; 423 and 507 leave it for another attempt, and of these two only 507 posts a
  // notice.
  struct row {
    int status;  // of the file-state request
    bool exhausted;
    std::size_t notices;
    std::vector<int> states;
  } rows[] = {
      {403, true, 1, {2, 4}},
      {423, false, 0, {2, 4}},
      {507, false, 1, {2, 4}},
      {422, true, 1, {2, 4}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.status);
    // Dropped for each row, so that the number of notices is that of this row alone.
    error_manager::destroy_instance();
    engine.overlays.clear();
    const std::string path = local("f" + std::to_string(r.status) + ".txt", "content of " + std::to_string(r.status));
    fakeplatform::fault f;
    f.path = "/api/sync/check";
    f.status = r.status;
    f.replace_body = true;
    f.body = "{}";
    // The fault of the row before must go first, since both match the same path.
    server->clear_faults();
    server->add_fault(f);
    const auto u = upload_event(path);
    EXPECT_FALSE(run(u));
    EXPECT_EQ(u->treated, r.exhausted);
    EXPECT_EQ(!u->canRetry(), r.exhausted);
    EXPECT_EQ(error_manager::instance()->error_ids().size(), r.notices);
    EXPECT_EQ(states_of(engine.overlays_of(path)), r.states);
    EXPECT_TRUE(engine.locks.empty());
  }

  // A path another operation holds: not uploaded, shown as not synchronised.
  const std::string held = local("held.txt", "x");
  path_locks::get().lock(held, 2);
  engine.overlays.clear();
  EXPECT_FALSE(run(upload_event(held)));
  // There is no 2 before the 4: the run stops at the lock, before it shows an upload in progress.
  EXPECT_EQ(states_of(engine.overlays_of(held)), (std::vector<int>{4}));
  // The test's own lock is released so that the next run on the same path gets as far as the
  // normalisation conflict.
  engine.locks.clear();

  // A name already synchronised under another composition: the event ends, nothing is sent.
  engine.normalisation_conflict = true;
  engine.overlays.clear();
  server->clear_journal();
  EXPECT_TRUE(run(upload_event(held)));
  EXPECT_EQ(states_of(engine.overlays_of(held)), (std::vector<int>{2, 4}));
  EXPECT_EQ(server->request_count(), 0u);
}

// A folder whose id the block upload stream cannot carry (2^32 and above): the upload ends at
// its first attempt, exhausted, with an ERROR line naming the id and the limit that is also
// shown to the user; no second request follows.
TEST_F(transfer_thread, an_id_beyond_the_upload_stream_ends_the_upload_at_once) {
  logtap tap;
  // 2^32 + 5 = 4294967301, past the largest unsigned 32-bit value, 4294967295, which the message
  // names as the limit.
  model().set_next_id((std::int64_t(1) << 32) + 5);
  const std::int64_t far = model().add_folder(my_root, "Far", me);
  // The folder is made apart on the platform and on disk, so the engine has to be told which
  // remote id belongs to "Far".
  engine.remote_folder_ids["Far"] = far;
  ASSERT_EQ(::mkdir((root + "/Far").c_str(), 0755), 0);
  const std::string path = local("Far/big.txt", "content the stream cannot place");
  const auto u = upload_event(path);
  u->setParentId(far);
  // Empties the queue of earlier messages; the take() after the run then returns only what this
  // upload posted.
  msgdispatch::instance()->take("gui_msgs");
  EXPECT_FALSE(run(u));
  EXPECT_TRUE(u->treated);
  EXPECT_FALSE(u->canRetry());
  EXPECT_EQ(states_of(engine.overlays_of(path)), (std::vector<int>{2, 4}));
  const std::string why = "l'identifiant " + std::to_string(far) +
                          " du dossier distant depasse la limite de 4294967295 du flux d'envoi par blocs";
  EXPECT_TRUE(tap.has(logtap::error, "[API] fina=\"" + path + "\" Envoi impossible : " + why + ".")) << tap.dump();
  // The user reads it in the program's language.
  std::vector<std::string> shown;
  for (auto& rec : msgdispatch::instance()->take("gui_msgs"))
    if (rec->get<guilogging::guilogging>("type") == guilogging::ERROR_TEXT) shown.push_back(rec->get<std::string>("message"));
  EXPECT_EQ(shown, std::vector<std::string>{get_message("CV_GUI_UPLOAD_ID_BEYOND_STREAM", path)});
  // The comparison above would also hold for a text without the path, as both sides come from the
  // same catalogue. This check closes that gap.
  EXPECT_NE(shown.front().find(path), std::string::npos) << "a catalogue text naming the file: " << shown.front();
  EXPECT_NE(tap.text().find("Le fichier local ne peut pas etre envoye : " + why), std::string::npos) << tap.dump();
  // Each comparison adds 0 or 1. A single state request means that there was a single attempt.
  std::size_t checks = 0;
  for (const auto& q : server->journal()) checks += q.path == "/api/sync/check";
  EXPECT_EQ(checks, 1u);
  EXPECT_TRUE(model().files_in(far).empty());
}
