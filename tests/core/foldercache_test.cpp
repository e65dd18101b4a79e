/*
 * Exercises the folder cache, which keeps a task's local and remote trees in separate tables of an
 * SQLite file. Each test builds a tree in memory, stores it through store_, then checks it either
 * by reading it back as records or by querying the file over a separate connection. Whole trees
 * are compared as text, so one comparison covers ids, names, sync types, dates and parent links.
 * Tests that replace or damage the file on disk drop the cachemanager instance or go through the
 * store's own connection, because store_ is a shared instance that keeps its connection open
 * between calls.
 */
#include "store/foldercache.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <sstream>

#include "fs/fileinfo.h"
#include "runtime/applogger.h"
#include "store/cachedb.h"
#include "store_fixture.h"

namespace {

// Must not be 0: the store refuses updates and tree reads for task 0.
// DeletionsOfFilesSubtreesAndTrees also derives folder ids from it, 7001 to 7004.
const int kTask = 7;

// Builds a folder record and, given a parent, links it both ways: the parent's list gets the
// child, and the child gets the pointer and parent_id. Tests hold just the root in a unique_ptr
// and use the children as raw pointers. A root keeps its default parent_id, which is stored as
// NULL.
FolderInfoCustom* folder(qint64 id, const std::string& name, FolderInfoCustom* parent = nullptr,
                         int sync_type = 0) {
  auto* f = new FolderInfoCustom();
  f->id = id;
  f->name = name;
  f->sync_type = sync_type;
  // Dates are derived from the id so that a row carrying another row's date shows up in a
  // comparison.
  f->creation = QDateTime::fromMSecsSinceEpoch(1700000000000 + id, Qt::UTC);
  // id % 9 + 1 stays within 1 to 9, so the day after the literal 0 has two digits: id 100 gives
  // 2024-03-02.
  f->modification.set_text("2024-03-0" + std::to_string(id % 9 + 1) + " 10:11:12");
  if (parent) {
    f->parent = parent;
    f->parent_id = parent->id;
    parent->folders.push_back(f);
  }
  return f;
}

// Builds a file record inside parent. It links through the parent pointer and leaves parent_id
// alone, so the store has to take the folder from the pointer. The default guid is a null QString,
// which reaches the table as NULL rather than as empty text.
FileInfoCustom* file(qint64 id, const std::string& name, FolderInfoCustom* parent,
                     const QString& guid = QString()) {
  auto* f = new FileInfoCustom();
  f->id = id;
  f->name = name;
  f->guid = guid;
  // Later tests spell this value out: id 11 gives 11001 and id 13 gives 13001.
  f->size = static_cast<std::uint64_t>(id) * 1000 + 1;
  f->hash = "hash-" + std::to_string(id);
  f->creation = QDateTime::fromMSecsSinceEpoch(1600000000000 + id, Qt::UTC);
  // 10 + id % 50 runs from 10 to 59, a valid two-digit second.
  f->modification.set_text("2023-01-01 00:00:" + std::to_string(10 + id % 50));
  f->parent = parent;
  parent->files.push_back(f);
  return f;
}

// A canonical text of a tree (children sorted by id), to compare trees.
std::string describe(FolderInfoCustom* f, bool with_files = true, int depth = 0) {
  std::ostringstream o;
  o << std::string(depth * 2, ' ') << "D " << f->id << " '" << f->name << "' sync=" << f->sync_type
    << " c=" << cachedb::date_to_msecs(f->creation) << " m=" << f->modification.to_string() << "\n";
  if (with_files) {
    // Sorts a copy, so the order in the tree itself stays as it was read or built.
    std::vector<FileInfoCustom*> files(f->files.begin(), f->files.end());
    std::sort(files.begin(), files.end(), [](auto* a, auto* b) { return a->id < b->id; });
    for (FileInfoCustom* x : files) {
      // A null guid and an empty one print alike here, so a test that must tell them apart has to
      // query the table.
      o << std::string(depth * 2 + 2, ' ') << "F " << x->id << " '" << x->name << "' g='"
        << x->guid.toStdString() << "' s=" << x->size << " h=" << x->hash
        << " c=" << cachedb::date_to_msecs(x->creation) << " m=" << x->modification.to_string()
        << " parent=" << (x->parent ? x->parent->id : -999) << "\n";
    }
  }
  std::vector<FolderInfoCustom*> subs(f->folders.begin(), f->folders.end());
  std::sort(subs.begin(), subs.end(), [](auto* a, auto* b) { return a->id < b->id; });
  for (FolderInfoCustom* s : subs) {
    // Because the check sits inside the text builder, each comparison also verifies the back
    // pointers, even at levels where the printed text would be equal.
    EXPECT_EQ(s->parent, f);
    o << describe(s, with_files, depth + 1);
  }
  return o.str();
}

// Names that must be stored and found as themselves.
const std::vector<std::string> kNastyNames = {
    "plain",        "say \"hi\"",  "it's",        "50% off_%", "\"); DROP TABLE LocalFiles; --",
    "x' OR '1'='1", "back\\slash", "caf\xc3\xa9",
};

// root(100) -> a(101) -> b(103); root -> c(102); files everywhere, with nasty names.
FolderInfoCustom* sample_tree(int root_sync = 0) {
  FolderInfoCustom* root = folder(100, "root", nullptr, root_sync);
  FolderInfoCustom* a = folder(101, kNastyNames[1], root);
  FolderInfoCustom* c = folder(102, kNastyNames[4], root);
  FolderInfoCustom* b = folder(103, kNastyNames[3], a);
  qint64 id = 1000;
  for (FolderInfoCustom* f : {root, a, b, c}) {
    // i takes 0, 3 and 6, so each folder gets three files and the tree twelve, with ids 1000 to
    // 1011.
    for (size_t i = 0; i < kNastyNames.size(); i += 3) {
      // Adding id shifts the choice of name as the files go by. In the root, 1000 takes index 0,
      // 1001 takes (3 + 1001) % 8 = 4 and 1002 takes (6 + 1002) % 8 = 0, so two files of one
      // folder share the name "plain" and differ by id. Odd ids get a guid containing quotes; even
      // ones have none.
      file(id, kNastyNames[(i + id) % kNastyNames.size()], f,
           id % 2 ? QString::fromStdString("guid-\"" + std::to_string(id) + "\"") : QString());
      ++id;
    }
  }
  return root;
}

// The parameter picks the tree: true runs a test on the local tables, false on the remote ones.
class FolderCacheTest : public StoreTest, public ::testing::WithParamInterface<bool> {};

}  // namespace

