#include "programrun.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "fs/appfolders.h"
#include "fs/registryvalues.h"
#include "oscompat/peeruid.h"
#include "oscompat/registry.h"
#include "oscompat/testjournal.h"
#include "processspawn.h"
#include "store/cachemanager.h"
#include "store/configurationmanager.h"
#include "testenv.h"

namespace fs = std::filesystem;

namespace apptest {
namespace {

// A hard link where the file system allows one (the program is large), a copy otherwise. What
// stood there goes first: written through, a link would change the build's own file.
void place_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::remove(to, ec);
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

std::vector<QJsonObject> read_journal(const std::string& path) {
  std::vector<QJsonObject> out;
  std::istringstream text(testenv::read_file(path));
  for (std::string line; std::getline(text, line);) {
    if (line.empty()) continue;
    out.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
  }
  return out;
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// The store objects of this process are closed, so the program (and the next reader) open the
// files afresh.
void close_store() {
  configurationmanager::dropInstance();
  cachemanager::dropInstance();
}

}  // namespace

program_run::program_run() {
  // Named "Bin" inside an installation folder of its own, as the installer lays it out: the
  // extensions' files are looked for beside it.
  folder_ = testenv::make_temp_dir("install") + "/Bin";
  fs::create_directories(folder_);
  journal_ = testenv::make_temp_dir("journal");
  output_ = journal_ + "/output.txt";
  for (const auto& entry : fs::directory_iterator(QUELT_PROGRAM_FOLDER)) {
    if (entry.is_regular_file()) place_file(entry.path(), fs::path(folder_) / entry.path().filename());
  }
  // No run asks the maker's update server: unless the test names one, the update server is a
  // local port where nothing listens.
  namespace reg = oscompat::registry;
  std::string host;
  if (reg::get_string(reg::hive::current_user, kUpdateRegistryKey, "Host", &host) != reg::ERROR_SUCCESS)
    reg::set_string(reg::hive::current_user, kUpdateRegistryKey, "Host", "127.0.0.1:9");
}

program_run::~program_run() {
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (::testing::Test::HasFailure() && fs::exists(output_)) {
    std::cerr << "--- program output (" << folder_ << ") ---\n" << output() << "--- program log ---\n" << log_text();
  }
}

void program_run::add_standin(const std::string& name, const std::string& script) {
  place_file(QUELT_STANDIN_PATH, fs::path(folder_) / name);
  if (!script.empty()) testenv::write_file(folder_ + "/" + name + ".script", script);
}

void program_run::start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  ASSERT_EQ(pid_, 0) << "one start per run";
  testenv::spawn_options options;
  options.env[oscompat::journal::kFolderVariable] = journal_;
  for (const auto& [name, value] : env) options.env[name] = value;
  options.output_path = output_;
  options.error_to_output = true;
  pid_ = testenv::spawn(program(), args, options);
  ASSERT_GT(pid_, 0) << "cannot start " << program();
}

bool program_run::running() {
  if (pid_ <= 0 || ended_) return false;
  if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
    ended_ = true;
    return false;
  }
  return true;
}

bool program_run::wait_for_event_loop(int timeout_ms) {
  const std::string status_file = "/proc/" + std::to_string(pid_) + "/status";
  const auto catches_sigterm = [&] {
    std::istringstream status(testenv::read_file(status_file));
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigCgt:", 0) != 0) continue;
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (SIGTERM - 1) & 1) != 0;
    }
    return false;
  };
  return testenv::wait_until([&] { return !running() || catches_sigterm(); }, timeout_ms) && running();
}

int program_run::wait_exit(int timeout_ms) {
  if (pid_ <= 0) return -1;
  if (!testenv::wait_until([&] { return !running(); }, timeout_ms)) return -1;
  return exit_code_of(status_);
}

int program_run::stop(int signo, int timeout_ms) {
  if (running()) ::kill(pid_, signo);
  return wait_exit(timeout_ms);
}

std::string program_run::output() const { return testenv::read_file(output_); }

std::vector<QJsonObject> program_run::exec_journal() const {
  return read_journal(journal_ + "/" + oscompat::journal::kExecFile);
}

std::vector<QJsonObject> program_run::shell_notifications() const {
  return read_journal(journal_ + "/" + oscompat::journal::kShellNotifyFile);
}

std::vector<QJsonObject> program_run::desktop_opens() const {
  return read_journal(journal_ + "/" + oscompat::journal::kDesktopOpenFile);
}

