// Local deletions, folder moves and renames, locks and unlocks: the handlers called on a worker
// against the double and real folders, and the local road as it runs, from the watcher to the
// platform.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../core/logcapture.h"
#include "accessroutes.h"
#include "api/apimanager.h"
#include "blockroutes.h"
#include "agreement.h"
#include "enginedriver.h"
#include "handlers/eventworker.h"
#include "trees/foldertrees.h"
#include "locks/lockregistry.h"
#include "locks/pathlockmanager.h"
#include "remotequeue_fixture.h"
#include "runtimedoubles.h"
#include "heardnotices.h"
#include "synctest.h"
#include "testenv.h"
#include "uploadroutes.h"

namespace {

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// A task on the double's folder "Sync" with its sub-folder "In" in both trees and on disk.
// Ids stay below 2^31: the feed's reader takes object ids in 32 bits.
struct local_task {
  explicit local_task(enginedriver::options o = {}) : d(o) {
    d.model().set_next_id(1000);
    fakeplatform::add_block_routes(d.platform());
    fakeplatform::install_upload_routes(d.platform());
    fakeplatform::add_access_routes(d.platform());
    root = testenv::make_temp_dir("task") + "/Sync";
    ::mkdir(root.c_str(), 0755);
    remote_root = d.model().add_folder(d.user_root(), "Sync", d.user_id());
    task = d.add_task(root, remote_root);
    in = d.add_folder(task, "In");
    runtimetest::overlay_states().onLockState = ([this](int, const std::string& path, int state, bool) {
      std::lock_guard<std::mutex> g(mutex);
      lock_states.emplace_back(path, state);
    });
  }
  ~local_task() {
    runtimetest::overlay_states().onLockState = nullptr;
    if (::testing::Test::HasFailure()) std::cerr << "--- engine log ---\n" << log.peek();
  }
  std::string at(const std::string& relative) const { return root + "/" + relative; }
  // A platform file on disk with the platform's bytes.
  qint64 platform_file(qint64 folder, const std::string& relative, const std::string& bytes = "synced") {
    const qint64 id = d.model().add_file(folder, relative.substr(relative.rfind('/') + 1), bytes, d.user_id());
    EXPECT_TRUE(testenv::write_file(at(relative), bytes));
    return id;
  }
  // Records it as synchronised in both trees (which a reload from the caches, made by
  // add_folder and enter_sync, builds without files).
  void record(qint64 id, const std::string& relative) {
    apifunctions client = apimanager::instance()->get_api_client();
    auto found = client.get_latest_file_infos(id, true).first;
    ASSERT_TRUE(found);
    foldertrees::get_instance()->add_remote_file_to_lists(task, at(relative), *found, &client);
  }
  qint64 synced_file(qint64 folder, const std::string& relative, const std::string& bytes = "synced") {
    const qint64 id = platform_file(folder, relative, bytes);
    record(id, relative);
    return id;
  }
  // The feed's events so far were processed: the road starts from the trees as they are.
  void settle_feed() {
    for (qint64 id = 1; id <= d.model().last_event_id(); ++id) remotequeue::store_number(id, task, true);
  }
  QSharedPointer<LocalEvent> event(qint32 type, const std::string& relative, bool user = false) {
    auto e = QSharedPointer<LocalEvent>::create(user ? LocalOriginShellCommand : LocalOriginWatcher);
    e->setType(type);
    e->setTaskId(task);
    e->setSource(at(relative));
    e->userRequested = user;
    e->isFile = type == LocalLock || type == LocalUnlock;  // locks name files, as the shell sends them
    return e;
  }
  // A folder move as the local thread hands it over: the source is the new path.
  QSharedPointer<LocalEvent> moved(qint64 folder, const std::string& now) {
    auto e = event(LocalMove, now);
    e->folderId = folder;
    return e;
  }
  // The calls that change something on the platform, as "<method> <path>".
  std::vector<std::string> writes() {
    std::vector<std::string> out;
    for (const auto& r : d.platform().journal())
      if (r.method != "GET" && r.method != "HEAD") out.push_back(r.method + " " + r.path);
    return out;
  }
  int count_writes(const std::string& call) {
    int n = 0;
    for (const auto& w : writes()) n += w == call;
    return n;
  }
  bool logged(const std::string& needle) const { return log.peek().find(needle) != std::string::npos; }
  // The same once every line queued so far is written.
  bool said(const std::string& needle) { return log.text().find(needle) != std::string::npos; }
  // The local thread is done with the event of that path: handled, or filtered out.
  bool settled(const std::string& relative) const {
    std::istringstream text(log.peek());
    for (std::string line; std::getline(text, line);)
      if ((line.find("[LclE] Event local traite") != std::string::npos || line.find("[FLTR]") != std::string::npos) &&
          line.find("source=\"" + at(relative) + "\"") != std::string::npos)
        return true;
    return false;
  }
  void forbid(qint64 id, bool del, bool write) {
    fakeplatform::rights r;
    r.can_delete = !del;
    r.can_write = !write;
    ASSERT_TRUE(d.model().set_rights(id, r));
  }
  qint64 local_id(const std::string& relative, bool file) {
    return foldertrees::get_instance()->get_id_by_path(task, at(relative), file, !file, LocalTreeIndex);
  }
  qint64 remote_id(const std::string& relative, bool file) {
    return foldertrees::get_instance()->get_id_by_path(task, at(relative), file, !file, RemoteTreeIndex);
  }
  int last_lock_state(const std::string& path) {
    std::lock_guard<std::mutex> g(mutex);
    int state = 0;
    for (const auto& s : lock_states)
      if (s.first == path) state = s.second;
    return state;
  }