TEST_P(FolderCacheTest, TreeStoredAndLoadedBackEqual) {
  const bool local = GetParam();
  // Only the remote run gives the root a sync type.
  std::unique_ptr<FolderInfoCustom> tree(sample_tree(local ? 0 : 7));
  // The last two flags are or-replace and following the sync types. With both off, this is a plain
  // insert of the whole tree whatever its types are.
  ASSERT_TRUE(store_->add_folder(tree.get(), kTask, local, false, false));

  std::unique_ptr<FolderInfoCustom> back(store_->get_folder(100, kTask, local));
  ASSERT_TRUE(back);
  // The remote tree keeps sync types: the children of the root (type 7) inherit 7 from it;
  // grandchildren inherit from their parent's record, whose own type is 0.
  if (!local) {
    for (FolderInfoCustom* child : tree->folders) child->sync_type = 7;
  }
  EXPECT_EQ(describe(back.get()), describe(tree.get()));
  EXPECT_EQ(back->parent, nullptr);

  // get_folder_tree returns the same folders without their files, hence the comparison with
  // with_files off and the check that the root's list is empty.
  std::unique_ptr<FolderInfoCustom> folders_only(store_->get_folder_tree(100, kTask, local));
  ASSERT_TRUE(folders_only);
  EXPECT_EQ(describe(folders_only.get(), false), describe(tree.get(), false));
  EXPECT_TRUE(folders_only->files.empty());

  // Another task's rows stay apart.
  EXPECT_EQ(store_->get_folder(100, kTask + 1, local), nullptr);
  // The same id is looked up in both trees: the row must be in the one it was stored in and absent
  // from the other.
  EXPECT_TRUE(store_->folderExists(kTask, 103, local));
  EXPECT_FALSE(store_->folderExists(kTask, 103, !local));
}

INSTANTIATE_TEST_SUITE_P(BothTrees, FolderCacheTest, ::testing::Values(true, false));

namespace {
// A tree's text with children in the order the records hold them.
std::string in_order(FolderInfoCustom* f, int depth = 0) {
  // Unlike describe, this does not sort, so it also catches children that come back in a different
  // order. It leaves out folder names and dates.
  std::ostringstream o;
  o << std::string(depth * 2, ' ') << "D " << f->id << " sync=" << f->sync_type << "\n";
  for (FileInfoCustom* x : f->files)
    o << std::string(depth * 2 + 2, ' ') << "F " << x->id << " '" << x->name << "' parent="
      << (x->parent ? x->parent->id : -999) << "\n";
  for (FolderInfoCustom* s : f->folders) {
    EXPECT_EQ(s->parent, f);
    o << in_order(s, depth + 1);
  }
  return o.str();
}
}  // namespace

TEST_F(StoreTest, SubtreesComeBackAsFolderByFolderReadingGivesThem) {
  // Ids that fall as the rows are stored, so the stored order is not the ids' order.
  std::unique_ptr<FolderInfoCustom> root(folder(500, "root"));
  qint64 file_id = 9000;
  // Makes twenty subfolders, 499 down to 480, each with a nested folder a hundred lower. File ids
  // alternate between the two: folder 499 holds 9000, 8998 and 8996, while 399 holds 8999, 8997
  // and 8995. A reader that grouped or sorted files by id would give another order.
  for (qint64 id = 499; id > 479; --id) {
    FolderInfoCustom* sub = folder(id, "sub " + std::to_string(id), root.get());
    FolderInfoCustom* nested = folder(id - 100, "nested", sub);
    for (int i = 0; i < 3; ++i) {
      file(file_id--, "f" + std::to_string(i), sub);
      file(file_id--, "g" + std::to_string(i), nested);
    }
  }
  file(file_id--, "top", root.get());
  ASSERT_TRUE(store_->add_folder(root.get(), kTask, true, false, false));
  // The whole tree, and a small part of it (whose files are read by folder).
  for (qint64 id : {qint64(500), qint64(490), qint64(390)}) {
    std::string got, want;
    // Both readings run on the store's own connection. The texts leave through the captures, so
    // the value the lambda returns is not used.
    store_->run(dbfile::folderscache, 0, [&](sqlite3* db) {
      std::unique_ptr<FolderInfoCustom> read(cachedb::get_folder(db, id, kTask, true));
      EXPECT_TRUE(read);
      if (read) got = in_order(read.get());
      // The same, one folder at a time.
      FolderInfoCustom expected;
      expected.id = id;
      std::unique_ptr<std::vector<FileInfoCustom*>> files(cachedb::read_folder_files(db, id, kTask, true));
      // in_order descends below the first level, so read_subfolders has to hand back folders
      // already filled with their own files and subfolders. The unique_ptr owns just the vector;
      // the records are linked into expected.
      std::unique_ptr<std::vector<FolderInfoCustom*>> subs(cachedb::read_subfolders(db, id, kTask, true));
      EXPECT_TRUE(files && subs);
      for (FileInfoCustom* f : *files) {
        f->parent = &expected;
        expected.files.push_back(f);
      }
      for (FolderInfoCustom* f : *subs) {
        f->parent = &expected;
        expected.folders.push_back(f);
      }
      want = in_order(&expected);
      return 0;
    });
    EXPECT_EQ(got, want) << id;
    // Guards against two equal texts that both lack files, which would pass the comparison without
    // testing the file reading.
    EXPECT_NE(got.find(" F "), std::string::npos) << id;
  }
}

