#pragma once
// The double's control interface, for scripts and people driving the double from a shell: plain
// HTTP on 127.0.0.1, JSON in and out. It seeds folders and files, changes them as another
// account (whose id the feed's events then name as their author), reads the model tree and the
// request journal, and adds and clears faults. Every request carries the control token in the
// header "X-Control-Token"; without it the answer is 401 and nothing changes.
//
//   GET    /model[?folder=<id>]     the tree below the folder (every top-level folder without one)
//   GET    /journal[?since=<n>]     the requests after number n, without their bodies
//   POST   /folder                  {"parent": id, "name": text}          -> {"id": n}
//   PUT    /folder/<id>             {"name": text} and/or {"parent": id}  (rename, move)
//   DELETE /folder/<id>
//   POST   /file                    {"parent": id, "name": text, "content": text} -> {"id": n}
//   PUT    /file/<id>               {"content": text} (a new version) and/or {"name", "parent"}
//   DELETE /file/<id>
//   POST   /faults                  a fault: {"method", "path", "query", "skip", "times",
//                                   "status", "refuse", "body", "delay_ms", "stall", "cut_after",
//                                   "drop_header", "body_stall_after", "body_cut_after"}
//   DELETE /faults                  clears every fault and releases the stalled bodies
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakeplatform.h"

namespace fakeplatform {

class control_server {
 public:
  // Changes go to the platform's model in the name of `account` (a model user's id).
  control_server(server& platform, std::int64_t account, std::string token);
  ~control_server();
  control_server(const control_server&) = delete;
  control_server& operator=(const control_server&) = delete;

  // Binds 127.0.0.1 (port 0: any free one) and starts answering. Throws on failure.
  void start(std::uint16_t port = 0);
  void stop();
  std::uint16_t port() const { return bound_port; }
  const std::string& token_text() const { return token; }

  // The answer to one request (the routes above); public for the tests of the interface.
  response answer(const std::string& method, const std::string& target, const std::string& token,
                  const std::string& body);

 private:
  struct impl;
  void accept_loop();

  server& platform;
  std::int64_t account;
  std::string token;
  std::unique_ptr<impl> io;
  std::uint16_t bound_port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::mutex mutex;  // connections
  std::vector<std::thread> connections;
  std::vector<int> open_fds;
};

}  // namespace fakeplatform