  LogCapture log;
  enginedriver::driver d;
  std::string root;
  qint64 remote_root = 0, in = 0;
  int task = 0;
  std::mutex mutex;
  std::vector<std::pair<std::string, int>> lock_states;
  heard_notices heard;
};

enginedriver::options road(int divisor, bool real_transfers = false) {
  enginedriver::options o;
  o.timer_divisor = divisor;
  o.real_transfers = real_transfers;
  return o;
}

}  // namespace

// --- deletions --------------------------------------------------------------------------------

// A file and a folder with its content deleted on disk: one deletion each on the platform (the
// folder's file goes with it), and both trees forget them.
TEST(LocalDeleteRoad, a_file_and_a_folder_deleted_on_disk_are_deleted_on_the_platform) {
  local_task t(road(10));
  const qint64 gone = t.d.add_folder(t.task, "In/Gone");
  const qint64 file = t.platform_file(t.in, "In/a.txt");
  const qint64 inner = t.platform_file(gone, "In/Gone/b.txt");
  t.settle_feed();
  ASSERT_TRUE(t.d.enter_sync());
  t.record(file, "In/a.txt");
  t.record(inner, "In/Gone/b.txt");

  ASSERT_EQ(::unlink(t.at("In/a.txt").c_str()), 0);
  ASSERT_EQ(::unlink(t.at("In/Gone/b.txt").c_str()), 0);
  ASSERT_GT(std::filesystem::remove_all(t.at("In/Gone")), 0u);
  auto& m = t.d.model();
  ASSERT_TRUE(testenv::wait_until([&] { return m.find_file(file)->deleted && m.find_folder(gone)->deleted; }));
  ASSERT_TRUE(testenv::wait_until([&] { return t.settled("In/Gone") && t.settled("In/Gone/b.txt"); }));
  EXPECT_EQ(t.count_writes("DELETE /api/file/" + std::to_string(file)), 1);
  EXPECT_EQ(t.count_writes("DELETE /api/folder/" + std::to_string(gone)), 1);
  EXPECT_EQ(t.count_writes("DELETE /api/file/" + std::to_string(inner)), 0);
  foldertrees* trees = foldertrees::get_instance();
  for (bool local : {true, false}) {
    EXPECT_FALSE(trees->contains_file(t.task, file, local));
    EXPECT_FALSE(trees->contains_folder(t.task, gone, local));
  }
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// A file the platform will not let go of comes back from it.
TEST(LocalDeleteRoad, a_file_deletion_the_platform_refuses_brings_the_file_back) {
  local_task t(road(10, true));
  // Synchronised by the last run, so the start finds nothing to do (a file written just before
  // the start could reach the watcher as a new one).
  t.d.load_trees(t.task);
  const qint64 file = t.d.add_synced_file(t.task, t.in, "In/kept.txt", "platform copy");
  t.forbid(file, true, false);
  t.settle_feed();
  ASSERT_TRUE(t.d.enter_sync());
  ASSERT_EQ(::unlink(t.at("In/kept.txt").c_str()), 0);
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(t.at("In/kept.txt")) == "platform copy"; }));
  EXPECT_FALSE(t.d.model().find_file(file)->deleted);
  EXPECT_EQ(t.count_writes("DELETE /api/file/" + std::to_string(file)), 1);
  EXPECT_TRUE(t.logged("Le fichier va etre recree. fiid=" + std::to_string(file)));
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// A folder the platform will not let go of comes back from it, with its content.
TEST(LocalDeleteRoad, a_folder_deletion_the_platform_refuses_brings_the_folder_back) {
  local_task t(road(10, true));
  const qint64 keep = t.d.add_folder(t.task, "In/Keep");
  // Synchronised by the last run, so the start finds nothing to do.
  t.d.load_trees(t.task);
  const qint64 file = t.d.add_synced_file(t.task, keep, "In/Keep/doc.txt", "platform copy");
  t.forbid(keep, true, false);
  t.settle_feed();
  ASSERT_TRUE(t.d.enter_sync());
  ASSERT_EQ(::unlink(t.at("In/Keep/doc.txt").c_str()), 0);
  ASSERT_GT(std::filesystem::remove_all(t.at("In/Keep")), 0u);
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(t.at("In/Keep/doc.txt")) == "platform copy"; }));
  EXPECT_FALSE(t.d.model().find_folder(keep)->deleted);
  EXPECT_FALSE(t.d.model().find_file(file)->deleted);
  EXPECT_EQ(t.count_writes("DELETE /api/folder/" + std::to_string(keep)), 1);
  EXPECT_EQ(t.count_writes("DELETE /api/file/" + std::to_string(file)), 0);
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// A refused folder: forgotten locally, kept in the remote tree, and its synchronisation from
// the platform queued (recursive) so that it and its content come back.
TEST(LocalDelete, a_folder_deletion_the_platform_refuses_queues_the_folder_synchronisation) {
  local_task t;
  const qint64 keep = t.d.add_folder(t.task, "In/Keep");
  t.forbid(keep, true, false);
  EventManager* em = t.d.start_manager();
  ASSERT_GT(std::filesystem::remove_all(t.at("In/Keep")), 0u);
  EventWorker w(false);
  EXPECT_TRUE(w.handleLocalDelete(t.event(LocalDelete, "In/Keep")));
  EXPECT_EQ(t.writes(), std::vector<std::string>{"DELETE /api/folder/" + std::to_string(keep)});
  EXPECT_FALSE(foldertrees::get_instance()->contains_folder(t.task, keep, true));
  EXPECT_TRUE(foldertrees::get_instance()->contains_folder(t.task, keep, false));
  const auto queued = em->remoteEvents();
  ASSERT_EQ(queued.size(), 1);
  EXPECT_EQ(queued[0]->type, static_cast<quint32>(RemoteFolderPartialSync));
  EXPECT_EQ(queued[0]->objectId, keep);
  EXPECT_EQ(queued[0]->option, static_cast<quint32>(PartialSyncRecursive));
  EXPECT_FALSE(t.d.model().find_folder(keep)->deleted);
}