TEST_F(StoreTest, NastyNamesAreStoredAndFoundAsThemselves) {
  std::unique_ptr<FolderInfoCustom> root(folder(1, "r"));
  // The folder row has to exist first, because a file's parent is checked by a foreign key.
  ASSERT_TRUE(store_->add_folder(root.get(), kTask, false, false, false));
  qint64 id = 10;
  for (const std::string& n : kNastyNames) {
    std::unique_ptr<FileInfoCustom> f(new FileInfoCustom());
    f->id = id++;
    f->name = n;
    f->hash = n;
    f->guid = QString::fromStdString("g:" + n);
    // No parent pointer is set here, so the store falls back on parent_id for the file's folder.
    f->parent_id = 1;
    // The text is mostly no date at all. The check further down passes the same name through
    // set_text and compares the results, so it does not depend on how datetimevalue treats such
    // text.
    f->modification.set_text(n);
    ASSERT_TRUE(store_->add_file(f.get(), kTask, false, false)) << n;
    EXPECT_TRUE(store_->fileExistsByGuid(kTask, f->guid, false)) << n;
    EXPECT_EQ(store_->getFileGuid(f->id, kTask, false), f->guid) << n;
  }
  // Pasted between quotes into a query, this text would close the string and make the condition
  // true for each row. Bound as a value, it is just a guid that no row has.
  EXPECT_FALSE(store_->fileExistsByGuid(kTask, "g:x' OR '1'='1' OR guid LIKE '%", false));
  std::unique_ptr<FolderInfoCustom> back(store_->get_folder(1, kTask, false));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->files.size(), kNastyNames.size());
  for (size_t i = 0; i < kNastyNames.size(); ++i) {
    FileInfoCustom* f = back->files[i];
    // Ids were handed out from 10 in the order of the names, so id 14 belongs to index 4. This
    // keeps the check independent of the order in which files come back.
    size_t k = static_cast<size_t>(f->id - 10);
    EXPECT_EQ(f->name, kNastyNames[k]);
    EXPECT_EQ(f->hash, kNastyNames[k]);
    datetimevalue expected;
    expected.set_text(kNastyNames[k]);
    EXPECT_EQ(f->modification.to_string(), expected.to_string());
  }
  // Renames one folder through the whole list, so each name is written over the previous one and
  // read back at once.
  for (const std::string& n : kNastyNames) {
    ASSERT_TRUE(store_->renameFolder(kTask, 1, n, false)) << n;
    std::unique_ptr<FolderInfoCustom> r(store_->get_folder(1, kTask, false));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, n);
  }
  // Every table is still there.
  EXPECT_EQ(count(folderscache_db_path(), "LocalFiles"), 0);
  EXPECT_EQ(count(folderscache_db_path(), "RemoteFiles"), static_cast<int>(kNastyNames.size()));
}

TEST_F(StoreTest, AddFolderStoresAllOrNothing) {
  std::unique_ptr<FolderInfoCustom> first(folder(1, "first"));
  file(50, "taken", first.get(), "guid-taken");
  ASSERT_TRUE(store_->add_folder(first.get(), kTask, true, false, false));

  std::unique_ptr<FolderInfoCustom> tree(folder(2, "second"));
  FolderInfoCustom* sub = folder(3, "sub", tree.get());
  file(60, "ok", sub);
  // The clash is with file 50, stored above in another folder: a guid must be unique within the
  // table, not just within a folder.
  file(61, "clash", tree.get(), "guid-taken");  // guid already used
  // No folder has the id -1, so the parent fails the foreign key. That is why the remote tree,
  // where the guid is still free, refuses this tree too. The value also appears in the logged
  // text.
  tree->parent_id = -1;
  const std::string log = testenv::make_temp_dir("log") + "/log.txt";
  applogger::instance()->set_file(log);
  EXPECT_FALSE(store_->add_folder(tree.get(), kTask, true, false, false));
  EXPECT_FALSE(store_->add_folder(tree.get(), kTask, false, false, false));
  // The logger is dropped before its file is read, so no instance is still writing to it.
  applogger::destroy_instance();
  const std::string text = testenv::read_file(log);
  EXPECT_NE(text.find("[INFO]  : [CCH] Impossible d'ajouter le repertoire name=\"second\" "
                      "parentid=-1 dans le cache local"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[CCH] Impossible d'ajouter le repertoire name=\"second\" parentid=-1 dans "
                      "le cache distant"),
            std::string::npos)
      << text;
  // A parent id of 0 is stored as NULL and needs no parent row, so the later or-replace call can
  // succeed.
  tree->parent_id = 0;
  EXPECT_FALSE(store_->folderExists(kTask, 2, true));
  EXPECT_FALSE(store_->folderExists(kTask, 3, true));
  EXPECT_FALSE(store_->fileExists(kTask, 60, true));
  // The one folder and one file counted here belong to the first tree; nothing of the second
  // stayed behind.
  EXPECT_EQ(count(folderscache_db_path(), "LocalFolders"), 1);
  EXPECT_EQ(count(folderscache_db_path(), "LocalFiles"), 1);
  // With or-replace the clashing row is replaced.
  EXPECT_TRUE(store_->add_folder(tree.get(), kTask, true, true, false));
  // File 61 takes over "guid-taken", and file 50, which held it in a different folder, loses its
  // row.
  EXPECT_TRUE(store_->fileExists(kTask, 61, true));
  EXPECT_FALSE(store_->fileExists(kTask, 50, true));
}

