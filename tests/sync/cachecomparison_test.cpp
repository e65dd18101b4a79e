#include <gtest/gtest.h>

#include <QDir>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "cachecomparison.h"
#include "enginedriver.h"
#include "fs/appfolders.h"
#include "fs/fileoperations.h"
#include "foldertrees.h"
#include "runtime/filehelpers.h"
#include "startup.h"
#include "store/cachemanager.h"
#include "taskmanager.h"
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
  FileInfoCustom* file(FolderInfoCustom* in, const std::string& name, std::uint64_t size, bpt::ptime when,
                       const std::string& hash = "") {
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
    task = d.add_task(root, 0x200000001LL);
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
      {"equal.txt", "abc", 0, 0, "", false, false},
      {"a-second-and-a-half.txt", "abc", 0, 1500, "", false, false},
      {"two-seconds.txt", "abc", 0, 2000, "", false, true},
      {"size.txt", "abc", 1, 0, "", false, true},
      {"not-hashed.txt", "abc", 0, 0, "0123", false, false},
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

// A folder moved while the program was stopped: the old path's delete and the new path's add
// carry the folder's id, read from its marker; only an exact marker naming a folder of the
// recorded tree counts.
TEST(CacheComparison, a_moved_folder_is_recognised_by_its_exact_marker_only) {
  struct kase {
    const char* marker;
    bool trusted;
  };
  const kase cases[] = {{".77.fwd_cache", true},   {".77.fwd_cache.bak", false}, {"x.77.fwd_cache", false},
                        {".7a7.fwd_cache", false}, {".1.fwd_cache", false},      {".99.fwd_cache", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marker);
    comparefixture f;
    recorded a;
    FolderInfoCustom* old = a.folder(a.root.get(), "old", 77);
    a.file(old, "doc.txt", 3, kDiskTime);
    f.write("moved/doc.txt", "doc");
    ASSERT_TRUE(testenv::write_file(f.root + "/moved/" + c.marker, ""));
    const std::string id = c.trusted ? "#77" : "";
    EXPECT_EQ(f.compare(a.root.get(), false),
              (std::multiset<std::string>{"del:old/dir#77", "add:moved/dir" + id, "add:moved/doc.txt/file" + id}));
  }
}

// At start-up the recorded local tree comes from folderscache.db and the disk is scanned; the
// differences wait in the local queue, and the phase goes through CacheCheck to Presync.
TEST(CacheComparison, the_start_up_queues_what_changed_while_the_program_was_stopped) {
  comparefixture f;
  const std::optional<synctask> task = TaskManager::getInstance()->findTask(f.task);
  ASSERT_TRUE(task);
  recorded a;
  a.root->id = task->remoteRootId;
  a.file(a.root.get(), "kept.txt", 4, kDiskTime)->id = 30;
  a.file(a.root.get(), "gone.txt", 4, kDiskTime)->id = 31;
  FolderInfoCustom* old = a.folder(a.root.get(), "old", 77);
  a.file(old, "doc.txt", 3, kDiskTime)->id = 32;
  ASSERT_TRUE(cachemanager::getInstance()->add_folder(a.root.get(), f.task, true, true, false));
  f.write("kept.txt", "kept");
  f.write("new.txt", "new");
  f.write("moved/doc.txt", "doc");
  ASSERT_TRUE(testenv::write_file(f.root + "/moved/.77.fwd_cache", ""));

  EXPECT_EQ(startup::compare_caches(f.task), 5);
  EXPECT_EQ(f.em->phase(), Presync);
  std::multiset<std::string> queued;
  for (const auto& e : f.em->localEvents())
    queued.insert((e->type == LocalAdd ? "add:" : "del:") + e->source.substr(f.root.size() + 1) +
                  (e->folderId ? "#" + std::to_string(e->folderId) : std::string()));
  EXPECT_EQ(queued, (std::multiset<std::string>{"add:new.txt", "del:gone.txt", "del:old#77", "add:moved#77",
                                                "add:moved/doc.txt#77"}));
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
