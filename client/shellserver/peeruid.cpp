#include "peeruid.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// "0100007F:17AC" (IPv4, the address word in host order) or the IPv6 form of four such words;
// only IPv4 and IPv4-mapped addresses are read.
bool parse_endpoint(const std::string& text, std::uint32_t& address, std::uint16_t& port) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) return false;
  const std::string host = text.substr(0, colon);
  port = static_cast<std::uint16_t>(std::strtoul(text.substr(colon + 1).c_str(), nullptr, 16));
  std::string word;
  if (host.size() == 8) {
    word = host;
  } else if (host.size() == 32) {
    // ::ffff:a.b.c.d: the third word holds the bytes 00 00 ff ff.
    if (host.compare(0, 16, "0000000000000000") != 0 || host.compare(16, 8, "FFFF0000") != 0) return false;
    word = host.substr(24);
  } else {
    return false;
  }
  // The word is the address's bytes read as a native (little-endian) integer.
  const std::uint32_t raw = static_cast<std::uint32_t>(std::strtoul(word.c_str(), nullptr, 16));
  address = ((raw & 0xFF) << 24) | ((raw & 0xFF00) << 8) | ((raw >> 8) & 0xFF00) | (raw >> 24);
  return true;
}

}  // namespace

bool find_peer_uid_in_table(const std::string& table, std::uint32_t local_address, std::uint16_t local_port,
                            std::uint32_t peer_address, std::uint16_t peer_port, uid_t& uid) {
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, own, remote, state, queues, timer, retransmits, owner;
    if (!(fields >> slot >> own >> remote >> state >> queues >> timer >> retransmits >> owner)) continue;
    // A closed connection lingering in TIME_WAIT is listed with uid 0, and on loopback the kernel
    // may reuse its address pair for a new connection while it is still listed.
    if (state == "06") continue;
    std::uint32_t own_address = 0, remote_address = 0;
    std::uint16_t own_port = 0, remote_port = 0;
    if (!parse_endpoint(own, own_address, own_port) || !parse_endpoint(remote, remote_address, remote_port)) continue;
    if (own_address == peer_address && own_port == peer_port && remote_address == local_address &&
        remote_port == local_port) {
      uid = static_cast<uid_t>(std::strtoul(owner.c_str(), nullptr, 10));
      return true;
    }
  }
  return false;
}

bool find_peer_uid(std::uint32_t local_address, std::uint16_t local_port, std::uint32_t peer_address,
                   std::uint16_t peer_port, uid_t& uid) {
  for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(file);
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    if (find_peer_uid_in_table(text.str(), local_address, local_port, peer_address, peer_port, uid)) return true;
  }
  return false;
}
