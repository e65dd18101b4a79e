#pragma once
// Who holds the other end of a loopback TCP connection. The kernel is asked, over its socket
// diagnostics (NETLINK_SOCK_DIAG), for the one socket whose address pair is ours swapped: a
// hashed lookup of that exact connection, whose cost does not grow with the machine's other
// connections. The server side learns the client's user; a client learns the user of the
// program that listens (an accepted socket keeps its listener's owner).
#include <sys/types.h>

#include <optional>

namespace oscompat {

// The owner of the peer's socket of the connected TCP socket `fd` (IPv4, or IPv6 over
// loopback); none when the kernel does not list it as a live connection (closed meanwhile, a
// lingering closed one, or no socket diagnostics).
std::optional<uid_t> tcp_peer_uid(int fd);

}  // namespace oscompat
