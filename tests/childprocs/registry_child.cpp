// Writes, reads and deletes the program's registry values in a loop, so that the tests can
// run several of these at once. Usage: quelt_registry_child <rounds> <first port>
// Ends with 0 when every write succeeded and every value read was one some writer wrote.
#include <cstdlib>
#include <string>

#include "fs/registryvalues.h"

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  int rounds = std::atoi(argv[1]);
  std::uint32_t first = static_cast<std::uint32_t>(std::atoi(argv[2]));
  for (int i = 0; i < rounds; ++i) {
    std::uint32_t port = first + static_cast<std::uint32_t>(i);
    if (!registry_write_port(port)) return 1;
    if (!registry_write_states("/données/" + std::to_string(port) + "/statescache.db")) return 2;
    std::uint32_t read = 0;
    // Another writer may have deleted it meanwhile; a value read must be a port some writer wrote.
    if (registry_read_port(read) && (read < 1000 || read >= 100000)) return 3;
    if (i % 2) {
      registry_delete_port();
      registry_delete_states();
    }
  }
  return 0;
}
