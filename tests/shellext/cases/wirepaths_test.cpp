// Paths on the local protocol's wire: escaped where a separator or a line end would cut them,
// unchanged everywhere else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wirepaths.h"

TEST(WirePaths, OnlyTheSeparatorsLineEndsAndThePercentSignAreEscaped) {
  struct row {
    std::string path, wire;
  } rows[] = {
      {"/home/u/Sync/report.txt", "/home/u/Sync/report.txt"},
      {"/s/caf\xC3\xA9 (1) #2 & [x] 'q' \"d\"\t.txt", "/s/caf\xC3\xA9 (1) #2 & [x] 'q' \"d\"\t.txt"},
      {"/s/report;x", "/s/report%3Bx"},
      {"/s/report|x", "/s/report%7Cx"},
      {"/s/100%", "/s/100%25"},
      {"/s/a%3Bb", "/s/a%253Bb"},  // a name that looks escaped stays that name
      {"/s/line\nbreak\r", "/s/line%0Abreak%0D"},
      {"", ""},
  };
  for (const row& r : rows) {
    EXPECT_EQ(wirepaths::encode(r.path), r.wire) << r.path;
    EXPECT_EQ(wirepaths::decode(r.wire), r.path) << r.wire;
  }
  // What no client of ours escaped is read as it came: a lone "%", other escapes, a cut one;
  // ours in either case.
  for (const char* raw : {"/s/50%", "/s/%41", "/s/%3", "/s/%%", "/s/%zz"}) EXPECT_EQ(wirepaths::decode(raw), raw);
  EXPECT_EQ(wirepaths::decode("/s/a%3bb%7c"), "/s/a;b|");
}

TEST(WirePaths, ASelectionSplitsBackIntoItsPaths) {
  const std::vector<std::string> selection = {"/s/a;b", "", "/s/c|d\n", "/s/e%"};
  const std::string wire = wirepaths::join(selection);
  EXPECT_EQ(wire, "/s/a%3Bb;;/s/c%7Cd%0A;/s/e%25");
  EXPECT_EQ(wirepaths::split(wire), selection);
  EXPECT_EQ(wirepaths::split(""), std::vector<std::string>{""});
  EXPECT_EQ(wirepaths::join({"/s/a", "/s/b"}), "/s/a;/s/b");
}
