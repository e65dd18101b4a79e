#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../core/logcapture.h"
#include "startup/cachecomparison.h"
#include "enginedriver.h"
#include "fs/appfolders.h"
#include "fs/fileoperations.h"
#include "trees/foldertrees.h"
#include "runtime/filehelpers.h"
#include "runtimedoubles.h"
#include "enginehost.h"
#include "store/cachemanager.h"
#include "trees/taskmanager.h"
#include "testenv.h"

namespace bpt = boost::posix_time;

namespace {

const bpt::ptime kDiskTime = bpt::time_from_string("2024-03-01 10:00:00");

void mkdir(const std::string& path) { QDir().mkpath(QString::fromStdString(path)); }

// The recorded tree is written by hand: folders and files as the store would hold them.
struct recorded {
  recorded() : root(std::make_unique<FolderInfoCustom>()) { root->id = 1; }
  FolderInfoCustom* folder(FolderInfoCustom* in, const std::string& name, qint64 id) {
    auto* f = new FolderInfoCustom();
    f->name = name;
    f->id = id;
    f->parent = in;
    f->parent_id = in->id;
    in->folders.push_back(f);
    return f;
  }
  // A synchronised file's record holds the MD5 of what was read of it.
  FileInfoCustom* file(FolderInfoCustom* in, const std::string& name, std::uint64_t size, bpt::ptime when,
                       const std::string& hash = "d41d8cd98f00b204e9800998ecf8427e") {
    auto* f = new FileInfoCustom();
    f->name = name;
    f->size = size;
    f->hash = hash;
    f->parent = in;
    f->modification.set_time(when);
    in->files.push_back(f);
    return f;
  }
  std::unique_ptr<FolderInfoCustom> root;
};

struct comparefixture {
  comparefixture() {
    root = testenv::make_temp_dir("cmp") + "/Sync";
    mkdir(root);
    task = d.add_task(root, d.model().add_folder(d.user_root(), "Sync", d.user_id()));
    em = d.start_manager();
  }
  void write(const std::string& rel, const std::string& bytes) {
    const std::string p = root + "/" + rel;
    mkdir(QFileInfo(QString::fromStdString(p)).path().toStdString());
    ASSERT_TRUE(testenv::write_file(p, bytes));
    ASSERT_TRUE(set_mtime(p, kDiskTime));
  }
  // "add:", "del:" with "/file" or "/dir" and the folder id: one word per event.
  std::multiset<std::string> compare(FolderInfoCustom* a, bool secure) {
    std::unique_ptr<FolderInfoCustom> b(get_local_folder_info(root));
    cachecomparer c(task, root, secure);
    std::multiset<std::string> out;
    for (const auto& e : c.compare_cache_with_disk(a, b.get(), "")) {
      EXPECT_EQ(e->origin, LocalOriginCacheComparison);
      std::string w = (e->type == LocalAdd ? "add:" : "del:") + e->source.substr(root.size() + 1) +
                      (e->isFile ? "/file" : "/dir");
      if (e->folderId) w += "#" + std::to_string(e->folderId);
      out.insert(w);
    }
    return out;
  }
  enginedriver::driver d;
  std::string root;
  int task = 0;
  EventManager* em = nullptr;
};

}  // namespace