TEST_F(StoreTest, AddFolderFollowsSyncTypesWhenAsked) {
  struct row {
    int sync_type;
    bool row, subfolder, files;
  };
  // Each type stores what the one below it stores and adds one thing: 1 the folder's own row, 3
  // its subfolders and 7 its files.
  const std::vector<row> cases = {
      {7, true, true, true},
      {3, true, true, false},
      {1, true, false, false},
      {0, false, false, false},
  };
  qint64 id = 1;
  for (const row& c : cases) {
    std::unique_ptr<FolderInfoCustom> f(folder(id, "f", nullptr, c.sync_type));
    // The subfolder has type 7 itself, so when it is missing the reason can only be the parent's
    // type.
    FolderInfoCustom* sub = folder(id + 1, "sub", f.get(), 7);
    file(id + 2, "file", f.get());
    file(id + 3, "subfile", sub);
    // Storing nothing still counts as success: the call returns true for type 0 as well.
    ASSERT_TRUE(store_->add_folder(f.get(), kTask, false, false, true)) << c.sync_type;
    EXPECT_EQ(store_->folderExists(kTask, id, false), c.row) << c.sync_type;
    EXPECT_EQ(store_->folderExists(kTask, id + 1, false), c.subfolder) << c.sync_type;
    EXPECT_EQ(store_->fileExists(kTask, id + 2, false), c.files) << c.sync_type;
    // A case uses four ids, so steps of ten keep the cases apart in the one file: 1 to 4, then 11
    // to 14, and so on.
    id += 10;
  }
  // Without the flag everything with an id is stored.
  std::unique_ptr<FolderInfoCustom> f(folder(500, "f", nullptr, 0));
  FolderInfoCustom* zero = folder(0, "no id", f.get());
  FolderInfoCustom* below = folder(501, "below", zero);
  // folder() copied parent id 0 from the record without an id. That record gets no row, so the
  // folder is attached to 500, which does. The walk must still go through the skipped record to
  // reach what lies beneath it.
  below->parent_id = 500;
  file(502, "file", below);
  ASSERT_TRUE(store_->add_folder(f.get(), kTask, false, false, false));
  EXPECT_TRUE(store_->folderExists(kTask, 500, false));
  EXPECT_TRUE(store_->folderExists(kTask, 501, false));
  EXPECT_TRUE(store_->fileExists(kTask, 502, false));
}

TEST_F(StoreTest, InheritedSyncTypesOfTheRemoteTree) {
  struct row {
    int parent_type, expected;
  };
  for (const row& c : std::vector<row>{{7, 7}, {15, 7}, {3, 1}, {1, 0}, {0, 0}}) {
    // Each case starts with a new file, as they all use folder ids 1 and 2. The instance goes
    // first so that its connection is not left on the unlinked file.
    cachemanager::dropInstance();
    ::unlink(folderscache_db_path().c_str());
    store_ = cachemanager::getInstance();
    std::unique_ptr<FolderInfoCustom> p(folder(1, "p", nullptr, c.parent_type));
    // The child's own type is 0, so whatever type is stored for it must come from the parent.
    folder(2, "child", p.get(), 0);
    ASSERT_TRUE(store_->add_folder(p.get(), kTask, false, false, false));
    auto got = rows(folderscache_db_path(), "SELECT sync_type FROM FolderRights WHERE folder_id=2");
    // An inherited type of 0 is kept as the absence of a FolderRights row, as for a parent of type
    // 1.
    if (c.expected == 0) {
      EXPECT_TRUE(got.empty()) << c.parent_type;
    } else {
      ASSERT_EQ(got.size(), 1u) << c.parent_type;
      EXPECT_EQ(got[0][0], std::to_string(c.expected));
    }
  }
}

TEST_F(StoreTest, ParentIdZeroIsNullForFoldersAndZeroForFiles) {
  std::unique_ptr<FolderInfoCustom> f(folder(1, "root"));
  ASSERT_TRUE(store_->add_folder(f.get(), kTask, true, false, false));
  // This file has neither a parent pointer nor a parent id, so its parent is written as 0. A
  // foreign key lets NULL through but looks 0 up.
  std::unique_ptr<FileInfoCustom> loose(new FileInfoCustom());
  loose->id = 9;
  loose->name = "loose";
  // Refused by the foreign key: no folder 0 exists.
  EXPECT_FALSE(store_->add_file(loose.get(), kTask, true, false));
  auto got = rows(folderscache_db_path(), "SELECT parent_id FROM LocalFolders WHERE id=1");
  ASSERT_EQ(got.size(), 1u);
  // "<null>" is how the rows helper shows an SQL NULL, which keeps it distinct from "0" and from
  // empty text.
  EXPECT_EQ(got[0][0], "<null>");
}

