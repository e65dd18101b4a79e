// Partial synchronisation: the engine's own folder check (27), the platform's forced download
// (28) and upload (29) sides, called on a worker against the double and real folders, the
// queued requests of the pending-operation registry, and both forced sides on the whole road.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "../core/logcapture.h"
#include "api/apimanager.h"
#include "blockroutes.h"
#include "agreement.h"
#include "enginedriver.h"
#include "handlers/eventworker.h"
#include "trees/foldertrees.h"
#include "events/pendingoperations.h"
#include "platformtask_fixture.h"
#include "store/cachemanager.h"
#include "synctest.h"
#include "trees/taskmanager.h"
#include "testenv.h"
#include "uploadroutes.h"

namespace {

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Writes the file, making its missing folders first.
bool put(const std::string& path, const std::string& bytes) {
  QDir().mkpath(QString::fromStdString(path.substr(0, path.rfind('/'))));
  return testenv::write_file(path, bytes);
}

// A task on the double's folder "Sync" with its fully synchronised sub-folder "In" in both
// trees and on disk.
struct partial_task : platformtask::sync_task {
  explicit partial_task(enginedriver::options o = {}) : sync_task(o) { in = d.add_folder(task, "In"); }
  // The engine in Sync without watchers, the platform's events so far processed by an earlier
  // run: only what the test sends closes a gap.
  bool sync_after_feed() {
    RemoteEventEntity done(RemoteOriginPlatform);
    done.eventId = d.model().last_event_id();
    done.setTaskId(task);
    done.setCancelled(true);
    cachemanager::getInstance()->addEventNumber(done, false);
    d.start_manager();
    d.presync();
    return d.wait_for_phase(Sync);
  }
  qint64 file(qint64 folder, const std::string& name, const std::string& bytes = "platform") {
    return d.model().add_file(folder, name, bytes, d.user_id());
  }
  // In: a file on both sides, one without the download right, one whose name the program ignores.
  void files_never_asked_for(const std::string& ignored) {
    ASSERT_TRUE(put(at("In/here.txt"), "platform"));
    file(in, "here.txt");
    fakeplatform::rights no_download;
    no_download.can_download = false;
    d.model().set_rights(file(in, "secret.txt"), no_download);
    file(in, ignored);
  }
  QSharedPointer<RemoteEventEntity> event(quint32 type, qint64 object, quint32 option, qint64 id = 0) {
    auto e = QSharedPointer<RemoteEventEntity>::create(id ? RemoteOriginPlatform : RemoteOriginGenerated);
    e->eventId = id;
    e->setType(type);
    e->setObjectId(object);
    e->option = option;
    e->setTaskId(id ? 1 : task);  // the feed's reader writes 1
    e->setAuthor(std::to_string(d.user_id()));
    return e;
  }
  // The queued remote events as "<type>:<object>[:force]", in queue order.
  std::vector<std::string> remote() const {
    std::vector<std::string> out;
    for (const auto& e : d.manager()->remoteEvents()) {
      out.push_back(std::to_string(e->type) + ":" + std::to_string(e->objectId) + (e->forceDownload ? ":force" : ""));
      EXPECT_EQ(e->origin, RemoteOriginGenerated);
      EXPECT_EQ(e->eventId, 0);
    }
    return out;
  }
  // The queued local events' paths relative to the root, sorted (the disk lists unsorted).
  std::vector<std::string> local() const {
    std::vector<std::string> out;
    for (const auto& e : d.manager()->localEvents()) {
      EXPECT_EQ(e->type, LocalAdd);
      EXPECT_EQ(e->origin, LocalOriginGenerated);
      EXPECT_EQ(e->taskId, task);
      out.push_back(e->source.substr(root.size() + 1) + (e->isFile ? "" : "/"));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The depths the folder was listed at.
  std::vector<std::string> listings(qint64 folder) {
    std::vector<std::string> out;
    for (const auto& r : d.platform().journal())
      if (r.method == "GET" && r.path == "/api/folder/" + std::to_string(folder)) out.push_back(r.query_param("depth"));
    return out;
  }

  qint64 in = 0;
};

enginedriver::options road() { return platformtask::road(10); }

std::string ev(quint32 type, qint64 object, bool force = false) {
  return std::to_string(type) + ":" + std::to_string(object) + (force ? ":force" : "");
}

}  // namespace

// --- the engine's own check of a folder (27) --------------------------------------------------------

// Under a fully synchronised parent: the folder's mod_dir, its sub-folders, and add_file for each
// downloadable file the disk lacks; the event is handed back when it asked for a download, and
// finished when a pass asks for none (all on their way, or on disk).
TEST(PartialSyncFolder, a_folder_under_a_full_parent_gets_what_the_disk_lacks) {
  partial_task t;
  EventManager* em = t.d.start_manager();
  t.files_never_asked_for("desktop.ini");
  const qint64 missing = t.file(t.in, "missing.txt");
  // Known to the trees, gone from disk.
  const qint64 sub = t.d.add_folder(t.task, "In/Sub");
  ASSERT_GT(std::filesystem::remove_all(t.at("In/Sub")), 0u);
  const qint64 deep = t.file(sub, "deep.txt");
  // Its files left out by choice: never asked for.
  const qint64 partial = t.d.add_folder(t.task, "In/Partial", 3);
  t.file(partial, "left out.txt");

  EventWorker w(false);
  auto once = t.event(RemoteFolderPartialSync, t.in, PartialSyncNotRecursive);
  EXPECT_FALSE(w.dispatchRemoteEvent(once));  // one level: Sub's file is not seen
  EXPECT_EQ(t.remote(), (std::vector<std::string>{ev(RemoteModDir, t.in), ev(RemoteAddDir, sub), ev(RemoteModDir, partial),
                                                  ev(RemoteAddFile, missing)}));
  em->dropTaskRemoteEvents(t.task);

  auto e = t.event(RemoteFolderPartialSync, t.in, PartialSyncRecursive);
  EXPECT_FALSE(w.dispatchRemoteEvent(e));
  EXPECT_FALSE(e->cancelled);
  const std::vector<std::string> first{ev(RemoteModDir, t.in), ev(RemoteAddDir, sub), ev(RemoteAddFile, deep),
                                       ev(RemoteModDir, partial), ev(RemoteAddFile, missing)};
  EXPECT_EQ(t.remote(), first);
  for (const auto& q : em->remoteEvents()) EXPECT_EQ(q->taskId, t.task);
  // Another pass while those wait asks for no creation twice, and so ends the event.
  EXPECT_TRUE(w.dispatchRemoteEvent(e));
  std::vector<std::string> again = first;
  again.push_back(ev(RemoteModDir, t.in));
  again.push_back(ev(RemoteModDir, partial));
  EXPECT_EQ(t.remote(), again);
  EXPECT_TRUE(synctest::logged(t.log.text(), 2, "[NEvt] Synchronisation partielle pour le dossier foid=" +
                                                    std::to_string(t.in) + " evid=0"));

  // Everything on disk: only the folders' own events, and the event is finished.
  em->dropTaskRemoteEvents(t.task);
  ASSERT_TRUE(put(t.at("In/missing.txt"), "platform"));
  ASSERT_TRUE(put(t.at("In/Sub/deep.txt"), "platform"));
  EXPECT_TRUE(w.dispatchRemoteEvent(e));
  EXPECT_EQ(t.remote(),
            (std::vector<std::string>{ev(RemoteModDir, t.in), ev(RemoteModDir, sub), ev(RemoteModDir, partial)}));
}

// The parent's sync type decides: a placeholder parent gives nothing, a partial one only the
// folder (when it has the sub-folders bit), a full one the folder and its content; a task still
// in its initial synchronisation gives nothing and the event ends.
TEST(PartialSyncFolder, the_sync_type_of_the_parent_decides_what_is_queued) {
  partial_task t;
  EventManager* em = t.d.start_manager();
  struct kase {
    const char* parent;
    int type;
    bool initial_done;
    bool answer;  // partialSyncFolder's
    bool folder_added, file_added;
  };
  const kase cases[] = {
      {"Placeholder", 1, true, false, false, false},
      {"Folders", 3, true, false, true, false},
      {"FilesOnly", 5, true, false, false, false},
      {"Full", 7, true, true, true, true},
      {"Starting", 7, false, false, false, false},
  };
  EventWorker w(false);
  for (const kase& c : cases) {
    const qint64 parent = t.d.add_folder(t.task, c.parent, c.type);
    const qint64 folder = t.d.model().add_folder(parent, "Q", t.d.user_id());
    const qint64 file = t.file(folder, "f.txt");
    TaskManager::getInstance()->setInitialSyncState(c.initial_done, t.task);
    EXPECT_EQ(w.partialSyncFolder(51, folder, t.task, false), c.answer) << c.parent;
    std::vector<std::string> want;
    if (c.folder_added) want.push_back(ev(RemoteAddDir, folder));
    if (c.file_added) want.push_back(ev(RemoteAddFile, file));
    EXPECT_EQ(t.remote(), want) << c.parent;
    for (const auto& q : em->remoteEvents()) {
      EXPECT_EQ(q->sourceEventId, 51u);
      EXPECT_EQ(q->taskId, t.task);
    }
    em->dropTaskRemoteEvents(t.task);
  }
  TaskManager::getInstance()->setInitialSyncState(true, t.task);
  // A folder the platform no longer has, or forbids: nothing, and the event ends.
  const qint64 gone = t.d.model().add_folder(t.in, "Gone", t.d.user_id());
  t.d.model().remove_folder(gone);
  auto e = t.event(RemoteFolderPartialSync, gone, PartialSyncNotRecursive);
  EXPECT_TRUE(w.dispatchRemoteEvent(e));
  EXPECT_TRUE(t.remote().empty());
}

// On the engine's own threads the event comes back for another pass while the downloads it
// asked for are still on their way (held by the pass, queued or running): that pass asks for
// none of them again and ends the event, and every file is fetched once.
TEST(PartialSyncFolder, passes_repeated_while_downloads_run_fetch_each_file_once) {
  partial_task t(road());
  std::vector<qint64> files;
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    files.push_back(t.file(t.in, name, std::string("bytes of ") + name));
    fakeplatform::fault slow;
    slow.method = "GET";
    slow.path = "/api/file/" + std::to_string(files.back()) + "/download";
    slow.delay_ms = 1500;
    t.d.platform().add_fault(slow);
  }
  ASSERT_TRUE(t.sync_after_feed());

