#include "localplatform.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "accessroutes.h"
#include "authorizepage.h"
#include "blockroutes.h"
#include "credentials.h"
#include "routehelpers.h"
#include "shareroutes.h"
#include "uploadroutes.h"

namespace fakeplatform {

namespace {

constexpr const char* program_folder = "QueltLocalPlatform";
constexpr int authority_days = 3650;
// The account the control interface and the page act as: "another account" for every client.
constexpr const char* other_login = "other";

// Makes the folder and the missing ones above it; the folder itself is private.
void make_folders(const std::string& path) {
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
    ::mkdir(path.substr(0, at).c_str(), 0755);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::runtime_error("cannot make " + path + ": " + std::strerror(errno));
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes a new file of that mode in place of any old one.
void write_file(const std::string& path, const std::string& text, mode_t mode) {
  const std::string aside = path + ".new";
  ::unlink(aside.c_str());
  const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !written || ::rename(aside.c_str(), path.c_str()) != 0) {
    ::unlink(aside.c_str());
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  }
}

// A free loopback port below the kernel's range for outgoing connections, for a port kept
// across starts: in that range any program's connection may hold it while the platform is
// stopped. 0 (any free port) when none is found.
std::uint16_t free_port_below_ephemeral() {
  int first_ephemeral = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> first_ephemeral;
  const int low = 20000;
  if (first_ephemeral <= low + 100) return 0;
  std::random_device seed;
  std::mt19937 pick(seed());
  std::uniform_int_distribution<int> port(low, first_ephemeral - 1);
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int candidate = port(pick);
    address.sin_port = htons(static_cast<std::uint16_t>(candidate));
    const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (free) return static_cast<std::uint16_t>(candidate);
  }
  return 0;
}

// The authority kept in the folder, made there at first start.
authority_pem kept_authority(const std::string& folder) {
  const std::string cert_path = folder + "/ca.pem", key_path = folder + "/ca.key";
  auto cert = read_file(cert_path);
  auto key = read_file(key_path);
  if (cert && key) return {*cert, *key};
  const authority_pem made = make_authority("QueltLocalPlatform CA", authority_days);
  write_file(key_path, made.key_pem, 0600);
  write_file(cert_path, made.cert_pem, 0644);
  return made;
}

std::string system_login() {
  const passwd* pw = ::getpwuid(::getuid());
  std::string login = pw && pw->pw_name ? pw->pw_name : "";
  if (login.empty() || login == other_login || !valid_name(login)) login = "local";
  return login;
}

std::int64_t account_of(platform_model& m, const std::string& login, const std::string& password,
                        const std::string& token) {
  if (const auto known = m.user_by_login(login)) return known->id;
  return m.add_user(login, password, token);
}

}  // namespace

std::string local_platform::default_folder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (data && data[0] == '/') {
    base = data;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') throw std::runtime_error("neither XDG_DATA_HOME nor HOME names a folder");
    base = std::string(home) + "/.local/share";
  }
  return base + "/" + program_folder;
}

local_platform::local_platform(local_platform_settings s) : settings(std::move(s)) {}

local_platform::~local_platform() {
  stop();
  if (folder_lock >= 0) ::close(folder_lock);
}

void local_platform::start() {
  const bool kept = settings.data_folder.has_value();
  bool fresh = true;
  server::options options = settings.serving;
  if (kept) {
    data = *settings.data_folder;
    make_folders(data);
    // One platform per folder: the lock goes with the process, however it ends.
    const std::string lock_path = data + "/lock";
    folder_lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (folder_lock < 0) throw std::runtime_error("cannot open " + lock_path + ": " + std::strerror(errno));
    if (::flock(folder_lock, LOCK_EX | LOCK_NB) != 0)
      throw std::runtime_error("another QueltLocalPlatform is running on " + data);
    options.authority = kept_authority(data);
    store = std::make_unique<disk_store>(data);
    if (options.port == 0) {
      if (const auto port = store->setting("port")) options.port = static_cast<std::uint16_t>(std::stoi(*port));
      else options.port = free_port_below_ephemeral();
    }
    // A platform that runs for days keeps only its latest requests, without their bodies.
    options.journal_limit = 10000;
    options.journal_bodies = false;
  }
  srv = std::make_unique<server>(options);
  platform_model& model = srv->platform();
  if (store) {
    model_state state = store->load();
    fresh = state.users.empty();
    model.restore(std::move(state));
    model.set_store(store.get());
  }
  // The block upload's header carries folder and file ids in 32 bits: unless asked otherwise,
  // the ids stay below 2^32 so that a client run against the platform can upload.
  if (fresh && !settings.wide_ids) model.set_next_id(1000);

  for (const account_spec& a : settings.accounts) made.push_back(account_of(model, a.login, a.password, a.token));
  if (made.empty() && kept) {
    const std::string login = system_login();
    if (const auto known = model.user_by_login(login)) {
      made.push_back(known->id);
    } else {
      password_made = random_hex(12);
      write_file(password_file(), *password_made + "\n", 0600);
      made.push_back(model.add_user(login, *password_made, random_hex()));
    }
  } else if (made.empty()) {
    made.push_back(model.add_user("ada", random_hex(), random_hex()));
  }
  other = account_of(model, other_login, random_hex(), random_hex());
  // The client takes a latest event of 0 for a platform that did not answer and keeps asking:
  // a new platform's feed starts with the first account's space.
  if (kept && model.last_event_id() == 0) {
    const auto first = model.find_user(made.front());
    model.publish(event_types::add_dir, first->root_id, 0, first->id, first->name);
  }

  // The account record names each account's own space as its root, which the client exports
  // its logs to and lists the remote tree from.
  for (const std::int64_t id : made) accounts.set_roots(id, {model.find_user(id)->root_id});
  accounts.set_roots(other, {model.find_user(other)->root_id});
  accounts.install(*srv);
  install_authorize_page(*srv, accounts);
  add_block_routes(*srv);
  install_feed_routes(*srv, settings.feed);
  install_tree_routes(*srv);
  add_share_routes(*srv);
  add_access_routes(*srv);
  install_upload_routes(*srv);
  page = std::make_unique<files_page>(other);
  page->install(*srv);
  try {
    srv->start();
  } catch (const std::exception& e) {
    if (options.port == 0) throw;
    throw std::runtime_error("cannot listen on port " + std::to_string(options.port) + " (" + e.what() +
                             "): is another program using it?");
  }
  if (store && settings.serving.port == 0) store->set_setting("port", std::to_string(srv->port()));
  ctl = std::make_unique<control_server>(*srv, other, random_hex());
  ctl->start(settings.control_port);
}

void local_platform::stop() {
  if (ctl) ctl->stop();
  if (srv) srv->stop();
}

}  // namespace fakeplatform
