// The platform test double as a program, for running the client against it by hand or
// from end-to-end tests. Prints its address and the path of its CA certificate, then
// serves until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "accessroutes.h"
#include "accountroutes.h"
#include "blockroutes.h"
#include "fakeplatform.h"
#include "shareroutes.h"
#include "treeroutes.h"
#include "uploadroutes.h"

namespace {

void usage() {
  std::cerr << "usage: fakeplatform_server [--port N] [--ca-dir FOLDER] [--version TEXT]\n"
               "                           [--user LOGIN:PASSWORD:TOKEN]...\n";
}

}  // namespace

int main(int argc, char** argv) {
  fakeplatform::server::options opts;
  std::string ca_dir = ".";
  std::vector<std::string> users;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Reads an option's value by stepping i forward, so the loop goes on after it. An option at
    // the end of the line with no value prints the usage and exits with status 2.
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
    } else if (a == "--user") {
      users.push_back(next());
    } else {
      usage();
      return 2;
    }
  }

  // Both signals are blocked before the server starts, because threads created later inherit the
  // mask. A signal that comes during the start then stays pending until sigwait takes it, where
  // its default action would have ended the process without srv.stop().
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  fakeplatform::server srv(opts);
  fakeplatform::account_service accounts;
  accounts.install(srv);
  try {
    srv.start();
    fakeplatform::add_block_routes(srv);
    fakeplatform::install_feed_routes(srv);
    fakeplatform::install_tree_routes(srv);
    fakeplatform::add_share_routes(srv);
    fakeplatform::add_access_routes(srv);
    fakeplatform::install_upload_routes(srv);
    for (const auto& u : users) {
      std::size_t a = u.find(':');
      // Only the first two colons split the text, so a token may hold more of them: "ada:pw:tok:x"
      // gives a = 3 and b = 6, hence "ada", "pw" and "tok:x". With fewer than two colons b is
      // npos.
      std::size_t b = a == std::string::npos ? a : u.find(':', a + 1);
      if (b == std::string::npos) {
        usage();
        return 2;
      }
      srv.platform().add_user(u.substr(0, a), u.substr(a + 1, b - a - 1), u.substr(b + 1));
    }
    // std::endl flushes, so a script reading through a pipe has both lines before the program
    // blocks in sigwait.
    std::cout << "url=" << srv.base_url() << "\n"
              << "ca=" << srv.write_ca_file(ca_dir) << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "fakeplatform_server: " << e.what() << "\n";
    return 1;
  }
  int sig = 0;
  sigwait(&stop_signals, &sig);
  srv.stop();
  return 0;
}