TEST_F(StoreTest, UpdatesOfFilesAndFolders) {
  std::unique_ptr<FolderInfoCustom> root(folder(1, "root"));
  FolderInfoCustom* a = folder(2, "a", root.get());
  FolderInfoCustom* b = folder(3, "b", root.get());
  FileInfoCustom* f = file(10, "f.txt", a, "g10");
  FileInfoCustom* other = file(11, "other.txt", a, "g11");
  ASSERT_TRUE(store_->add_folder(root.get(), kTask, false, false, false));

  // A file changes name, size, hash and folder.
  f->name = "renamed \"x\".txt";
  f->size = 4242;
  f->hash = "newhash";
  // Changing the pointer alone moves a file. Folders differ: further down, b moves by its
  // parent_id while its pointer still names the root.
  f->parent = b;
  ASSERT_TRUE(store_->updateFile(f, kTask, false));
  std::unique_ptr<FolderInfoCustom> back(store_->get_folder(1, kTask, false));
  EXPECT_EQ(describe(back.get()), describe([&] {
              // Move the record in the expected tree as well.
              a->files.erase(std::find(a->files.begin(), a->files.end(), f));
              b->files.push_back(f);
              return root.get();
            }()));

  // A file without a row: true, nothing stored.
  std::unique_ptr<FileInfoCustom> ghost(new FileInfoCustom());
  ghost->id = 99;
  ghost->name = "ghost";
  ghost->parent_id = 2;
  // An update that matches no row is not an error and does not turn into an insert. Task 0, by
  // contrast, is refused.
  EXPECT_TRUE(store_->updateFile(ghost.get(), kTask, false));
  EXPECT_FALSE(store_->fileExists(kTask, 99, false));
  EXPECT_FALSE(store_->updateFile(ghost.get(), 0, false));

  // A new guid that another row holds: that row is replaced.
  f->guid = "g11";
  // "g11" belongs to file 11. The update succeeds by removing that row, while file 10 keeps its id
  // and its folder 3.
  ASSERT_TRUE(store_->updateFile(f, kTask, false));
  EXPECT_FALSE(store_->fileExists(kTask, other->id, false));
  EXPECT_EQ(store_->getFileGuid(10, kTask, false), "g11");
  EXPECT_EQ(store_->getFileParentId(10, kTask, false), 3);

  // Folders: rename and move; id 0 and task 0.
  b->name = "b moved";
  b->parent_id = 2;
  EXPECT_TRUE(store_->updateFolder(b, kTask, false));
  EXPECT_EQ(store_->getFolderParentId(3, kTask, false), 2);
  FolderInfoCustom zero;
  // A folder with id 0 is passed over with success here, whereas update_folder_dates reports
  // failure for the same record.
  EXPECT_TRUE(store_->updateFolder(&zero, kTask, false));
  EXPECT_FALSE(store_->updateFolder(b, 0, false));
  EXPECT_FALSE(store_->updateFolder(nullptr, kTask, false));
  // The root (parent id 0) can be renamed too.
  root->name = "root renamed";
  EXPECT_TRUE(store_->updateFolder(root.get(), kTask, false));
  // A move under a folder that does not exist is refused and changes nothing.
  b->parent_id = 777;
  // The refused move leaves 777 in the record in memory, so from here on b and its row disagree
  // about the parent.
  EXPECT_FALSE(store_->updateFolder(b, kTask, false));
  EXPECT_EQ(store_->getFolderParentId(3, kTask, false), 2);

  // Dates.
  b->creation = QDateTime::fromMSecsSinceEpoch(1234567890123, Qt::UTC);
  b->modification.set_text("2020-02-02 02:02:02");
  // b still carries parent id 777, yet this succeeds and the tree read below finds b under a: the
  // dates are written without touching the parent.
  EXPECT_TRUE(store_->update_folder_dates(b, kTask, false));
  std::unique_ptr<FolderInfoCustom> tree(store_->get_folder_tree(1, kTask, false));
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->name, "root renamed");
  // The root has one child left, because b now hangs under a.
  ASSERT_EQ(tree->folders.size(), 1u);
  ASSERT_EQ(tree->folders[0]->folders.size(), 1u);
  FolderInfoCustom* bb = tree->folders[0]->folders[0];
  EXPECT_EQ(bb->name, "b moved");
  EXPECT_EQ(cachedb::date_to_msecs(bb->creation), 1234567890123);
  EXPECT_EQ(bb->modification.to_string(), "2020-02-02 02:02:02");
  EXPECT_FALSE(store_->update_folder_dates(&zero, kTask, false));
  EXPECT_FALSE(store_->renameFolder(kTask, 3, "", false));
  EXPECT_FALSE(store_->renameFolder(kTask, 0, "x", false));
}

// Every transfer updates its file's row by id or by name in its folder: the name is searched
// through an index, also in a file made before the index existed, and the row found by name
// takes the new id.
TEST_F(StoreTest, AFilesRowIsFoundByNameThroughAnIndexAlsoInAnOlderFile) {
  // Returns SQLite's plan as text, one step per line. The last column of EXPLAIN QUERY PLAN holds
  // the readable detail.
  const auto plan = [](const std::string& query) {
    std::string out;
    for (const auto& r : storetest::rows(folderscache_db_path(), "EXPLAIN QUERY PLAN " + query)) out += r.back() + "\n";
    return out;
  };
  // The OR is what makes this worth checking: both sides need an index, or SQLite scans the table.
  // The searched text is the common start of the index names, such as
  // lclfile_name_parentid_taskid_idx.
  const auto by_name = [&](const std::string& table) {
    return plan("UPDATE " + table + " SET size=1 WHERE task_id=1 AND ((id=5) OR ((name='n') AND (parent_id=2)))")
               .find("USING INDEX " + std::string(table == "LocalFiles" ? "lcl" : "rmt") + "file_name_parentid") !=
           std::string::npos;
  };
  for (const char* table : {"LocalFiles", "RemoteFiles"}) EXPECT_TRUE(by_name(table)) << table;

  // Dropping the indexes gives the file the shape it had before they existed.
  ASSERT_TRUE(store_->run(dbfile::folderscache, false, [](sqlite3* db) {
    return cachedb::exec_statement("DROP INDEX lclfile_name_parentid_taskid_idx", db) &&
           cachedb::exec_statement("DROP INDEX rmtfile_name_parentid_taskid_idx", db);
  }));
  std::unique_ptr<FolderInfoCustom> root(folder(1, "root"));
  FolderInfoCustom* a = folder(2, "a", root.get());
  for (qint64 id = 10; id < 30; ++id) file(id, "f" + std::to_string(id), a);
  ASSERT_TRUE(store_->add_folder(root.get(), kTask, true, false, false));
  // Shows that the drop took effect, so a positive answer after reopening means that opening the
  // store created the index again.
  EXPECT_FALSE(by_name("LocalFiles"));
  cachemanager::dropInstance();
  store_ = cachemanager::getInstance();
  for (const char* table : {"LocalFiles", "RemoteFiles"}) EXPECT_TRUE(by_name(table)) << table;

  // files[3] is the file with id 13, named "f13". No row has the new id 99, so the update can only
  // find it by name and folder, and the row for 13 becomes the row for 99.
  FileInfoCustom* f = a->files[3];
  f->id = 99;
  f->size = 7;
  ASSERT_TRUE(store_->updateFile(f, kTask, true));
  EXPECT_FALSE(store_->fileExists(kTask, 13, true));
  std::unique_ptr<FolderInfoCustom> back(store_->get_folder(1, kTask, true));
  EXPECT_EQ(describe(back.get()), describe(root.get()));
}

