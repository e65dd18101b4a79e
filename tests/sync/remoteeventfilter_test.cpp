// Which remote events the selective synchronisation keeps, against real folders-cache rows.
#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

#include "fs/fileinfo.h"
#include "events/localeventfilter.h"
#include "records/remoteevententity.h"
#include "records/syncchange.h"
#include "store/cachemanager.h"

namespace {

constexpr int kTask = 1;
// The remote tree: root 100 (full) holding f3 (101, synced with folders only), f1 (102, the
// synced bit only), none (103, no sync type), full (104) and shared (105, below the shared
// root -2); file 500 lives in the root, file 501 in f3.
enum : qint64 { root = 100, f3 = 101, f1 = 102, none = 103, full = 104, shared = 105 };

struct remote_tree : ::testing::Test {
  void SetUp() override {
    cachemanager* c = cachemanager::getInstance();
    auto* r = node(nullptr, root, 0, 7);
    node(r, f3, root, 3);
    node(r, f1, root, 1);
    node(r, none, root, 0);
    node(r, full, root, 7);
    file(r, 500);
    file(r->folders.front(), 501);
    ASSERT_TRUE(c->add_folder(r, kTask, false, true, false));
    std::unique_ptr<FolderInfoCustom> sharing(node(nullptr, -2, 0, 7));  // the shared-folders root
    node(sharing.get(), shared, -2, 7);
    ASSERT_TRUE(c->add_folder(sharing.get(), kTask, false, true, false));
    tree.reset(r);
    // A folder's row takes its parent's type when it has none of its own.
    const int all = 7;
    ASSERT_TRUE(c->disableFolderSyncType(kTask, none, &all));
  }
  static FolderInfoCustom* node(FolderInfoCustom* parent, qint64 id, qint64 parent_id, int type) {
    auto* f = new FolderInfoCustom();
    f->id = id;
    f->parent_id = parent_id;
    f->name = "f" + std::to_string(id);
    f->sync_type = type;
    f->parent = parent;
    if (parent) parent->folders.push_back(f);
    return f;
  }
  static void file(FolderInfoCustom* parent, qint64 id) {
    auto* f = new FileInfoCustom();
    f->id = id;
    f->name = "file" + std::to_string(id);
    f->parent = parent;
    f->parent_id = parent->id;
    parent->files.push_back(f);
  }
  static QSharedPointer<RemoteEventEntity> event(quint32 type, qint64 object, qint64 parent, quint32 mark = 0) {
    auto e = QSharedPointer<RemoteEventEntity>::create(RemoteOriginPlatform);
    e->setType(type);
    e->setObjectId(object);
    e->setParentId(parent);
    e->setTaskId(kTask);
    e->syntheticMark = mark;
    return e;
  }
  // The pending changes as (target, parent, bits).
  static std::vector<std::tuple<quint64, quint64, quint32>> changes() {
    QList<syncchange> out;
    cachemanager::getInstance()->getSyncChanges(kTask, out);
    std::vector<std::tuple<quint64, quint64, quint32>> v;
    for (const auto& c : out) v.emplace_back(c.target_id(), c.parent_id(), c.type());
    return v;
  }
  std::unique_ptr<FolderInfoCustom> tree;
};

}  // namespace

TEST_F(remote_tree, events_are_kept_or_dropped_by_their_parents_sync_type) {
  struct row {
    const char* what;
    quint32 type;
    qint64 object, parent;
    quint32 mark;
    bool dropped;
    quint32 type_after;
    qint64 parent_after;
  };
  const row rows[] = {
      {"file into a folder without files", RemoteAddFile, 600, f3, 0, true, RemoteAddFile, f3},
      {"file into a full folder", RemoteAddFile, 600, root, 0, false, RemoteAddFile, root},
      {"lock in a folder without files", RemoteLock, 501, f3, 0, true, RemoteLock, f3},
      {"made from a selective-sync change", RemoteAddFile, 600, f3, 1, false, RemoteAddFile, f3},
      {"folder into a folder without folders", RemoteAddDir, 700, f1, 0, true, RemoteAddDir, f1},
      {"folder without a parent", RemoteDelDir, 700, 0, 0, false, RemoteDelDir, 0},
      {"file changed where it was, files synchronised", RemoteModFile, 500, root, 0, false, RemoteModFile, root},
      {"file changed where it was, no files", RemoteModFile, 501, f3, 0, true, RemoteModFile, f3},
      {"file moved out of a folder with files", RemoteModFile, 500, f3, 0, false, RemoteDelFile, root},
      {"folder changed in place, synchronised", RemoteModDir, full, root, 0, false, RemoteModDir, root},
      {"folder changed in place, not synchronised", RemoteModDir, none, root, 0, true, RemoteModDir, root},
      {"folder of the shared root", RemoteModDir, shared, full, 0, true, RemoteModDir, full},
      {"folder moved into a folder that is not synchronised", RemoteModDir, full, f1, 0, false, RemoteDelDir, root},
      {"unsynchronised folder moved into one not full", RemoteModDir, none, f1, 0, true, RemoteModDir, f1},
  };
  for (const row& r : rows) {
    auto e = event(r.type, r.object, r.parent, r.mark);
    EXPECT_EQ(filterRemoteEvent(e), r.dropped) << r.what;
    EXPECT_EQ(e->type, r.type_after) << r.what;
    EXPECT_EQ(e->parentId, r.parent_after) << r.what;
  }
  EXPECT_TRUE(changes().empty());
}

TEST_F(remote_tree, folders_moved_into_synchronised_folders_record_the_bits_they_gain_or_lose) {
  // An unsynchronised folder moved into a full one gains every bit, and its event is dropped
  // (the change brings its content).
  EXPECT_TRUE(filterRemoteEvent(event(RemoteModDir, none, full)));
  // A full folder moved into one that synchronises folders only loses its folders and files.
  EXPECT_FALSE(filterRemoteEvent(event(RemoteModDir, full, f3)));
  using c = std::tuple<quint64, quint64, quint32>;
  EXPECT_EQ(changes(), (std::vector<c>{c(none, full, 7), c(full, f3, 32), c(full, f3, 64)}));
}
