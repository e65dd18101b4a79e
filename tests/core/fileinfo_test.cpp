/*
 * Checks the file and folder records: their starting values, how createOnDisk turns them into real
 * entries, and how deleting a folder record frees the tree below it. Trees are built by hand, by
 * pushing heap records into a folder's files and folders lists and, where needed, setting parent.
 * A folder owns what its lists hold, so a record that is deleted separately must also leave its
 * list.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fs/fileinfo.h"
#include "testenv.h"

namespace {

bool is_dir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool is_file(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The caller owns the record until it is pushed into a folder's files list, whose folder then
// frees it.
FileInfoCustom* file_at(const std::string& p) {
  auto* f = new FileInfoCustom;
  f->local_path = QString::fromStdString(p);
  return f;
}

// Counts live records so that a tree's deletion can be checked to free each one once.
struct counted_file : FileInfoCustom {
  static inline int alive = 0;
  counted_file() { ++alive; }
  ~counted_file() override { --alive; }
};
struct counted_folder : FolderInfoCustom {
  static inline int alive = 0;
  counted_folder() { ++alive; }
  ~counted_folder() override { --alive; }
};

}  // namespace

TEST(FileInfo, InitialValues) {
  FileInfoCustom f;
  EXPECT_TRUE(f.name.empty());
  EXPECT_EQ(f.id, 0);
  EXPECT_EQ(f.parent_id, 0);
  EXPECT_EQ(f.parent, nullptr);
  EXPECT_TRUE(f.local_path.isEmpty());
  EXPECT_TRUE(f.can_download && f.can_read && f.can_write && f.can_edit && f.can_delete && f.can_share);
  EXPECT_EQ(f.modification.to_string(), "not-a-date-time");
  EXPECT_FALSE(f.creation.isValid());
  EXPECT_TRUE(f.guid.isEmpty());
  EXPECT_EQ(f.size, 0u);
  EXPECT_TRUE(f.hash.empty());
  EXPECT_EQ(f.lock, nullptr);
  FolderInfoCustom d;
  EXPECT_EQ(d.flags, 0);
  EXPECT_EQ(d.nb_d_folders, 0);
  EXPECT_EQ(d.size, 0u);
  EXPECT_TRUE(d.folders.empty() && d.files.empty());
  EXPECT_EQ(d.sync_type, 0);
  EXPECT_TRUE(d.path.isEmpty() && d.owner_id.isEmpty());
  // Telling a file from a folder by run-time type.
  BaseFileInfo* b = &f;
  // These casts need a polymorphic base; a cast to the wrong record type gives null instead of a
  // bad pointer.
  EXPECT_NE(dynamic_cast<FileInfoCustom*>(b), nullptr);
  EXPECT_EQ(dynamic_cast<FolderInfoCustom*>(b), nullptr);
}

TEST(FileInfo, FileCreationKeepsExistingContent) {
  std::string dir = testenv::make_temp_dir();
  ASSERT_TRUE(testenv::write_file(dir + "/kept.txt", "twelve bytes"));
  std::unique_ptr<FileInfoCustom> kept(file_at(dir + "/kept.txt"));
  EXPECT_TRUE(kept->createOnDisk());
  EXPECT_EQ(testenv::read_file(dir + "/kept.txt"), "twelve bytes");

  std::unique_ptr<FileInfoCustom> deep(file_at(dir + "/a/b/new.txt"));
  EXPECT_TRUE(deep->createOnDisk());
  EXPECT_TRUE(is_file(dir + "/a/b/new.txt"));
  EXPECT_EQ(testenv::read_file(dir + "/a/b/new.txt"), "");

  // Without a local_path there is nothing to create, and the call reports failure.
  FileInfoCustom empty;
  EXPECT_FALSE(empty.createOnDisk());
}

TEST(FileInfo, FolderCreationOrderAndStop) {
  std::string dir = testenv::make_temp_dir();
  FolderInfoCustom alone;
  alone.local_path = QString::fromStdString(dir + "/x/y");
  EXPECT_TRUE(alone.createOnDisk());
  EXPECT_TRUE(is_dir(dir + "/x/y"));

  ASSERT_TRUE(testenv::write_file(dir + "/blocker", "file, not a folder"));
  FolderInfoCustom root;
  root.local_path = QString::fromStdString(dir + "/top");
  root.files.push_back(file_at(dir + "/top/first.txt"));
  root.files.push_back(file_at(dir + "/blocker/second.txt"));  // cannot be made
  auto* sub = new FolderInfoCustom;
  sub->local_path = QString::fromStdString(dir + "/top/sub");
  sub->parent = &root;
  root.folders.push_back(sub);
  // Files are made before subfolders and the first failure ends the run: first.txt is made,
  // second.txt fails because a regular file stands where its folder should be, and sub is not
  // reached.
  EXPECT_FALSE(root.createOnDisk());
  EXPECT_TRUE(is_file(dir + "/top/first.txt"));
  EXPECT_FALSE(is_dir(dir + "/top/sub"));

  // The failing record is freed and taken off the list together; left on it, root's destructor
  // would free it again.
  delete root.files.back();
  root.files.pop_back();
  delete file_at("");  // a stand-alone record frees nothing else
  // The second run meets top and first.txt already on disk and must still succeed.
  EXPECT_TRUE(root.createOnDisk());
  EXPECT_TRUE(is_dir(dir + "/top/sub"));
}

TEST(FileInfo, DeletingATreeFreesEveryRecordOnce) {
  {
    auto* root = new counted_folder;
    counted_folder* level = root;
    // Each round hangs one folder and two files on the current level and then steps down. Three
    // rounds give root plus 3 folders and 3 * 2 files; the deepest folder stays empty.
    for (int depth = 0; depth < 3; ++depth) {
      auto* child = new counted_folder;
      child->parent = level;
      level->folders.push_back(child);
      for (int i = 0; i < 2; ++i) {
        auto* f = new counted_file;
        f->parent = level;
        if (i == 0) f->lock = new lockinfo("u1", true, false, "User One");
        level->files.push_back(f);
      }
      level = child;
    }
    EXPECT_EQ(counted_folder::alive, 4);
    EXPECT_EQ(counted_file::alive, 6);
    // A child deleted alone leaves its parent alone.
    counted_folder* last = static_cast<counted_folder*>(root->folders[0]->folders[0]->folders[0]);
    // Deleting the child does not take it off its parent's list, so the list is emptied first.
    // Otherwise deleting root would free it a second time.
    root->folders[0]->folders[0]->folders.clear();
    delete last;
    EXPECT_EQ(counted_folder::alive, 3);
    // Deleting through the base pointer reaches the counting destructors because the destructor is
    // virtual.
    BaseFileInfo* base = root;
    delete base;
  }
  EXPECT_EQ(counted_folder::alive, 0);
  EXPECT_EQ(counted_file::alive, 0);
}