// One file per case, its recorded size, date and hash against the disk.
TEST(CacheComparison, a_file_differs_by_size_date_or_hash_as_the_settings_say) {
  struct kase {
    const char* name;
    std::string content;
    int size_delta;
    int ms_earlier;  // recorded date this much before the disk's
    std::string hash;  // recorded; "md5" stands for the right one
    bool secure;
    bool changed;
  };
  const kase cases[] = {
      {"equal.txt", "abc", 0, 0, "md5", false, false},
      {"a-second-and-a-half.txt", "abc", 0, 1500, "md5", false, false},
      {"two-seconds.txt", "abc", 0, 2000, "md5", false, true},
      // Dates a second apart agree, but not the same second: the content tells a save apart.
      {"a-second-other-content.txt", "abc", 0, 1000, "0123", false, true},
      {"size.txt", "abc", 1, 0, "md5", false, true},
      {"not-hashed.txt", "abc", 0, 0, "0123", false, false},
      // Recorded without its MD5 (it could not be read then): read now, it is sent or recorded.
      {"never-read.txt", "abc", 0, 0, "", false, true},
      {"model.mae", "abc", 0, 0, "0123", false, true},
      {"model-no-hash.mae", "abc", 0, 0, "", false, true},
      {"model-same.mae", "abc", 0, 0, "md5", false, false},
      {"secure-same.txt", "abc", 0, 0, "md5", true, false},
      {"secure-other.txt", "abc", 0, 0, "0123", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    comparefixture f;
    f.write(c.name, c.content);
    recorded a;
    a.file(a.root.get(), c.name, c.content.size() + c.size_delta, kDiskTime - bpt::milliseconds(c.ms_earlier),
           c.hash == "md5" ? md5_file_hex(f.root + "/" + c.name) : c.hash);
    const auto events = f.compare(a.root.get(), c.secure);
    if (c.changed)
      EXPECT_EQ(events, std::multiset<std::string>{std::string("add:") + c.name + "/file"});
    else
      EXPECT_TRUE(events.empty());
  }
}

TEST(CacheComparison, new_and_deleted_items_become_events_and_new_files_are_registered) {
  comparefixture f;
  recorded a;
  a.file(a.root.get(), "gone.txt", 1, kDiskTime);
  FolderInfoCustom* old = a.folder(a.root.get(), "old", 77);
  a.file(old, "inside.txt", 1, kDiskTime);
  // A deleted file on a path far longer than 260 bytes is reported like any other.
  std::string deep = "deep";
  FolderInfoCustom* at = a.folder(a.root.get(), deep, 80);
  mkdir(f.root + "/" + deep);
  const std::string long_name = std::string(200, 'n') + ".txt";
  std::string long_rel = deep;
  for (int i = 0; i < 3; ++i) {
    const std::string level(60, char('a' + i));
    at = a.folder(at, level, 81 + i);
    long_rel += "/" + level;
    mkdir(f.root + "/" + long_rel);
  }
  a.file(at, long_name, 1, kDiskTime);
  f.write("fresh.txt", "new");
  f.write("newdir/a.txt", "a");
  mkdir(f.root + "/newdir/sub");

  EXPECT_EQ(f.compare(a.root.get(), false),
            (std::multiset<std::string>{"add:fresh.txt/file", "del:gone.txt/file", "add:newdir/dir", "add:newdir/a.txt/file",
                                        "add:newdir/sub/dir", "del:old/dir#77", "del:" + long_rel + "/" + long_name + "/file"}));
  for (const char* p : {"fresh.txt", "newdir/a.txt"}) EXPECT_TRUE(f.em->isNewLocalPath(f.root + "/" + p)) << p;
  EXPECT_FALSE(f.em->isNewLocalPath(f.root + "/gone.txt"));
}

// A large folder: every name recorded, on disk or both is matched with its counterpart, and of
// two recorded entries of one name the first answers.
TEST(CacheComparison, every_name_of_a_large_folder_is_matched_and_the_first_recorded_entry_of_a_name_answers) {
  comparefixture f;
  recorded a;
  std::multiset<std::string> expected;
  for (int i = 0; i < 2000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d.txt", i);
    const bool here = i < 1500 || i >= 1800;
    const bool kept = i < 1800;
    if (kept) a.file(a.root.get(), name, 3, kDiskTime);
    if (here) f.write(name, "abc");
    if (kept && !here) expected.insert(std::string("del:") + name + "/file");
    if (here && !kept) expected.insert(std::string("add:") + name + "/file");
  }
  a.file(a.root.get(), "f0007.txt", 99, kDiskTime);  // a later entry of a name: not the one compared
  EXPECT_EQ(f.compare(a.root.get(), false), expected);
}

// A folder moved while the program was stopped: the old path's delete and the new path's add
// carry the folder's id, read from its marker; only an exact marker naming a folder of the
// recorded tree counts.
TEST(CacheComparison, a_moved_folder_is_recognised_by_its_exact_marker_only) {
  struct kase {
    const char* marker;
    bool trusted;
    bool ordinary;  // not hidden and no marker: an ordinary new file
  };
  const kase cases[] = {{".77.fwd_cache", true, false},   {".77.fwd_cache.bak", false, false},
                        {"x.77.fwd_cache", false, true},  {".7a7.fwd_cache", false, false},
                        {".1.fwd_cache", false, false},   {".99.fwd_cache", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marker);
    comparefixture f;
    recorded a;
    FolderInfoCustom* old = a.folder(a.root.get(), "old", 77);
    a.file(old, "doc.txt", 3, kDiskTime);
    f.write("moved/doc.txt", "doc");
    ASSERT_TRUE(testenv::write_file(f.root + "/moved/" + c.marker, ""));
    const std::string id = c.trusted ? "#77" : "";
    std::multiset<std::string> expected{"del:old/dir#77", "add:moved/dir" + id, "add:moved/doc.txt/file" + id};
    if (c.ordinary) expected.insert("add:moved/" + std::string(c.marker) + "/file");
    EXPECT_EQ(f.compare(a.root.get(), false), expected);
  }
}

// A start gives each known folder its own marker and no other folder's, and writes nothing
// where the marker is right: a folder whose content does not change keeps its date.
TEST(CacheComparison, the_start_gives_a_known_folder_its_own_marker_and_no_other) {
  struct kase {
    const char* name;
    std::vector<std::string> before;  // marker files on disk
  };
  const kase cases[] = {
      {"own", {".40.fwd_cache"}},
      {"none", {}},
      {"another", {".16.fwd_cache"}},
      {"own-and-another", {".40.fwd_cache", ".16.fwd_cache"}},
      {"two-others", {".16.fwd_cache", ".17.fwd_cache"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    comparefixture f;
    recorded a;
    FolderInfoCustom* known = a.folder(a.root.get(), "known", 40);
    a.file(known, "doc.txt", 3, kDiskTime);
    f.write("known/doc.txt", "doc");
    const std::string folder = f.root + "/known";
    for (const std::string& m : c.before) ASSERT_TRUE(testenv::write_file(folder + "/" + m, ""));
    ASSERT_TRUE(set_mtime(folder, kDiskTime));
    const auto dated = std::filesystem::last_write_time(folder);

    EXPECT_TRUE(f.compare(a.root.get(), false).empty());
    std::vector<std::string> markers;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (e.path().filename().string().find(".fwd_cache") != std::string::npos)
        markers.push_back(e.path().filename().string());
    EXPECT_EQ(markers, std::vector<std::string>{".40.fwd_cache"});
    const bool right = c.before == std::vector<std::string>{".40.fwd_cache"};
    EXPECT_EQ(std::filesystem::last_write_time(folder) == dated, right);
  }
}

// At start-up the recorded local tree comes from folderscache.db and the disk is scanned; the
// differences wait in the local queue (a folder moved meanwhile as one move, its unchanged files
// not sent again), and the phase goes through CacheCheck to Presync.
TEST(CacheComparison, the_start_up_queues_what_changed_while_the_program_was_stopped) {
  comparefixture f;
  recorded a;
  foldertrees::make_task_root(*a.root, TaskManager::getInstance()->findTask(f.task)->remoteRootId);
  a.file(a.root.get(), "kept.txt", 4, kDiskTime)->id = 30;
  a.file(a.root.get(), "gone.txt", 4, kDiskTime)->id = 31;
  FolderInfoCustom* old = a.folder(a.root.get(), "old", 77);
  a.file(old, "doc.txt", 3, kDiskTime, md5_hex("doc", 3))->id = 32;
  ASSERT_TRUE(cachemanager::getInstance()->add_folder(a.root.get(), f.task, true, true, false));
  f.write("kept.txt", "kept");
  f.write("new.txt", "new");
  f.write("moved/doc.txt", "doc");
  ASSERT_TRUE(testenv::write_file(f.root + "/moved/.77.fwd_cache", ""));

  ASSERT_TRUE(f.d.start_task(f.task));
  EXPECT_EQ(f.em->phase(), Presync);
  std::multiset<std::string> queued;
  auto rel = [&](const std::string& p) { return p.substr(f.root.size() + 1); };
  for (const auto& e : f.em->localEvents())
    queued.insert(e->type == LocalMove ? "move:" + rel(e->source) + ">" + rel(e->destination)
                                       : (e->type == LocalAdd ? "add:" : "del:") + rel(e->source));
  EXPECT_EQ(queued, (std::multiset<std::string>{"add:new.txt", "del:gone.txt", "move:old>moved"}));
  // The check of the folder cache follows, for the task.
  const auto remote = f.em->remoteEvents();
  ASSERT_EQ(remote.size(), 1);
  EXPECT_EQ(remote[0]->type, static_cast<quint32>(RemoteDatabaseCheck));
  EXPECT_EQ(remote[0]->taskId, f.task);
}

// While running, one folder of the local tree against the disk gives raw events; a new
// folder's files are only registered as new local paths.
TEST(CacheComparison, compare_trees_gives_raw_events_and_registers_new_folders_files) {
  comparefixture f;
  recorded a;
  a.file(a.root.get(), "same.txt", 4, kDiskTime);
  a.file(a.root.get(), "grown.txt", 1, kDiskTime);
  a.file(a.root.get(), "gone.txt", 1, kDiskTime);
  a.folder(a.root.get(), "away", 5);
  f.write("same.txt", "same");
  f.write("grown.txt", "grown");
  f.write("fresh.txt", "fresh");
  f.write("newdir/inner.txt", "inner");
  std::unique_ptr<FolderInfoCustom> b(get_local_folder_info(f.root));
  cachecomparer c(f.task, f.root, false);
  std::unique_ptr<raweventlist> raw = c.compare_trees(a.root.get(), b.get(), "");
  ASSERT_TRUE(raw);
  std::multiset<std::string> got;
  for (const auto& e : *raw) {
    const auto* r = dynamic_cast<const rawlocalevent*>(e.get());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->task_id(), f.task);
    got.insert((r->type() == RawAdd ? "add:" : "del:") + r->path.substr(f.root.size() + 1));
  }
  EXPECT_EQ(got, (std::multiset<std::string>{"add:grown.txt", "add:fresh.txt", "del:gone.txt", "del:away"}));
  EXPECT_TRUE(f.em->isNewLocalPath(f.root + "/newdir/inner.txt"));
  EXPECT_FALSE(f.em->isNewLocalPath(f.root + "/fresh.txt"));
}

// The registry compares the folder its local tree records under an id with that folder read
// from disk; without the task, the folder or the record there is nothing to compare.
TEST(CacheComparison, the_registry_compares_a_recorded_folder_with_the_disk) {
  comparefixture f;
  recorded a;
  FolderInfoCustom* sub = a.folder(a.root.get(), "sub", 9);
  a.file(sub, "kept.txt", 4, kDiskTime);
  a.file(sub, "gone.txt", 1, kDiskTime);
  f.write("sub/kept.txt", "kept");
  f.write("sub/new.txt", "new");
  f.write("outside.txt", "not asked");
  foldertrees* trees = foldertrees::get_instance();
  trees->add_task(f.task, f.root, std::move(a.root), nullptr);
  std::unique_ptr<FolderInfoCustom> disk(get_local_folder_info(f.root + "/sub"));
  ASSERT_TRUE(disk);

  std::unique_ptr<raweventlist> raw = trees->compare_with_remote(f.task, 9, f.root + "/sub", disk.get(), false);
  ASSERT_TRUE(raw);
  std::multiset<std::string> got;
  for (const auto& e : *raw) {
    const auto* r = dynamic_cast<const rawlocalevent*>(e.get());
    ASSERT_TRUE(r);
    got.insert((r->type() == RawAdd ? "add:" : "del:") + r->path.substr(f.root.size() + 1));
  }
  EXPECT_EQ(got, (std::multiset<std::string>{"add:sub/new.txt", "del:sub/gone.txt"}));

  EXPECT_FALSE(trees->compare_with_remote(f.task, 404, f.root + "/sub", disk.get(), false));
  EXPECT_FALSE(trees->compare_with_remote(f.task, 9, f.root + "/sub", nullptr, false));
  EXPECT_FALSE(trees->compare_with_remote(f.task + 1000, 9, f.root + "/sub", disk.get(), false));
  trees->remove_task(f.task);
}

// --- the rights reconciliation ---------------------------------------------------------------------

namespace {

// A task whose caches hold folders of the double: some synchronised, some known remotely only.
struct rightsfixture : comparefixture {
  rightsfixture() {
    remote_root = TaskManager::getInstance()->findTask(task)->remoteRootId;
    // The settings file outlives the store files of an earlier fixture in this process.
    settings().remove(key());
  }
  static QSettings settings() { return QSettings(QSettings::IniFormat, QSettings::UserScope, "Quelt", "QueltDadaz"); }
  // A file row of the remote tree only.
  void remote_file(qint64 parent, const std::string& name) {
    FileInfoCustom row;
    row.id = d.model().add_file(parent, name, "x", d.user_id());
    row.name = name;
    row.parent_id = parent;
    ASSERT_TRUE(cachemanager::getInstance()->add_file(&row, task, false, true));
  }
  // The remote events queued, as "add_dir <name>" / "add_file <name>", names from the double.
  std::multiset<std::string> posted() {
    std::multiset<std::string> out;
    for (const auto& e : em->remoteEvents()) {
      if (e->type == RemoteAddDir)
        out.insert("add_dir " + d.model().find_folder(e->objectId)->name);
      else if (e->type == RemoteAddFile)
        out.insert("add_file " + d.model().find_file(e->objectId)->name);
      EXPECT_EQ(e->taskId, task);
      EXPECT_EQ(e->eventId, 0);
    }
    return out;
  }
  QString key() const { return QStringLiteral("rightsReconcileVer_task%1").arg(task); }
  QString stored_release() { return settings().value(key()).toString(); }
  int sync_type(qint64 folder) { return cachemanager::getInstance()->getFolderSyncType(task, folder); }
  void reconcile() { cachecomparer(task, root, false).reconcile_rights(); }
  // As the start does it: with the two trees it read from the store.
  void reconcile_from_trees() {
    std::unique_ptr<FolderInfoCustom> local(cachemanager::getInstance()->get_folder(remote_root, task, true));
    std::unique_ptr<FolderInfoCustom> remote(cachemanager::getInstance()->get_folder(remote_root, task, false));
    cachecomparer c(task, root, false);
    c.use_recorded_trees(local.get(), remote.get());
    c.reconcile_rights();
  }

  qint64 remote_root = 0;
};

}  // namespace

// Remote items the local tree lacks are posted (files only where their folder may be
// downloaded; names ending in a dot or a space are names like any other here); synchronised folders the user may no longer
// download become placeholders once per release: a second run posts again and changes no type.
TEST(RightsReconciliation, posts_what_is_missing_and_makes_refused_folders_placeholders_once) {
  LogCapture log;
  rightsfixture f;
  auto& m = f.d.model();
  const qint64 open = f.d.add_folder(f.task, "Open");
  const qint64 closed = f.d.add_folder(f.task, "Closed");
  const qint64 gone = f.d.add_folder(f.task, "Gone");
  fakeplatform::rights no_download;
  no_download.can_download = false;
  ASSERT_TRUE(m.set_rights(closed, no_download));
  ASSERT_TRUE(m.remove_folder(gone));
  const qint64 fresh = m.add_folder(f.remote_root, "Fresh", f.d.user_id());
  f.d.add_remote_folder(f.task, fresh, f.remote_root, "Fresh");
  for (const char* odd : {"dot.", "space "})
    f.d.add_remote_folder(f.task, m.add_folder(f.remote_root, odd, f.d.user_id()), f.remote_root, odd);
  f.remote_file(open, "a.txt");
  f.remote_file(open, "desktop.ini");
  f.remote_file(open, "b.");
  f.remote_file(closed, "c.txt");

  std::map<std::string, int> overlays;
  runtimetest::overlay_states().onSyncState = (
      [&](int, const std::string& path, int state, bool) { overlays[path.substr(f.root.size())] = state; });
  f.reconcile();
  runtimetest::overlay_states().onSyncState = nullptr;
  EXPECT_EQ(f.posted(), (std::multiset<std::string>{"add_dir Fresh", "add_dir dot.", "add_dir space ",
                                                   "add_file a.txt", "add_file b."}));
  // The placeholders show as online only.
  EXPECT_EQ(overlays, (std::map<std::string, int>{{"/Closed", 5}, {"/Gone", 5}}));
  EXPECT_EQ(f.sync_type(open), 7);
  EXPECT_EQ(f.sync_type(closed), 1);
  EXPECT_EQ(f.sync_type(gone), 1);
  EXPECT_EQ(f.sync_type(f.remote_root), 7);
  EXPECT_EQ(f.stored_release(), "2.2.1");
  EXPECT_EQ(log.count("[CMP] Reconcile foid=" + std::to_string(closed) + " set to PlaceHolder (canDownload=false)"), 1);

  ASSERT_TRUE(m.set_rights(open, no_download));
  f.reconcile();
  EXPECT_EQ(f.posted(), (std::multiset<std::string>{"add_dir Fresh", "add_dir Fresh", "add_dir dot.", "add_dir dot.",
                                                   "add_dir space ", "add_dir space ", "add_file a.txt", "add_file b."}));
  EXPECT_EQ(f.sync_type(open), 7);
}

// The start hands the comparer the two trees it read from the store: they find what the local
// tree lacks as the store's query does, a file known here under another id by its guid.
TEST(RightsReconciliation, the_trees_read_at_start_find_what_is_missing_as_the_store_does) {
  rightsfixture f;
  auto& m = f.d.model();
  const qint64 open = f.d.add_folder(f.task, "Open");
  f.d.load_trees(f.task);
  f.d.add_synced_file(f.task, open, "Open/here.txt", "here");
  f.remote_file(open, "missing.txt");
  const qint64 fresh = m.add_folder(open, "Fresh", f.d.user_id());
  f.d.add_remote_folder(f.task, fresh, open, "Fresh");
  f.remote_file(fresh, "inside.txt");
  // A remote row with a guid a local row of another id holds, and one whose guid no local row has.
  FileInfoCustom moved, other;
  moved.id = m.add_file(open, "moved.txt", "x", f.d.user_id());
  other.id = m.add_file(open, "other.txt", "x", f.d.user_id());
  moved.name = "moved.txt";
  other.name = "other.txt";
  moved.parent_id = other.parent_id = open;
  moved.guid = "g-moved";
  other.guid = "g-other";
  ASSERT_TRUE(cachemanager::getInstance()->add_file(&moved, f.task, false, true));
  ASSERT_TRUE(cachemanager::getInstance()->add_file(&other, f.task, false, true));
  FileInfoCustom renamed;
  renamed.id = moved.id + 1000;
  renamed.name = "renamed.txt";
  renamed.parent_id = open;
  renamed.guid = moved.guid;
  ASSERT_TRUE(cachemanager::getInstance()->add_file(&renamed, f.task, true, true));

  const std::multiset<std::string> expected{"add_dir Fresh", "add_file missing.txt", "add_file inside.txt",
                                            "add_file other.txt"};
  f.reconcile();
  ASSERT_EQ(f.posted(), expected);
  f.reconcile_from_trees();
  std::multiset<std::string> twice = expected;
  twice.insert(expected.begin(), expected.end());
  EXPECT_EQ(f.posted(), twice);
}

// A right that could not be learned (a server error, no answer at all) removes nothing and
// leaves the release unrecorded, so the next start asks again; a refusal found meanwhile is
// still applied.
TEST(RightsReconciliation, an_unknown_right_keeps_the_folder_and_is_asked_again_next_start) {
  struct kase {
    const char* name;
    int status;
    long long cut_after;
  };
  for (const kase& c : {kase{"server error", 500, -1}, kase{"no answer", 0, 0}}) {
    SCOPED_TRACE(c.name);
    rightsfixture f;
    const qint64 flaky = f.d.add_folder(f.task, "Flaky");
    const qint64 closed = f.d.add_folder(f.task, "Closed");
    fakeplatform::rights no_download;
    no_download.can_download = false;
    ASSERT_TRUE(f.d.model().set_rights(closed, no_download));
    fakeplatform::fault fault;
    fault.method = "GET";
    fault.path = "/api/folder/" + std::to_string(flaky);
    fault.status = c.status;
    fault.cut_after = c.cut_after;
    fault.times = -1;
    f.d.platform().add_fault(fault);

    f.reconcile();
    EXPECT_EQ(f.sync_type(flaky), 7);
    EXPECT_EQ(f.sync_type(closed), 1);
    EXPECT_EQ(f.stored_release(), "");

    f.d.platform().clear_faults();
    f.reconcile();
    EXPECT_EQ(f.sync_type(flaky), 7);
    EXPECT_EQ(f.stored_release(), "2.2.1");
  }
}