// A deletion event for what is still there deletes nothing: a file with its exact name is left
// alone, a folder is compared with the tree and its differences queued.
TEST(LocalDelete, what_is_still_on_disk_is_not_deleted) {
  local_task t;
  const qint64 file = t.synced_file(t.in, "In/here.txt");
  EventManager* em = t.d.start_manager();
  ASSERT_TRUE(testenv::write_file(t.at("In/new.txt"), "made while unseen"));
  EventWorker w(false);
  EXPECT_TRUE(w.handleLocalDelete(t.event(LocalDelete, "In/here.txt")));
  EXPECT_TRUE(t.said("le fichier existe toujours en local"));
  EXPECT_TRUE(w.handleLocalDelete(t.event(LocalDelete, "In")));
  EXPECT_TRUE(t.said("[LclE] Analyse du dossier, existe toujours en local"));
  EXPECT_TRUE(t.writes().empty());
  EXPECT_TRUE(foldertrees::get_instance()->contains_file(t.task, file, true));
  bool found = false;
  for (const auto& q : em->localEvents()) {
    EXPECT_NE(q->type, LocalDelete) << q->toString().toStdString();
    if (q->source != t.at("In/new.txt")) continue;
    found = true;
    EXPECT_EQ(q->type, LocalAdd);
    EXPECT_EQ(q->origin, LocalOriginGenerated);
  }
  EXPECT_TRUE(found);
  EXPECT_FALSE(pathlockmanager::get_instance()->is_locked_by(t.at("In/here.txt"), pathlockmanager::event_worker));

  // Only the exact name counts: the file under another case is another item, and this one went.
  ASSERT_EQ(::rename(t.at("In/here.txt").c_str(), t.at("In/HERE.txt").c_str()), 0);
  EXPECT_TRUE(w.handleLocalDelete(t.event(LocalDelete, "In/here.txt")));
  EXPECT_EQ(t.writes(), std::vector<std::string>{"DELETE /api/file/" + std::to_string(file)});
}

