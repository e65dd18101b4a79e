/*
 * Registers a URL scheme handler under the test's config folder and reads back the two files this
 * leaves: the desktop entry and mimeapps.list. The first test starts from a list whose other
 * content must survive, the second from no list, followed by refused input. They share one
 * mimeapps.list, so both set its starting state first.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "oscompat/urlscheme.h"
#include "oscompat/xdgpaths.h"
#include "testenv.h"

namespace us = oscompat::urlscheme;

TEST(urlscheme, entry_handles_the_scheme_and_becomes_its_default) {
  const std::string mimeapps = oscompat::xdg_config_home() + "/mimeapps.list";
  ASSERT_TRUE(testenv::write_file(mimeapps,
                                  "[Default Applications]\ntext/plain=editor.desktop\n"
                                  "x-scheme-handler/fw-drive=old.desktop\n\n[Added Associations]\nimage/png=viewer.desktop\n"));
  ASSERT_TRUE(us::register_scheme("fw-drive", "QueltDadaz", "/opt/Quelt Dadaz/bin/$prog"));
  const std::string entry = testenv::read_file(us::entry_path("fw-drive"));
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/fw-drive;\n"), std::string::npos) << entry;
  // The dollar sign is escaped twice: quoting in Exec turns $ into \$, and the entry's own string
  // escaping doubles that backslash, so the file holds \\$prog.
  EXPECT_NE(entry.find("Exec=\"/opt/Quelt Dadaz/bin/\\\\$prog\" %u\n"), std::string::npos) << entry;
  EXPECT_EQ(us::default_handler("fw-drive"), "queltdadaz-fw-drive.desktop");
  const std::string list = testenv::read_file(mimeapps);
  EXPECT_NE(list.find("text/plain=editor.desktop\n"), std::string::npos) << list;
  EXPECT_NE(list.find("[Added Associations]\nimage/png=viewer.desktop\n"), std::string::npos) << list;
  EXPECT_EQ(list.find("old.desktop"), std::string::npos) << list;

  // Registered again: still one line for the scheme.
  ASSERT_TRUE(us::register_scheme("fw-drive", "QueltDadaz", "/usr/bin/QueltDadaz"));
  const std::string again = testenv::read_file(mimeapps);
  // First and last match at one position means no second line was added.
  EXPECT_EQ(again.find("x-scheme-handler/fw-drive="), again.rfind("x-scheme-handler/fw-drive="));
}

TEST(urlscheme, list_without_defaults_group_and_bad_input) {
  std::remove((oscompat::xdg_config_home() + "/mimeapps.list").c_str());
  ASSERT_TRUE(us::register_scheme("fw-drive", "QueltDadaz", "/usr/bin/QueltDadaz"));
  EXPECT_EQ(testenv::read_file(oscompat::xdg_config_home() + "/mimeapps.list"),
            "[Default Applications]\nx-scheme-handler/fw-drive=queltdadaz-fw-drive.desktop\n");
  // Refused schemes: empty, upper case, a slash, a leading hyphen, a space.
  for (const char* scheme : {"", "Fw", "fw/drive", "-x", "fw drive"}) {
    EXPECT_EQ(us::entry_path(scheme), "") << scheme;
    EXPECT_FALSE(us::register_scheme(scheme, "QueltDadaz", "/usr/bin/QueltDadaz")) << scheme;
  }
  // A line break in the program path would end the Exec line early.
  EXPECT_FALSE(us::register_scheme("fw-drive", "QueltDadaz", "/usr/bin/Quelt\nDadaz"));
  EXPECT_FALSE(us::register_scheme("fw-drive", "QueltDadaz", ""));
}
