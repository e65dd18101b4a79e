// The single-instance mutex, the folder a second start opens, and the hand-over client's
// deadlines, in process.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "loopbackclient.h"
#include "runtime/syshelpers.h"
#include "singleinstance.h"

namespace {

// A listening socket on a free port of 127.0.0.1 that never accepts.
struct silent_listener {
  // The zeroed address leaves the port at 0, so the kernel picks a free one at bind. The backlog
  // sets how many finished connections may queue, since nobody accepts them.
  explicit silent_listener(int backlog) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, backlog);
    // Reads the address back, because only the kernel knows which port it chose.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  // Closes whatever `fd` holds at that moment, so a test that closes the socket itself has to
  // reset the field.
  ~silent_listener() { ::close(fd); }
  int fd = -1;
  unsigned short port = 0;
};

}  // namespace

TEST(SingleInstance, the_mutex_is_named_after_the_user_and_held_by_one_handle_at_a_time) {
  std::string user;
  ASSERT_TRUE(current_user_sid(user));
  EXPECT_EQ(single_instance_mutex_name(), "Global\\QueltDadaz" + user);

  oscompat::named_mutex first;
  ASSERT_TRUE(single_instance_mutex(first));
  EXPECT_TRUE(oscompat::named_mutex::exists(single_instance_mutex_name()));
  oscompat::named_mutex second;
  EXPECT_FALSE(single_instance_mutex(second));
  EXPECT_FALSE(second.is_open()) << "the second handle is closed at once";
  first.close();
  // The name is gone once `first` closes, which also shows that the refused attempt left no handle
  // behind in `second`.
  EXPECT_FALSE(oscompat::named_mutex::exists(single_instance_mutex_name()));
  EXPECT_TRUE(single_instance_mutex(second));
}

TEST(SingleInstance, a_second_start_opens_the_common_parent_of_the_task_folders_or_the_first) {
  struct folder_case {
    std::vector<std::string> tasks;
    std::string opened;
  };
  // All the parents have to agree: in the third row two tasks share /home/u/Sync, but /data
  // differs, so the first task folder is opened instead.
  const std::vector<folder_case> cases = {
      {{"/home/u/Sync/A", "/home/u/Sync/B"}, "/home/u/Sync"},
      {{"/home/u/Sync/A", "/data/B"}, "/home/u/Sync/A"},
      {{"/home/u/Sync/A", "/home/u/Sync/B", "/data/C"}, "/home/u/Sync/A"},
      {{"A", "/home/u/Sync/B", "/home/u/Sync/C"}, "/home/u/Sync"},  // an empty parent is skipped first
      {{"/home/u/Sync/A", "B"}, "/home/u/Sync/A"},                   // ...but differs afterwards
      {{"A", "B"}, "A"},                                             // no parent at all
  };
  for (const folder_case& c : cases) EXPECT_EQ(second_instance_folder(c.tasks), c.opened) << c.tasks.front();
}

TEST(SingleInstance, the_hand_over_client_gives_up_a_connection_that_hangs_and_a_closed_port) {
  // A full accept queue leaves the next connection waiting: the client's deadline ends it.
  silent_listener busy(0);
  // The kernel completes this connection without an accept, and it then occupies the queue, which
  // on Linux holds one entry even with a backlog of 0.
  const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(busy.port);
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Non-blocking, because with the queue already full a blocking connect would hang the test here.
  const int filler2 = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ::connect(filler2, reinterpret_cast<sockaddr*>(&addr), sizeof addr);

  const auto started = std::chrono::steady_clock::now();
  loopback::client client;
  const loopback::outcome connected = client.connect(busy.port, kHandOverConnectMs);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(connected.what, loopback::outcome::failure::timed_out);
  // A loose bound that tells the client's own deadline from the kernel's much longer connection
  // retries.
  EXPECT_LT(took, std::chrono::seconds(5));
  ::close(filler);
  ::close(filler2);

  // Opened only to learn a port number that was free; once closed, nothing listens there and the
  // connection is refused at once.
  silent_listener closed(4);
  const unsigned short port = closed.port;
  ::close(closed.fd);
  // Keeps the destructor from closing the old number again, which by then could belong to the
  // socket of `refused`.
  closed.fd = -1;
  loopback::client refused;
  const loopback::outcome answer = refused.connect(port, kHandOverConnectMs);
  EXPECT_EQ(answer.what, loopback::outcome::failure::refused);
  EXPECT_EQ(answer.describe(), "Connection refused");
}
