// Remote file events: the dispatcher's table and the add_file, mod_file and del_file handlers,
// called on a worker against the double and real folders, and the whole remote road with the
// engine's own block transfer threads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>

#include <atomic>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "../core/logcapture.h"
#include "../core/store_fixture.h"
#include "api/apifunctions.h"
#include "api/apimanager.h"
#include "blockroutes.h"
#include "agreement.h"
#include "enginedriver.h"
#include "handlers/eventworker.h"
#include "trees/foldertrees.h"
#include "fs/appfolders.h"
#include "fs/namefilters.h"
#include "locks/lockregistry.h"
#include "locks/pathlockmanager.h"
#include "oscompat/trash.h"
#include "runtime/translations.h"
#include "store/cachemanager.h"
#include "store/errormanager.h"
#include "synctest.h"
#include "testenv.h"
#include "platformtask_fixture.h"
#include "uploadroutes.h"

using platformtask::exists;
using platformtask::held_reads;
using platformtask::remote_task;
using platformtask::road;
using platformtask::status_of;

// --- the dispatcher -------------------------------------------------------------------------------

TEST(RemoteDispatch, types_without_a_handler_of_their_own_are_settled_with_their_line) {
  remote_task t;
  t.d.start_manager();
  EventWorker w(false);
  struct kase {
    quint32 type;
    std::string line;  // empty: only the dispatch line
  };
  const kase cases[] = {
      {30, "[DBG] Type de l'evenement inconnu evid=7 evttype=30"},
      {34, "[DBG] Type de l'evenement inconnu evid=7 evttype=34"},
      {40, "[DBG] Type de l'evenement inconnu evid=7 evttype=40"},
      {RemoteDelUser, "[DBG] Evenement non gere evttype=DeleteUser evid=7"},
      {RemoteResetRights, "[DBG] Evenement non gere evttype=ResetRightsRequested evid=7"},
      {RemoteModUser, ""},
  };
  for (const kase& c : cases) {
    LogCapture log;
    auto e = t.event(c.type, 0, t.in, 7);
    EXPECT_TRUE(w.dispatchRemoteEvent(e)) << c.type;
    const std::string text = log.text();
    EXPECT_TRUE(synctest::logged(text, 2, "[RmtE] Traitement event, " + e->toLogText().toStdString())) << c.type;
    if (c.line.empty())
      EXPECT_EQ(text.find("[DBG]"), std::string::npos) << c.type;
    else
      EXPECT_TRUE(synctest::logged(text, 2, c.line)) << c.type;
  }
}

// --- add_file -----------------------------------------------------------------------------------

// A parent the trees do not know: one add_dir for it, however often the file is tried; once the
// folder is known the file is ready for its download.
TEST(RemoteAddFile, a_missing_parent_queues_one_folder_creation_and_the_file_waits_for_it) {
  remote_task t;
  EventManager* em = t.d.start_manager();
  const qint64 fresh = t.d.model().add_folder(t.in, "New", t.d.user_id());
  const qint64 file = t.d.model().add_file(fresh, "f.txt", "content", t.d.user_id());
  EventWorker w(false);
  auto e = t.event(RemoteAddFile, file, fresh, 41);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_FALSE(w.handleRemoteAddFile(e));
    EXPECT_FALSE(e->cancelled);
    EXPECT_TRUE(e->deferred);  // parked in the retry list meanwhile
    EXPECT_EQ(e->resultCode, 2);
    const auto q = em->remoteEvents();
    ASSERT_EQ(q.size(), 1) << attempt;
    EXPECT_EQ(q[0]->type, RemoteAddDir);
    EXPECT_EQ(q[0]->origin, RemoteOriginGenerated);
    EXPECT_EQ(q[0]->objectId, fresh);
    EXPECT_EQ(q[0]->parentId, t.in);
    EXPECT_EQ(q[0]->taskId, t.task);
    EXPECT_TRUE(q[0]->urgent);
  }
  // What the folder's creation does to the trees; then the file goes on to its download.
  apifunctions client = apimanager::instance()->get_api_client();
  ASSERT_EQ(foldertrees::get_instance()->add_folder_to_remote_list(t.task, fresh, t.in, &client).status, FolderOpDone);
  EXPECT_TRUE(w.handleRemoteAddFile(e));
  EXPECT_FALSE(e->cancelled);
  EXPECT_EQ(e->localParentPath, t.at("In/New"));
  EXPECT_EQ(e->localPath, t.at("In/New/f.txt"));
  ASSERT_TRUE(e->fileInfo());
  EXPECT_EQ(e->fileInfo()->id, file);
  struct stat st {};
  EXPECT_EQ(::stat(t.at("In/New").c_str(), &st), 0);  // the parent made on disk
  EXPECT_FALSE(exists(t.at("In/New/f.txt")));          // the content is the download's
}

