// The stand-in service manager the service tests drive.
//
//   quelt_service_manager install <name>...
//       lists the services as installed (the file the program's service queries read)
//   quelt_service_manager run <socket> <command fifo> <journal>
//       listens on the socket the program's dispatcher connects to (QUELT_SERVICE_CONTROL),
//       sends it a control for each line written to the fifo ("stop", "pause", "continue",
//       "shutdown", "interrogate" or a number; "quit" ends the manager), and appends each line
//       the service sends (its name, then its status reports) to the journal; "closed" ends the
//       journal when the service's connection ends, and the manager with it.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <string>

#include "oscompat/servicemanager.h"

namespace {

void journal_line(const std::string& journal, const std::string& line) {
  std::ofstream out(journal, std::ios::app);
  out << line << "\n";
}

std::string control_of(const std::string& word) {
  static const std::map<std::string, int> codes = {
      {"stop", 1}, {"pause", 2}, {"continue", 3}, {"interrogate", 4}, {"shutdown", 5}};
  const auto found = codes.find(word);
  if (found != codes.end()) return std::to_string(found->second);
  return word;  // a number of its own
}

int run(const std::string& socket_path, const std::string& fifo, const std::string& journal) {
  ::unlink(socket_path.c_str());
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (listener < 0 || socket_path.size() >= sizeof address.sun_path) return 2;
  std::strcpy(address.sun_path, socket_path.c_str());
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0) return 2;
  if (::mkfifo(fifo.c_str(), 0600) != 0 && errno != EEXIST) return 2;
  // Read and write: the fifo never reports an end while the tests open and close it.
  const int commands = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  if (commands < 0) return 2;
  journal_line(journal, "listening");

  int service = -1;
  std::string from_service, from_test;
  std::deque<std::string> queued;
  for (;;) {
    pollfd fds[2] = {{commands, POLLIN, 0}, {service >= 0 ? service : listener, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 2;
    }
    if (fds[0].revents & POLLIN) {
      char buffer[256];
      const ssize_t n = ::read(commands, buffer, sizeof buffer);
      if (n > 0) from_test.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = from_test.find('\n')) != std::string::npos;) {
        const std::string word = from_test.substr(0, end);
        from_test.erase(0, end + 1);
        if (word == "quit") return 0;
        if (!word.empty()) queued.push_back("control " + control_of(word) + "\n");
      }
    }
    if (service < 0 && (fds[1].revents & POLLIN)) {
      service = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    } else if (service >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
      char buffer[256];
      const ssize_t n = ::read(service, buffer, sizeof buffer);
      if (n <= 0) {
        journal_line(journal, "closed");
        return 0;
      }
      from_service.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = from_service.find('\n')) != std::string::npos;) {
        journal_line(journal, from_service.substr(0, end));
        from_service.erase(0, end + 1);
      }
    }
    while (service >= 0 && !queued.empty()) {
      const std::string& line = queued.front();
      if (::send(service, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) break;
      queued.pop_front();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "install" && argc > 2) {
    std::ofstream out(oscompat::installed_services_file(), std::ios::app);
    for (int i = 2; i < argc; ++i) out << argv[i] << "\n";
    return out ? 0 : 1;
  }
  if (command == "run" && argc == 5) return run(argv[2], argv[3], argv[4]);
  std::fprintf(stderr, "usage: quelt_service_manager install <name>... | run <socket> <fifo> <journal>\n");
  return 2;
}
