/*
 * Checks the functions that walk a folder tree through raw parent and child pointers: building a
 * node's path, finding nodes by id or name, removing them and counting files. Each test builds its
 * own small tree, so a removal in one leaves the others alone. The lookup test also hands the
 * store its process-wide name lookup and then reads it back through that route. The last test
 * needs no tree and works on path iterators alone.
 */
#include <gtest/gtest.h>

#include <boost/filesystem/path.hpp>

#include <memory>
#include <stdexcept>

#include "trees/foldersmanip.h"
#include "store/foldernames.h"

namespace {

// Appends to the parent's list, so the order of calls is the list order that the depth-first
// lookups are checked against. A null parent makes a root, which the caller must own.
FolderInfoCustom* folder(FolderInfoCustom* parent, std::int64_t id, const std::string& name) {
  auto* f = new FolderInfoCustom();
  f->id = id;
  f->name = name;
  f->parent = parent;
  if (parent) parent->folders.push_back(f);
  return f;
}

// Unlike folder(), this needs a real parent, since the pointer is used unchecked.
FileInfoCustom* file(FolderInfoCustom* parent, std::int64_t id, const std::string& name) {
  auto* f = new FileInfoCustom();
  f->id = id;
  f->name = name;
  f->parent = parent;
  parent->files.push_back(f);
  return f;
}

// r(1) / a(2) / b(3) / x.txt(30), r / a / y.txt(20), r / c(4) / x.txt(40), null entries in r.
struct tree {
  // Members are initialised in the order they are declared, and each later line uses an earlier
  // pointer as its parent. Moving b above a, for example, would pass an uninitialised pointer.
  std::unique_ptr<FolderInfoCustom> root{folder(nullptr, 1, "r")};
  FolderInfoCustom* a = folder(root.get(), 2, "a");
  FolderInfoCustom* b = folder(a, 3, "b");
  FolderInfoCustom* c = folder(root.get(), 4, "c");
  FileInfoCustom* bx = file(b, 30, "x.txt");
  FileInfoCustom* ay = file(a, 20, "y.txt");
  FileInfoCustom* cx = file(c, 40, "x.txt");
  tree() {
    // The null folder goes first, so a walk over the root's folders meets it before it reaches a.
    root->folders.insert(root->folders.begin(), nullptr);
    root->files.push_back(nullptr);
  }
};

}  // namespace

TEST(foldersmanip, paths_from_the_root_with_levels_left_out) {
  tree t;
  EXPECT_EQ(foldersmanip::get_path(t.b, 0), "/r/a/b");
  EXPECT_EQ(foldersmanip::get_path(t.b, 1), "/a/b");
  EXPECT_EQ(foldersmanip::get_path(t.bx, 1), "/a/b/x.txt");
  // Leaving out the root's own level leaves an empty string, not a lone slash.
  EXPECT_EQ(foldersmanip::get_path(t.root.get(), 1), "");
  auto* top = file(t.root.get(), 50, "top.txt");
  EXPECT_EQ(foldersmanip::get_path(top, 1), "/top.txt");
}

TEST(foldersmanip, lookups_by_id_and_name_search_depth_first_in_list_order) {
  tree t;
  EXPECT_EQ(foldersmanip::get_file_by_id(t.root.get(), 30, false), nullptr);
  EXPECT_EQ(foldersmanip::get_file_by_id(t.root.get(), 30, true), t.bx);
  // Without recursion the start folder itself and its direct children are still candidates, so 1
  // and 4 are found while 3, two levels down, is not.
  EXPECT_EQ(foldersmanip::get_folder_by_id(t.root.get(), 1, false), t.root.get());
  EXPECT_EQ(foldersmanip::get_folder_by_id(t.root.get(), 4, false), t.c);
  EXPECT_EQ(foldersmanip::get_folder_by_id(t.root.get(), 3, false), nullptr);
  EXPECT_EQ(foldersmanip::get_folder_by_id(t.root.get(), 3, true), t.b);
  // Two files named x.txt: the one met first depth first (under a/b) wins over c's.
  EXPECT_EQ(foldersmanip::get_file_by_name(t.root.get(), "x.txt", true, false), t.bx);
  EXPECT_EQ(foldersmanip::get_folder_by_name(t.root.get(), "b", true, false), t.b);
  EXPECT_EQ(foldersmanip::get_folder_by_name(t.root.get(), "B", true, false), nullptr);
  EXPECT_EQ(foldersmanip::get_file_by_name(nullptr, "x.txt", true, false), nullptr);
  EXPECT_EQ(foldersmanip::get_folder_by_id(nullptr, 1, true), nullptr);

  // A stored name in NFD matches its NFC form only when asked to.
  auto* nfd = file(t.c, 41, "e\xCC\x81t\xC3\xA9.txt");
  // Both accented letters are precomposed here (C3 A9), while the stored name spells its first one
  // as e plus a combining accent (CC 81), so the bytes differ.
  const std::string nfc = "\xC3\xA9t\xC3\xA9.txt";
  EXPECT_EQ(foldersmanip::get_file_by_name(t.root.get(), nfc, true, false), nullptr);
  EXPECT_EQ(foldersmanip::get_file_by_name(t.root.get(), nfc, true, true), nfd);

  // The store reaches the same lookups through the one the engine hands it.
  EXPECT_THROW(folder_names::use(nullptr), std::invalid_argument);
  folder_names::use(&foldersmanip::name_lookup());
  FolderNameLookup* names = folder_names::handed();
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(names->fileByName(t.root.get(), nfc, true, true), nfd);
  EXPECT_EQ(names->folderByName(t.root.get(), "c", false, false), t.c);
}

TEST(foldersmanip, removal_keeps_order_and_counts_files_below) {
  tree t;
  EXPECT_EQ(foldersmanip::count_files(t.root.get()), 3u);
  EXPECT_EQ(foldersmanip::count_files(nullptr), 0u);
  auto* second = file(t.a, 21, "z.txt");
  auto* third = file(t.a, 22, "w.txt");
  // With the last argument false the node is only detached: its parent is cleared and the caller
  // has to delete it.
  EXPECT_TRUE(foldersmanip::remove_file(t.a, second, false));
  EXPECT_EQ(second->parent, nullptr);
  delete second;
  ASSERT_EQ(t.a->files.size(), 2u);
  EXPECT_EQ(t.a->files[0], t.ay);
  EXPECT_EQ(t.a->files[1], third);
  EXPECT_FALSE(foldersmanip::remove_file(t.a, t.bx, true));  // not in a's list
  EXPECT_TRUE(foldersmanip::remove_file(nullptr, t.bx, true));
  EXPECT_TRUE(foldersmanip::remove_folder(t.a, t.b, true));  // b and its file go
  EXPECT_EQ(foldersmanip::count_files(t.root.get()), 3u);   // y, w, c/x
}

TEST(foldersmanip, last_path_component) {
  const boost::filesystem::path p("/s/a/b.txt");
  auto it = p.begin();
  // Iteration over this path gives the root slash, s, a and b.txt, so begin() is far from the last
  // element.
  EXPECT_FALSE(foldersmanip::is_last_path_component(it, p));
  auto last = it;
  for (auto i = p.begin(); i != p.end(); ++i) last = i;
  EXPECT_TRUE(foldersmanip::is_last_path_component(last, p));
  // The end iterator stands past the last element and must not be taken for it.
  EXPECT_FALSE(foldersmanip::is_last_path_component(p.end(), p));
}
