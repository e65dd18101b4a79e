// The protocol client on its own, against the scripted server on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>

#include "diaglib/diaglog.h"
#include "oscompat/registry.h"
#include "scriptedserver.h"
#include "shellexttcpclient.h"
#include "testenv.h"
#include "timescale.h"

namespace {

using Root = ShellExtTcpClient::RootCache;

// The client logs through this process's diagnostics log.
std::string log_file() {
  // Configured once per process, on the first call, so the tests run in one process share one log
  // that is never emptied here: a line found by logged() may come from an earlier test.
  static const std::string path = [] {
    std::string p = testenv::make_temp_dir("log") + "/client.log";
    DiagLogger::instance()->configure("client test", [p] { return p; }, 1000000, 500000);
    return p;
  }();
  return path;
}

bool logged(const std::string& text) { return testenv::read_file(log_file()).find(text) != std::string::npos; }

// Calls log_file() first so that the log is configured before the client exists and can write to
// it.
ShellExtTcpClient overlay_client() {
  log_file();
  return ShellExtTcpClient({100, Root::answer_without_connecting});
}

// A listener of user 65534 in a child process (the test runs as root): it takes every
// connection and counts what arrives until it is stopped.
class foreign_listener {
 public:
  // The report pipe brings the port first and the counts at the end; the stop pipe carries no
  // data, since closing it is the signal. The read of the port waits until the child listens. A
  // child that fails early leaves the pipe at its end, which gives port 0.
  foreign_listener() {
    int report[2], stop[2];
    if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(stop, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      ::close(stop[1]);
      ::_exit(serve(report[1], stop[0]));
    }
    ::close(report[1]);
    ::close(stop[0]);
    report_ = report[0];
    stop_ = stop[1];
    if (::read(report_, &port_, sizeof port_) != sizeof port_) port_ = 0;
  }
  ~foreign_listener() { stop(); }
  std::uint16_t port() const { return port_; }
  // Stops the child: the connections it took and the bytes they sent.
  std::pair<long, long> stop() {
    // Later calls, the destructor's among them, return the counts kept from the first one.
    if (pid_ <= 0) return counts_;
    ::close(stop_);
    long counts[2] = {0, 0};
    // Comes after the close of stop_, because the child writes its counts only once it has left
    // its loop.
    if (::read(report_, counts, sizeof counts) == sizeof counts) counts_ = {counts[0], counts[1]};
    ::waitpid(pid_, nullptr, 0);
    ::close(report_);
    pid_ = -1;
    return counts_;
  }

 private:
  static int serve(int report, int stop) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const unsigned id = 65534;
    // Groups go first and the user last: once the process has given up root it may no longer
    // change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 || ::setresuid(id, id, id) != 0) return 2;
    const int l = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    // The port in the zeroed address is 0, so the system picks a free one and getsockname reads it
    // back.
    if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 16) != 0 ||
        ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      return 2;
    const std::uint16_t port = ntohs(a.sin_port);
    if (::write(report, &port, sizeof port) != sizeof port) return 2;
    long counts[2] = {0, 0};  // connections, bytes
    for (;;) {
      // When the parent closes its end, poll wakes with a hang-up on the stop pipe, which is
      // reported without being asked for.
      pollfd p[2] = {{l, POLLIN, 0}, {stop, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) break;
      // Connections waiting are taken before the stop.
      if (!(p[0].revents & POLLIN)) break;
      const int fd = ::accept(l, nullptr, nullptr);
      if (fd < 0) continue;
      ++counts[0];
      char buffer[256];
      // Connections are read one at a time, each until the peer closes, an error occurs or 2
      // seconds pass in silence.
      pollfd in{fd, POLLIN, 0};
      ssize_t n;
      while (::poll(&in, 1, 2000) > 0 && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) counts[1] += n;
      ::close(fd);
    }
    return ::write(report, counts, sizeof counts) == sizeof counts ? 0 : 2;
  }

  pid_t pid_ = -1;
  int report_ = -1, stop_ = -1;
  std::uint16_t port_ = 0;
  std::pair<long, long> counts_{0, 0};
};

}  // namespace

TEST(ShellExtClient, WithoutTheProgramsLockNothingIsTried) {
  program_script s;
  s.root = "/sync";
  scripted_server::options no_lock;
  no_lock.hold_lock = false;
  scripted_server server(s.as_script(), no_lock);
  ShellExtTcpClient c = overlay_client();
  // Starts at 9 so that the check further down shows a refused request leaves the caller's value
  // alone.
  int a = 9, b = 9;
  std::string root;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.getDocumentStatus("/sync/a.txt", a, b));
  EXPECT_FALSE(c.getRootFolder(root));
  EXPECT_FALSE(c.isMoveVetoed("/sync/a", "/b"));  // unreachable: the move is allowed
  // A time bound as well as a result: the client must give up at once, not after waiting for a
  // connection.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(testenv::scaled_ms(100)));
  EXPECT_EQ(server.connections(), 0);
  EXPECT_EQ(a, 9);
  EXPECT_TRUE(logged("demande : status document '/sync/a.txt'"));
  // Holds only while nothing earlier in this process has logged a connection, as the log is
  // shared.
  EXPECT_FALSE(logged("Connexion"));
}

