// Task shortcuts in the Links folder and folder icons, on real folders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/fileoperations.h"
#include "fs/pathqueries.h"
#include "fs/shortcuts.h"
#include "oscompat/shelllink.h"
#include "oscompat/xdgpaths.h"
#include "runtime/syshelpers.h"
#include "runtime/translations.h"
#include "testenv.h"

namespace {

// A failed load is reported without stopping the test, and the caller then compares a default
// link.
oscompat::shelllink::link read_link(const std::string& path) {
  oscompat::shelllink::link l;
  EXPECT_TRUE(oscompat::shelllink::load(path, l)) << path;
  return l;
}

// Creates the folder only if it is absent, and returns the path so that calls can be nested to
// build a parent and its child.
std::string make_folder(const std::string& path) {
  EXPECT_TRUE(genericfilesystem::exists(path) || create_directory(path)) << path;
  return path;
}

}  // namespace

class ShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = testenv::make_temp_dir("links");
    ::setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
    // Asked for after XDG_DATA_HOME points into the temporary folder, so that the shortcuts land
    // there and not in the user's own data folder.
    links_ = known_links_folder();
    ASSERT_FALSE(links_.empty());
  }
  std::string home_;
  std::string links_;
};

TEST(ShortcutTables, IconIndexesByVersionClass) {
  using namespace shortcuts_detail;
  struct row {
    int cls, folder, created, repaired;
  };
  // Class 0 has no icons (-1), classes 1 and 5 use icon 3 throughout, and classes 6 and 11 use 1
  // for folders and 2 for shortcuts. The samples sit on both sides of the change between 5 and 6.
  for (const row& r : std::vector<row>{{0, -1, -1, -1}, {1, 3, 3, 3}, {5, 3, 3, 3}, {6, 1, 2, 2}, {11, 1, 2, 2}}) {
    SCOPED_TRACE(r.cls);
    EXPECT_EQ(folder_icon_index(r.cls), r.folder);
    EXPECT_EQ(new_shortcut_icon_index(r.cls), r.created);
    EXPECT_EQ(repaired_shortcut_icon_index(r.cls), r.repaired);
  }
  // The Linux desktop reads the icons in full: the newest systems' row.
  EXPECT_GE(icon_version_class(), 6);
}

TEST(ShortcutTables, LinkNames) {
  using shortcuts_detail::link_name;
  EXPECT_EQ(link_name("/home/u/Work"), "Work");
  EXPECT_EQ(link_name("/home/u/Work/"), "Work");
  EXPECT_EQ(link_name("/home/u/Work/."), "Work");
  // The root has no last element to take a name from, so the program's name is used.
  EXPECT_EQ(link_name("/"), "QueltDadaz");
  EXPECT_EQ(link_name("/home/u/a\\b"), "a\\b");  // a backslash is part of a Linux name
}

TEST_F(ShortcutsTest, SameLastElementGivesNumberedShortcuts) {
  // Fixes the language before any shortcut is made, since the description is a catalogue text and
  // is compared with get_message below.
  translations::instance()->load_for_locale("en_GB");
  const std::string d = make_folder(home_ + "/d");
  const std::string e = make_folder(home_ + "/e");
  const std::string work_d = make_folder(d + "/Work");
  const std::string work_e = make_folder(e + "/Work");
  std::string link;
  ASSERT_TRUE(create_sync_folder_shortcut(work_d, link));
  EXPECT_EQ(link, links_ + "/Work.lnk");
  // "Work.lnk" exists but points to the other folder, so the next free number is used.
  ASSERT_TRUE(create_sync_folder_shortcut(work_e, link));
  EXPECT_EQ(link, links_ + "/Work 1.lnk");

  auto first = read_link(links_ + "/Work.lnk");
  EXPECT_EQ(first.target, work_d);
  EXPECT_EQ(first.description, get_message("CV_GUI_SYNC_DIR_LINK_DESCRIPTION"));
  EXPECT_EQ(first.icon_file, application_file());
  // Index 2 is the shortcut icon for version class 6 and above, as listed in
  // IconIndexesByVersionClass.
  EXPECT_EQ(first.icon_index, 2);
  EXPECT_EQ(read_link(links_ + "/Work 1.lnk").target, work_e);

  // Asking again finds the existing shortcuts, with or without a trailing separator.
  ASSERT_TRUE(create_sync_folder_shortcut(work_e + "/", link));
  // The trailing separator is ignored when targets are compared, so the numbered shortcut is found
  // again and no "Work 2.lnk" appears.
  EXPECT_EQ(link, links_ + "/Work 1.lnk");
  ASSERT_TRUE(create_sync_folder_link(work_d));
  std::vector<std::string> entries;
  genericfilesystem::list_folder(links_, entries, false);
  EXPECT_EQ(entries.size(), 2u);  // still two shortcuts

  // A target that differs only in letter case is another folder's shortcut.
  const std::string c_work = make_folder(make_folder(home_ + "/c") + "/Work");
  // Takes the name "Work 2.lnk" with a target in /C/ instead of /c/. If case were ignored, this
  // shortcut would count as the folder's own; as it is not, the search moves on to "Work 3.lnk".
  ASSERT_TRUE(oscompat::shelllink::save(links_ + "/Work 2.lnk", {home_ + "/C/Work", "", "", 0}));
  ASSERT_TRUE(create_sync_folder_shortcut(c_work, link));
  EXPECT_EQ(link, links_ + "/Work 3.lnk");
  EXPECT_EQ(read_link(link).target, c_work);
}

