// The local platform as a program. By default it keeps its platform in a data folder of its own
// ($XDG_DATA_HOME/QueltLocalPlatform, or --data-dir), so a person can run the client against it
// for days; given --ca-dir instead, it is the tests' throw-away platform, in memory, whose new
// authority's certificate goes to that folder.
//
// It prints its address, the path of its CA certificate, its control interface's address and
// token, its page's address and its accounts, one "name=value" line each, then serves until
// SIGINT or SIGTERM.
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "localplatform.h"
#include "routehelpers.h"

namespace {

constexpr const char* program_name = "QueltLocalPlatform";

void usage(std::ostream& out) {
  out << "usage: " << program_name << " [--data-dir FOLDER] [--port N] [--control-port N] [--version TEXT]\n"
      << "                          [--user LOGIN:PASSWORD:TOKEN]... [--wide-ids]\n"
      << "       " << program_name << " --ca-dir FOLDER [the same options but --data-dir]\n"
      << "Keeps its platform in FOLDER (by default $XDG_DATA_HOME/" << program_name << "); with --ca-dir, a\n"
      << "throw-away platform in memory whose CA certificate is written to that folder.\n";
}

std::uint16_t port_number(const std::string& text) {
  const auto n = fakeplatform::parse_route_id(text);
  if (!n || *n < 0 || *n > 65535) throw std::invalid_argument("not a port: " + text);
  return static_cast<std::uint16_t>(*n);
}

fakeplatform::account_spec account_of(const std::string& text) {
  const std::size_t a = text.find(':');
  const std::size_t b = a == std::string::npos ? a : text.find(':', a + 1);
  if (b == std::string::npos) throw std::invalid_argument("--user takes LOGIN:PASSWORD:TOKEN");
  return {text.substr(0, a), text.substr(a + 1, b - a - 1), text.substr(b + 1)};
}

}  // namespace

int main(int argc, char** argv) {
  fakeplatform::local_platform_settings settings;
  // One the client accepts for a browser login too.
  settings.serving.version = "7.2.1100";
  std::optional<std::string> ca_dir;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      auto next = [&]() -> std::string {
        if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
        return argv[++i];
      };
      if (a == "--port") {
        settings.serving.port = port_number(next());
      } else if (a == "--control-port") {
        settings.control_port = port_number(next());
      } else if (a == "--ca-dir") {
        ca_dir = next();
      } else if (a == "--data-dir") {
        settings.data_folder = next();
      } else if (a == "--version") {
        settings.serving.version = next();
      } else if (a == "--user") {
        settings.accounts.push_back(account_of(next()));
      } else if (a == "--wide-ids") {
        settings.wide_ids = true;
      } else if (a == "--help" || a == "-h") {
        usage(std::cout);
        return 0;
      } else {
        throw std::invalid_argument("unknown option " + a);
      }
    }
    if (ca_dir && settings.data_folder) throw std::invalid_argument("--ca-dir and --data-dir exclude each other");
  } catch (const std::exception& e) {
    std::cerr << program_name << ": " << e.what() << "\n";
    usage(std::cerr);
    return 2;
  }

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const bool kept = !ca_dir;
  try {
    if (kept && !settings.data_folder) settings.data_folder = fakeplatform::local_platform::default_folder();
  } catch (const std::exception& e) {
    std::cerr << program_name << ": " << e.what() << ": give --data-dir\n";
    return 1;
  }
  fakeplatform::local_platform platform(settings);
  try {
    platform.start();
    fakeplatform::server& srv = platform.platform();
    fakeplatform::platform_model& model = srv.platform();
    std::cout << "url=" << srv.base_url() << "\n"
              << "ca=" << (kept ? platform.ca_file() : srv.write_ca_file(*ca_dir)) << "\n"
              << "control=http://127.0.0.1:" << platform.control().port() << "\n"
              << "control_token=" << platform.control().token_text() << "\n"
              << "page=" << srv.base_url() << "/\n";
    if (kept) std::cout << "data=" << platform.folder() << "\n";
    for (std::int64_t id : platform.accounts_made()) {
      const auto u = model.find_user(id);
      // A kept platform holds only its tokens' digests; a throw-away one tells the tests.
      std::cout << "user=" << u->login << (kept ? "" : " token=" + u->token) << " root=" << u->root_id << "\n";
    }
    if (kept && settings.accounts.empty()) {
      if (platform.new_password()) std::cout << "password=" << *platform.new_password() << "\n";
      std::cout << "password_file=" << platform.password_file() << "\n";
    }
    const auto o = model.find_user(platform.other_account());
    std::cout << "other=" << o->login << (kept ? "" : " token=" + o->token) << " root=" << o->root_id << std::endl;
  } catch (const std::exception& e) {
    std::cerr << program_name << ": " << e.what() << "\n";
    return 1;
  }
  int sig = 0;
  sigwait(&stop_signals, &sig);
  platform.stop();
  return 0;
}
