#pragma once
// Who holds the other end of a loopback TCP connection: the kernel's socket table (IPv4 and
// IPv6 views) lists every socket with its owner; the peer's socket is the one whose local and
// remote address pairs are ours swapped (a lingering closed connection of the same pair aside).
#include <sys/types.h>

#include <cstdint>
#include <string>

// Addresses are IPv4 in host order. True with the owner of the peer's socket when found.
bool find_peer_uid(std::uint32_t local_address, std::uint16_t local_port, std::uint32_t peer_address,
                   std::uint16_t peer_port, uid_t& uid);

// One table's text (the format of /proc/net/tcp or /proc/net/tcp6); for tests.
bool find_peer_uid_in_table(const std::string& table, std::uint32_t local_address, std::uint16_t local_port,
                            std::uint32_t peer_address, std::uint16_t peer_port, uid_t& uid);