TEST(ShellExtClient, TheOverlaysRootIsAskedOnceAndItsLineEndDropped) {
  scripted_server server([](const std::string&) { return std::string("C:\\Users\\a\\Sync\r\n"); });
  ShellExtTcpClient c = overlay_client();
  std::string root;
  ASSERT_TRUE(c.getRootFolder(root));
  EXPECT_EQ(root, "C:\\Users\\a\\Sync");
  // Cleared so that the second answer has to be filled in by the client, which the single
  // connection below shows came from its cache.
  root.clear();
  ASSERT_TRUE(c.getRootFolder(root));
  EXPECT_EQ(root, "C:\\Users\\a\\Sync");
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(server.lines(), std::vector<std::string>{"get_root"});
  EXPECT_TRUE(logged("dossier racine = 'C:\\Users\\a\\Sync'"));
  EXPECT_FALSE(c.isConnected());
}

// An empty root counts as a successful answer but is not kept, so both calls reach the server. The
// initial "x" shows that the caller's string is overwritten.
TEST(ShellExtClient, AnEmptyRootIsAskedAgain) {
  scripted_server server([](const std::string&) { return std::string("\r\n"); });
  ShellExtTcpClient c = overlay_client();
  std::string root = "x";
  ASSERT_TRUE(c.getRootFolder(root));
  EXPECT_EQ(root, "");
  ASSERT_TRUE(c.getRootFolder(root));
  EXPECT_EQ(server.count("get_root"), 2);
}

// With connect_first the cached root saves the request, not the connection: two calls give one
// get_root and one connection without a line.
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
  // 5000 characters without a line end, so an answer cut short or changed on the way would differ.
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

// Only the leading number counts: 6 vetoes, also after a blank and before other text, while 5 and
// -6 allow the move. An answer without a number, or with one too large such as 99999999999, vetoes
// and logs an error. That is the opposite of an unreachable server, which lets the move pass.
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
  // The script reads `answer` by reference, so each row sets it before making its request.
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
    // The temporary server is gone when the lambda returns, which leaves a port number that was
    // just in use and has no listener.
    scripted_server gone([](const std::string&) { return std::string(); });
    return gone.port();
  }();
  // Written after both servers were started, so the registry names the closed port while `server`
  // still runs; its connection count must stay 0.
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
  // Declared before the server, whose callback refers to it and so must not outlive it; atomic
  // because the server may read it from another thread.
  std::atomic<bool> hold{true};
  scripted_server::options stalled;
  stalled.hold_answers = [&] { return hold.load(); };
  scripted_server server([](const std::string&) { return std::string("1 1\r\n"); }, stalled);
  log_file();
  // The third value is the receive bound in milliseconds, the 300 that the log line below repeats.
  ShellExtTcpClient c({100, Root::answer_without_connecting, 300});
  int a = 0, b = 0;
  EXPECT_FALSE(c.getDocumentStatus("/p", a, b));
  EXPECT_TRUE(logged("receiveData timed-out after 300 ms"));
  EXPECT_TRUE(logged("getDocumentStatus receiveData error"));
  EXPECT_FALSE(c.isConnected());
  // Lets the held answer go before the server is destroyed at the end of the scope.
  hold = false;
}

TEST(ShellExtClient, AListenerOfAnotherUserOnThePublishedPortHearsNoPath) {
  if (::geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root to make";
  namespace reg = oscompat::registry;
  // The program's lock is held (this user's program runs), but its port was taken over.
  scripted_server own([](const std::string&) { return std::string("1 1\r\n"); });
  foreign_listener foreign;
  ASSERT_NE(foreign.port(), 0);
  // Replaces the published port only after both listeners exist, so the client is led to the
  // foreign one.
  ASSERT_EQ(reg::set_dword(reg::hive::current_user, "SOFTWARE\\Classes\\QueltDadaz", "Port", foreign.port()), 0u);
  log_file();
  ShellExtTcpClient c({100, Root::connect_first});
  int a = 0, b = 0;
  std::string text;
  EXPECT_FALSE(c.getDocumentStatus("/sync/secret.txt", a, b));
  EXPECT_FALSE(c.getMenus({"/sync/secret.txt"}, text));
  EXPECT_FALSE(c.sendCommand(1, {"/sync/secret.txt"}));
  EXPECT_FALSE(c.getRootFolder(text));
  EXPECT_FALSE(c.isMoveVetoed("/sync/Secret", "/elsewhere/Secret"));  // unreachable: allowed
  // Stopping the child first makes the counts final; connections still waiting are taken before it
  // ends.
  const auto [connections, bytes] = foreign.stop();
  // Without at least one connection, the zero bytes below would prove nothing. The exact number is
  // left open.
  EXPECT_GE(connections, 1);
  EXPECT_EQ(bytes, 0);
  EXPECT_TRUE(logged("connect error: the listener belongs to another user (65534)"));
  EXPECT_EQ(own.connections(), 0);
}
