#pragma once
// One desktop client per user: the first instance holds a named mutex for its whole run (the
// kernel drops it with the process, however it ends); a later start finds it, hands over to
// the running instance and ends.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <string>

#include "oscompat/namedmutex.h"

struct configuration;

// "Global\QueltDadaz" followed by the user's login name (the Explorer extensions test it too).
std::string single_instance_mutex_name();

// True when this process created the mutex (the first instance; `handle` keeps it). False
// when it already existed (`handle` is closed) or could not be made: another instance runs.
bool single_instance_mutex(oscompat::named_mutex& handle);

// The second start's part: knocks at the running instance with "b|" when the configuration
// is new or has no task; otherwise opens the task's folder, or the tasks' common parent
// folder (the first task's folder when their parents differ). The folder opened; empty when it
// knocked.
std::string second_instance_hand_over(const configuration& config, bool new_configuration);

// Sends "b|" to the running instance's local server, on the port it published. Silent when
// there is no port, no server, or the server is too slow.
void hand_over_to_running_instance();

// The folder the second start opens for these task folders.
std::string second_instance_folder(const std::vector<std::string>& task_folders);

// A small blocking client for the hand-over: each operation is bounded by a deadline that
// closes the socket when it passes.
class localclient {
 public:
  static constexpr int kConnectMs = 100;
  static constexpr int kWriteMs = 1500;

  localclient();
  ~localclient();
  localclient(const localclient&) = delete;
  localclient& operator=(const localclient&) = delete;

  // True when the socket is connected and open.
  bool connect(const std::string& address, unsigned short port);
  // Sends the text and a line feed; true when everything was written.
  bool send_line(const std::string& text);

 private:
  void check_deadline();
  // Runs the context one handler at a time until `ec` is no longer "would block".
  void run_until_done(const boost::system::error_code& ec);

  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket;
  boost::asio::steady_timer deadline;
  std::string input_buffer;
};