  RemoteEventEntity check(RemoteOriginGenerated);
  check.setType(RemoteFolderPartialSync);
  check.option = PartialSyncNotRecursive;
  check.setObjectId(t.in);
  check.setParentId(t.remote_root);
  check.setTaskId(t.task);
  ASSERT_TRUE(t.d.manager()->addRemoteEvent(check, true));
  const std::string settled = "[RmtE] Event distant traite, " + check.toLogText().toStdString();
  ASSERT_TRUE(testenv::wait_until([&] { return t.log.peek().find(settled) != std::string::npos; }, 60000));
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    const std::string path = t.at(std::string("In/") + name);
    EXPECT_TRUE(testenv::wait_until([&] { return testenv::read_file(path) == std::string("bytes of ") + name; }, 60000));
  }
  EXPECT_EQ(t.log.count("[NEvt] Synchronisation partielle pour le dossier foid=" + std::to_string(t.in)), 2);
  EXPECT_EQ(t.log.count("Nombre de tentative maximum atteinte"), 0);
  for (qint64 id : files) {
    int fetched = 0;
    for (const auto& r : t.d.platform().journal())
      if (r.method == "GET" && r.path == "/api/file/" + std::to_string(id) + "/download") ++fetched;
    EXPECT_EQ(fetched, 1) << id;
  }
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// --- the platform's forced download side (28) ------------------------------------------------------

TEST(ForcedPartialSync, queues_the_missing_folders_and_files_one_level_or_all_levels_down) {
  partial_task t;
  EventManager* em = t.d.start_manager();
  auto& m = t.d.model();
  t.files_never_asked_for("Thumbs.db");
  const qint64 top = t.file(t.in, "top.txt");
  const qint64 sub = m.add_folder(t.in, "Sub", t.d.user_id());
  const qint64 subfile = t.file(sub, "s.txt");
  const qint64 subsub = m.add_folder(sub, "Deeper", t.d.user_id());
  const qint64 deepest = t.file(subsub, "d.txt");

  EventWorker w(false);
  auto flat = t.event(RemotePartialSync, t.in, PartialSyncNotRecursive, 801);
  EXPECT_TRUE(w.dispatchRemoteEvent(flat));
  EXPECT_EQ(flat->taskId, t.task);
  EXPECT_EQ(t.remote(), (std::vector<std::string>{ev(RemoteAddDir, sub), ev(RemoteAddFile, top, true)}));
  em->dropTaskRemoteEvents(t.task);

  auto deep = t.event(RemotePartialSync, t.in, PartialSyncRecursive, 802);
  EXPECT_TRUE(w.dispatchRemoteEvent(deep));
  EXPECT_EQ(t.remote(), (std::vector<std::string>{ev(RemoteAddDir, sub), ev(RemoteAddDir, subsub),
                                                  ev(RemoteAddFile, deepest, true), ev(RemoteAddFile, subfile, true),
                                                  ev(RemoteAddFile, top, true)}));
  // A second request while these wait asks for no download twice.
  EXPECT_TRUE(w.dispatchRemoteEvent(t.event(RemotePartialSync, t.in, PartialSyncRecursive, 803)));
  EXPECT_EQ(t.remote().size(), 5u);
  const std::string text = t.log.text();
  EXPECT_TRUE(synctest::logged(text, 2, "[CVEvt] Synchronisation partielle recursive forcee pour le dossier foid=" +
                                            std::to_string(t.in) + " evid=802"));
  EXPECT_TRUE(synctest::logged(text, 2, "[CVEvt] Synchronisation partielle recursive foid=" + std::to_string(t.in) +
                                            " taid=" + std::to_string(t.task) + " fona=\"" + t.at("In") + "\""));
  EXPECT_TRUE(synctest::logged(text, 2, "[CVEvt] Synchronisation partielle recursive foid=" + std::to_string(sub) +
                                            " taid=" + std::to_string(t.task) + "fona=\"Sub\""));
  EXPECT_TRUE(synctest::logged(text, 2, "[CVEvt] Fin de la synchronisation partielle forcee pour le dossier foid=" +
                                            std::to_string(t.in) + " evid=802"));
}

// Who and where: an event for another user does nothing; a folder the cache does not know is
// added in the task of its parent and walked; one whose parent is unknown too gives nothing; the
// task's own root with everything on disk gives nothing either.
TEST(ForcedPartialSync, finds_its_task_from_the_folder_or_its_parent_and_ignores_other_users) {
  partial_task t;
  t.d.start_manager();
  auto& m = t.d.model();
  const qint64 fresh = m.add_folder(t.in, "Fresh", t.d.user_id());
  const qint64 inside = t.file(fresh, "n.txt");
  const qint64 elsewhere = m.add_folder(m.add_folder(t.d.user_root(), "Elsewhere", t.d.user_id()), "E", t.d.user_id());
  t.file(elsewhere, "e.txt");
  ASSERT_TRUE(put(t.at("r.txt"), "x"));
  t.file(t.remote_root, "r.txt");
  EventWorker w(false);

  auto stranger = t.event(RemotePartialSync, fresh, PartialSyncRecursive, 901);
  stranger->setAuthor("424242");
  EXPECT_TRUE(w.dispatchRemoteEvent(stranger));
  EXPECT_TRUE(t.remote().empty());
  EXPECT_TRUE(synctest::logged(t.log.text(), 2,
                               "[CVEvt] L'evenement de synchronisation partielle forcee de QueltDadaz ne nous concerne "
                               "pas."));

  auto unknown = t.event(RemotePartialSync, fresh, PartialSyncRecursive, 902);
  EXPECT_TRUE(w.dispatchRemoteEvent(unknown));
  EXPECT_EQ(unknown->taskId, 0);
  EXPECT_EQ(t.remote(), (std::vector<std::string>{ev(RemoteAddDir, fresh), ev(RemoteAddFile, inside, true)}));
  for (const auto& q : t.d.manager()->remoteEvents()) EXPECT_EQ(q->taskId, t.task);
  t.d.manager()->dropTaskRemoteEvents(t.task);

  EXPECT_TRUE(w.dispatchRemoteEvent(t.event(RemotePartialSync, elsewhere, PartialSyncRecursive, 903)));
  EXPECT_TRUE(t.d.manager()->remoteEvents().isEmpty());

  // The root: In and r.txt are on disk, Fresh (below In) is not walked one level down.
  EXPECT_TRUE(w.dispatchRemoteEvent(t.event(RemotePartialSync, t.remote_root, PartialSyncNotRecursive, 904)));
  EXPECT_TRUE(t.d.manager()->remoteEvents().isEmpty());
  EXPECT_TRUE(synctest::logged(t.log.text(), 2, "[CVEvt] Synchronisation partielle recursive foid=" +
                                                    std::to_string(t.remote_root) + " taid=" + std::to_string(t.task) +
                                                    " fona=\"" + t.root + "\""));
}

// --- the platform's forced upload side (29) --------------------------------------------------------

// What the disk has and the platform lacks becomes local creations: names compared exactly,
// a new folder with everything below it, hidden entries left out; one level unless recursive,
// though the platform is listed to every level either way.
TEST(LocalForcedPartialSync, queues_creations_for_what_the_platform_lacks) {
  partial_task t;
  t.d.start_manager();
  auto& m = t.d.model();
  const qint64 sub = t.d.add_folder(t.task, "In/Sub");
  t.file(t.in, "a.txt");
  m.add_folder(t.in, "Remote only", t.d.user_id());
  for (const char* f : {"In/a.txt", "In/A.TXT", "In/new.txt", "In/.hidden", "In/NewDir/x.txt", "In/NewDir/deeper/y.txt",
                        "In/Sub/only.txt"})
    ASSERT_TRUE(put(t.at(f), "local"));
  t.file(sub, "s.txt");
  ASSERT_TRUE(put(t.at("In/Sub/s.txt"), "local"));

  EventWorker w(false);
  auto flat = t.event(RemoteLocalPartialSync, t.in, PartialSyncNotRecursive, 701);
  EXPECT_TRUE(w.dispatchRemoteEvent(flat));
  EXPECT_EQ(flat->taskId, t.task);
  const std::vector<std::string> level{"In/A.TXT", "In/NewDir/", "In/NewDir/deeper/", "In/NewDir/deeper/y.txt",
                                       "In/NewDir/x.txt", "In/new.txt"};
  EXPECT_EQ(t.local(), level);
  EXPECT_EQ(t.listings(t.in), std::vector<std::string>{"-1"});
  EXPECT_TRUE(t.remote().empty());

  // Recursive: Sub's own file too (the queue already holds the others).
  EXPECT_TRUE(w.dispatchRemoteEvent(t.event(RemoteLocalPartialSync, t.in, PartialSyncRecursive, 702)));
  std::vector<std::string> all = level;
  all.push_back("In/Sub/only.txt");
  std::sort(all.begin(), all.end());
  EXPECT_EQ(t.local(), all);
  EXPECT_TRUE(synctest::logged(t.log.text(), 2, "[CVEvt] Evenement de creation de fichier fina=\"" +
                                                    t.at("In/Sub/only.txt") + "\""));
}

// An item the trees still hold but the platform lost leaves both trees before its creation is
// queued, so that the creation makes it anew; listing failures end or repeat the event.
TEST(LocalForcedPartialSync, forgets_what_the_trees_knew_and_answers_listing_failures) {
  partial_task t;
  t.d.start_manager();
  auto& m = t.d.model();
  const qint64 lost = t.d.add_folder(t.task, "In/Lost");
  m.remove_folder(lost);
  foldertrees* trees = foldertrees::get_instance();
  ASSERT_NE(trees->get_id_by_path(t.task, t.at("In/Lost"), false, true, RemoteTreeIndex), 0);
  EventWorker w(false);
  EXPECT_TRUE(w.dispatchRemoteEvent(t.event(RemoteLocalPartialSync, t.in, PartialSyncRecursive, 601)));
  EXPECT_EQ(t.local(), std::vector<std::string>{"In/Lost/"});
  EXPECT_EQ(trees->get_id_by_path(t.task, t.at("In/Lost"), false, true, RemoteTreeIndex), 0);
  EXPECT_EQ(trees->get_id_by_path(t.task, t.at("In/Lost"), false, true, LocalTreeIndex), 0);
  EXPECT_FALSE(cachemanager::getInstance()->folderExists(t.task, lost, true));
  EXPECT_FALSE(cachemanager::getInstance()->folderExists(t.task, lost, false));
  EXPECT_TRUE(exists(t.at("In/Lost")));

  struct kase {
    int status;
    bool answer;
    std::string line;
  };
  const kase cases[] = {
      {404, true, "[CVEvt] Le dossier n'existe pas sur la plateforme foid="},
      {403, true, "[CVEvt] Vous n'avez pas les droits foid="},
      {500, false, "[CVEvt] Une erreur est survenue code="},
  };
  for (const kase& c : cases) {
    fakeplatform::fault f;
    f.method = "GET";
    f.path = "/api/folder/" + std::to_string(t.in);
    f.status = c.status;
    f.times = -1;
    t.d.platform().clear_faults();
    t.d.platform().add_fault(f);
    EXPECT_EQ(w.dispatchRemoteEvent(t.event(RemoteLocalPartialSync, t.in, PartialSyncRecursive, 602)), c.answer)
        << c.status;
    EXPECT_NE(t.log.text().find(c.line), std::string::npos) << c.status;
    // The forced download side ends the same way, whatever the listing says.
    EXPECT_TRUE(w.dispatchRemoteEvent(t.event(RemotePartialSync, t.in, PartialSyncRecursive, 603))) << c.status;
  }
}

// --- queued requests of the pending-operation registry --------------------------------------------

// The folders of the requests merged for a task become one type-27 event each, checked to every
// level; the registry is empty afterwards.
TEST(PendingPartialSync, queued_requests_become_folder_events_of_their_task) {
  partial_task t;
  t.d.start_manager();
  const qint64 other = t.d.add_folder(t.task, "Other");
  auto* registry = PendingOperationRegistry::getInstance();
  for (qint64 folder : {t.in, other, t.in}) {
    auto request = std::make_unique<evpartialsync>(t.task);
    request->folders.push_back(static_cast<std::uint64_t>(folder));
    registry->add(std::move(request));
  }
  registry->add(std::make_unique<evuploadbugreport>("r", "t"));
  EXPECT_EQ(EventWorker::queuePendingPartialSyncs(), 2);
  const auto q = t.d.manager()->remoteEvents();
  ASSERT_EQ(q.size(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(q[i]->type, RemoteFolderPartialSync);
    EXPECT_EQ(q[i]->option, PartialSyncRecursive);
    EXPECT_EQ(q[i]->taskId, t.task);
    EXPECT_EQ(q[i]->parentId, t.remote_root);
  }
  EXPECT_EQ(q[0]->objectId, t.in);
  EXPECT_EQ(q[1]->objectId, other);
  EXPECT_FALSE(registry->hasTaskOperations(t.task, true, true));
  int left = 0;
  registry->forEachQueued([&](const eventbase&) { ++left; });
  EXPECT_EQ(left, 1);  // the report stays
  EXPECT_EQ(EventWorker::queuePendingPartialSyncs(), 0);
  PendingOperationRegistry::dropInstance();
}

// A folder the platform moved into a fully synchronised folder: its move on disk leaves a request
// in the registry, the engine turns it into a folder check, and the file the disk lacked arrives.
TEST(PendingPartialSync, a_folder_moved_into_a_full_folder_gets_what_the_disk_lacks) {
  partial_task t(road());
  auto& m = t.d.model();
  t.d.add_folder(t.task, "Holder", 3);
  const qint64 moved = t.d.add_folder(t.task, "Holder/Moved");
  const qint64 full = t.d.add_folder(t.task, "Full", 7);
  t.file(moved, "doc.txt", "moved content");
  ASSERT_TRUE(m.move_folder(moved, full));
  apifunctions client = apimanager::instance()->get_api_client();
  ASSERT_EQ(foldertrees::get_instance()->apply_remote_folder_move(t.task, moved, full, &client).status, FolderOpDone);
  ASSERT_TRUE(exists(t.at("Full/Moved")));
  ASSERT_TRUE(PendingOperationRegistry::getInstance()->hasTaskOperations(t.task, true, false));
  ASSERT_TRUE(t.sync_after_feed());
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(t.at("Full/Moved/doc.txt")) == "moved content"; },
                                  60000));
  EXPECT_FALSE(PendingOperationRegistry::getInstance()->hasTaskOperations(t.task, true, true));
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// --- the whole road ------------------------------------------------------------------------------------

