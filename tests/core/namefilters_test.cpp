/*
 * Checks the rules that decide which names are left out: system files, numbered folder markers,
 * editor lock files and temporary files. Some predicates judge the name alone, while the path
 * predicates also look at the item on disk, so those tests create real files and folders first.
 * The same name can therefore get different answers from the two kinds. Other tests map a marker
 * back to its folder id and a lock file to the document it belongs to.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fs/namefilters.h"
#include "fs/rawfile.h"
#include "testenv.h"

TEST(NameFilters, NamePredicateTable) {
  struct row {
    std::string name;
    bool file;  // is_ignored_file (and its strict form)
  };
  // Only the last path component counts, so Thumbs.db as a folder name does not match. Case
  // matters for the system names and for markers. A marker needs a leading dot, digits only and an
  // id other than 0, which is why .812.fwd_cache matches but .x1.fwd_cache and .0.fwd_cache do
  // not.
  const row rows[] = {
      {"desktop.ini", true},        {"Thumbs.db", true},         {".DS_Store", true},
      {"thumbs.db", false},         {"Desktop.ini", false},      {".812.fwd_cache", true},
      {"x.fwd_cache", false},       {".x1.fwd_cache", false},    {"a.fwd_cache.md", false},
      {".0.fwd_cache", false},      {"dir/.7.fwd_cache", true},  {".812.FWD_CACHE", false},
      {"x.FWD_CACHE", false},       {"drawing.idlk", true},      {"plan~.dwg", false},
      {"Icon\r", true},             {"~$report.docx", true},     {".~lock.a.odt#", true},
      {"Base.laccdb", true},        {"Plan.dwl2", true},         {"report.docx", false},
      {"~$notes.txt", false},       {"dir/sub/Thumbs.db", true}, {"Thumbs.db/other", false},
  };
  for (const row& r : rows) {
    EXPECT_EQ(is_ignored_file(r.name), r.file) << r.name;
    EXPECT_EQ(is_ignored_file_strict(r.name), r.file) << r.name;
    EXPECT_FALSE(is_ignored_name_off(r.name)) << r.name;
  }
  EXPECT_FALSE(is_ignored_name("desktop.ini", false, false));
}

// Markers already on users' disks carry this exact name; what is written is what is read back.
TEST(NameFilters, MarkerNamesAreReadBackAsTheirFolder) {
  EXPECT_EQ(marker_name(812), ".812.fwd_cache");
  // 4294967296 is 2 to the power of 32, one more than 32 bits can hold, so an id cut to that width
  // would not survive the round trip.
  for (long long id : {1LL, 1013LL, 4294967296LL, 999999999999999999LL}) {
    EXPECT_EQ(marker_folder_id(marker_name(id)), id) << id;
    EXPECT_EQ(marker_folder_id("/task/A/" + marker_name(id)), id) << id;
  }
}

TEST(NameFilters, EditorLockFilesAndTheirDocuments) {
  struct row {
    std::string lock;
    bool is_lock;
    std::string document;
  };
  // Some locks wrap the full document name, so removing the wrapping is enough; others share only
  // the stem and need another extension, as with Old.ldb and Old.mdb. The extension is matched in
  // any case but returned as written, and one that is not recognised, such as .txt, makes the file
  // no lock at all.
  const row rows[] = {
      {".~lock.Budget 2024.ods#", true, "Budget 2024.ods"},
      {"~$Report.docx", true, "Report.docx"},
      {"Base.laccdb", true, "Base.accdb"},
      {"Old.ldb", true, "Old.mdb"},
      {"Plan.dwl", true, "Plan.dwg"},
      {"Plan.dwl2", true, "Plan.bak"},
      {"~$Sheet.XLSX", true, "Sheet.XLSX"},
      {".~lock.slides.pptx#", true, "slides.pptx"},
      {"~$notes.txt", false, ""},
      {"report.docx", false, ""},
      {".~lock.a.txt#", false, ""},
  };
  for (const row& r : rows) {
    EXPECT_EQ(is_editor_lock_file(r.lock), r.is_lock) << r.lock;
    if (r.is_lock) {
      EXPECT_EQ(locked_document_name(r.lock), r.document) << r.lock;
    }
  }
}

TEST(NameFilters, PathPredicateWithHiddenItems) {
  std::string dir = testenv::make_temp_dir();
  const std::string owner = dir + "/~$report.docx";           // visible owner file
  const std::string hidden_lock = dir + "/.~lock.report.docx#";  // hidden lock file
  const std::string dwg = dir + "/plan~.dwg";
  const std::string icon = dir + "/Icon\r";
  for (const auto& p : {owner, hidden_lock, dwg, icon, dir + "/Thumbs.db", dir + "/thumbs.db"})
    ASSERT_TRUE(testenv::write_file(p, "x"));
  ASSERT_EQ(::mkdir((dir + "/Folder\r").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir + "/.hidden").c_str(), 0700), 0);
  ASSERT_TRUE(testenv::write_file(dir + "/.hidden/inner.txt", "x"));

  EXPECT_TRUE(is_ignored_file("~$report.docx"));
  // The name alone matches, but on disk this file is not hidden, and the path predicate then lets
  // it through.
  EXPECT_FALSE(is_ignored_path_self(owner, false));
  EXPECT_TRUE(is_ignored_path_self(hidden_lock, true));
  // Same hidden lock file as above: only the last argument differs, and it decides whether the
  // lock is ignored.
  EXPECT_FALSE(is_ignored_path_self(hidden_lock, false));
  EXPECT_TRUE(is_ignored_path_self(dwg, false));
  // The reverse of the owner file: the path predicate ignores this drawing while the name
  // predicate does not.
  EXPECT_FALSE(is_ignored_file("plan~.dwg"));
  EXPECT_TRUE(is_ignored_path_self(icon, false));
  // The trailing carriage return matters for the file Icon only; a folder whose name ends the same
  // way is kept.
  EXPECT_FALSE(is_ignored_path_remote(dir + "/Folder\r"));
  EXPECT_TRUE(is_ignored_path_self(dir + "/Thumbs.db", false));
  EXPECT_FALSE(is_ignored_path_self(dir + "/thumbs.db", false));
  EXPECT_TRUE(is_ignored_path_remote(dir + "/.hidden"));
  // A hidden parent counts only up to the given top folder.
  EXPECT_FALSE(is_ignored_path_self(dir + "/.hidden/inner.txt", false));
  // Here dir is the top folder, so the walk upwards from inner.txt meets .hidden and the file is
  // ignored through its parent.
  EXPECT_TRUE(is_ignored_path_in(dir + "/.hidden/inner.txt", dir, false));
  EXPECT_TRUE(is_ignored_path_in_strict(dir + "/.hidden/inner.txt", dir, true));
  // With all three switches off, even a name that is otherwise ignored passes.
  EXPECT_FALSE(is_ignored_path(dir + "/Thumbs.db", dir, false, false, false));
}

TEST(NameFilters, TemporaryFiles) {
  std::string dir = testenv::make_temp_dir();
  ASSERT_EQ(::mkdir((dir + "/A1B2C3D4").c_str(), 0700), 0);
  struct row {
    std::string name;
    bool temp;
  };
  // Two shapes count as temporary: ~WRL names with a .tmp extension in either case, and exactly
  // eight uppercase hexadecimal digits with no extension. A1B2C3D is one digit short, and the G in
  // A1B2C3G4 is not hexadecimal.
  const row rows[] = {{"~WRL0001.tmp", true}, {"~WRL0001.TMP", true}, {"A1B2C3D4", true},
                      {"a1b2c3d4", false},    {"A1B2C3D4.tmp", false}, {"A1B2C3D", false},
                      {"WRL0001.tmp", false}, {"A1B2C3G4", false}};
  // The folder sub is never created, so these answers have to come from the name alone.
  for (const row& r : rows) EXPECT_EQ(is_temporary_file(dir + "/sub/" + r.name), r.temp) << r.name;
  EXPECT_FALSE(is_temporary_file(dir + "/A1B2C3D4"));  // a folder
}

TEST(NameFilters, LockedDocumentLookup) {
  std::string dir = testenv::make_temp_dir();
  for (const char* f : {"a.odt", "data.odt", ".~lock.a.odt#", "Report.docx", "~$Report.docx"})
    ASSERT_TRUE(testenv::write_file(dir + "/" + f, "x"));
  std::string doc = "unchanged";
  // The document itself is not a lock file, even with its lock beside it. The call returns false
  // and leaves doc untouched.
  EXPECT_FALSE(locked_document_of(dir + "/a.odt", doc, false));
  EXPECT_EQ(doc, "unchanged");
  ASSERT_TRUE(locked_document_of(dir + "/.~lock.a.odt#", doc, false));
  // data.odt also ends in a.odt, so the lookup must match the whole name and not just its end.
  EXPECT_EQ(doc, dir + "/a.odt");
  ASSERT_TRUE(locked_document_of(dir + "/~$Report.docx", doc, true));
  EXPECT_EQ(doc, dir + "/Report.docx");
  // No document: true with an empty answer.
  ASSERT_TRUE(locked_document_of(dir + "/~$Missing.docx", doc, false));
  EXPECT_TRUE(doc.empty());
  // A folder that does not exist gives the same answer as a missing document: still a lock, with
  // no document found.
  ASSERT_TRUE(locked_document_of(dir + "/nowhere/~$Missing.docx", doc, false));
  EXPECT_TRUE(doc.empty());
}

TEST(NameFilters, NetworkLocations) {
  EXPECT_TRUE(is_network_location("//server/share"));
  EXPECT_TRUE(is_network_location("\\\\server\\share"));
  EXPECT_FALSE(is_network_location(testenv::make_temp_dir()));
  EXPECT_FALSE(is_network_location("/"));
}
