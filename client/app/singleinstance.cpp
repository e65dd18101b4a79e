#include "singleinstance.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

#include "fs/pathqueries.h"
#include "fs/registryvalues.h"
#include "oscompat/username.h"
#include "requestwords.h"
#include "runtime/syshelpers.h"
#include "store/configuration.h"

std::string single_instance_mutex_name() { return oscompat::program_instance_mutex_name(); }

bool single_instance_mutex(oscompat::named_mutex& handle) {
  bool existed = false;
  if (handle.create(single_instance_mutex_name(), false, &existed) != oscompat::named_mutex::ERROR_SUCCESS) {
    return false;
  }
  if (existed) {
    handle.close();
    return false;
  }
  return true;
}

std::string second_instance_folder(const std::vector<std::string>& task_folders) {
  if (task_folders.empty()) return {};
  std::string reference;
  for (const std::string& folder : task_folders) {
    const std::string parent = genericfilesystem::parent_path(folder);
    if (reference.empty()) {
      reference = parent;
    } else if (parent != reference) {
      return task_folders.front();
    }
  }
  return reference.empty() ? task_folders.front() : reference;
}

std::string second_instance_hand_over(const configuration& config, bool new_configuration) {
  if (new_configuration || config.tasks.empty()) {
    hand_over_to_running_instance();
    return {};
  }
  std::vector<std::string> folders;
  for (const taskconfig& task : config.tasks) folders.push_back(task.local_folder);
  const std::string folder = folders.size() == 1 ? folders.front() : second_instance_folder(folders);
  open_local_path(folder);
  return folder;
}

void hand_over_to_running_instance() {
  std::uint32_t port = 0;
  if (!registry_read_port(port) || port == 0 || port > 65535) return;
  localclient client;
  if (client.connect("127.0.0.1", static_cast<unsigned short>(port))) client.send_line(std::string(request_words::kBringToFront) + "|");
}

// ---- localclient ----------------------------------------------------------------------------

localclient::localclient() : socket(io), deadline(io) {
  input_buffer.reserve(128);
  deadline.expires_at(boost::asio::steady_timer::time_point::max());
  check_deadline();
}

localclient::~localclient() {
  boost::system::error_code ignored;
  socket.close(ignored);
}

void localclient::check_deadline() {
  // A passed deadline closes the socket, which cancels the operation in progress.
  if (deadline.expiry() <= boost::asio::steady_timer::clock_type::now()) {
    boost::system::error_code ignored;
    socket.close(ignored);
    deadline.expires_at(boost::asio::steady_timer::time_point::max());
  }
  deadline.async_wait([this](const boost::system::error_code&) { check_deadline(); });
}

void localclient::run_until_done(const boost::system::error_code& ec) {
  io.restart();
  while (ec == boost::asio::error::would_block) io.run_one();
}

bool localclient::connect(const std::string& address, unsigned short port) {
  boost::system::error_code ec;
  const auto ip = boost::asio::ip::make_address(address, ec);
  if (ec) return false;
  deadline.expires_after(std::chrono::milliseconds(kConnectMs));
  ec = boost::asio::error::would_block;
  socket.async_connect(boost::asio::ip::tcp::endpoint(ip, port),
                       [&ec](const boost::system::error_code& result) { ec = result; });
  run_until_done(ec);
  return !ec && socket.is_open();
}

bool localclient::send_line(const std::string& text) {
  const std::string line = text + "\n";
  deadline.expires_after(std::chrono::milliseconds(kWriteMs));
  boost::system::error_code ec = boost::asio::error::would_block;
  boost::asio::async_write(socket, boost::asio::buffer(line),
                           [&ec](const boost::system::error_code& result, std::size_t) { ec = result; });
  run_until_done(ec);
  return !ec;
}