TEST_F(ShortcutsTest, ShortcutOnTheRootIsNamedAfterTheProgram) {
  std::string link;
  ASSERT_TRUE(create_sync_folder_shortcut("/", link));
  EXPECT_EQ(link, links_ + "/QueltDadaz.lnk");
  EXPECT_EQ(read_link(link).target, "/");
}

TEST_F(ShortcutsTest, FolderIconIsWrittenAndRemoved) {
  const std::string folder = make_folder(home_ + "/Sync");
  // Starts from a file that already names another icon, to show that an existing setting is
  // replaced.
  ASSERT_TRUE(testenv::write_file(folder + "/desktop.ini", "[.ShellClassInfo]\r\nIconResource=/x/other,7\r\n"));
  ASSERT_TRUE(set_sync_folder_icon(folder));
  const std::string ini = testenv::read_file(folder + "/desktop.ini");
  // Index 1 is the folder icon for version class 6 and above; shortcuts use 2.
  EXPECT_NE(ini.find("IconResource=" + application_file() + ",1"), std::string::npos) << ini;
  EXPECT_EQ(ini.find("/x/other"), std::string::npos) << ini;  // forced over the old setting
  EXPECT_FALSE(set_sync_folder_icon(home_ + "/missing"));

  ASSERT_TRUE(remove_desktop_ini(folder));
  EXPECT_FALSE(genericfilesystem::exists(folder + "/desktop.ini"));
  EXPECT_TRUE(genericfilesystem::is_directory(folder));
}

TEST_F(ShortcutsTest, RemovalTakesOnlyTheUnnumberedShortcutOfTheFolder) {
  const std::string a = make_folder(make_folder(home_ + "/a") + "/Work");
  const std::string b = make_folder(make_folder(home_ + "/b") + "/Work");
  std::string link;
  ASSERT_TRUE(create_sync_folder_shortcut(a, link));
  // The name without a number is taken by a, so b receives "Work 1.lnk".
  ASSERT_TRUE(create_sync_folder_shortcut(b, link));
  // b's shortcut is "Work 1.lnk": it stays
  remove_sync_folder_shortcut(b);
  EXPECT_TRUE(genericfilesystem::exists(links_ + "/Work 1.lnk"));
  EXPECT_TRUE(genericfilesystem::exists(links_ + "/Work.lnk"));
  // This time the unnumbered shortcut does point to the given folder, so it is deleted, and b's
  // numbered one is left alone.
  remove_sync_folder_shortcut(a);
  EXPECT_FALSE(genericfilesystem::exists(links_ + "/Work.lnk"));
  EXPECT_TRUE(genericfilesystem::exists(links_ + "/Work 1.lnk"));
}

TEST_F(ShortcutsTest, RepairPointsLostProgramIconsToTheProgram) {
  const std::string program = application_file();
  const std::string program_name = genericfilesystem::filename(program);
  // Has the program's file name but lies in another folder, so the repair must decide by whether
  // the icon file exists, not by its folder.
  const std::string kept_icon = home_ + "/kept/" + program_name;
  make_folder(home_ + "/kept");
  ASSERT_TRUE(testenv::write_file(kept_icon, "x"));
  // A subfolder is included because the repair also has to reach shortcuts below the top level.
  make_folder(links_ + "/sub");
  struct entry {
    std::string name;
    std::string icon;
    bool repaired;
  };
  const std::vector<entry> entries = {
      {"moved.lnk", "/old/place/" + program_name, true},
      {"sub/deeper.lnk", "/gone/" + program_name, true},
      {"kept.lnk", kept_icon, false},                  // the icon file still exists
      {"other.lnk", "/gone/otherprogram", false},      // not the program's icon
      {"upper.LNK", "/gone/" + program_name, false},   // not a ".lnk" name
  };
  for (const auto& e : entries) {
    // All links start with icon index 5, which differs from the repaired index 2, so an unwanted
    // change would show even where the icon path stayed the same.
    ASSERT_TRUE(oscompat::shelllink::save(links_ + "/" + e.name, {"/t", "d", e.icon, 5}));
  }
  repair_shortcut_icons();
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    auto l = read_link(links_ + "/" + e.name);
    // The repair rewrites the icon only; the target must survive in each case.
    EXPECT_EQ(l.target, "/t");
    if (e.repaired) {
      EXPECT_EQ(l.icon_file, program);
      EXPECT_EQ(l.icon_index, 2);
    } else {
      EXPECT_EQ(l.icon_file, e.icon);
      EXPECT_EQ(l.icon_index, 5);
    }
  }
}