// Files that can never arrive are given up (or settled) without a download.
TEST(RemoteAddFile, files_that_cannot_arrive_are_closed) {
  remote_task t;
  t.d.start_manager();
  auto& m = t.d.model();
  fakeplatform::rights no_download;
  no_download.can_download = false;
  const qint64 locked_away = m.add_file(t.in, "secret.txt", "x", t.d.user_id());
  m.set_rights(locked_away, no_download);
  const qint64 dots = m.add_file(t.in, "..", "x", t.d.user_id());
  const qint64 gone = m.add_file(t.in, "gone.txt", "x", t.d.user_id());
  m.remove_file(gone);
  struct kase {
    qint64 file;
    bool answer;
    int result;
    const char* line;
  };
  const kase cases[] = {
      {locked_away, true, 31, "[RmtE] Abandon evenement, pas de droits de t\xC3\xA9l\xC3\xA9" "chargement"},
      {dots, false, 31, "[RmtE] Abandon evenement, nom de fichier invalide localement"},
      {gone, false, 2, "[RmtE] Abandon evenement, fichier manquant (404)"},
  };
  EventWorker w(false);
  for (const kase& c : cases) {
    auto e = t.event(RemoteAddFile, c.file, t.in, 50 + c.file);
    EXPECT_EQ(w.handleRemoteAddFile(e), c.answer) << c.file;
    EXPECT_TRUE(e->cancelled) << c.file;
    EXPECT_FALSE(e->deferred) << c.file;
    EXPECT_EQ(e->resultCode, c.result) << c.file;
    EXPECT_TRUE(testenv::wait_until([&] { return t.logged(c.line); })) << c.line;
  }
  // Nothing was written in the folder beside its marker.
  EXPECT_EQ(QDir(QString::fromStdString(t.at("In"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{QString::fromStdString(marker_name(t.in))});
}

// A parent whose local path would be too long: one notice, nothing made on disk, and the
// event's selective-sync change counted down once (by the handler; the dispatcher does not for
// file creations).
TEST(RemoteAddFile, a_parent_path_too_long_gives_one_notice_and_counts_its_change_down_once) {
  remote_task t;
  t.d.start_manager();
  auto& m = t.d.model();
  const std::string name(240, 'l');
  const qint64 deep = m.add_folder(t.in, name, t.d.user_id());
  apifunctions client = apimanager::instance()->get_api_client();
  ASSERT_EQ(foldertrees::get_instance()->add_folder_to_remote_list(t.task, deep, t.in, &client).status, FolderOpDone);
  const qint64 file = m.add_file(deep, "f.txt", "x", t.d.user_id());
  cachemanager* cache = cachemanager::getInstance();
  const qint64 change = cache->addSyncChange(t.task, static_cast<quint64>(deep), static_cast<quint64>(t.in), 1);
  ASSERT_GT(change, 0);
  ASSERT_TRUE(cache->setEventCount(static_cast<quint64>(change), 3));
  const std::size_t notices = error_manager::instance()->error_ids().size();

  auto e = t.event(RemoteAddFile, file, deep, 81);
  e->changeId = static_cast<quint64>(change);
  EventWorker w(false);
  EXPECT_TRUE(w.handleRemoteAddFile(e));
  EXPECT_EQ(e->resultCode, 4);
  EXPECT_EQ(error_manager::instance()->error_ids().size(), notices + 1);
  EXPECT_EQ(storetest::rows(folderscache_db_path(), "SELECT event_count FROM Changes WHERE id=" + std::to_string(change)),
            (std::vector<std::vector<std::string>>{{"2"}}));
  EXPECT_FALSE(exists(t.at("In/" + name)));
}

// The platform's echo of a file this client uploads, come before the upload's answer: it waits
// for the upload (nothing recorded, no download), then is settled as the upload's own.
TEST(RemoteAddFile, the_echo_of_a_file_being_uploaded_waits_for_the_upload_and_is_settled) {
  remote_task t;
  EventManager* em = t.d.start_manager();
  const std::string path = t.at("In/doc.txt");
  ASSERT_TRUE(testenv::write_file(path, "version one"));
  const qint64 file = t.d.model().add_file(t.in, "doc.txt", "version one", t.d.user_id());
  pathlockmanager* locks = pathlockmanager::get_instance();
  ASSERT_TRUE(locks->lock(path, pathlockmanager::upload));
  EventWorker w(false);
  auto e = t.event(RemoteAddFile, file, t.in, 71);
  e->author = std::to_string(t.d.user_id());
  EXPECT_FALSE(w.handleRemoteAddFile(e));
  EXPECT_FALSE(e->cancelled);
  EXPECT_EQ(e->resultCode, 31);
  EXPECT_TRUE(cachemanager::getInstance()->getFileGuid(file, t.task, false).isEmpty());

  // What the upload's end does: its record in both trees, the echo expected.
  apifunctions client = apimanager::instance()->get_api_client();
  auto record = client.get_latest_file_infos(file, true).first;
  ASSERT_TRUE(record);
  foldertrees::get_instance()->add_remote_file_to_lists(t.task, path, *record, &client);
  em->ignoreObject(static_cast<quint64>(file), true);
  locks->unlock(path);
  ASSERT_TRUE(testenv::write_file(path, "version two"));  // a save made meanwhile stays
  EXPECT_TRUE(w.handleRemoteAddFile(e));
  EXPECT_TRUE(e->cancelled);
  EXPECT_FALSE(e->fileInfo());
  EXPECT_EQ(testenv::read_file(path), "version two");
}

// --- mod_file -----------------------------------------------------------------------------------

// A rename keeps the file's lock with it; a rename onto a local item that is not synchronised
// replaces nothing and is tried again later.
TEST(RemoteModFile, a_rename_carries_the_lock_and_never_replaces_a_local_item) {
  remote_task t;
  t.d.start_manager();
  const qint64 file = t.synced_file(t.in, "In/a.txt", "synced");
  lockregistry* locks = lockregistry::get_instance();
  ASSERT_TRUE(locks->add_lock(t.at("In/a.txt"), OtherUser, "bob", false));
  EventWorker w(false);

  ASSERT_TRUE(t.d.model().move_file(file, t.in, "b.txt"));
  auto e = t.event(RemoteModFile, file, t.in, 61);
  ASSERT_TRUE(w.handleRemoteModFile(e));
  EXPECT_FALSE(exists(t.at("In/a.txt")));
  EXPECT_EQ(locks->get_lock_state(t.at("In/a.txt")), lockregistry::unlocked);
  EXPECT_EQ(locks->get_lock_state(t.at("In/b.txt")), lockregistry::other_user);
  EXPECT_EQ(e->localPath, t.at("In/b.txt"));
  locks->remove_lock(t.at("In/b.txt"));
  EXPECT_EQ(testenv::read_file(t.at("In/b.txt")), "synced");

  // A file of that name made here and not yet sent is set aside under its conflict name.
  ASSERT_TRUE(testenv::write_file(t.at("In/c.txt"), "mine, not synchronised"));
  ASSERT_TRUE(t.d.model().move_file(file, t.in, "c.txt"));
  EXPECT_TRUE(w.handleRemoteModFile(t.event(RemoteModFile, file, t.in, 62)));
  EXPECT_EQ(testenv::read_file(t.at("In/c.txt")), "synced");
  const QStringList aside = QDir(QString::fromStdString(t.at("In")))
                                .entryList({QString::fromStdString("c " + get_message("CV_CONFLICT") + " *")});
  ASSERT_EQ(aside.size(), 1);
  EXPECT_EQ(testenv::read_file(t.at("In/" + aside[0].toStdString())), "mine, not synchronised");

  // One the trees know stays where it is: the move is tried again later (the platform's d.txt
  // left it first, its news not yet handled).
  ASSERT_TRUE(t.d.model().remove_file(t.synced_file(t.in, "In/d.txt", "synced too"), 0, false));
  ASSERT_TRUE(t.d.model().move_file(file, t.in, "d.txt"));
  auto again = t.event(RemoteModFile, file, t.in, 63);
  EXPECT_FALSE(w.handleRemoteModFile(again));
  EXPECT_FALSE(again->cancelled);
  EXPECT_EQ(testenv::read_file(t.at("In/c.txt")), "synced");
  EXPECT_EQ(testenv::read_file(t.at("In/d.txt")), "synced too");
  EXPECT_EQ(foldertrees::get_instance()->get_file_path(t.task, file, true), t.at("In/c.txt"));
}

// The task's root is a folder like the others: a file moves into it and a new one arrives in it.
TEST(RemoteModFile, the_task_root_takes_moved_and_new_files_like_any_folder) {
  remote_task t;
  t.d.start_manager();
  const qint64 file = t.synced_file(t.in, "In/a.txt", "a");
  EventWorker w(false);
  ASSERT_TRUE(t.d.model().move_file(file, t.remote_root, ""));
  ASSERT_TRUE(w.handleRemoteModFile(t.event(RemoteModFile, file, t.remote_root, 63)));
  EXPECT_EQ(testenv::read_file(t.at("a.txt")), "a");
  EXPECT_FALSE(exists(t.at("In/a.txt")));
  const qint64 fresh = t.d.model().add_file(t.remote_root, "top.txt", "t", t.d.user_id());
  auto e = t.event(RemoteAddFile, fresh, t.remote_root, 64);
  EXPECT_TRUE(w.handleRemoteAddFile(e));
  EXPECT_EQ(e->localPath, t.at("top.txt"));
}

// An event that the file's later move overtook (tried again after it): the rename it reports
// happened in the folder the file has left since. The file stays where the platform has it and
// takes no part of the old place, neither on disk nor in the trees, nor does its download.
TEST(RemoteModFile, an_event_older_than_the_files_last_move_leaves_it_where_the_platform_has_it) {
  remote_task t(road(10));
  const qint64 other = t.d.add_folder(t.task, "Other");
  const qint64 file = t.synced_file(t.in, "In/a.txt", "synced");
  auto& m = t.d.model();
  ASSERT_TRUE(m.move_file(file, t.in, "b.txt"));
  ASSERT_TRUE(m.move_file(file, other, ""));
  t.feed_seen();
  t.d.start_manager();
  EventWorker w(false);
  ASSERT_TRUE(w.handleRemoteModFile(t.event(RemoteModFile, file, other, 72)));
  ASSERT_EQ(testenv::read_file(t.at("Other/b.txt")), "synced");
  auto older = t.event(RemoteModFile, file, t.in, 71);
  EXPECT_TRUE(w.handleRemoteModFile(older));
  EXPECT_EQ(older->localPath, t.at("Other/b.txt"));
  EXPECT_EQ(testenv::read_file(t.at("Other/b.txt")), "synced");
  EXPECT_FALSE(exists(t.at("In/b.txt")));
  // The file then goes on into a folder this side does not have yet: an older event keeps it
  // where it is, and its download goes there too, not into the folder the event names.
  const qint64 later = m.add_folder(t.remote_root, "Later", t.d.user_id());
  ASSERT_TRUE(m.move_file(file, later, ""));
  auto oldest = t.event(RemoteModFile, file, t.in, 70);
  EXPECT_TRUE(w.handleRemoteModFile(oldest));
  EXPECT_EQ(oldest->localPath, t.at("Other/b.txt"));
  EXPECT_EQ(oldest->localParentPath, t.at("Other"));
  ASSERT_TRUE(t.d.enter_sync());
  EXPECT_TRUE(testenv::wait_until([&] { return testenv::read_file(t.at("Later/b.txt")) == "synced" && t.idle(); }));
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// --- del_file -----------------------------------------------------------------------------------

TEST(RemoteDelFile, a_folder_unknown_here_is_left_alone_and_a_file_never_downloaded_leaves_the_trees) {
  remote_task t;
  t.d.start_manager();
  EventWorker w(false);
  const qint64 kept = t.synced_file(t.in, "In/kept.txt", "k");
  // A folder neither tree holds: nothing to do, even for a file id the trees know.
  auto elsewhere = t.event(RemoteDelFile, kept, t.d.model().add_folder(t.remote_root, "Elsewhere", t.d.user_id()), 71);
  EXPECT_TRUE(w.handleRemoteDelFile(elsewhere));
  EXPECT_TRUE(exists(t.at("In/kept.txt")));
  EXPECT_FALSE(elsewhere->cancelled);

  // Known to the remote tree only (its download never happened).
  apifunctions client = apimanager::instance()->get_api_client();
  const qint64 remote_only = t.d.model().add_file(t.in, "later.txt", "l", t.d.user_id());
  auto record = client.get_latest_file_infos(remote_only, true).first;
  ASSERT_TRUE(record);
  foldertrees::get_instance()->add_remote_file_to_lists(t.task, t.at("In/later.txt"), *record, &client);
  ASSERT_EQ(foldertrees::get_instance()->remove_local_file(t.task, remote_only, DiskKeep).status, FolderOpDone);
  ASSERT_NE(foldertrees::get_instance()->get_file_parent_id(t.task, remote_only, false), 0);
  auto del = t.event(RemoteDelFile, remote_only, t.in, 72);
  EXPECT_TRUE(w.handleRemoteDelFile(del));
  EXPECT_EQ(del->resultCode, 2);
  EXPECT_EQ(foldertrees::get_instance()->get_file_parent_id(t.task, remote_only, false), 0);
  EXPECT_TRUE(exists(t.at("In/kept.txt")));
}

// --- the remote road with real transfers ------------------------------------------------------------

// NEW, then EDIT with a new name, then EDIT into another folder: the file arrives with the
// double's bytes and then follows on disk; nothing is uploaded or deleted on the way, although
// the watcher sees each change.
TEST(RemoteFileRoad, a_new_file_arrives_then_follows_its_renames_and_moves_in_place) {
  remote_task t(road(10));
  const qint64 other = t.d.add_folder(t.task, "Other");
  ASSERT_TRUE(t.d.enter_sync());
  auto& m = t.d.model();
  const std::string bytes(150000, 'q');
  const qint64 file = m.add_file(t.in, "new.txt", bytes, t.d.user_id());
  const qint64 added = m.last_event_id();
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(t.at("In/new.txt")) == bytes; }));
  ASSERT_TRUE(testenv::wait_until([&] { return status_of(added, t.task) == "true"; }));

  ASSERT_TRUE(m.move_file(file, t.in, "renamed.txt"));
  const qint64 renamed = m.last_event_id();
  ASSERT_TRUE(testenv::wait_until([&] { return exists(t.at("In/renamed.txt")) && !exists(t.at("In/new.txt")); }));
  // Its download (nothing to fetch) settled before the next change.
  ASSERT_TRUE(testenv::wait_until([&] { return status_of(renamed, t.task) == "true"; }));
  ASSERT_TRUE(m.move_file(file, other, ""));
  ASSERT_TRUE(testenv::wait_until([&] { return exists(t.at("Other/renamed.txt")) && !exists(t.at("In/renamed.txt")); }));
  EXPECT_EQ(testenv::read_file(t.at("Other/renamed.txt")), bytes);

  // A file written afterwards is uploaded: the watcher's view of the moves had its turn first.
  ASSERT_TRUE(testenv::write_file(t.at("z.txt"), "after"));
  ASSERT_TRUE(testenv::wait_until([&] {
    for (const auto& f : m.files_in(t.remote_root))
      if (f.name == "z.txt") return true;
    return false;
  }));
  for (const std::string& w : t.writes()) EXPECT_NE(w.rfind("DELETE", 0), 0u) << w;
  EXPECT_EQ(m.find_file(file)->versions.size(), 1u);  // never uploaded back
  EXPECT_EQ(m.files_in(t.in).size() + m.files_in(other).size(), 1u);
  EXPECT_EQ(m.find_file(file)->name, "renamed.txt");
  EXPECT_FALSE(m.find_file(file)->deleted);
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// DELETE: a file as it was synchronised goes to the Trash; one changed here since stays.
TEST(RemoteFileRoad, a_deletion_takes_an_unchanged_file_to_the_trash_and_leaves_a_changed_one) {
  remote_task t(road(10));
  const qint64 same = t.synced_file(t.in, "In/same.txt", "as synced");
  const qint64 changed = t.synced_file(t.in, "In/changed.txt", "as synced");
  ASSERT_TRUE(testenv::write_file(t.at("In/changed.txt"), "changed here"));
  t.d.start_manager();  // no watcher: the local change waits
  t.d.presync();
  ASSERT_TRUE(t.d.wait_for_phase(Sync));
  const std::string trash = oscompat::trash::trash_dir_for(t.root);

  ASSERT_TRUE(t.d.model().remove_file(same));
  ASSERT_TRUE(t.d.model().remove_file(changed));
  const qint64 last = t.d.model().last_event_id();
  ASSERT_TRUE(testenv::wait_until([&] { return status_of(last, t.task) == "true" && status_of(last - 1, t.task) == "true"; }));
  EXPECT_FALSE(exists(t.at("In/same.txt")));
  EXPECT_EQ(testenv::read_file(trash + "/files/same.txt"), "as synced");
  EXPECT_EQ(testenv::read_file(t.at("In/changed.txt")), "changed here");
  EXPECT_EQ(foldertrees::get_instance()->get_file_parent_id(t.task, same, false), 0);
  EXPECT_EQ(foldertrees::get_instance()->get_file_parent_id(t.task, changed, false), 0);
}

// The platform deletes a file that the remote tree has already let go while the local tree still
// holds it: the deletion is done at once, not failed until the retry list's reload (two
// minutes), and a change made here meanwhile goes up as a new file instead of staying on disk
// only.
TEST(RemoteFileRoad, a_deletion_of_a_file_the_remote_tree_already_let_go_is_done_at_once) {
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed here" : "unchanged");
    remote_task t(road(1));
    auto& m = t.d.model();
    const qint64 file = t.synced_file(t.in, "In/a.txt", "as synced");
    if (changed) {
      ASSERT_TRUE(testenv::write_file(t.at("In/a.txt"), "changed here"));
    }
    t.d.start_manager();  // no watcher: the change made here is the deletion's to keep
    t.d.presync();
    ASSERT_TRUE(t.d.wait_for_phase(Sync));
    ASSERT_TRUE(foldertrees::get_instance()->remove_remote_file(t.task, file));

    ASSERT_TRUE(m.remove_file(file));
    const qint64 gone = m.last_event_id();
    ASSERT_TRUE(testenv::wait_until([&] { return status_of(gone, t.task) == "true"; }));
    EXPECT_FALSE(t.logged("erreur lors de la suppression en BDD"));
    if (changed) {
      EXPECT_TRUE(testenv::wait_until([&] {
        for (const auto& f : m.files_in(t.in))
          if (f.name == "a.txt" && f.content() == "changed here") return true;
        return false;
      }));
    } else {
      EXPECT_FALSE(exists(t.at("In/a.txt")));
    }
    EXPECT_TRUE(agreement::agree(t.d, t.task));
  }
}

// The platform's modification event that our own upload causes is not acted on; the next one,
// a change made there, brings its content.
TEST(RemoteFileRoad, the_echo_of_an_own_upload_is_ignored_once) {
  remote_task t(road(1));
  ASSERT_TRUE(t.d.enter_sync());
  ASSERT_TRUE(testenv::write_file(t.at("In/up.txt"), "made here"));
  qint64 file = 0;
  ASSERT_TRUE(testenv::wait_until([&] {
    for (const auto& f : t.d.model().files_in(t.in))
      if (f.name == "up.txt" && f.content() == "made here") file = f.id;
    return file != 0;
  }));
  // The dates sent after the upload come back as a modification of the file.
  qint64 echo = 0;
  ASSERT_TRUE(testenv::wait_until([&] {
    for (const auto& ev : t.d.model().events_after(0))
      if (ev.type == fakeplatform::event_types::mod_file && ev.target_id == file) echo = ev.id;
    return echo != 0 && status_of(echo, t.task) == "true";
  }));
  EXPECT_FALSE(t.logged("[RmtE] Traitement event, id=" + std::to_string(echo) + " "));

  ASSERT_GT(t.d.model().add_version(file, "changed there"), 0);
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(t.at("In/up.txt")) == "changed there"; }));
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// A change written here just after a download (while the download's echo is still expected) is
// the user's: it is uploaded, not taken for the echo.
TEST(RemoteFileRoad, a_write_right_after_a_download_is_uploaded) {
  remote_task t(road(1));
  ASSERT_TRUE(t.d.enter_sync());
  auto& m = t.d.model();
  const qint64 file = m.add_file(t.in, "doc.txt", "from there", t.d.user_id());
  const qint64 added = m.last_event_id();
  ASSERT_TRUE(testenv::wait_until([&] { return status_of(added, t.task) == "true"; }));
  ASSERT_EQ(testenv::read_file(t.at("In/doc.txt")), "from there");
  ASSERT_TRUE(testenv::write_file(t.at("In/doc.txt"), "from there, and more from here"));
  ASSERT_TRUE(testenv::wait_until([&] { return m.find_file(file)->content() == "from there, and more from here"; }));
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// The user writes a file just as the platform's new version of it is put in place: after the
// download's last conflict test, before its move. What the test passed is not what the move
// takes away: the user's content stays beside the platform's version under the conflict name and
// reaches the platform. It was replaced unseen, and its report taken for the download's echo.
TEST(RemoteFileRoad, a_write_between_the_downloads_last_conflict_test_and_its_move_is_kept_as_a_conflict_copy) {
  for (const bool saved_through : {false, true}) {
    SCOPED_TRACE(saved_through ? "saved through a new file renamed over it" : "written in place");
    remote_task t(road(10));
    auto& m = t.d.model();
    const std::int64_t other = m.add_user("other", "pw", "tok-other", "Another Account");
    const qint64 file = t.synced_file(t.in, "In/e.txt", "as synced");
    ASSERT_TRUE(t.d.enter_sync());
    const std::string target = t.at("In/e.txt");
    const std::string mine = "written here while the platform's version was put in place";
    std::atomic<bool> written{false};
    struct hook {
      explicit hook(std::function<void(const std::string&)> fn) { apifunctions::set_before_download_move_for_tests(std::move(fn)); }
      ~hook() { apifunctions::set_before_download_move_for_tests({}); }
    } during_the_move([&](const std::string& path) {
      if (path != target || written.exchange(true)) return;
      if (!saved_through) {
        testenv::write_file(target, mine);
        return;
      }
      const std::string beside = t.at("In/.e.txt.new");
      if (testenv::write_file(beside, mine)) ::rename(beside.c_str(), target.c_str());
    });
    ASSERT_GT(m.add_version(file, "from there", other), 0);

    const auto copy_name = [&] {
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(t.at("In"), ec))
        if (const std::string name = entry.path().filename().string(); name.rfind("e ", 0) == 0) return name;
      return std::string();
    };
    EXPECT_TRUE(testenv::wait_until([&] { return written && !copy_name().empty(); }, 60000));
    const std::string copy = copy_name();
    EXPECT_EQ(testenv::read_file(t.at("In/" + copy)), mine);
    EXPECT_TRUE(testenv::wait_until([&] {
      for (const auto& f : m.files_in(t.in))
        if (!copy.empty() && f.name == copy) return f.content() == mine;
      return false;
    }, 60000));
    EXPECT_TRUE(testenv::wait_until([&] { return testenv::read_file(target) == "from there"; }));
    EXPECT_EQ(m.find_file(file)->content(), "from there");
    EXPECT_TRUE(agreement::agree(t.d, t.task));  }
}

