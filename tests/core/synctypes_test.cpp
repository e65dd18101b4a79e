/*
 * Checks the sync type bits kept per folder in FolderRights and the lookups that turn a path into
 * a folder or file by walking the parent links of the cached trees. The cases write remote and
 * local rows straight into the database with SQLite, call the store, and compare the returned ids
 * or the rights rows. SetUp also hands over the answers for the task registry, since path lookups
 * need the id of a task's root folder. Type changes are checked against the remote tree, while
 * path lookups take a flag that picks the local or the remote one.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSet>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fs/fileinfo.h"
#include "tasktreesdouble.h"
#include "store/cachemanager.h"
#include "store/synctype.h"
#include "logcapture.h"
#include "store_fixture.h"

namespace {

class SyncTypesTest : public StoreTest {
 protected:
  // The registry's part the path lookups ask for: task 1's root is the folder -1.
  static trees_test::Answers roots() {
    trees_test::Answers h;
    // Root id 0 stands for a task without a root, so a path lookup for any task but 1 has no
    // folder to start from.
    h.get_root_folder_id = [](int task, bool) -> qint64 { return task == 1 ? -1 : 0; };
    return h;
  }
  void SetUp() override {
    StoreTest::SetUp();
    trees_test::hand(roots());
  }
  std::string db() const { return folderscache_db_path(); }
  void sql(const std::string& text) {
    sqlite3* c = raw_open(db());
    // SQLite keeps this setting per connection, and each call opens a new one, so it has to be
    // switched on every time before the statement runs.
    sqlite3_exec(c, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
    ASSERT_EQ(sqlite3_exec(c, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(c) << "\n" << text;
    sqlite3_close(c);
  }
  void folder(const char* table, int task, qint64 id, const std::string& name, qint64 parent) {
    sqlite3* c = raw_open(db());
    sqlite3_stmt* st = nullptr;
    // A table name cannot be a bound parameter, so it is joined into the text. The folder name is
    // bound, which lets names with quotes or percent signs through unchanged.
    const std::string text = std::string("INSERT INTO ") + table + " (task_id, id, name, parent_id, creation, modification) VALUES (?, ?, ?, ?, 0, '')";
    ASSERT_EQ(sqlite3_prepare_v2(c, text.c_str(), -1, &st, nullptr), SQLITE_OK);
    sqlite3_bind_int(st, 1, task);
    sqlite3_bind_int64(st, 2, id);
    sqlite3_bind_text(st, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    // Parent 0 is written as NULL, which marks a row without a parent. The top folder has the id
    // -1, so its children pass -1 and not 0.
    if (parent == 0) sqlite3_bind_null(st, 4); else sqlite3_bind_int64(st, 4, parent);
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(c);
    sqlite3_finalize(st);
    sqlite3_close(c);
  }
  void file(const char* table, int task, qint64 id, const std::string& name, qint64 parent) {
    sqlite3* c = raw_open(db());
    sqlite3_stmt* st = nullptr;
    // Size 7 and hash 'h' are the same for every file; a lookup that builds a whole file object is
    // checked against that size.
    const std::string text = std::string("INSERT INTO ") + table + " (task_id, id, guid, name, parent_id, size, hash, creation, modification) VALUES (?, ?, NULL, ?, ?, 7, 'h', 0, '')";
    ASSERT_EQ(sqlite3_prepare_v2(c, text.c_str(), -1, &st, nullptr), SQLITE_OK);
    sqlite3_bind_int(st, 1, task);
    sqlite3_bind_int64(st, 2, id);
    sqlite3_bind_text(st, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 4, parent);
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(c);
    sqlite3_finalize(st);
    sqlite3_close(c);
  }
  std::string rights(int task, qint64 id) {
    auto r = rows(db(), "SELECT sync_type FROM FolderRights WHERE task_id=" + std::to_string(task) +
                            " AND folder_id=" + std::to_string(id));
    // "none" keeps a missing row apart from a row holding 0, since the store answers 0 for both.
    return r.empty() ? "none" : r[0][0];
  }
  // Remote tree of task 1: -1 (top, empty name) > 10 "Docs" > 11 "2024"; -1 > 12 "Photos".
  void remote_tree() {
    folder("RemoteFolders", 1, -1, "", 0);
    folder("RemoteFolders", 1, 10, "Docs", -1);
    folder("RemoteFolders", 1, 11, "2024", 10);
    folder("RemoteFolders", 1, 12, "Photos", -1);
  }
  // Local tree: the top folder, Docs, Docs/2024, Docs/2024/a, "50%_off", "50xyoff" and files.
  void local_tree() {
    folder("LocalFolders", 1, -1, "", 0);
    folder("LocalFolders", 1, 10, "Docs", -1);
    folder("LocalFolders", 1, 11, "2024", 10);
    folder("LocalFolders", 1, 13, "a", 11);
    folder("LocalFolders", 1, 20, "50%_off", -1);
    folder("LocalFolders", 1, 21, "50xyoff", -1);
    folder("LocalFolders", 1, 22, "it's \"quoted\"", -1);
    file("LocalFiles", 1, 100, "b.txt", 13);   // /Docs/2024/a/b.txt
    file("LocalFiles", 1, 101, "b.txt", 21);   // /50xyoff/b.txt
    file("LocalFiles", 1, 102, "b.txt", 20);   // /50%_off/b.txt
    file("LocalFiles", 1, 103, "c.txt", 22);
  }
  // The caller owns the result; the cases wrap it in a unique_ptr and give the store only the raw
  // pointer.
  static FolderInfoCustom* with_id(qint64 id) {
    auto* f = new FolderInfoCustom();
    f->id = id;
    return f;
  }
};

}  // namespace

TEST_F(SyncTypesTest, EnablingAndDisablingBits) {
  remote_tree();
  EXPECT_EQ(store_->getFolderSyncType(1, qint64(10)), 0);
  sql("INSERT INTO FolderRights VALUES (1, 10, 3)");
  int files = SyncFiles;
  EXPECT_TRUE(store_->enableFolderSyncType(1, 10, &files));
  // Bits are added to what is there: 3 | 4 = 7, which is Full.
  EXPECT_EQ(rights(1, 10), "7");
  EXPECT_EQ(store_->getFolderSyncType(1, qint64(10)), Full);

  // A remote folder without a rights row gets one with exactly the bits.
  EXPECT_TRUE(store_->enableFolderSyncType(1, 11, &files));
  EXPECT_EQ(rights(1, 11), "4");
  // A folder the remote tree lacks is refused.
  EXPECT_FALSE(store_->enableFolderSyncType(1, 99, &files));
  EXPECT_EQ(rights(1, 99), "none");
  EXPECT_FALSE(store_->enableFolderSyncType(2, 10, &files));  // another task

  int content = SyncFolders | SyncFiles;
  EXPECT_TRUE(store_->disableFolderSyncType(1, 10, &content));
  // Only the named bits are cleared: 7 without 2 and 4 leaves 1.
  EXPECT_EQ(rights(1, 10), "1");
  EXPECT_TRUE(store_->disableFolderSyncType(1, 12, &content));  // no row: none is made
  EXPECT_EQ(rights(1, 12), "none");
  int all = 0xFF;
  EXPECT_TRUE(store_->disableFolderSyncType(1, 10, &all));
  EXPECT_EQ(rights(1, 10), "0");  // the row stays
  EXPECT_FALSE(store_->enableFolderSyncType(1, 10, nullptr));
  // Only the low 8 bits are answered.
  sql("UPDATE FolderRights SET sync_type=263 WHERE folder_id=10");
  // 263 is 256 + 7, so the bit above the low eight is dropped and 7 remains.
  EXPECT_EQ(store_->getFolderSyncType(1, qint64(10)), 7);
}

TEST_F(SyncTypesTest, OneTypeForSeveralFoldersAllOrNone) {
  remote_tree();
  sql("INSERT INTO FolderRights VALUES (1, 10, 1)");
  int type = Partial;
  EXPECT_FALSE(store_->setFolderSyncType(1, {}, &type));
  std::vector<std::unique_ptr<FolderInfoCustom>> owned;
  for (qint64 id : {10, 11, 12}) owned.emplace_back(with_id(id));
  QList<FolderInfoCustom*> three;
  for (auto& f : owned) three.append(f.get());
  // One call covers both situations: folder 10 has a row that goes from 1 to 3, while 11 and 12
  // have none and get one.
  EXPECT_TRUE(store_->setFolderSyncType(1, three, &type));
  EXPECT_EQ(rights(1, 10), "3");
  EXPECT_EQ(rights(1, 11), "3");
  EXPECT_EQ(rights(1, 12), "3");

  std::unique_ptr<FolderInfoCustom> missing(with_id(99));
  int full = Full;
  // Folder 10 is valid and comes first, so a store that wrote as it went would leave it at 7. It
  // must still be 3 once the unknown folder 99 makes the call fail.
  EXPECT_FALSE(store_->setFolderSyncType(1, {owned[0].get(), missing.get()}, &full));
  EXPECT_EQ(rights(1, 10), "3");
  EXPECT_EQ(rights(1, 99), "none");
  EXPECT_FALSE(store_->setFolderSyncType(1, {owned[0].get(), nullptr}, &full));
  EXPECT_FALSE(store_->setFolderSyncType(1, three, nullptr));
  EXPECT_EQ(rights(1, 10), "3");

  // Many folders at once.
  std::vector<std::unique_ptr<FolderInfoCustom>> many;
  QList<FolderInfoCustom*> list;
  // The recursive query yields the numbers 1000 to 1699, which makes 700 remote folders in one
  // statement. They hang under the top folder -1 from remote_tree().
  sql("WITH RECURSIVE n(i) AS (SELECT 1000 UNION ALL SELECT i+1 FROM n WHERE i<1699) "
      "INSERT INTO RemoteFolders SELECT 1, i, 'f' || i, -1, 0, '' FROM n");
  for (qint64 id = 1000; id < 1700; ++id) {
    many.emplace_back(with_id(id));
    list.append(many.back().get());
  }
  EXPECT_TRUE(store_->setFolderSyncType(1, list, &full));
  // Folders 10, 11 and 12 still hold 3, so counting the rows with 7 sees just the 700 from this
  // call.
  EXPECT_EQ(count(db(), "FolderRights WHERE sync_type=7"), 700);
}

TEST_F(SyncTypesTest, FoldersWithSyncedContent) {
  folder("RemoteFolders", 1, -1, "", 0);
  // A folder counts when the bit 2 or the bit 4 is set. 0x12 is 16 + 2 and qualifies, while 1, 0
  // and 0x10 have neither bit and stay out, so ids 1 to 6 are expected.
  const std::vector<std::pair<qint64, int>> types = {{1, 7}, {2, 3}, {3, 2}, {4, 4}, {5, 6}, {6, 0x12},
                                                     {7, 1}, {8, 0}, {9, 0x10}};
  for (const auto& t : types) {
    folder("RemoteFolders", 1, t.first, "n" + std::to_string(t.first), -1);
    sql("INSERT INTO FolderRights VALUES (1, " + std::to_string(t.first) + ", " + std::to_string(t.second) + ")");
  }
  folder("RemoteFolders", 2, 1, "other task", 0);
  // Folder 1 exists in both tasks, so a query that forgot the task would report id 1 twice.
  sql("INSERT INTO FolderRights VALUES (2, 1, 7)");
  QList<qint64> got = store_->getFoldersWithSyncContent(1);
  // Sorted so that the comparison does not depend on the order in which the store returns the ids.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (QList<qint64>{1, 2, 3, 4, 5, 6}));
}

TEST_F(SyncTypesTest, LocalFolderIdsByExactPath) {
  local_tree();
  folder("LocalFolders", 2, 10, "Docs", 0);  // another task's rows are not walked
  EXPECT_EQ(store_->getLocalFolderIdByPath(1, "Docs/2024"), 11);
  EXPECT_EQ(store_->getLocalFolderIdByPath(1, "Docs"), 10);
  // Names are compared with case, so "docs" is not "Docs". An empty path and a path that ends in a
  // file also give 0, the answer for no folder.
  EXPECT_EQ(store_->getLocalFolderIdByPath(1, "docs/2024"), 0);
  EXPECT_EQ(store_->getLocalFolderIdByPath(1, ""), 0);
  EXPECT_EQ(store_->getLocalFolderIdByPath(1, "Docs/2024/a/b.txt"), 0);
  EXPECT_EQ(store_->getLocalFolderIdByPath(1, "50%_off"), 20);
  // Read as an SQL LIKE pattern, "50__off" would match both "50%_off" and "50xyoff". Getting 0
  // shows that the characters are taken literally.
  EXPECT_EQ(store_->getLocalFolderIdByPath(1, "50__off"), 0);
  EXPECT_EQ(store_->getLocalFolderIdByPath(1, "50xyoff"), 21);
  EXPECT_EQ(store_->getLocalFolderIdByPath(1, "it's \"quoted\""), 22);
  EXPECT_EQ(store_->getLocalFolderIdByPath(2, "Docs"), 0);

  // The caller's full path is taken relative to the task's root first.
  trees_test::Answers h = roots();
  // Starts from roots() because handing over a new set of answers replaces the one from SetUp, and
  // the lookup still needs the root id -1.
  h.get_root_path = [](int task) { return task == 1 ? std::string("/home/u/Sync") : std::string(); };
  trees_test::hand(h);
  EXPECT_EQ(store_->getLocalFolderIdByPath(1, "/home/u/Sync/Docs/2024"), 11);
}

TEST_F(SyncTypesTest, SyncTypeOfALocalFolderByPath) {
  remote_tree();
  local_tree();
  // The path is resolved in the local tree and the id found there is looked up in the rights.
  // "Docs/2024" leads to 11 and so to 7, while "Docs" leads to 10, which has no row and gives 0.
  sql("INSERT INTO FolderRights VALUES (1, 11, 7), (1, 12, 1)");
  EXPECT_EQ(store_->getFolderSyncType(1, QStringLiteral("Docs/2024")), 7);
  EXPECT_EQ(store_->getFolderSyncType(1, QStringLiteral("Docs")), 0);
  EXPECT_EQ(store_->getFolderSyncType(1, QStringLiteral("DOCS/2024")), 0);
  // Folder 12 does have the type 1, but no local folder leads to it.
  EXPECT_EQ(store_->getFolderSyncType(1, QStringLiteral("Photos")), 0);  // not in the local tree
}

TEST_F(SyncTypesTest, FoldersByPathFromTheTopFolder) {
  local_tree();
  EXPECT_TRUE(store_->getFolderIdByPath("Docs/2024", 1, true));
  EXPECT_TRUE(store_->getFolderIdByPath("Docs/2024/a", 1, true));
  EXPECT_FALSE(store_->getFolderIdByPath("Docs/2024/b", 1, true));
  EXPECT_FALSE(store_->getFolderIdByPath("Docs/2024", 1, false));  // the remote tree is empty
  EXPECT_FALSE(store_->getFolderIdByPath("50%_Off", 1, true));

  // The returned object belongs to the caller, hence the unique_ptr. A path without a match gives
  // a null pointer.
  std::unique_ptr<FolderInfoCustom> f(store_->getFolderByPath("Docs/2024", 1, true));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->id, 11);
  EXPECT_EQ(f->name, "2024");
  EXPECT_EQ(f->parent_id, 10);
  // No rights row was written for folder 11, so its type is 0.
  EXPECT_EQ(f->sync_type, 0);
  std::unique_ptr<FolderInfoCustom> quoted(store_->getFolderByPath("it's \"quoted\"", 1, true));
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->id, 22);
  EXPECT_EQ(store_->getFolderByPath("nothing", 1, true), nullptr);
}

TEST_F(SyncTypesTest, FilesByPathFindExactlyTheRightFile) {
  local_tree();
  // The file walk climbs as far as the names fit: "b.txt" alone is any b.txt.
  EXPECT_TRUE(store_->getFileIdByPath("b.txt", 1, true));
  EXPECT_TRUE(store_->getFileIdByPath("a/b.txt", 1, true));
  EXPECT_TRUE(store_->getFileIdByPath("2024/a/b.txt", 1, true));
  EXPECT_TRUE(store_->getFileIdByPath("Docs/2024/a/b.txt", 1, true));
  // Every name given must fit the chain of parents: no b.txt lies in a folder "x", and
  // "Docs/b.txt" fails because the folder directly above that file is "a", with "2024" between it
  // and "Docs".
  EXPECT_FALSE(store_->getFileIdByPath("x/b.txt", 1, true));
  EXPECT_FALSE(store_->getFileIdByPath("A/b.txt", 1, true));
  EXPECT_FALSE(store_->getFileIdByPath("Docs/b.txt", 1, true));
  EXPECT_FALSE(store_->getFileIdByPath("a/b.txt", 1, false));

  std::unique_ptr<FileInfoCustom> f(store_->getFileByPath("50%_off/b.txt", 1, true));
  ASSERT_TRUE(f);
  // As a pattern "50%_off" would also fit "50xyoff", which holds the b.txt with id 101. Only the
  // literal reading is sure to give 102.
  EXPECT_EQ(f->id, 102);
  EXPECT_EQ(f->name, "b.txt");
  EXPECT_EQ(f->size, 7u);
  std::unique_ptr<FileInfoCustom> g(store_->getFileByPath("50xyoff/b.txt", 1, true));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->id, 101);
  std::unique_ptr<FileInfoCustom> h(store_->getFileByPath("Docs/2024/a/b.txt", 1, true));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->id, 100);
  EXPECT_EQ(store_->getFileByPath("50__off/b.txt", 1, true), nullptr);
  // The folder exists but holds only c.txt, and the b.txt files elsewhere must not be returned in
  // its place.
  EXPECT_EQ(store_->getFileByPath("it's \"quoted\"/b.txt", 1, true), nullptr);
  std::unique_ptr<FileInfoCustom> c(store_->getFileByPath("it's \"quoted\"/c.txt", 1, true));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->id, 103);
}

TEST_F(SyncTypesTest, SubfolderIdsDirectOrAllBelow) {
  local_tree();
  folder("LocalFolders", 2, 30, "other", 0);
  folder("LocalFolders", 2, 31, "child", 30);
  QSet<qint64> direct;
  EXPECT_TRUE(store_->getSubfolderIds(1, -1, direct, false, true));
  // Folders 11 and 13 lie deeper and are left out when the call is not recursive.
  EXPECT_EQ(direct, (QSet<qint64>{10, 20, 21, 22}));
  QSet<qint64> below{777};
  EXPECT_TRUE(store_->getSubfolderIds(1, 10, below, true, true));
  // Results are added to the set, so the 777 already in it stays. The starting folder 10 is not
  // part of its own answer.
  EXPECT_EQ(below, (QSet<qint64>{777, 11, 13}));
  QSet<qint64> none;
  EXPECT_TRUE(store_->getSubfolderIds(1, 13, none, true, true));
  EXPECT_TRUE(none.isEmpty());
  QSet<qint64> other_task;
  // Folder 30 has a child, but under task 2. For task 1 this is an empty result and not an error.
  EXPECT_TRUE(store_->getSubfolderIds(1, 30, other_task, false, true));
  EXPECT_TRUE(other_task.isEmpty());
}

TEST_F(SyncTypesTest, DamagedTreeWithALoopStillEnds) {
  folder("LocalFolders", 1, 1, "a", 0);
  folder("LocalFolders", 1, 2, "b", 1);
  folder("LocalFolders", 1, 3, "c", 2);
  // The rows are first written as a plain chain, and the loop is closed once all three exist. A
  // walk that did not remember where it had been would now go round forever.
  sql("UPDATE LocalFolders SET parent_id=3 WHERE id=1");  // a > b > c > a
  QSet<qint64> ids;
  EXPECT_TRUE(store_->getSubfolderIds(1, 1, ids, true, true));
  // Folder 1 can be reached again from 3, yet as the starting point it is not reported.
  EXPECT_EQ(ids, (QSet<qint64>{2, 3}));
  file("LocalFiles", 1, 5, "f", 3);
  EXPECT_TRUE(store_->getFileIdByPath("a/b/c/f", 1, true));
  // The path goes round the loop more than once, so the climb has to end on its own; no file named
  // "x" is stored, so nothing is found.
  EXPECT_FALSE(store_->getFileIdByPath("c/a/b/c/a/b/c/x", 1, true));
}

TEST_F(SyncTypesTest, UnopenableFileGivesEmptyResults) {
  cachemanager::dropInstance();
  ::unlink(folderscache_db_path().c_str());
  // With a directory in place of the file SQLite cannot open the database, so each lookup must
  // fall back to its empty answer: 0, false, an empty list or a null pointer.
  ASSERT_EQ(::mkdir(folderscache_db_path().c_str(), 0700), 0);
  store_ = cachemanager::getInstance();
  LogCapture log;
  int bits = SyncFiles;
  EXPECT_EQ(store_->getFolderSyncType(1, qint64(10)), 0);
  EXPECT_FALSE(store_->enableFolderSyncType(1, 10, &bits));
  EXPECT_TRUE(store_->getFoldersWithSyncContent(1).isEmpty());
  EXPECT_FALSE(store_->getFileIdByPath("a/b.txt", 1, true));
  EXPECT_EQ(store_->getFolderByPath("a", 1, true), nullptr);
  const std::string text = log.text();
  EXPECT_NE(text.find("[CCH] Impossible de trouver la base de donnee pour getFolderSyncType."), std::string::npos);
  EXPECT_NE(text.find("[CCH] Impossible de trouver la base de donnee pour enableFolderSyncType."), std::string::npos);
  EXPECT_NE(text.find("[CCH] Impossible de trouver la base de donnee pour getFoldersWithSyncContent."),
            std::string::npos);
  // The path queries have no line of their own.
  EXPECT_EQ(text.find("pour getFileIdByPath"), std::string::npos);
  EXPECT_EQ(text.find("pour getFolderByPath"), std::string::npos);
}
