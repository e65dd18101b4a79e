/*
 * Checks login autostart entries, each a .desktop file in the autostart folder under
 * XDG_CONFIG_HOME, named after the program. The entry goes through set, contains and remove, while
 * the tests also read and edit the file itself to pin down its format. The tests use real files,
 * so they remove the entries they make: a leftover would break the first test's check that nothing
 * is there yet.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "oscompat/autostart.h"
#include "testenv.h"

namespace as = oscompat::autostart;

TEST(Autostart, EntryIsWrittenReadAndRemoved) {
  std::string path = as::entry_path("QueltDadaz");
  EXPECT_EQ(path, std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart/QueltDadaz.desktop");
  EXPECT_FALSE(as::contains("QueltDadaz"));
  ASSERT_TRUE(as::set("QueltDadaz", "/opt/quelt/bin/QueltDadaz"));
  EXPECT_TRUE(as::contains("QueltDadaz"));
  std::string text = testenv::read_file(path);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/opt/quelt/bin/QueltDadaz\"\n"), std::string::npos);
  EXPECT_TRUE(as::remove("QueltDadaz"));
  EXPECT_FALSE(as::contains("QueltDadaz"));
  EXPECT_TRUE(as::remove("QueltDadaz"));  // already gone
}

TEST(Autostart, ProgramPathCannotBecomeACommand) {
  // Two escapings stack up: quoting puts a backslash before $, backquote, quote and backslash,
  // then the desktop file's string rules double each backslash. So $ gets two backslashes in front
  // and a single backslash becomes four. A percent sign is doubled because it would otherwise
  // start a field code.
  struct {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/a b/prog", "\"/a b/prog\""},
      {"/x/$HOME/`id`", "\"/x/\\\\$HOME/\\\\`id\\\\`\""},
      {"/x/100%/p", "\"/x/100%%/p\""},
      {"/x/q\"t", "\"/x/q\\\\\"t\""},
      {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
  };
  for (const auto& c : cases) EXPECT_EQ(as::exec_value(c.path), c.exec) << c.path;
  // A newline would end the Exec line and let the rest of the path add a key of its own.
  EXPECT_FALSE(as::set("QueltDadaz", "/x/line\nExec=evil"));
  EXPECT_FALSE(as::set("QueltDadaz", ""));
  EXPECT_FALSE(as::contains("QueltDadaz"));
}

TEST(Autostart, BadNamesAreRefused) {
  for (const char* name : {"", ".", "..", "a/b", "a\nb"}) {
    EXPECT_TRUE(as::entry_path(name).empty()) << name;
    EXPECT_FALSE(as::set(name, "/bin/true")) << name;
    EXPECT_FALSE(as::remove(name)) << name;
  }
  // A space is fine.
  ASSERT_TRUE(as::set("Fenwaldtech Dadaz", "/bin/true"));
  EXPECT_TRUE(as::contains("Fenwaldtech Dadaz"));
  EXPECT_TRUE(as::remove("Fenwaldtech Dadaz"));
}

TEST(Autostart, EntrySwitchedOffByTheDesktopIsNotEnabled) {
  ASSERT_TRUE(as::set("Switch", "/bin/true"));
  std::string path = as::entry_path("Switch");
  ASSERT_TRUE(testenv::write_file(path, testenv::read_file(path) + "Hidden=true\n"));
  // The file is still there, so contains has to look at its keys and not just at its presence.
  EXPECT_FALSE(as::contains("Switch"));
  ASSERT_TRUE(as::set("Switch", "/bin/true"));
  ASSERT_TRUE(testenv::write_file(path, "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n"));
  EXPECT_FALSE(as::contains("Switch"));
  as::remove("Switch");
}