// The user deletes a file just after a platform change of it reached the disk: the deletion is
// the user's and reaches the platform (the engine's memory of its own change kept a deletion of
// the file's place that never came, and swallowed the user's). After a new version the file
// stays where it was; after a rename the user deletes a new file at the old name.
static void delete_here_after_a_platform_change(bool renamed) {
  remote_task t(road(1));
  ASSERT_TRUE(t.d.enter_sync());
  auto& m = t.d.model();
  qint64 file = m.add_file(t.in, "doc.txt", "from there", t.d.user_id());
  ASSERT_TRUE(testenv::wait_until([&] { return status_of(m.last_event_id(), t.task) == "true"; }));
  if (renamed) {
    ASSERT_TRUE(m.move_file(file, t.in, "moved.txt"));
    ASSERT_TRUE(testenv::wait_until([&] { return exists(t.at("In/moved.txt")) && !exists(t.at("In/doc.txt")); }));
  } else {
    ASSERT_GT(m.add_version(file, "changed there"), 0);
    ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(t.at("In/doc.txt")) == "changed there"; }));
  }
  ASSERT_TRUE(testenv::wait_until([&] { return status_of(m.last_event_id(), t.task) == "true"; }));
  if (renamed) {
    ASSERT_TRUE(testenv::write_file(t.at("In/doc.txt"), "new here"));
    file = 0;
    ASSERT_TRUE(testenv::wait_until([&] {
      for (const auto& f : m.files_in(t.in))
        if (f.name == "doc.txt" && f.content() == "new here") file = f.id;
      return file != 0;
    }));
    // Settled here too: the tree holds the uploaded file.
    ASSERT_TRUE(testenv::wait_until(
        [&] { return foldertrees::get_instance()->get_file_parent_id(t.task, file, false) != 0; }));
  }
  ASSERT_EQ(::unlink(t.at("In/doc.txt").c_str()), 0);
  EXPECT_TRUE(testenv::wait_until([&] { return m.find_file(file)->deleted; }));
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

