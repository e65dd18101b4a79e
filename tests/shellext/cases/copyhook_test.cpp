// The copy hook as the file manager calls it before an operation on a folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extfixture.h"
#include "scriptedserver.h"

namespace com = oscompat::com;
using explorerhost::copy_hook_answers;
using extfixture::logged;

namespace {

// Each test starts with only the copy hook library registered and ends by letting COM unload
// libraries that no object holds any more, so one test's loaded library does not carry over into
// the next.
class CopyHook : public ::testing::Test {
 protected:
  void SetUp() override { extfixture::register_libraries({extfixture::copy_hook_dll()}); }
  void TearDown() override { com::co_free_unused_libraries(); }
};

}  // namespace

TEST_F(CopyHook, OnlyMovesAreAskedAndTheProgramsAnswerDecides) {
  struct row {
    com::UINT operation;
    std::string answer;
    com::UINT expected;
    bool asked;
  };
  const row rows[] = {
      {com::FO_MOVE, "6\r\n", com::IDNO, true},      {com::FO_MOVE, "5\r\n", com::IDYES, true},
      {com::FO_MOVE, "oops\r\n", com::IDNO, true},   {com::FO_COPY, "6\r\n", com::IDYES, false},
      {com::FO_DELETE, "6\r\n", com::IDYES, false},  {com::FO_RENAME, "6\r\n", com::IDYES, false},
  };
  std::string answer;
  // The lambda captures `answer` by reference, so each row changes what this one server replies
  // without a restart.
  scripted_server server([&](const std::string&) { return answer; });
  for (const row& r : rows) {
    answer = r.answer;
    // The server's count runs over all rows, so each row is measured from here: a move must add
    // one question, any other operation none.
    const int before = server.count("m|");
    EXPECT_EQ(copy_hook_answers(r.operation, "/home/u/Sync/Été", "/home/u/Elsewhere/Été"),
              std::vector<com::UINT>{r.expected})
        << r.operation << " " << r.answer;
    EXPECT_EQ(server.count("m|"), before + (r.asked ? 1 : 0));
  }
  // The first row is a move, so its question is the first line received: source, then target,
  // separated by bars.
  EXPECT_EQ(server.lines().front(), "m|/home/u/Sync/Été|/home/u/Elsewhere/Été");
  EXPECT_TRUE(logged("copyHook", "src  : /home/u/Sync/Été"));
  EXPECT_TRUE(logged("copyHook", "not fo_move"));
  EXPECT_TRUE(logged("copyHook", "CopyCallback NO"));
  // The log is expected to hold U+FFFD where the accented letter belongs, and to keep the answer's
  // line break inside the message.
  EXPECT_NE(extfixture::log_text("copyHook").find("erreur : oops\r\n n'est pas une r\uFFFDponse valide"),
            std::string::npos);
}

TEST_F(CopyHook, AMoveGoesOnWhenTheProgramDoesNotRun) {
  scripted_server::options no_lock;
  // The scripted "6" would refuse the move, as in the test above; a yes with no connections
  // therefore shows that the answer was never fetched.
  no_lock.hold_lock = false;
  scripted_server server([](const std::string&) { return std::string("6\r\n"); }, no_lock);
  EXPECT_EQ(copy_hook_answers(com::FO_MOVE, "/a", "/b"), std::vector<com::UINT>{com::IDYES});
  EXPECT_EQ(server.connections(), 0);
  EXPECT_TRUE(logged("copyHook", "CopyCallback YES"));
}