// With the task's folder gone (an unmounted disk), every item looks deleted: none is.
TEST(LocalDelete, a_lost_task_folder_deletes_nothing) {
  local_task t;
  const qint64 file = t.synced_file(t.in, "In/a.txt");
  t.d.start_manager();
  ASSERT_EQ(::rename(t.root.c_str(), (t.root + ".away").c_str()), 0);
  EventWorker w(false);
  EXPECT_FALSE(w.handleLocalDelete(t.event(LocalDelete, "In/a.txt")));
  EXPECT_FALSE(w.handleLocalDelete(t.event(LocalDelete, "In")));
  EXPECT_TRUE(t.writes().empty());
  EXPECT_TRUE(foldertrees::get_instance()->contains_file(t.task, file, true));
  EXPECT_TRUE(foldertrees::get_instance()->contains_folder(t.task, t.in, true));
}

// The content of a deleted folder names its topmost missing folder: one deletion of that one,
// and only once its path is free; a busy path leaves the event for a later try.
TEST(LocalDelete, a_deletion_inside_a_deleted_folder_removes_the_topmost_once_its_path_is_free) {
  local_task t;
  const qint64 p = t.d.add_folder(t.task, "In/P");
  const qint64 q = t.d.add_folder(t.task, "In/P/Q");
  t.synced_file(q, "In/P/Q/c.txt");
  t.d.start_manager();
  std::filesystem::remove_all(t.at("In/P"));
  // A transfer below the folder, beside the deleted file.
  pathlockmanager* locks = pathlockmanager::get_instance();
  ASSERT_TRUE(locks->lock(t.at("In/P/d.txt"), pathlockmanager::download));
  EventWorker w(false);
  EXPECT_FALSE(w.handleLocalDelete(t.event(LocalDelete, "In/P/Q/c.txt")));
  EXPECT_TRUE(t.writes().empty());
  locks->unlock(t.at("In/P/d.txt"));
  EXPECT_TRUE(w.handleLocalDelete(t.event(LocalDelete, "In/P/Q/c.txt")));
  EXPECT_EQ(t.writes(), std::vector<std::string>{"DELETE /api/folder/" + std::to_string(p)});
  EXPECT_TRUE(w.handleLocalDelete(t.event(LocalDelete, "In/P")));
  EXPECT_EQ(t.writes().size(), 1u);
  EXPECT_TRUE(locks->lock(t.at("In"), pathlockmanager::download));  // nothing left locked below
}