TEST(RemoteFileRoad, a_deletion_here_right_after_a_new_version_from_the_platform_reaches_it) {
  delete_here_after_a_platform_change(false);
}

TEST(RemoteFileRoad, a_deletion_here_at_a_name_the_platform_renamed_away_just_before_reaches_it) {
  delete_here_after_a_platform_change(true);
}

// The folder of a file being downloaded is deleted here meanwhile: the downloaded bytes have
// nowhere to go, the folder's deletion reaches the platform once the download ended, and the
// event, handled again, is dropped; its temporary file goes with it (the agreement check fails
// on one that no transfer holds).
TEST(RemoteFileRoad, a_download_whose_folder_is_deleted_here_meanwhile_leaves_no_temporary_file) {
  remote_task t(road(1));
  ASSERT_TRUE(t.d.enter_sync());
  auto& m = t.d.model();
  fakeplatform::fault hold;
  hold.method = "GET";
  hold.path = "/api/file/{id}/download";
  hold.stall = true;
  t.d.platform().add_fault(hold);
  m.add_file(t.in, "late.txt", std::string(5000, 'l'), t.d.user_id());
  ASSERT_TRUE(
      testenv::wait_until([&] { return t.d.platform().last_request("GET", "/api/file/{id}/download").has_value(); }));
  std::error_code ec;
  std::filesystem::remove_all(t.at("In"), ec);
  // The folder's deletion waits for the download below it.
  ASSERT_TRUE(testenv::wait_until([&] { return t.logged("[API] Enfant deja verouille : " + t.at("In/late.txt")); }));
  t.d.platform().release_stalls();
  ASSERT_TRUE(testenv::wait_until([&] { return m.find_folder(t.in)->deleted; }));
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// A download answered 500 is tried again from the remote queue; one that always fails ends in
// the retry list once its attempts are used.
TEST(RemoteFileRoad, a_failed_download_is_retried_and_parked_when_it_keeps_failing) {
  remote_task t(road(20));
  auto& m = t.d.model();
  const qint64 flaky = m.add_file(t.in, "flaky.txt", "arrives", t.d.user_id());
  const qint64 broken = m.add_file(t.in, "broken.txt", "never", t.d.user_id());
  for (auto [id, times] : {std::pair<qint64, int>{flaky, 1}, {broken, -1}}) {
    fakeplatform::fault f;
    f.method = "GET";
    f.path = "/api/file/" + std::to_string(id) + "/download";
    f.status = 500;
    f.times = times;
    t.d.platform().add_fault(f);
  }
  const qint64 broken_event = m.last_event_id();
  ASSERT_TRUE(t.d.enter_sync());
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(t.at("In/flaky.txt")) == "arrives"; }));
  const auto parked = [&] {
    bool found = false;
    t.d.on_engine([&] {
      for (const auto& e : t.d.manager()->retryEvents()) found = found || e->eventId == broken_event;
    });
    return found;
  };
  ASSERT_TRUE(testenv::wait_until(parked, 60000));
  EXPECT_TRUE(testenv::wait_until([&] { return t.logged("evenements distants delayes ("); }));
  EXPECT_FALSE(exists(t.at("In/broken.txt")));
  int tries = 0;
  for (const auto& r : t.d.platform().journal())
    if (r.method == "GET" && r.path == "/api/file/" + std::to_string(broken) + "/download") ++tries;
  EXPECT_GE(tries, 10);
  t.d.platform().clear_faults();
  // The retry list's next pass brings it.
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// Every download answered 500 until the faults are cleared.
static void refuse_downloads(remote_task& t) {
  fakeplatform::fault refused;
  refused.method = "GET";
  refused.path = "/api/file/{id}/download";
  refused.status = 500;
  refused.refuse = true;
  refused.times = -1;
  t.d.platform().add_fault(refused);
}

