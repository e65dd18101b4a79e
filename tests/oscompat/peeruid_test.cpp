// The owner of a loopback connection's other end, asked of the kernel by the connection itself:
// in this process, from a child under another user (as root), both ways round.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "childrun.h"
#include "oscompat/peeruid.h"
#include "testenv.h"

namespace {

int listener(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) return -1;
  socklen_t length = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  port = ntohs(a.sin_port);
  return fd;
}

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TEST(TcpPeerUid, BothEndsOfAConnectionOfThisProcessAreItsUser) {
  std::uint16_t port = 0;
  const int l = listener(port);
  ASSERT_GE(l, 0);
  const int client = connect_to(port);
  ASSERT_GE(client, 0);
  const int served = ::accept(l, nullptr, nullptr);
  ASSERT_GE(served, 0);
  EXPECT_EQ(oscompat::tcp_peer_uid(served), ::geteuid());
  EXPECT_EQ(oscompat::tcp_peer_uid(client), ::geteuid());

  // What is no live connection has no peer: a listener, an unconnected socket, a pipe, and a
  // connection its client reset.
  const int unconnected = ::socket(AF_INET, SOCK_STREAM, 0);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  EXPECT_FALSE(oscompat::tcp_peer_uid(l));
  EXPECT_FALSE(oscompat::tcp_peer_uid(unconnected));
  EXPECT_FALSE(oscompat::tcp_peer_uid(pipe_ends[0]));
  const linger reset{1, 0};
  ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(client);
  EXPECT_TRUE(testenv::wait_until([&] { return !oscompat::tcp_peer_uid(served); }, 10000));
  for (int fd : {served, unconnected, pipe_ends[0], pipe_ends[1], l}) ::close(fd);
}

TEST(TcpPeerUid, AnEndItsProgramClosedNamesNobody) {
  // Closed in order while ours stays open, it lingers as the kernel's stand-in, listed as root's.
  std::uint16_t port = 0;
  const int l = listener(port);
  ASSERT_GE(l, 0);
  const int client = connect_to(port);
  ASSERT_GE(client, 0);
  const int served = ::accept(l, nullptr, nullptr);
  ASSERT_GE(served, 0);
  ASSERT_TRUE(oscompat::tcp_peer_uid(served));
  ::shutdown(client, SHUT_WR);
  EXPECT_EQ(oscompat::tcp_peer_uid(served), ::geteuid()) << "half closed, still held by its program";
  ::close(client);
  EXPECT_TRUE(testenv::wait_until([&] { return !oscompat::tcp_peer_uid(served); }, 10000));
  ::close(served);
  ::close(l);
}

TEST(TcpPeerUid, AConnectionWithAnotherUsersProgramNamesThatUser) {
  // As root the child is user 65534; otherwise it runs as this user.
  const uid_t other = ::geteuid() == 0 ? testenv::kUnprivilegedId : ::geteuid();
  std::uint16_t port = 0;
  const int l = listener(port);
  ASSERT_GE(l, 0);
  int to_parent[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  uid_t client_owner = 0, listener_owner = 0;
  bool client_found = false, listener_found = false;
  testenv::joining_thread parent([&] {
    // The child's own listener port comes first, then its connection to ours.
    std::uint16_t child_port = 0;
    if (::read(to_parent[0], &child_port, sizeof child_port) != sizeof child_port) return;
    const int served = ::accept(l, nullptr, nullptr);
    const int to_child = connect_to(child_port);
    if (const auto uid = oscompat::tcp_peer_uid(served)) client_found = true, client_owner = *uid;
    if (const auto uid = oscompat::tcp_peer_uid(to_child)) listener_found = true, listener_owner = *uid;
    ::close(served);
    ::close(to_child);
  });
  TESTENV_IN_CHILD(testenv::as_unprivileged([&](const std::string&) {
    std::uint16_t own_port = 0;
    const int own = listener(own_port);
    ASSERT_GE(own, 0);
    ASSERT_EQ(::write(to_parent[1], &own_port, sizeof own_port), static_cast<ssize_t>(sizeof own_port));
    const int out = connect_to(port);
    ASSERT_GE(out, 0);
    const int in = ::accept(own, nullptr, nullptr);
    ASSERT_GE(in, 0);
    // Both ends stay open until the parent has looked and closed its own.
    char byte;
    EXPECT_EQ(::recv(out, &byte, 1, 0), 0);
    EXPECT_EQ(::recv(in, &byte, 1, 0), 0);
  }));
  parent.join();
  ASSERT_TRUE(client_found);
  ASSERT_TRUE(listener_found);
  EXPECT_EQ(client_owner, other);
  EXPECT_EQ(listener_owner, other);
  ::close(l);
}
