// The protocol client on its own, against the scripted server on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "diaglib/diaglog.h"
#include "oscompat/registry.h"
#include "scriptedserver.h"
#include "shellexttcpclient.h"
#include "testenv.h"

namespace {

using Root = ShellExtTcpClient::RootCache;

// The client logs through this process's diagnostics log.
std::string log_file() {
  static const std::string path = [] {
    std::string p = testenv::make_temp_dir("log") + "/client.log";
    DiagLogger::instance()->configure("client test", [p] { return p; }, 1000000, 500000);
    return p;
  }();
  return path;
}

bool logged(const std::string& text) { return testenv::read_file(log_file()).find(text) != std::string::npos; }

ShellExtTcpClient overlay_client() {
  log_file();
  return ShellExtTcpClient({100, Root::answer_without_connecting});
}

}  // namespace

TEST(ShellExtClient, WithoutTheProgramsLockNothingIsTried) {
  program_script s;
  s.root = "/sync";
  scripted_server::options no_lock;
  no_lock.hold_lock = false;
  scripted_server server(s.as_script(), no_lock);
  ShellExtTcpClient c = overlay_client();
  int a = 9, b = 9;
  std::string root;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.getDocumentStatus("/sync/a.txt", a, b));
  EXPECT_FALSE(c.getRootFolder(root));
  EXPECT_FALSE(c.isMoveVetoed("/sync/a", "/b"));  // unreachable: the move is allowed
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_EQ(server.connections(), 0);
  EXPECT_EQ(a, 9);
  EXPECT_TRUE(logged("demande : status document '/sync/a.txt'"));
  EXPECT_FALSE(logged("Connexion"));
}

TEST(ShellExtClient, TheOverlaysRootIsAskedOnceAndItsLineEndDropped) {
  scripted_server server([](const std::string&) { return std::string("C:\\Users\\a\\Sync\r\n"); });
  ShellExtTcpClient c = overlay_client();
  std::string root;
  ASSERT_TRUE(c.getRootFolder(root));
  EXPECT_EQ(root, "C:\\Users\\a\\Sync");
  root.clear();
  ASSERT_TRUE(c.getRootFolder(root));
  EXPECT_EQ(root, "C:\\Users\\a\\Sync");
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(server.lines(), std::vector<std::string>{"get_root"});
  EXPECT_TRUE(logged("dossier racine = 'C:\\Users\\a\\Sync'"));
  EXPECT_FALSE(c.isConnected());
}

TEST(ShellExtClient, AnEmptyRootIsAskedAgain) {
  scripted_server server([](const std::string&) { return std::string("\r\n"); });
  ShellExtTcpClient c = overlay_client();
  std::string root = "x";
  ASSERT_TRUE(c.getRootFolder(root));
  EXPECT_EQ(root, "");
  ASSERT_TRUE(c.getRootFolder(root));
  EXPECT_EQ(server.count("get_root"), 2);
}

TEST(ShellExtClient, TheContextMenusClientConnectsEvenWithItsRootKnown) {
  scripted_server server([](const std::string&) { return std::string("/sync\r\n"); });
  log_file();
  ShellExtTcpClient c({10, Root::connect_first});
  std::string root;
  ASSERT_TRUE(c.getRootFolder(root));
  ASSERT_TRUE(c.getRootFolder(root));
  EXPECT_EQ(root, "/sync");
  EXPECT_EQ(server.count("get_root"), 1);
  // The program sees a connection that sends nothing.
  EXPECT_TRUE(testenv::wait_until([&] { return server.silent_connections() == 1; }));
}

TEST(ShellExtClient, ALongAnswerArrivesWhole) {
  const std::string menu(5000, 'x');
  scripted_server server([&](const std::string&) { return menu; });
  log_file();
  ShellExtTcpClient c({10, Root::connect_first});
  std::string description;
  ASSERT_TRUE(c.getMenus({"/sync/a", "/sync/b"}, description));
  EXPECT_EQ(description, menu);
  EXPECT_EQ(server.lines(), std::vector<std::string>{"get_menus|/sync/a;/sync/b"});
  EXPECT_TRUE(logged("demande : menus { /sync/a, /sync/b }"));
}

TEST(ShellExtClient, TheMoveAnswerDecides) {
  struct row {
    std::string answer;
    bool vetoed;
    bool error_line;
  };
  const row rows[] = {
      {"6\r\n", true, false}, {"5\r\n", false, false}, {" 6 and more", true, false},  {"", true, true},
      {"no", true, true},     {"99999999999", true, true}, {"-6", false, false},
  };
  std::string answer;
  scripted_server server([&](const std::string&) { return answer; });
  ShellExtTcpClient c({100, Root::answer_without_connecting});
  log_file();
  for (const row& r : rows) {
    answer = r.answer;
    EXPECT_EQ(c.isMoveVetoed("/sync/A", "/elsewhere/A"), r.vetoed) << "'" << r.answer << "'";
    EXPECT_EQ(logged("erreur : " + r.answer + " n'est pas une r\uFFFDponse valide"), r.error_line) << r.answer;
    EXPECT_FALSE(c.isConnected());
  }
  EXPECT_EQ(server.lines().front(), "m|/sync/A|/elsewhere/A");
}

TEST(ShellExtClient, ConnectionFailuresAreLoggedAndEndTheRequest) {
  namespace reg = oscompat::registry;
  scripted_server server([](const std::string&) { return std::string("1 1\r\n"); });
  ShellExtTcpClient c = overlay_client();
  int a = 0, b = 0;
  // A port where nobody listens: refused at once, told by the socket's error.
  const std::uint16_t closed = [] {
    scripted_server gone([](const std::string&) { return std::string(); });
    return gone.port();
  }();
  ASSERT_EQ(reg::set_dword(reg::hive::current_user, "SOFTWARE\\Classes\\QueltDadaz", "Port", closed), 0u);
  EXPECT_FALSE(c.getDocumentStatus("/p", a, b));
  EXPECT_TRUE(logged("connect error 111"));  // ECONNREFUSED
  // No "Port" at all: port 0.
  ASSERT_EQ(reg::delete_value(reg::hive::current_user, "SOFTWARE\\Classes\\QueltDadaz", "Port"), 0u);
  EXPECT_FALSE(c.getDocumentStatus("/p", a, b));
  EXPECT_FALSE(c.isConnected());
  EXPECT_EQ(server.connections(), 0);
}

TEST(ShellExtClient, AStalledAnswerIsGivenUpAfterTheReceiveBound) {
  std::atomic<bool> hold{true};
  scripted_server::options stalled;
  stalled.hold_answers = [&] { return hold.load(); };
  scripted_server server([](const std::string&) { return std::string("1 1\r\n"); }, stalled);
  log_file();
  ShellExtTcpClient c({100, Root::answer_without_connecting, 300});
  int a = 0, b = 0;
  EXPECT_FALSE(c.getDocumentStatus("/p", a, b));
  EXPECT_TRUE(logged("receiveData timed-out after 300 ms"));
  EXPECT_TRUE(logged("getDocumentStatus receiveData error"));
  EXPECT_FALSE(c.isConnected());
  hold = false;
}