// A download that failed keeps its temporary file to go on from there, and the store holds the
// file's record; the file then leaves the platform, and the event handled again is given up (404):
// its temporary file and its record go too (the agreement check fails on either).
TEST(RemoteFileRoad, a_download_given_up_because_the_file_left_the_platform_leaves_nothing_behind) {
  remote_task t(road(20));
  ASSERT_TRUE(t.d.enter_sync());
  auto& m = t.d.model();
  refuse_downloads(t);
  const qint64 file = m.add_file(t.in, "short-lived.txt", std::string(5000, 's'), t.d.user_id());
  const std::string temp = downloads_temp_folder() + std::to_string(file);
  ASSERT_TRUE(testenv::wait_until([&] { return exists(temp); }));
  ASSERT_TRUE(m.remove_file(file));
  t.d.platform().clear_faults();
  EXPECT_TRUE(testenv::wait_until([&] { return t.logged("[RmtE] Abandon evenement, fichier manquant (404)"); }));
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// Changes of a synchronised file made on the platform, then its deletion, all fetched at once:
// the first change finds the file gone and removes it here, the next asks for the file's
// creation, the later ones wait for that creation, which is given up (404). The waiting ones
// are settled with it; they used to wait for the retry list's reload (120 s), where each reload
// made one more creation for the gone file and parked the next behind it.
TEST(RemoteFileRoad, changes_waiting_for_the_creation_of_a_file_that_left_the_platform_end_with_it) {
  remote_task t(road(1));
  auto& m = t.d.model();
  const std::int64_t other = m.add_user("other", "pw", "tok-other", "Another Account");
  const qint64 file = t.synced_file(t.in, "In/gone.txt", "as synced");
  t.feed_seen();
  for (const char* content : {"second", "third", "fourth", "fifth"}) ASSERT_GT(m.add_version(file, content, other), 0);
  ASSERT_TRUE(m.remove_file(file, other));
  t.d.start_manager();
  t.d.presync();
  ASSERT_TRUE(t.d.wait_for_phase(Sync));
  ASSERT_TRUE(testenv::wait_until([&] { return t.logged("[RmtE] Abandon evenement, fichier manquant (404)"); }));
  EXPECT_FALSE(exists(t.at("In/gone.txt")));
  // Well before the retry list's first reload.
  EXPECT_TRUE(agreement::agree(t.d, t.task, {}, 60000));
}

// The same for a new version of a synchronised file: its failed download kept the temporary
// file, and the file left the platform before its deletion reached the feed. The modification
// handled again finds no file there (404) and takes the file off the disk and the trees: the
// temporary file goes too.
TEST(RemoteFileRoad, a_new_version_given_up_because_the_file_left_the_platform_leaves_no_temporary_file) {
  remote_task t(road(20));
  const qint64 file = t.synced_file(t.in, "In/doc.txt", "as synced");
  ASSERT_TRUE(t.d.enter_sync());
  auto& m = t.d.model();
  refuse_downloads(t);
  ASSERT_GT(m.add_version(file, std::string(5000, 'v')), 0);
  const std::string temp = downloads_temp_folder() + std::to_string(file);
  ASSERT_TRUE(testenv::wait_until([&] { return exists(temp); }));
  ASSERT_TRUE(m.remove_file(file, 0, false));
  t.d.platform().clear_faults();
  EXPECT_TRUE(testenv::wait_until([&] { return !exists(t.at("In/doc.txt")); }));
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// A file written here and one of the same name added on the platform: the download keeps the
// user's as a conflict copy beside it. The platform renames the folder before the watcher reports
// that copy (its reads are held here), so the report names the old place and is dropped there;
// the copy must still reach the platform.
TEST(RemoteFileRoad, a_conflict_copy_made_just_before_the_platform_renames_its_folder_reaches_the_platform) {
  remote_task t(road(10));
  auto& m = t.d.model();
  const std::int64_t other = m.add_user("other", "pw", "tok-other", "Another Account");
  ASSERT_TRUE(t.d.enter_sync());
  held_reads held;
  ASSERT_TRUE(testenv::write_file(t.at("In/b.txt"), "written here"));
  m.add_file(t.in, "b.txt", "added there", other);
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(t.at("In/b.txt")) == "added there"; }));
  std::string copy;
  for (const auto& entry : std::filesystem::directory_iterator(t.at("In")))
    if (const std::string name = entry.path().filename().string(); name != "b.txt" && name[0] != '.') copy = name;
  ASSERT_FALSE(copy.empty());
  ASSERT_EQ(testenv::read_file(t.at("In/" + copy)), "written here");

  ASSERT_TRUE(m.rename_folder(t.in, "Renamed", other));
  ASSERT_TRUE(testenv::wait_until([&] { return exists(t.at("Renamed/" + copy)) && !exists(t.at("In")); }));
  held.release();
  EXPECT_TRUE(testenv::wait_until([&] { return t.logged("dest=\"" + t.at("In/" + copy) + "\""); }));
  EXPECT_TRUE(testenv::wait_until([&] {
    for (const auto& f : m.files_in(t.in))
      if (f.name == copy) return f.content() == "written here";
    return false;
  }));
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// The platform renames a file to a name a file synchronised here still holds (the platform's
// deletion of that one comes later in its feed): the rename waits in the retry list and must stay
// stored as not processed (a stop before the list's reload would otherwise lose it: the next
// start fetches only what is not processed). Freed, the name takes the platform's file at the
// reload.
TEST(RemoteFileRoad, a_platform_rename_refused_by_a_file_here_waits_unsettled_for_the_retry_list) {
  remote_task t(road(4));  // the retry list reloaded every 30 s
  auto& m = t.d.model();
  const std::int64_t other = m.add_user("other", "pw", "tok-other", "Another Account");
  const qint64 file = t.synced_file(t.in, "In/a.txt", "from there");
  const qint64 holder = t.synced_file(t.in, "In/b.txt", "synced here");
  ASSERT_TRUE(t.d.enter_sync());
  // The platform never holds two files of one name: b.txt left it first, its news held back.
  ASSERT_TRUE(m.remove_file(holder, other, false));
  ASSERT_TRUE(m.move_file(file, t.in, "b.txt", other));
  const qint64 renamed = m.last_event_id();
  const auto parked = [&] {
    bool found = false;
    t.d.on_engine([&] {
      for (const auto& e : t.d.manager()->retryEvents()) found = found || e->eventId == renamed;
    });
    return found;
  };
  ASSERT_TRUE(testenv::wait_until(parked));
  // A later platform change is settled after whatever the remote queue held then.
  m.add_file(t.remote_root, "later.txt", "later", other);
  ASSERT_TRUE(testenv::wait_until([&] { return status_of(m.last_event_id(), t.task) == "true"; }));
  EXPECT_TRUE(parked());
  EXPECT_NE(status_of(renamed, t.task), "true");

  m.publish(fakeplatform::event_types::del_file, holder, t.in, other, "b.txt");
  EXPECT_TRUE(testenv::wait_until([&] { return testenv::read_file(t.at("In/b.txt")) == "from there"; }, 60000));
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// A platform rename that failed (the platform did not answer for the file) waits in the retry
// list while the file is changed here (same size and date: only its content tells) and by the
// other account. At the reload the rename goes through and its download first sets the user's
// content aside as a conflict copy, then must still bring the platform's: the one try the retry
// list gives an event is the failed step's, not the download's.
TEST(RemoteFileRoad, a_platform_rename_retried_from_the_retry_list_downloads_after_its_conflict_copy) {
  remote_task t(road(4));  // the retry list reloaded every 30 s
  auto& m = t.d.model();
  const std::int64_t other = m.add_user("other", "pw", "tok-other", "Another Account");
  const qint64 file = t.synced_file(t.in, "In/a.txt", "from there");
  ASSERT_TRUE(t.d.enter_sync());
  held_reads held;
  struct stat before {};
  ASSERT_EQ(::stat(t.at("In/a.txt").c_str(), &before), 0);
  ASSERT_TRUE(testenv::write_file(t.at("In/a.txt"), "FROM HERE!"));
  const struct timespec kept[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, t.at("In/a.txt").c_str(), kept, 0), 0);
  fakeplatform::fault silent;
  silent.method = "GET";
  silent.path = "/api/file/{id}";
  silent.status = 500;
  silent.refuse = true;
  silent.times = -1;
  t.d.platform().add_fault(silent);
  ASSERT_TRUE(m.move_file(file, t.in, "b.txt", other));
  const qint64 renamed = m.last_event_id();
  ASSERT_GT(m.add_version(file, "from THERE", other), 0);
  ASSERT_TRUE(testenv::wait_until([&] {
    bool found = false;
    t.d.on_engine([&] {
      for (const auto& e : t.d.manager()->retryEvents()) found = found || e->eventId == renamed;
    });
    return found;
  }));
  t.d.platform().clear_faults();
  held.release();

  std::string copy;
  EXPECT_TRUE(testenv::wait_until([&] {
    for (const auto& entry : std::filesystem::directory_iterator(t.at("In")))
      if (const std::string name = entry.path().filename().string(); name.rfind("b ", 0) == 0) copy = name;
    return !copy.empty();
  }, 60000));
  EXPECT_EQ(testenv::read_file(t.at("In/" + copy)), "FROM HERE!");
  EXPECT_TRUE(testenv::wait_until([&] { return testenv::read_file(t.at("In/b.txt")) == "from THERE"; }));
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}
