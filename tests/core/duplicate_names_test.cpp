/*
 * Checks the clean-up that removes entries of one folder whose names become equal in NFC form.
 * Small trees are built by hand, clean_duplicate_names runs over the local tree with a remote tree
 * or null beside it, and the remaining names are compared in list order. A duplicate file stays if
 * the remote folder has it with the same name and hash; duplicate folders go from both trees.
 * Remote subfolders are found through a lookup object that the fixture registers and that records
 * the names asked for.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/fileinfo.h"
#include "store/dbupgrade.h"
#include "store/foldernames.h"

namespace {

// "e" + combining acute, and the precomposed letter: equal once in NFC form.
const std::string kDecomposed = "caf" "e\xcc\x81";
// 5 bytes against 6 for the decomposed spelling, so a byte comparison finds them different.
const std::string kComposed = "caf" "\xc3\xa9";

FileInfoCustom* file(FolderInfoCustom* parent, const std::string& name, const std::string& hash) {
  auto* f = new FileInfoCustom();
  f->name = name;
  f->hash = hash;
  f->parent = parent;
  parent->files.push_back(f);
  return f;
}

FolderInfoCustom* folder(FolderInfoCustom* parent, const std::string& name) {
  auto* f = new FolderInfoCustom();
  f->name = name;
  if (parent) {
    f->parent = parent;
    parent->folders.push_back(f);
  }
  return f;
}

// The hash is appended because duplicates can share a name, as in n:x and n:y: it shows which one
// was kept.
std::vector<std::string> file_names(const FolderInfoCustom* f) {
  std::vector<std::string> out;
  for (const auto* x : f->files) out.push_back(x->name + ":" + x->hash);
  return out;
}

std::vector<std::string> subfolder_names(const FolderInfoCustom* f) {
  std::vector<std::string> out;
  for (const auto* x : f->folders) out.push_back(x->name);
  return out;
}

// The engine's name searches, not recursive and byte for byte, as the clean-up asks for them;
// the folders asked for are journalled. Off, it finds nothing, as the store finds nothing
// before the engine hands its own.
struct ByteNames : FolderNameLookup {
  bool on = false;
  // Points into the running fixture; folderByName writes through it without a check, so it must be
  // set whenever on is true.
  std::vector<std::string>* asked = nullptr;
  FileInfoCustom* fileByName(FolderInfoCustom* f, const std::string& name, bool, bool) override {
    if (!on || !f) return nullptr;
    for (auto* x : f->files)
      if (x->name == name) return x;
    return nullptr;
  }
  FolderInfoCustom* folderByName(FolderInfoCustom* f, const std::string& name, bool, bool) override {
    if (!on) return nullptr;
    // Recorded before the null check, so a search in an absent remote folder is seen as well.
    asked->push_back(name);
    if (!f) return nullptr;
    for (auto* x : f->folders)
      if (x->name == name) return x;
    return nullptr;
  }
};

class DuplicateNames : public ::testing::Test {
 protected:
  void SetUp() override {
    names().on = true;
    names().asked = &asked_;
    folder_names::use(&names());
  }
  // The lookup stays registered after the test, so it is switched off and loses its pointer to
  // asked_, which dies with the fixture.
  void TearDown() override {
    names().on = false;
    names().asked = nullptr;
  }
  // Handed for the process, as the engine's is.
  static ByteNames& names() {
    static ByteNames n;
    return n;
  }
  std::vector<std::string> asked_;
};

}  // namespace

TEST_F(DuplicateNames, FileMatchingTheRemoteHashStays) {
  std::unique_ptr<FolderInfoCustom> local(folder(nullptr, "root"));
  std::unique_ptr<FolderInfoCustom> remote(folder(nullptr, "root"));
  file(local.get(), "a.txt", "h0");
  file(local.get(), kDecomposed, "h1");
  file(local.get(), kComposed, "h2");
  file(local.get(), "z.txt", "h3");
  file(remote.get(), kComposed, "h2");
  clean_duplicate_names(local.get(), remote.get());
  EXPECT_EQ(file_names(local.get()),
            (std::vector<std::string>{"a.txt:h0", kComposed + ":h2", "z.txt:h3"}));
  EXPECT_EQ(remote->files.size(), 1u);
}

TEST_F(DuplicateNames, WithoutRemoteFileEveryDuplicateGoes) {
  std::unique_ptr<FolderInfoCustom> local(folder(nullptr, "root"));
  // With no remote file to match, even two files with the same hash both go.
  file(local.get(), kDecomposed, "h1");
  file(local.get(), kComposed, "h1");
  file(local.get(), "b", "h");
  clean_duplicate_names(local.get(), nullptr);
  EXPECT_EQ(file_names(local.get()), (std::vector<std::string>{"b:h"}));
}

TEST_F(DuplicateNames, DuplicateFoldersGoOnBothSidesAndTheRestIsCleaned) {
  std::unique_ptr<FolderInfoCustom> local(folder(nullptr, "root"));
  std::unique_ptr<FolderInfoCustom> remote(folder(nullptr, "root"));
  folder(local.get(), kDecomposed);
  FolderInfoCustom* keep = folder(local.get(), "docs");
  folder(local.get(), kComposed);
  // One spelling is enough on the remote side: the folder goes because its name is a duplicate
  // locally.
  folder(remote.get(), kComposed);
  FolderInfoCustom* rdocs = folder(remote.get(), "docs");
  file(keep, "n", "x");
  file(keep, "n", "y");
  file(rdocs, "n", "y");
  clean_duplicate_names(local.get(), remote.get());
  EXPECT_EQ(subfolder_names(local.get()), std::vector<std::string>{"docs"});
  EXPECT_EQ(subfolder_names(remote.get()), std::vector<std::string>{"docs"});
  EXPECT_EQ(file_names(keep), std::vector<std::string>{"n:y"});
  // The removed folders were not searched for; the clean-up descended into docs alone.
  EXPECT_EQ(asked_, std::vector<std::string>{"docs"});
}

TEST_F(DuplicateNames, NothingToCleanChangesNothing) {
  std::unique_ptr<FolderInfoCustom> local(folder(nullptr, "root"));
  file(local.get(), "a", "1");
  file(local.get(), "b", "2");
  folder(local.get(), "c");
  clean_duplicate_names(local.get(), nullptr);
  EXPECT_EQ(file_names(local.get()), (std::vector<std::string>{"a:1", "b:2"}));
  EXPECT_EQ(subfolder_names(local.get()), std::vector<std::string>{"c"});
  // The remaining folder is looked up in the absent remote tree (the engine logs that).
  EXPECT_EQ(asked_, std::vector<std::string>{"c"});
}