TEST_F(StoreTest, DeletionsOfFilesSubtreesAndTrees) {
  // Two tasks with both trees each give four trees, so each deletion can be checked against
  // neighbours that must survive. For task 7 the folders are 7001 to 7004, their files 70010 to
  // 70040, and the extra file is 70011.
  for (int task : {kTask, kTask + 1}) {
    for (bool local : {true, false}) {
      std::unique_ptr<FolderInfoCustom> root(folder(task * 1000 + 1, "root"));
      FolderInfoCustom* a = folder(task * 1000 + 2, "a", root.get());
      FolderInfoCustom* b = folder(task * 1000 + 3, "b", a);
      FolderInfoCustom* c = folder(task * 1000 + 4, "c", b);
      for (FolderInfoCustom* f : {root.get(), a, b, c}) file(f->id * 10, "f", f);
      file(root->id * 10 + 1, "g", root.get());
      ASSERT_TRUE(store_->add_folder(root.get(), task, local, false, false));
    }
  }
  // This row belongs to the same task but to neither tree. It must outlive both delete_task_caches
  // and deleteAllCaches.
  ASSERT_TRUE(store_->run(dbfile::folderscache, false, [](sqlite3* db) {
    return cachedb::exec_statement(
        "INSERT INTO Changes (task_id, target_id, parent_id, type) VALUES (?, 1, 1, 1)", db,
        {kTask});
  }));
  const std::string p = folderscache_db_path();
  const int t = kTask * 1000;

  EXPECT_TRUE(store_->delete_file((t + 1) * 10 + 1, kTask, true));
  EXPECT_FALSE(store_->fileExists(kTask, (t + 1) * 10 + 1, true));
  EXPECT_TRUE(store_->fileExists(kTask, (t + 1) * 10 + 1, false));

  unsigned n = 99;
  // An empty list succeeds and still writes the counter, turning 99 into 0.
  EXPECT_TRUE(store_->removeFiles({}, true, &n));
  EXPECT_EQ(n, 0u);
  // The counter tells rows removed, not ids given: 70010 and 70020 exist and 123456 does not, so
  // it is 2 and the call still succeeds.
  EXPECT_TRUE(store_->removeFiles({(t + 1) * 10, (t + 2) * 10, 123456}, false, &n));
  EXPECT_EQ(n, 2u);

  // Two levels below a: a, b, c and their files go; root and its file stay.
  EXPECT_TRUE(store_->delete_folder(t + 2, kTask, true));
  EXPECT_TRUE(store_->folderExists(kTask, t + 1, true));
  for (int id : {t + 2, t + 3, t + 4}) {
    EXPECT_FALSE(store_->folderExists(kTask, id, true)) << id;
    EXPECT_FALSE(store_->fileExists(kTask, id * 10, true)) << id;
  }
  // The same folder id in the remote tree is untouched by a local deletion.
  EXPECT_TRUE(store_->folderExists(kTask, t + 3, false));
  EXPECT_FALSE(store_->delete_folder(0, kTask, true));

  EXPECT_TRUE(store_->delete_task_caches(kTask));
  for (const char* table :
       {"LocalFolders", "RemoteFolders", "LocalFiles", "RemoteFiles", "FolderRights"}) {
    EXPECT_EQ(storetest::count(p, std::string(table) + " WHERE task_id=" + std::to_string(kTask)),
              0)
        << table;
  }
  EXPECT_EQ(storetest::count(p, "LocalFolders WHERE task_id=" + std::to_string(kTask + 1)), 4);
  EXPECT_EQ(storetest::count(p, "Changes"), 1);

  // The states live in a second database file, so deleteAllCaches has to empty both files.
  store_->run(dbfile::statescache, false, [](sqlite3* db) {
    return cachedb::exec_statement("INSERT INTO state VALUES ('/a', '1', '1')", db) &&
           cachedb::exec_statement("INSERT INTO syncdir VALUES ('/a')", db);
  });
  store_->deleteAllCaches();
  for (const char* table :
       {"LocalFolders", "RemoteFolders", "LocalFiles", "RemoteFiles", "FolderRights"}) {
    EXPECT_EQ(storetest::count(p, table), 0) << table;
  }
  EXPECT_EQ(storetest::count(p, "Changes"), 1);
  EXPECT_EQ(storetest::count(statescache_db_path(), "state"), 0);
  EXPECT_EQ(storetest::count(statescache_db_path(), "syncdir"), 0);
}

TEST_F(StoreTest, LookupsAndDifferences) {
  std::unique_ptr<FolderInfoCustom> remote(folder(1, "root"));
  FolderInfoCustom* a = folder(2, "a", remote.get());
  folder(3, "only remote", remote.get());
  file(10, "same id", a, "gA");
  file(11, "same guid", a, "gB");
  file(12, "missing", a, "gC");
  file(13, "missing no guid", a);
  ASSERT_TRUE(store_->add_folder(remote.get(), kTask, false, false, false));

  std::unique_ptr<FolderInfoCustom> local(folder(1, "root"));
  FolderInfoCustom* la = folder(2, "a", local.get());
  file(10, "same id", la);
  // Shares just its guid with remote file 11, so a match by id alone would report 11 as missing.
  file(20, "same guid, other id", la, "gB");
  ASSERT_TRUE(store_->add_folder(local.get(), kTask, true, false, false));

  auto files = store_->getRemoteFilesMissingLocally(kTask);
  std::vector<qint64> ids;
  for (auto& f : files) ids.push_back(f->id);
  std::sort(ids.begin(), ids.end());
  // File 10 is matched by id and 11 by guid. File 12 has neither match, and 13 has no guid to
  // compare, so its id decides.
  EXPECT_EQ(ids, (std::vector<qint64>{12, 13}));
  auto folders = store_->getRemoteFoldersMissingLocally(kTask);
  ASSERT_EQ(folders.size(), 1);
  EXPECT_EQ(folders[0]->id, 3);
  EXPECT_EQ(folders[0]->name, "only remote");

  QList<qint64> in_a;
  EXPECT_TRUE(store_->getFolderFileIds(kTask, 2, in_a, false));
  std::sort(in_a.begin(), in_a.end());
  EXPECT_EQ(in_a, (QList<qint64>{10, 11, 12, 13}));
  EXPECT_EQ(store_->getFileParentId(12, kTask, false), 2);
  EXPECT_EQ(store_->getFileParentId(12, kTask + 1, false), 0);
  EXPECT_EQ(store_->getFolderParentId(2, kTask, false), 1);
  EXPECT_EQ(store_->getTaskIdOfFile(20), kTask);
  // The lookup by file searches the local tree alone, while the one by folder also finds a folder
  // that exists only in the remote tree.
  EXPECT_EQ(store_->getTaskIdOfFile(12), 0);  // only in the remote tree
  EXPECT_EQ(store_->getTaskIdOfFile(0), 0);
  EXPECT_EQ(store_->getTaskIdOfFolder(3), kTask);  // from RemoteFolders
  EXPECT_TRUE(store_->localFolderExists(2));
  EXPECT_FALSE(store_->localFolderExists(3));

  // An empty guid is found, a NULL one is not.
  qint64 without = 0;
  // Remote file 13 has a NULL guid at this point, yet nothing is found until file 12 is given an
  // empty one.
  EXPECT_FALSE(store_->getFileWithoutGuid(&without));
  EXPECT_TRUE(store_->setFilesGuid(12, ""));
  EXPECT_TRUE(store_->getFileWithoutGuid(&without));
  EXPECT_EQ(without, 12);
  EXPECT_EQ(store_->get_folder_tree(999, kTask, false), nullptr);
  EXPECT_EQ(store_->get_folder(0, kTask, false), nullptr);
  EXPECT_EQ(store_->get_folder_tree(1, 0, false), nullptr);
}

