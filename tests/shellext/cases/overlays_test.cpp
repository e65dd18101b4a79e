// The overlay library as the file manager uses it: found through the hives, loaded, asked.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "extfixture.h"
#include "scriptedserver.h"

namespace com = oscompat::com;
using explorerhost::overlay_set;
using extfixture::logged;

namespace {

// Makes strings of the literals, so that the lists compare by content and not by pointer; keys({})
// means no overlay at all.
std::vector<std::string> keys(std::initializer_list<const char*> k) { return {k.begin(), k.end()}; }

// Each test finds the overlay library freshly registered, and the clean-up lets it unload, which
// also drops the root it has learnt; the request counts below depend on that.
class Overlays : public ::testing::Test {
 protected:
  void SetUp() override { extfixture::register_libraries({extfixture::overlays_dll()}); }
  void TearDown() override { com::co_free_unused_libraries(); }
};

}  // namespace

TEST_F(Overlays, EachClassAnswersItsStatusPairs) {
  program_script s;
  s.root = "/home/u/Sync";
  // Each row pairs a status answer with the overlays that claim it. An answer may have two
  // claimants, such as "3 1", or none, such as "7 1".
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"2 1", keys({"02_FW_Syncing"})},
      {"1 1", keys({"01_FW_Checked"})},
      {"6 1", keys({"07_FW_Error"})},
      {"4 1", keys({"06_FW_Offline"})},
      {"5 1", keys({"03_FW_Online"})},
      {"3 1", keys({"04_FW_Locked", "05_FW_LockedByOther"})},
      {"1 2", keys({"04_FW_Locked"})},
      {"5 3", keys({"05_FW_LockedByOther"})},
      {"0 0", keys({})},
      {"7 1", keys({})},
  };
  // Each pair gets a file of its own, f0 to f9, so that the path alone selects the answer.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    s.states.push_back({"/home/u/Sync/f" + std::to_string(i), cases[i].first});
  }
  scripted_server server(s.as_script());
  overlay_set overlays;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(overlays.members("/home/u/Sync/f" + std::to_string(i)), cases[i].second) << cases[i].first;
  }
  // The root was asked once for all of them; each question is one request.
  EXPECT_EQ(server.count("get_root"), 1);
  // Seven classes each ask about every file on their own: 10 files * 7 = 70 requests.
  EXPECT_EQ(server.count("get_status|"), static_cast<int>(cases.size() * 7));
  EXPECT_TRUE(logged("overlay", "réponse 3 1"));
}

TEST_F(Overlays, TheFileManagerFindsPicturesAndPrioritiesInTheRegisteredLibrary) {
  overlay_set overlays;
  // In the keys' order, as the file manager lists them.
  const std::vector<std::tuple<std::string, int, int>> expected = {
      {"   01_FW_Checked", 1, 1},       {"   02_FW_Syncing", 0, 0}, {"   03_FW_Online", 6, 4},
      {"   04_FW_Locked", 2, 3},        {"   05_FW_LockedByOther", 3, 2},
      {"   06_FW_Offline", 4, 5},       {"   07_FW_Error", 5, 6}};
  // Must hold before the loop, which uses the same index in both lists.
  ASSERT_EQ(overlays.infos().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& info = overlays.infos()[i];
    // The three leading spaces belong to the key's name here, whereas members() reports the names
    // without them.
    EXPECT_EQ(info.key, std::get<0>(expected[i]));
    EXPECT_EQ(info.created, com::S_OK);
    EXPECT_EQ(info.index, std::get<1>(expected[i])) << info.key;
    EXPECT_EQ(info.priority, std::get<2>(expected[i])) << info.key;
    EXPECT_EQ(info.flags, 3u);
    EXPECT_EQ(info.icon_file, extfixture::overlays_dll());
  }
}

TEST_F(Overlays, ThePicturesFileIsTheLibraryWhereverItWasInstalled) {
  const std::string copy = testenv::make_temp_dir("installed") + "/QueltOverlays.dll";
  std::filesystem::copy_file(extfixture::overlays_dll(), copy);
  // This registration replaces the fixture's, so the classes now lead to the copy.
  ASSERT_EQ(explorerhost::register_library(copy, false), com::S_OK);
  overlay_set overlays;
  // Without this check an empty list would let the loop below pass having compared nothing.
  ASSERT_EQ(overlays.infos().size(), 7u);
  for (const auto& info : overlays.infos()) EXPECT_EQ(info.icon_file, copy) << info.key;
}

TEST_F(Overlays, NothingReachesTheProgramForPathsOutsideItsRootOrWhenItIsNotRunning) {
  program_script s;
  s.root = "/home/u/Sync";
  s.states = {{"/home/u/Sync2/x", "1 1"}, {"/home/u/Sync/a", "1 1"}};
  scripted_server server(s.as_script());
  overlay_set overlays;
  EXPECT_TRUE(overlays.members("/home/u/Other/a").empty());
  EXPECT_TRUE(overlays.members("/home/u").empty());  // shorter than the root
  EXPECT_EQ(server.count("get_status|"), 0);
  // The root is compared byte for byte, without a separator.
  EXPECT_EQ(overlays.members("/home/u/Sync2/x"), keys({"01_FW_Checked"}));

  // The program stops: the root is still known, but no question leaves.
  server.release_lock();
  // Taken after the lock was released, so any connection the next question made would show as a
  // difference.
  const int before = server.connections();
  EXPECT_TRUE(overlays.members("/home/u/Sync/a").empty());
  EXPECT_EQ(server.connections(), before);
  // One path, but each of the seven classes logs its own failure.
  EXPECT_EQ(extfixture::count_logged("overlay", "error getDocumentStatus '/home/u/Sync/a'"), 7);
}

TEST_F(Overlays, AnEmptyRootLetsEveryPathBeAsked) {
  program_script s;
  // `root` is left unset in this script, so the program reports an empty one.
  s.states = {{"/anywhere/x", "2 1"}};
  scripted_server server(s.as_script());
  overlay_set overlays;
  EXPECT_EQ(overlays.members("/anywhere/x"), keys({"02_FW_Syncing"}));
  EXPECT_TRUE(overlays.members("/elsewhere").empty());
  // An empty root is no root learnt: each question asks it again.
  EXPECT_EQ(server.count("get_root"), 14);
}

TEST_F(Overlays, TheRootIsAskedAgainAfterTheLibraryWasUnloaded) {
  program_script s;
  s.root = "/sync";
  s.states = {{"/sync/a", "1 1"}};
  scripted_server server(s.as_script());
  {
    // The inner scope matters: the set's objects hold the library, and only their destruction lets
    // the second call below unload it.
    overlay_set overlays;
    EXPECT_EQ(overlays.members("/sync/a"), keys({"01_FW_Checked"}));
    EXPECT_EQ(com::co_free_unused_libraries(), 0);  // its objects still live
  }
  EXPECT_EQ(com::co_free_unused_libraries(), 1);
  {
    overlay_set overlays;
    EXPECT_EQ(overlays.members("/sync/a"), keys({"01_FW_Checked"}));
  }
  // One request for each time the library was loaded; the second set gets no root from the first.
  EXPECT_EQ(server.count("get_root"), 2);
}
