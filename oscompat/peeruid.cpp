#include "peeruid.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace oscompat {
namespace {

// Closes the netlink socket whatever path leaves.
struct fd_closer {
  int fd;
  ~fd_closer() {
    if (fd >= 0) ::close(fd);
  }
};

// Copies an endpoint into the request's address and port fields; false for another family.
bool put_endpoint(const sockaddr_storage& address, int family, __be32* words, __be16& port) {
  if (address.ss_family != family) return false;
  if (family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    words[0] = in.sin_addr.s_addr;
    port = in.sin_port;
  } else {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    std::memcpy(words, &in6.sin6_addr, sizeof in6.sin6_addr);
    port = in6.sin6_port;
  }
  return true;
}

}  // namespace

std::optional<uid_t> tcp_peer_uid(int fd) {
  sockaddr_storage self{}, peer{};
  socklen_t length = sizeof self;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length) != 0) return std::nullopt;
  length = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return std::nullopt;
  const int family = self.ss_family;
  if (family != AF_INET && family != AF_INET6) return std::nullopt;

  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // No dump: the kernel looks the one connection up by its address pair.
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 1;
  request.body.sdiag_family = static_cast<__u8>(family);
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0u;
  // The peer's socket: its source is our peer, its destination is us.
  if (!put_endpoint(peer, family, request.body.id.idiag_src, request.body.id.idiag_sport) ||
      !put_endpoint(self, family, request.body.id.idiag_dst, request.body.id.idiag_dport))
    return std::nullopt;
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  fd_closer diag{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
  if (diag.fd < 0) return std::nullopt;
  // The kernel answers at once; a bound keeps a caller's thread safe from the unexpected.
  const timeval bound{1, 0};
  ::setsockopt(diag.fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t n;
  do {
    n = ::sendto(diag.fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof request)) return std::nullopt;

  alignas(nlmsghdr) char buffer[1024];
  do {
    n = ::recv(diag.fd, buffer, sizeof buffer, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::nullopt;
  int left = static_cast<int>(n);
  for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, left);
       message = NLMSG_NEXT(message, left)) {
    if (message->nlmsg_seq != request.header.nlmsg_seq) continue;
    // An error (the connection is not listed) or the end: no owner.
    if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;
    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
    const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
    // A closed connection lingering in TIME_WAIT, or a half-open one, is listed without its
    // owner (uid 0): never an answer. Nor is an end its program closed while ours stayed open:
    // it lingers in FIN_WAIT2, held by no program's socket (no inode), mostly as that stand-in.
    if (socket->idiag_state == TCP_TIME_WAIT || socket->idiag_state == TCP_SYN_RECV) return std::nullopt;
    if (socket->idiag_state == TCP_FIN_WAIT2 && socket->idiag_inode == 0) return std::nullopt;
    if (socket->id.idiag_sport != request.body.id.idiag_sport || socket->id.idiag_dport != request.body.id.idiag_dport)
      return std::nullopt;
    return static_cast<uid_t>(socket->idiag_uid);
  }
  return std::nullopt;
}

}  // namespace oscompat