// A damaged cache whose parent chain loops: reads and deletions end.
TEST_F(StoreTest, LoopingParentChainsNeverLoopForEver) {
  ASSERT_TRUE(store_->run(dbfile::folderscache, false, [](sqlite3* db) {
    // Foreign keys off for this connection only, to write what a damaged file could hold.
    bool ok = cachedb::exec_statement("PRAGMA foreign_keys=OFF", db);
    const char* ins = "INSERT INTO LocalFolders VALUES (?, ?, ?, ?, 0, '')";
    ok &= cachedb::exec_statement(ins, db, {kTask, 1, "root", nullptr});
    ok &= cachedb::exec_statement(ins, db, {kTask, 2, "a", 1});
    ok &= cachedb::exec_statement(ins, db, {kTask, 3, "b", 2});
    ok &= cachedb::exec_statement(ins, db, {kTask, 4, "loop x", 5});
    ok &= cachedb::exec_statement(ins, db, {kTask, 5, "loop y", 4});
    ok &= cachedb::exec_statement(ins, db, {kTask, 6, "self", 6});
    // b is also the parent of a: a -> b -> a.
    ok &= cachedb::exec_statement("UPDATE LocalFolders SET parent_id=3 WHERE id=2", db);
    ok &= cachedb::exec_statement(
        "INSERT INTO LocalFiles VALUES (?, 40, NULL, 'f', 4, 1, '', 0, '')", db, {kTask});
    return ok;
  }));
  // Reading starts at a, takes b as its child, then meets a again as the child of b and leaves it
  // out, so each folder appears once.
  std::unique_ptr<FolderInfoCustom> a(store_->get_folder(2, kTask, true));
  ASSERT_TRUE(a);
  ASSERT_EQ(a->folders.size(), 1u);
  EXPECT_EQ(a->folders[0]->id, 3);
  EXPECT_TRUE(a->folders[0]->folders.empty());
  std::unique_ptr<FolderInfoCustom> x(store_->get_folder(4, kTask, true));
  ASSERT_TRUE(x);
  ASSERT_EQ(x->folders.size(), 1u);
  EXPECT_TRUE(x->folders[0]->folders.empty());
  // A folder that is its own parent is the shortest loop: it must not be listed as its own child.
  std::unique_ptr<FolderInfoCustom> self(store_->get_folder(6, kTask, true));
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->folders.empty());

  std::unique_ptr<FolderInfoCustom> tree(store_->get_folder_tree(1, kTask, true));
  ASSERT_TRUE(tree);
  EXPECT_TRUE(tree->folders.empty());  // a hangs off b, which hangs off a

  // Deletion follows the same loop from 4 to 5 and back to 4, ends, and takes the file in folder 4
  // along. Folder 1 lies outside the loop and stays.
  EXPECT_TRUE(store_->delete_folder(4, kTask, true));
  EXPECT_FALSE(store_->folderExists(kTask, 4, true));
  EXPECT_FALSE(store_->folderExists(kTask, 5, true));
  EXPECT_FALSE(store_->fileExists(kTask, 40, true));
  EXPECT_TRUE(store_->folderExists(kTask, 1, true));
}

TEST_F(StoreTest, FolderCacheOperationsOnAnUnopenableFile) {
  cachemanager::dropInstance();
  ::unlink(folderscache_db_path().c_str());
  // A directory at the path cannot be opened as a database, even by a user whom file permissions
  // would not stop.
  ASSERT_EQ(::mkdir(folderscache_db_path().c_str(), 0700), 0);
  store_ = cachemanager::getInstance();
  std::unique_ptr<FolderInfoCustom> f(folder(1, "root"));
  EXPECT_FALSE(store_->add_folder(f.get(), kTask, true, false, false));
  EXPECT_EQ(store_->get_folder(1, kTask, true), nullptr);
  EXPECT_EQ(store_->get_folder_tree(1, kTask, true), nullptr);
  // Lookups that cannot reach the file answer as if nothing were found: 0, an empty guid or an
  // empty list.
  EXPECT_EQ(store_->getFolderParentId(1, kTask, true), 0);
  EXPECT_TRUE(store_->getFileGuid(1, kTask, true).isEmpty());
  EXPECT_TRUE(store_->getRemoteFilesMissingLocally(kTask).isEmpty());
  unsigned n = 5;
  EXPECT_FALSE(store_->removeFiles({1}, true, &n));
  // Nothing is checked after this call; it only has to return.
  store_->deleteAllCaches();
}

