// The platform test double as a program, for running the client against it by hand or
// from end-to-end tests. Prints its address, the path of its CA certificate, its control
// interface's address and token, and each account it made with its token and root folder, one
// "name=value" line each, then serves until SIGINT or SIGTERM.
#include <openssl/rand.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "accessroutes.h"
#include "accountroutes.h"
#include "blockroutes.h"
#include "controlserver.h"
#include "fakeplatform.h"
#include "shareroutes.h"
#include "treeroutes.h"
#include "uploadroutes.h"

namespace {

void usage() {
  std::cerr << "usage: QueltLocalPlatform [--port N] [--control-port N] [--ca-dir FOLDER] [--version TEXT]\n"
               "                          [--user LOGIN:PASSWORD:TOKEN]... [--wide-ids]\n";
}

// A secret nobody can guess: 32 hexadecimal digits from the system's random source.
std::string random_text() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  fakeplatform::server::options opts;
  std::string ca_dir = ".";
  std::vector<std::string> users;
  std::uint16_t control_port = 0;
  bool wide_ids = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--port") {
      opts.port = static_cast<std::uint16_t>(std::stoi(next()));
    } else if (a == "--ca-dir") {
      ca_dir = next();
    } else if (a == "--version") {
      opts.version = next();
    } else if (a == "--control-port") {
      control_port = static_cast<std::uint16_t>(std::stoi(next()));
    } else if (a == "--user") {
      users.push_back(next());
    } else if (a == "--wide-ids") {
      wide_ids = true;
    } else {
      usage();
      return 2;
    }
  }

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  fakeplatform::server srv(opts);
  fakeplatform::account_service accounts;
  accounts.install(srv);
  std::unique_ptr<fakeplatform::control_server> control;
  try {
    srv.start();
    fakeplatform::add_block_routes(srv);
    fakeplatform::install_feed_routes(srv);
    fakeplatform::install_tree_routes(srv);
    fakeplatform::add_share_routes(srv);
    fakeplatform::add_access_routes(srv);
    fakeplatform::install_upload_routes(srv);
    fakeplatform::platform_model& model = srv.platform();
    // The block upload's header carries folder and file ids in 32 bits: unless asked otherwise,
    // the ids stay below 2^32 so that a client run against the double can upload.
    if (!wide_ids) model.set_next_id(1000);
    std::vector<std::int64_t> made;
    for (const auto& u : users) {
      std::size_t a = u.find(':');
      std::size_t b = a == std::string::npos ? a : u.find(':', a + 1);
      if (b == std::string::npos) {
        usage();
        return 2;
      }
      made.push_back(model.add_user(u.substr(0, a), u.substr(a + 1, b - a - 1), u.substr(b + 1)));
    }
    if (made.empty()) made.push_back(model.add_user("ada", random_text(), random_text()));
    // The account whose changes the control interface makes: "another account" for every client.
    const std::int64_t other = model.add_user("other", random_text(), random_text());
    control = std::make_unique<fakeplatform::control_server>(srv, other, random_text());
    control->start(control_port);
    std::cout << "url=" << srv.base_url() << "\n"
              << "ca=" << srv.write_ca_file(ca_dir) << "\n"
              << "control=http://127.0.0.1:" << control->port() << "\n"
              << "control_token=" << control->token_text() << "\n";
    for (std::int64_t id : made) {
      const auto u = model.find_user(id);
      std::cout << "user=" << u->login << " token=" << u->token << " root=" << u->root_id << "\n";
    }
    const auto o = model.find_user(other);
    std::cout << "other=" << o->login << " token=" << o->token << " root=" << o->root_id << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "QueltLocalPlatform: " << e.what() << "\n";
    return 1;
  }
  int sig = 0;
  sigwait(&stop_signals, &sig);
  control->stop();
  srv.stop();
  return 0;
}
