// A crash inside an extension library, in a host process of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "extfixture.h"

namespace fs = std::filesystem;

TEST(ExtensionCrash, WritesTheLibrarysDumpAndTheHostsOwnHandlerStillRuns) {
  struct row {
    std::string dll;
    std::string clsid;
    std::string name;  // the dump's and the log's
    std::string version;
  };
  const row rows[] = {
      {extfixture::overlays_dll(), "{FBFF9499-87DA-4F4B-AA53-3DC8796C937F}", "overlay", "2.1.11.0"},
      {extfixture::context_menu_dll(), "{8EC64DA3-7EA4-4DF4-8733-0293A947C251}", "contextMenu", "2.1.12.0"},
  };
  for (const row& r : rows) {
    const std::string base = testenv::make_temp_dir("localappdata");
    const std::string err = base + "/stderr.txt";
    ::setenv("LOCALAPPDATA", base.c_str(), 1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {QUELT_EXPLORER_HOST, "crash", r.dll, r.clsid};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::unsetenv("LOCALAPPDATA");
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    // The process still ends of its signal, through the host's handler.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << r.name << " status " << status;
    EXPECT_NE(testenv::read_file(err).find("host handler"), std::string::npos) << testenv::read_file(err);
    std::vector<std::string> dumps;
    for (const auto& e : fs::directory_iterator(base + "/QueltDadaz/Dumps")) {
      dumps.push_back(e.path().filename().string());
      EXPECT_GT(fs::file_size(e.path()), 0u);
    }
    ASSERT_EQ(dumps.size(), 1u) << r.name;
    const std::regex name("\\[" + r.name + "\\]\\[" + std::regex_replace(r.version, std::regex("\\."), "\\.") +
                          "\\]\\[(x64|arm64)\\]\\[\\d\\d-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d\\]\\.dmp");
    EXPECT_TRUE(std::regex_match(dumps[0], name)) << dumps[0];
    const std::string log = testenv::read_file(base + "/QueltDadaz/Logs/" + r.name + ".log");
    EXPECT_NE(log.find("Exception re\uFFFDu"), std::string::npos) << log;
  }
}