loopback_listener::loopback_listener(unsigned short port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  socklen_t len = sizeof addr;
  listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 4) == 0 &&
               ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  port_ = ntohs(addr.sin_port);
}

loopback_listener::~loopback_listener() { ::close(fd_); }

std::optional<std::string> loopback_listener::receive(int timeout_ms) {
  const timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const int peer = ::accept(fd_, nullptr, nullptr);
  if (peer < 0) return std::nullopt;
  ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(peer, buf, sizeof buf)) > 0;) {
    got.append(buf, static_cast<std::size_t>(n));
    if (got.find('\0') == std::string::npos) continue;
    // A hand-over ends at its zero byte: what came with it is kept, its sender's user named
    // while the sender waits, and the connection closed, as the login does.
    while ((n = ::recv(peer, buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, static_cast<std::size_t>(n));
    break;
  }
  peer_uid_ = oscompat::tcp_peer_uid(peer);
  ::close(peer);
  return got;
}

std::string log_text() { return testenv::read_file(log_file_path()); }

std::vector<std::string> log_lines() {
  std::vector<std::string> out;
  std::istringstream text(log_text());
  for (std::string line; std::getline(text, line);) out.push_back(line);
  return out;
}

bool wait_for_log(const std::string& text, int timeout_ms) {
  return testenv::wait_until([&] { return log_text().find(text) != std::string::npos; }, timeout_ms);
}

int log_count(const std::string& text) {
  const std::string log = log_text();
  int n = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
  return n;
}

std::vector<long> log_positions(const std::vector<std::string>& texts) {
  const std::string log = log_text();
  std::vector<long> out;
  std::size_t from = 0;
  for (const std::string& t : texts) {
    const std::size_t at = log.find(t, from);
    out.push_back(at == std::string::npos ? -1 : static_cast<long>(at));
    if (at != std::string::npos) from = at + t.size();
  }
  return out;
}

std::optional<std::uint32_t> published_port() {
  std::uint32_t port = 0;
  if (!registry_read_port(port)) return std::nullopt;
  return port;
}

void write_configuration(const config_plan& plan) {
  // What an earlier write or run left goes first: its tasks through the holder (their folders'
  // marks), then the database files themselves. The store never hands a task id out twice, so
  // only a fresh store gives the first task id 1, as a user's first setup has it.
  configurationmanager::getInstance()->resetConfiguration();
  close_store();
  for (const std::string& db : {config_db_path(), folderscache_db_path(), statescache_db_path()}) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
      std::error_code ec;
      fs::remove(db + suffix, ec);
    }
  }
  configurationmanager* holder = configurationmanager::getInstance();
  holder->setConnectionSettings(plan.api_host, plan.port, plan.use_ssl, plan.accountid, plan.username, plan.access_token,
                                plan.refresh_token, true,
                                "", proxysettings(), plan.locked, true);
  holder->setHelper(plan.helper, false);
  // The settings row is stored even while the task table is empty (the save then says false);
  // the first task goes in through the store, the others through the holder, as the setup
  // flow does it.
  holder->save();
  for (std::size_t i = 0; i < plan.tasks.size(); ++i) {
    const task_plan& t = plan.tasks[i];
    int id = 0;
    if (i == 0) {
      taskconfig task;
      task.local_folder = t.folder;
      task.remote_folder_id = t.remote_id;
      task.sync_mode = t.sync_mode;
      task.override_mode = t.override_mode;
      id = cachemanager::getInstance()->addTask(task);
      holder->reload();
    } else {
      id = holder->addTask(t.folder, t.remote_id, static_cast<SyncMode>(t.sync_mode),
                           static_cast<OverrideMode>(t.override_mode));
    }
    EXPECT_NE(id, 0) << "the task of " << t.folder << " was not stored";
  }
  if (!plan.tasks.empty()) {
    EXPECT_EQ(holder->getConfiguration().apiHost, plan.api_host) << "the settings were lost";
  }
  close_store();
}

bool write_property(const std::string& name, const std::string& value) {
  const bool ok = cachemanager::getInstance()->setProperty(name, value);
  close_store();
  return ok;
}

configuration read_configuration(bool* stored) {
  configurationmanager* holder = configurationmanager::getInstance();
  configuration out = holder->getConfiguration();
  if (stored) *stored = !holder->isNewConfiguration();
  close_store();
  return out;
}

}  // namespace apptest