// Deleting a task's trees waits while another connection holds the write lock; a statement
// that does not retry reports the busy database as a failure at once.
TEST_F(StoreTest, TaskCacheDeletionWaitsForAnotherWriter) {
  std::unique_ptr<FolderInfoCustom> root(folder(1, "root"));
  file(2, "f", root.get());
  ASSERT_TRUE(store_->add_folder(root.get(), kTask, true, false, false));
  sqlite3* holder = storetest::raw_open(folderscache_db_path());
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  // The holder's exclusive transaction blocks writers, and the rename gives up at once instead of
  // waiting for it.
  EXPECT_FALSE(store_->renameFolder(kTask, 1, "other", true));

  // Both flags are shared with the worker thread. result is written before done, so once done is
  // seen, result is final.
  std::atomic<bool> done{false}, result{false};
  std::thread op([&] {
    result = store_->delete_task_caches(kTask);
    done = true;
  });
  // Holds however far the thread has got, since the deletion cannot finish before the COMMIT below
  // releases the lock.
  EXPECT_FALSE(done.load());
  ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(holder);
  ASSERT_TRUE(testenv::wait_until([&] { return done.load(); }));
  op.join();
  EXPECT_TRUE(result.load());
  EXPECT_EQ(count(folderscache_db_path(), "LocalFolders"), 0);
  EXPECT_EQ(count(folderscache_db_path(), "LocalFiles"), 0);
}

namespace {
// Descriptors of this process still open on a file deleted or replaced at the path.
int open_on_removed(const std::string& path) {
  int n = 0;
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    while (dirent* d = ::readdir(fds)) {
      char target[4096];
      const std::string link = std::string("/proc/self/fd/") + d->d_name;
      // readlink does not end the text with a zero, so the string is built from the returned
      // length. Entries that are not links, such as "." and "..", give -1 and are skipped.
      const ssize_t len = ::readlink(link.c_str(), target, sizeof target - 1);
      // Linux adds " (deleted)" to the link target once the file has been unlinked or another one
      // was renamed over it.
      if (len > 0 && std::string(target, static_cast<std::size_t>(len)) == path + " (deleted)") ++n;
    }
    ::closedir(fds);
  }
  return n;
}
}  // namespace

// A file row's insert and update stay prepared on the store's connection between transfers:
// each run takes its row's own values, follows a schema change another connection made, undoes
// only its own row when it fails inside a batch, and goes with the connection when the file at
// the path is replaced or the store closes.
TEST_F(StoreTest, KeptFileStatementsFollowSchemaChangesBatchesAndTheFileOnDisk) {
  using table = std::vector<std::vector<std::string>>;
  const std::string path = folderscache_db_path();
  std::unique_ptr<FolderInfoCustom> root(folder(1, "root"));
  ASSERT_TRUE(store_->add_folder(root.get(), kTask, true, false, false));
  FileInfoCustom* a = file(10, "a.txt", root.get(), "ga");
  FileInfoCustom* b = file(11, "b.txt", root.get());
  ASSERT_TRUE(store_->add_file(a, kTask, true, false));
  // b has no guid and is inserted right after a, so its NULL shows that "ga" did not stay bound in
  // the kept statement.
  ASSERT_TRUE(store_->add_file(b, kTask, true, false));
  a->size = 5;
  ASSERT_TRUE(store_->updateFile(a, kTask, true));
  EXPECT_EQ(rows(path, "SELECT id, guid, name, size FROM LocalFiles ORDER BY id"),
            (table{{"10", "ga", "a.txt", "5"}, {"11", "<null>", "b.txt", "11001"}}));

  sqlite3* other = raw_open(path);
  // A second connection changes the schema while the store's statements are already prepared. The
  // first trigger makes one insert fail on demand; the second records each updated name, which
  // proves that the kept update runs under the new schema.
  ASSERT_EQ(sqlite3_exec(other,
                         "CREATE TABLE seen (name TEXT);"
                         "CREATE TRIGGER refuse BEFORE INSERT ON LocalFiles WHEN NEW.name = 'refused.txt'"
                         " BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                         "CREATE TRIGGER updated AFTER UPDATE ON LocalFiles BEGIN INSERT INTO seen VALUES (NEW.name); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(other);
  {
    storebatch batch;
    b->size = 6;
    EXPECT_TRUE(store_->updateFile(b, kTask, true));
    // RAISE(ABORT) undoes the failing statement but leaves the surrounding transaction open, so
    // the update of b before it and the insert of 13 after it both survive.
    EXPECT_FALSE(store_->add_file(file(12, "refused.txt", root.get()), kTask, true, false));
    EXPECT_TRUE(store_->add_file(file(13, "d.txt", root.get()), kTask, true, false));
  }
  // Read after the batch's scope has ended, because another connection sees only committed rows.
  EXPECT_EQ(rows(path, "SELECT id, size FROM LocalFiles ORDER BY id"),
            (table{{"10", "5"}, {"11", "6"}, {"13", "13001"}}));
  // The update of a came before the trigger existed, and inserts do not fire it, which leaves b
  // alone.
  EXPECT_EQ(rows(path, "SELECT name FROM seen"), (table{{"b.txt"}}));

  const std::string copy = path + ".copy";
  sqlite3* copier = raw_open(path);
  // VACUUM INTO writes a complete database with the committed rows, so the file put in place is
  // valid and holds the same data.
  ASSERT_EQ(sqlite3_exec(copier, ("VACUUM INTO '" + copy + "'").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(copier);
  // After the rename the store's connection still refers to the old file, which no longer has a
  // name. A write through it would be lost to anyone opening the path.
  ASSERT_EQ(::rename(copy.c_str(), path.c_str()), 0);
  EXPECT_TRUE(store_->add_file(file(14, "e.txt", root.get()), kTask, true, false));
  // 13 came along with the copy and 14 was added afterwards, so both appear only if the store
  // wrote to the new file.
  EXPECT_EQ(rows(path, "SELECT id FROM LocalFiles WHERE id > 12 ORDER BY id"), (table{{"13"}, {"14"}}));
  // A kept statement that was not released could hold the old connection, and with it the old
  // file, open.
  EXPECT_EQ(open_on_removed(path), 0);

  cachemanager::dropInstance();
  // WAL mode is recorded in the database file itself, so reading "delete" here shows that closing
  // the store left the file in the plain journal mode, with no -wal file beside it.
  EXPECT_EQ(rows(path, "PRAGMA journal_mode"), (table{{"delete"}}));
  struct stat log {};
  EXPECT_NE(::stat((path + "-wal").c_str(), &log), 0);
  // Leaves store_ pointing at a live instance again after the drop above.
  store_ = cachemanager::getInstance();
}
