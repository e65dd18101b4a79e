/*
 * Checks which shell notifications are recorded when a path or the file associations are
 * refreshed. For an existing path these are the path itself and then each folder above it, without
 * the root; a missing path gives none. The recording is shared by the tests, so each one clears it
 * just before the calls it checks.
 */
#include <gtest/gtest.h>

#include <QDir>

#include <filesystem>
#include <string>
#include <vector>

#include "fs/shellnotifications.h"
#include "oscompat/shellnotify.h"
#include "testenv.h"

namespace sh = oscompat::shell;

namespace {

// Checks the event and flags of each notification on the way, so callers only compare paths.
std::vector<std::string> notified_paths() {
  std::vector<std::string> out;
  for (const auto& n : sh::recorded_notifications()) {
    EXPECT_EQ(n.event, sh::SHCNE_ATTRIBUTES);
    EXPECT_EQ(n.flags, sh::SHCNF_PATHW);
    out.push_back(n.item1);
  }
  return out;
}

// The folders from `path` up to, not including, the root.
std::vector<std::string> chain_of(std::string path) {
  std::vector<std::string> out;
  // The empty check ends the loop for a relative path, whose parents run out without reaching "/".
  while (path != "/" && !path.empty()) {
    out.push_back(path);
    path = std::filesystem::path(path).parent_path().string();
  }
  return out;
}

}  // namespace

TEST(ShellNotifications, PathAndEachFolderAboveItFromThePathUp) {
  std::string dir = testenv::make_temp_dir("shell");
  std::filesystem::create_directories(dir + "/a");
  ASSERT_TRUE(testenv::write_file(dir + "/a/b.txt", "x"));
  sh::clear_recorded_notifications();
  refresh_explorer_path(dir + "/a/b.txt");
  EXPECT_EQ(notified_paths(), chain_of(dir + "/a/b.txt"));
}

TEST(ShellNotifications, RelativePathIsAnnouncedAbsolute) {
  std::string dir = testenv::make_temp_dir("shellrel");
  ASSERT_TRUE(testenv::write_file(dir + "/f.txt", "x"));
  QString saved = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir)));
  sh::clear_recorded_notifications();
  refresh_explorer_path("f.txt");
  // Restored before the comparison, so a mismatch cannot leave later tests in this folder.
  QDir::setCurrent(saved);
  // The current directory may be reported with symbolic links resolved, so the expected path is
  // resolved too.
  EXPECT_EQ(notified_paths(), chain_of(std::filesystem::canonical(dir).string() + "/f.txt"));
}

TEST(ShellNotifications, NothingForAMissingPathOrTheRoot) {
  std::string dir = testenv::make_temp_dir("shellmissing");
  sh::clear_recorded_notifications();
  refresh_explorer_path(dir + "/missing/file.txt");
  refresh_explorer_path(dir + "/missing");
  refresh_explorer_path("/");
  refresh_explorer_path("");
  EXPECT_TRUE(sh::recorded_notifications().empty());
}

TEST(ShellNotifications, AssociationsChangedIsOneNotification) {
  sh::clear_recorded_notifications();
  refresh_explorer_associations();
  auto got = sh::recorded_notifications();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event, sh::SHCNE_ASSOCCHANGED);
  EXPECT_EQ(got[0].flags, sh::SHCNF_IDLIST);
  EXPECT_TRUE(got[0].item1.empty());
}