// PARTIAL_SYNC and LOCAL_PARTIAL_SYNC from the feed fill the gaps both ways: the platform's files
// the disk lacks arrive with their bytes, the disk's files and folders the platform lacks are
// made there.
TEST(PartialSyncRoad, forced_partial_synchronisations_fill_the_gaps_both_ways) {
  partial_task t(road());
  auto& m = t.d.model();
  const qint64 sub = t.d.add_folder(t.task, "In/Sub");
  const std::string bytes(70000, 'p');
  t.file(t.in, "gap.txt", bytes);
  t.file(sub, "deep.txt", "deep bytes");
  ASSERT_TRUE(put(t.at("In/mine.txt"), "made here"));
  ASSERT_TRUE(put(t.at("In/MyDir/inner.txt"), "inner"));
  ASSERT_TRUE(t.sync_after_feed());

  m.publish(28, t.in, t.remote_root, t.d.user_id());
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(t.at("In/gap.txt")) == bytes; }, 60000));
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(t.at("In/Sub/deep.txt")) == "deep bytes"; }, 60000));

  m.publish(29, t.in, t.remote_root, t.d.user_id());
  auto content_of = [&](qint64 folder, const std::string& name) {
    for (const auto& f : m.files_in(folder))
      if (f.name == name) return f.content();
    return std::string();
  };
  ASSERT_TRUE(testenv::wait_until([&] { return content_of(t.in, "mine.txt") == "made here"; }, 60000));
  ASSERT_TRUE(testenv::wait_until([&] {
    const auto made = m.find_subfolder(t.in, "MyDir");
    return made && content_of(made->id, "inner.txt") == "inner";
  }, 60000));
  // Nothing the platform had was sent back, nothing was deleted.
  EXPECT_EQ(m.files_in(t.in).size(), 2u);
  for (const auto& r : t.d.platform().journal()) EXPECT_NE(r.method, "DELETE") << r.path;
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}
