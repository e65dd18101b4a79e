#include "testenv.h"
#include "timescale.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testenv {
namespace {
std::string g_root;
std::atomic<int> g_counter{0};
}  // namespace

const std::string& root() {
  if (g_root.empty()) {
    const char* base = std::getenv("QUELT_TEST_TMP");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quelt-test-XXXXXX";
    char* made = mkdtemp(tmpl.data());
    if (!made) std::abort();
    g_root = made;
  }
  return g_root;
}

std::string make_temp_dir(const std::string& hint) {
  std::string dir = root() + "/" + hint + "-" + std::to_string(g_counter++);
  fs::create_directories(dir);
  return dir;
}

bool point_home_folders_at(const std::string& base) {
  const char* names[][2] = {{"HOME", "home"},
                            {"XDG_DATA_HOME", "home/.local/share"},
                            {"XDG_CONFIG_HOME", "home/.config"},
                            {"XDG_CACHE_HOME", "home/.cache"},
                            {"XDG_RUNTIME_DIR", "run"},
                            {"TMPDIR", "tmp"}};
  bool ok = true;
  for (auto& n : names) {
    std::string p = base + "/" + n[1];
    std::error_code ec;
    fs::create_directories(p, ec);
    ok = ok && !ec && ::chmod(p.c_str(), 0700) == 0;
    ::setenv(n[0], p.c_str(), 1);
  }
  return ok;
}

void isolate() {
  if (!point_home_folders_at(root())) std::abort();
  // What every test needs besides the private folders, so one binary or one case runs on its
  // own without a wrapper; a value set by the caller wins.
  ::setenv("QUELT_TEST_DATA", QUELT_TEST_DATA_DIR, 0);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // No session bus unless a test starts its own: notices must not reach the desktop of the
  // user running the tests. The address is where the private runtime folder would hold one.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + root() + "/run/bus").c_str(), 1);
}

int time_scale() {
  static const int scale = [] {
    const char* text = std::getenv("QUELT_TEST_TIME_SCALE");
    const int n = text ? std::atoi(text) : 1;
    return n > 0 ? n : 1;
  }();
  return scale;
}

int scaled_ms(int ms) { return ms * time_scale(); }

void cleanup() {
  if (g_root.empty()) return;
  if (std::getenv("QUELT_TEST_KEEP")) return;
  std::error_code ec;
  // Some tests make folders read-only; give the rights back before removing.
  for (auto it = fs::recursive_directory_iterator(g_root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  fs::remove_all(g_root, ec);
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace testenv

std::uint16_t testenv::free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  ::close(fd);
  return ntohs(a.sin_port);
}