// An editor's lock file that goes ends the document's automatic lock: an unlock at the head of
// the local queue, nothing on the platform.
TEST(LocalDelete, a_lock_file_that_goes_queues_the_unlock_of_its_document_first) {
  local_task t;
  t.synced_file(t.in, "In/report.docx");
  EventManager* em = t.d.start_manager();
  em->addLocalEvent(*t.event(LocalAdd, "In/other.txt"));
  EventWorker w(false);
  EXPECT_TRUE(w.handleLocalDelete(t.event(LocalDelete, "In/~$report.docx")));
  const auto queued = em->localEvents();
  ASSERT_EQ(queued.size(), 2);
  EXPECT_EQ(queued[0]->type, LocalUnlock);
  EXPECT_EQ(queued[0]->source, t.at("In/report.docx"));
  EXPECT_TRUE(queued[0]->isFile);
  EXPECT_TRUE(t.writes().empty());
}

// --- folder moves and renames ------------------------------------------------------------------

// A rename on disk: one rename on the platform. Refused, the folder takes its platform name
// again, and the watcher's echo of that is not sent back.
TEST(LocalMoveRoad, a_folder_rename_sends_one_rename_and_a_refused_one_is_undone) {
  local_task t(road(10));
  const qint64 docs = t.d.add_folder(t.task, "Docs");
  const qint64 fixed = t.d.add_folder(t.task, "Fixed");
  t.synced_file(fixed, "Fixed/f.txt");
  t.forbid(fixed, false, true);
  t.settle_feed();
  ASSERT_TRUE(t.d.enter_sync());

  ASSERT_EQ(::rename(t.at("Docs").c_str(), t.at("Papers").c_str()), 0);
  ASSERT_TRUE(testenv::wait_until([&] { return t.d.model().find_folder(docs)->name == "Papers"; }));
  // The handler renames the local tree, then the remote one.
  ASSERT_TRUE(testenv::wait_until([&] { return t.local_id("Papers", false) == docs; }));
  ASSERT_TRUE(testenv::wait_until([&] { return t.remote_id("Papers", false) == docs; }));
  EXPECT_EQ(t.count_writes("PUT /api/folder/" + std::to_string(docs)), 1);

  ASSERT_EQ(::rename(t.at("Fixed").c_str(), t.at("Broken").c_str()), 0);
  ASSERT_TRUE(testenv::wait_until([&] { return exists(t.at("Fixed/f.txt")) && !exists(t.at("Broken")); }));
  ASSERT_TRUE(testenv::wait_until([&] { return t.logged("par contre-evenement, type=mv_dir"); }));
  EXPECT_EQ(t.count_writes("PUT /api/folder/" + std::to_string(fixed)), 1);
  EXPECT_EQ(t.d.model().find_folder(fixed)->name, "Fixed");
  EXPECT_TRUE(testenv::wait_until([&] { return t.local_id("Fixed", false) == fixed; }));
  EXPECT_TRUE(t.heard.warnings().empty());  // a rename shows no message
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// A folder the platform will not let change moved into another folder under a new name: it goes
// back where the platform has it, under the platform's name, with its file; nothing of the new
// name is left to be made on the platform beside it.
TEST(LocalMoveRoad, a_refused_move_under_a_new_name_is_undone_whole) {
  local_task t(road(10));
  const qint64 b = t.d.add_folder(t.task, "B");
  const qint64 fixed = t.d.add_folder(t.task, "Fixed");
  t.synced_file(fixed, "Fixed/f.txt");
  t.forbid(fixed, false, true);
  t.settle_feed();
  ASSERT_TRUE(t.d.enter_sync());

  ASSERT_EQ(::rename(t.at("Fixed").c_str(), t.at("B/Broken").c_str()), 0);
  ASSERT_TRUE(testenv::wait_until([&] { return exists(t.at("Fixed/f.txt")) && !exists(t.at("B/Broken")); }));
  EXPECT_TRUE(agreement::agree(t.d, t.task));
  EXPECT_FALSE(exists(t.at("Broken")));
  EXPECT_EQ(t.d.model().find_folder(fixed)->name, "Fixed");
  EXPECT_FALSE(t.d.model().find_subfolder(t.remote_root, "Broken"));
  EXPECT_TRUE(t.d.model().subfolders(b).empty());
  EXPECT_EQ(t.local_id("Fixed", false), fixed);
}

// Moves between folders of the tree: both trees and the lock records follow an accepted move
// (into a folder and back to the task's folder); a refused one is reported and undone.
TEST(LocalMove, a_move_follows_the_platform_answer) {
  local_task t;
  const qint64 a = t.d.add_folder(t.task, "A");
  const qint64 b = t.d.add_folder(t.task, "B");
  t.synced_file(a, "A/f.txt");
  const qint64 stuck = t.d.add_folder(t.task, "Stuck");
  t.forbid(stuck, false, true);
  t.d.start_manager();
  lockregistry* locks = lockregistry::get_instance();
  ASSERT_TRUE(locks->add_lock(t.at("A/f.txt"), Own, "", false));
  EventWorker w(false);
  foldertrees* trees = foldertrees::get_instance();

  ASSERT_EQ(::rename(t.at("A").c_str(), t.at("B/A").c_str()), 0);
  EXPECT_TRUE(w.handleLocalMove(t.moved(a, "B/A")));
  EXPECT_EQ(t.d.model().find_folder(a)->parent_id, b);
  EXPECT_EQ(trees->get_folder_parent_id(t.task, a, true), b);
  EXPECT_EQ(trees->get_folder_parent_id(t.task, a, false), b);
  EXPECT_EQ(locks->get_lock_state(t.at("B/A/f.txt")), lockregistry::own);
  EXPECT_EQ(locks->get_lock_state(t.at("A/f.txt")), lockregistry::unlocked);

  ASSERT_EQ(::rename(t.at("B/A").c_str(), t.at("A").c_str()), 0);
  EXPECT_TRUE(w.handleLocalMove(t.moved(a, "A")));
  EXPECT_EQ(t.d.model().find_folder(a)->parent_id, t.remote_root);
  EXPECT_EQ(trees->get_folder_parent_id(t.task, a, false), t.remote_root);
  EXPECT_EQ(t.local_id("A", false), a);

  ASSERT_EQ(::rename(t.at("Stuck").c_str(), t.at("B/Stuck").c_str()), 0);
  EXPECT_TRUE(w.handleLocalMove(t.moved(stuck, "B/Stuck")));
  EXPECT_TRUE(exists(t.at("Stuck")));
  EXPECT_FALSE(exists(t.at("B/Stuck")));
  EXPECT_EQ(t.d.model().find_folder(stuck)->parent_id, t.remote_root);
  EXPECT_EQ(t.heard.warnings(), (std::vector<std::pair<int, std::string>>{{1, t.at("B/Stuck")}}));
}

// A folder moved where the trees do not follow: no call. A refused rename whose old name was
// taken meanwhile: nothing replaced, the event tried again.
TEST(LocalMove, nothing_is_called_or_replaced_where_the_trees_do_not_follow) {
  local_task t;
  const qint64 a = t.d.add_folder(t.task, "A");
  t.forbid(a, false, true);
  t.d.start_manager();
  EventWorker w(false);
  ::mkdir(t.at("Unknown").c_str(), 0755);
  ASSERT_EQ(::rename(t.at("A").c_str(), t.at("Unknown/A").c_str()), 0);
  EXPECT_TRUE(w.handleLocalMove(t.moved(a, "Unknown/A")));
  EXPECT_TRUE(t.writes().empty());

  ASSERT_EQ(::rename(t.at("Unknown/A").c_str(), t.at("Renamed").c_str()), 0);
  ::mkdir(t.at("A").c_str(), 0755);
  ASSERT_TRUE(testenv::write_file(t.at("A/mine.txt"), "new"));
  EXPECT_FALSE(w.handleLocalMove(t.moved(a, "Renamed")));
  EXPECT_EQ(t.writes(), std::vector<std::string>{"PUT /api/folder/" + std::to_string(a)});
  EXPECT_TRUE(exists(t.at("Renamed")));
  EXPECT_EQ(testenv::read_file(t.at("A/mine.txt")), "new");
}

// --- locks and unlocks -------------------------------------------------------------------------

// An automatic lock (from an editor's lock file) happens only while an editor holds the
// document: its fresh lock file, or another open's lock on it.
TEST(LocalLock, an_automatic_lock_follows_the_editor) {
  local_task t;
  const qint64 doc = t.synced_file(t.in, "In/doc.odt");
  const qint64 held = t.synced_file(t.in, "In/held.odt");
  t.d.start_manager();
  EventWorker w(false);
  EXPECT_TRUE(w.handleLocalLock(t.event(LocalLock, "In/doc.odt")));
  EXPECT_TRUE(t.writes().empty());

  ASSERT_TRUE(testenv::write_file(t.at("In/.~lock.doc.odt#"), "editor"));
  EXPECT_TRUE(w.handleLocalLock(t.event(LocalLock, "In/doc.odt")));
  const int fd = ::open(t.at("In/held.odt").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  EXPECT_TRUE(w.handleLocalLock(t.event(LocalLock, "In/held.odt")));
  ::close(fd);

  for (auto [id, name] : {std::pair<qint64, std::string>{doc, "In/doc.odt"}, {held, "In/held.odt"}}) {
    EXPECT_EQ(t.count_writes("PUT /api/lock/" + std::to_string(id)), 1) << name;
    ASSERT_TRUE(t.d.model().find_file(id)->lock) << name;
    EXPECT_EQ(t.d.model().find_file(id)->lock->user_id, t.d.user_id());
    EXPECT_EQ(lockregistry::get_instance()->get_lock_state(t.at(name)), lockregistry::own);
    EXPECT_EQ(t.last_lock_state(t.at(name)), lockregistry::own);
  }
}

// What stops a lock the user asked for, and what the user is told.
TEST(LocalLock, a_user_lock_that_cannot_be_taken_is_reported_and_records_nothing) {
  local_task t;
  const qint64 mine = t.synced_file(t.in, "In/mine.txt");
  const qint64 theirs = t.synced_file(t.in, "In/theirs.txt");
  const qint64 unpaid = t.synced_file(t.in, "In/unpaid.txt");
  const qint64 other = t.d.model().add_user("bob", "pw", "tok-bob", "Bob");
  ASSERT_TRUE(t.d.model().lock_file(theirs, other));
  fakeplatform::fault payment;
  payment.method = "PUT";
  payment.path = "/api/lock/" + std::to_string(unpaid);
  payment.status = 402;
  t.d.platform().add_fault(payment);
  ASSERT_TRUE(testenv::write_file(t.at("In/.hidden.txt"), "x"));
  t.d.start_manager();
  lockregistry* locks = lockregistry::get_instance();
  ASSERT_TRUE(locks->add_lock(t.at("In/mine.txt"), Own, "", false));
  EventWorker w(false);

  struct kase {
    std::string path;
    std::string key;  // empty: nothing reported
    bool called;
  };
  const kase cases[] = {
      {"In/.hidden.txt", "CV_GUI_NOTIFICATION_HIDDEN_FILE_LOCK", false},
      {"In/mine.txt", "", false},
      {"In/theirs.txt", "CV_GUI_NOTIFICATION_FILE_ALREADY_LOCKED_BY_SOMEONE_ELSE", true},
      {"In/unpaid.txt", "CV_GUI_CONNECTION_ERROR_PAYMENT_REQUIRED", true},
  };
  for (const kase& c : cases) {
    const std::size_t before = t.writes().size();
    EXPECT_TRUE(w.handleLocalLock(t.event(LocalLock, c.path, true))) << c.path;
    EXPECT_EQ(t.writes().size(), before + (c.called ? 1 : 0)) << c.path;
  }
  // One notice (a level-0 line) per refused lock, none for the lock already held.
  const std::string text = t.log.text();
  int notices = 0;
  for (auto at = text.find("] [ALL]   : "); at != std::string::npos; at = text.find("] [ALL]   : ", at + 1)) ++notices;
  EXPECT_EQ(notices, 3);
  for (const kase& c : cases) {
    if (c.key.empty()) continue;
    const std::string header =
        get_message("CV_GUI_NOTIFICATION_LOCK_ERROR_HEADER", c.path.substr(c.path.rfind('/') + 1));
    EXPECT_TRUE(synctest::logged(text, 0, header + get_message(c.key))) << c.path;
  }
  EXPECT_EQ(locks->get_lock_state(t.at("In/unpaid.txt")), lockregistry::unlocked);
  EXPECT_EQ(locks->get_lock_state(t.at("In/theirs.txt")), lockregistry::unlocked);
  EXPECT_EQ(t.count_writes("PUT /api/lock/" + std::to_string(mine)), 0);
}

// An unlock takes the platform's lock and the local record away; a file this account does not
// lock is left alone.
TEST(LocalLock, an_unlock_releases_the_platform_lock_and_the_record) {
  local_task t;
  const qint64 doc = t.synced_file(t.in, "In/doc.txt");
  t.synced_file(t.in, "In/free.txt");
  t.d.start_manager();
  EventWorker w(false);
  EXPECT_TRUE(w.handleLocalLock(t.event(LocalLock, "In/doc.txt", true)));
  ASSERT_TRUE(t.d.model().find_file(doc)->lock);
  EXPECT_TRUE(w.handleLocalUnlock(t.event(LocalUnlock, "In/doc.txt", true)));
  EXPECT_FALSE(t.d.model().find_file(doc)->lock);
  EXPECT_EQ(lockregistry::get_instance()->get_lock_state(t.at("In/doc.txt")), lockregistry::unlocked);
  EXPECT_EQ(t.last_lock_state(t.at("In/doc.txt")), lockregistry::unlocked);
  EXPECT_TRUE(w.handleLocalUnlock(t.event(LocalUnlock, "In/free.txt", true)));
  EXPECT_EQ(t.writes(), (std::vector<std::string>{"PUT /api/lock/" + std::to_string(doc),
                                                  "DELETE /api/lock/" + std::to_string(doc)}));
}

// A lock and an unlock the user asks for, queued as the shell integration queues them, go
// through the local road to the platform.
TEST(LocalLockRoad, a_lock_and_an_unlock_asked_for_reach_the_platform) {
  local_task t(road(10));
  const qint64 doc = t.platform_file(t.in, "In/doc.txt");
  t.settle_feed();
  ASSERT_TRUE(t.d.enter_sync());
  t.record(doc, "In/doc.txt");
  auto& m = t.d.model();
  t.d.manager()->addLocalEvent(*t.event(LocalLock, "In/doc.txt", true));
  ASSERT_TRUE(testenv::wait_until([&] { return m.find_file(doc)->lock.has_value(); }));
  ASSERT_TRUE(testenv::wait_until([&] { return t.last_lock_state(t.at("In/doc.txt")) == lockregistry::own; }));
  t.d.manager()->addLocalEvent(*t.event(LocalUnlock, "In/doc.txt", true));
  ASSERT_TRUE(testenv::wait_until([&] { return !m.find_file(doc)->lock.has_value(); }));
  EXPECT_TRUE(testenv::wait_until([&] { return t.last_lock_state(t.at("In/doc.txt")) == lockregistry::unlocked; }));
  EXPECT_EQ(lockregistry::get_instance()->get_lock_state(t.at("In/doc.txt")), lockregistry::unlocked);
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}
