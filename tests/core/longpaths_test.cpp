/*
 * Pins down when check_path_length reports a path as too long, which it does by returning true,
 * both with long paths off and with them on. It also checks the log lines that go with this and
 * how last_error_text turns errno into a code and a text. The long-path switch is global state,
 * which the fixture turns back on after each test.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "runtime/applogger.h"
#include "runtime/longpaths.h"
#include "runtime/translations.h"
#include "testenv.h"

namespace {

// Runs `fn` with the logger writing to a fresh file and returns what was written.
template <class Fn>
std::string logged(Fn fn) {
  const std::string file = testenv::make_temp_dir("log") + "/log.txt";
  applogger::instance()->set_file(file);
  fn();
  // Destroying the logger writes out its queued lines, so the file is complete when it is read.
  applogger::destroy_instance();
  return testenv::read_file(file);
}

class LongPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    translations::destroy_instance();
    // The expected log texts are French, so the catalogue is loaded for a fixed locale, whatever
    // the machine uses.
    translations::instance()->load_for_locale("fr_FR");
  }
  void TearDown() override { set_long_paths_enabled(true); }
};

}  // namespace

TEST_F(LongPaths, ShortRuleWhenLongPathsAreOff) {
  set_long_paths_enabled(false);
  const std::string p259 = "/" + std::string(258, 'a');
  const std::string p260 = "/" + std::string(259, 'a');
  EXPECT_FALSE(check_path_length(p259));
  const std::string log = logged([&] { EXPECT_TRUE(check_path_length(p260)); });
  EXPECT_NE(log.find("[WARN]  : [Mis] itna=\"" + p260 + "\" Le chemin d'accès dépasse les limites du système (260 ;"),
            std::string::npos)
      << log;
  // UTF-16 units are counted: "é" is one unit, an emoji two.
  std::string accents;
  // These 259 letters take 518 bytes, so counting bytes would wrongly refuse them.
  for (int i = 0; i < 259; ++i) accents += "\xC3\xA9";
  EXPECT_FALSE(check_path_length(accents));
  std::string emoji;
  // 130 emoji make 260 units, just at the refused length, although they are only 130 characters.
  for (int i = 0; i < 130; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_TRUE(check_path_length(emoji));
}

TEST_F(LongPaths, FileSystemLimitsWhenLongPathsAreOn) {
  EXPECT_TRUE(CheckLongPathSupport());
  EXPECT_TRUE(long_paths_enabled());
  std::string p1000;
  for (int i = 0; i < 10; ++i) p1000 += "/" + std::string(99, 'a');
  EXPECT_FALSE(check_path_length(p1000));
  std::string p4095;
  while (p4095.size() + 101 <= 4095) p4095 += "/" + std::string(100, 'b');
  p4095 += "/" + std::string(4095 - p4095.size() - 1, 'c');
  ASSERT_EQ(p4095.size(), 4095u);
  EXPECT_FALSE(check_path_length(p4095));
  EXPECT_TRUE(check_path_length(p4095 + "d"));
  EXPECT_FALSE(check_path_length("/x/" + std::string(255, 'n')));
  // A single name over 255 bytes is refused even when it is not the last part of a short path.
  EXPECT_TRUE(check_path_length("/x/" + std::string(256, 'n') + "/y"));
}

TEST_F(LongPaths, CheckLogsThePolicy) {
  const std::string log = logged([] { CheckLongPathSupport(); });
  EXPECT_NE(log.find("[OSI] CheckLongPathSupport a trouve la cle de registre FileSystem"), std::string::npos);
  EXPECT_NE(log.find("[OSI] Le support de chemin d'acces long est active"), std::string::npos);
}

TEST(LastError, CodeAndText) {
  int code = -1;
  std::string text = "x";
  errno = ENOENT;
  last_error_text(code, text);
  EXPECT_EQ(code, ENOENT);
  EXPECT_FALSE(text.empty());
  errno = 0;
  last_error_text(code, text);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(text, "");
}
