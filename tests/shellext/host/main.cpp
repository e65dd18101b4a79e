// explorer-host: plays the file manager for the extensions registered in the hives.
//
//   explorer-host                       stays resident with the registered overlay handlers
//                                       loaded, as the file manager keeps them, until SIGTERM
//                                       or SIGINT; then lets them go and ends with 0
//   explorer-host [--threads N] <command> [arguments]
//     overlay-info                      each overlay identifier: key, index, flags, priority, icon file
//     overlays <path>...                per path, the overlays it is a member of
//     menu [--first N] [--flags N] <path>...
//                                       Initialize, QueryContextMenu and the menu tree
//     invoke <offset> <path>...         builds the menu, then clicks the item at the offset
//     command-string <offset> <type> <path>...
//     copyhook <operation> <source> <destination>
//                                       each copy hook's answer (operation: 1 move, 2 copy, 3 delete, 4 rename)
//     regsvr32 [/u] <library>           DllRegisterServer or DllUnregisterServer
//     install [/u] [<command line>] <library>
//                                       DllInstall
//     unload                            frees the libraries whose DllCanUnloadNow says so
//     crash [--unloaded[-after] <library>]... <library> [<CLSID>]
//                                       hands a class of the library a path that cannot be read;
//                                       each --unloaded library is loaded before it (--unloaded-after:
//                                       after it) and unloaded again before the crash
//
// With --threads N a driver runs on N threads at once; the output is printed once when every
// thread gave the same, else each thread's. A crash command installs the host's own handler of
// SIGSEGV first, which writes "host handler" to stderr and ends the process with the signal.
#include <csignal>
#include <dlfcn.h>
#include <pthread.h>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "explorerhost.h"
#include "oscompat/codepages.h"

namespace com = oscompat::com;
namespace host = explorerhost;

namespace {

std::string hex(long v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lx", static_cast<unsigned long>(v) & 0xFFFFFFFFul);
  return buf;
}

std::string run_overlay_info() {
  std::ostringstream out;
  host::overlay_set overlays;
  for (const auto& i : overlays.infos()) {
    out << "'" << i.key << "' " << hex(i.created) << " index " << i.index << " flags " << i.flags << " priority "
        << i.priority << " " << i.icon_file << "\n";
  }
  return out.str();
}

std::string run_overlays(const std::vector<std::string>& paths) {
  host::overlay_set overlays;
  std::ostringstream out;
  for (const auto& p : paths) {
    out << p << ":";
    for (const auto& k : overlays.members(p)) out << " " << k;
    out << "\n";
  }
  return out.str();
}

struct menu_args {
  com::UINT first = 100;
  com::UINT flags = com::CMF_NORMAL;
  std::vector<std::string> paths;
};

menu_args parse_menu_args(const std::vector<std::string>& a, std::size_t from) {
  menu_args m;
  for (std::size_t i = from; i < a.size(); ++i) {
    if (a[i] == "--first" && i + 1 < a.size()) {
      m.first = static_cast<com::UINT>(std::stoul(a[++i], nullptr, 0));
    } else if (a[i] == "--flags" && i + 1 < a.size()) {
      m.flags = static_cast<com::UINT>(std::stoul(a[++i], nullptr, 0));
    } else {
      m.paths.push_back(a[i]);
    }
  }
  return m;
}

// Builds the menu of every registered handler; `then` acts on each after the build.
std::string run_menu(const menu_args& m, const std::function<std::string(host::context_menu&)>& then) {
  std::ostringstream out;
  for (const com::CLSID& clsid : host::context_menu_handlers()) {
    host::context_menu menu(clsid);
    out << com::to_string(clsid) << " created " << hex(menu.created()) << "\n";
    com::HRESULT hr = menu.initialize(m.paths);
    out << "initialize " << hex(hr) << "\n";
    if (com::FAILED(hr)) continue;
    hr = menu.query(m.first, m.flags);
    out << "query " << hex(hr) << " items " << com::HRESULT_CODE(hr) << "\n" << host::dump_menu(menu.menu());
    if (then) out << then(menu);
  }
  return out.str();
}

std::string run_copyhook(com::UINT operation, const std::string& from, const std::string& to) {
  std::ostringstream out;
  for (com::UINT answer : host::copy_hook_answers(operation, from, to)) {
    out << (answer == com::IDYES ? "IDYES" : answer == com::IDNO ? "IDNO" : std::to_string(answer)) << "\n";
  }
  return out.str();
}

void host_handler(int sig) {
  const char text[] = "host handler\n";
  ssize_t n = ::write(2, text, sizeof text - 1);
  (void)n;
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

int run_crash(std::vector<std::string> rest) {
  // The host's own handler comes first, as the file manager's would.
  struct sigaction sa {};
  sa.sa_handler = host_handler;
  ::sigaction(SIGSEGV, &sa, nullptr);
  std::vector<std::shared_ptr<com::server_library>> earlier;
  std::vector<std::string> later;
  while (rest.size() >= 2 && (rest[0] == "--unloaded" || rest[0] == "--unloaded-after")) {
    if (rest[0] == "--unloaded-after") {
      later.push_back(rest[1]);
    } else {
      earlier.push_back(com::server_library::load(rest[1]));
      if (!earlier.back()) {
        std::fprintf(stderr, "cannot load %s\n", rest[1].c_str());
        return 2;
      }
    }
    rest.erase(rest.begin(), rest.begin() + 2);
  }
  if (rest.empty()) return 2;
  const std::string library = rest[0];
  rest.erase(rest.begin());
  auto lib = com::server_library::load(library);
  if (!lib || !lib->DllGetClassObject) {
    std::fprintf(stderr, "cannot load %s\n", library.c_str());
    return 2;
  }
  for (const std::string& path : later) {
    earlier.push_back(com::server_library::load(path));
    if (!earlier.back()) {
      std::fprintf(stderr, "cannot load %s\n", path.c_str());
      return 2;
    }
  }
  for (auto& e : earlier) {
    const std::string path = e->path();
    e.reset();
    void* still = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    std::fprintf(stderr, "%s %s\n", still ? "still loaded" : "unloaded", path.c_str());
    if (still) ::dlclose(still);
  }
  com::CLSID clsid = com::make_guid("{FBFF9499-87DA-4F4B-AA53-3DC8796C937F}");  // the checked overlay
  if (!rest.empty() && !com::parse_guid(rest[0], clsid)) return 2;
  com::com_ptr<com::IClassFactory> factory;
  if (lib->DllGetClassObject(clsid, com::IID_IClassFactory, factory.out()) != com::S_OK) return 2;
  com::com_ptr<com::IUnknown> object;
  if (factory->CreateInstance(nullptr, com::IID_IUnknown, object.out()) != com::S_OK) return 2;
  // A path pointer that points nowhere, read inside the library.
  const auto* nowhere = reinterpret_cast<com::LPCWSTR>(static_cast<std::uintptr_t>(16));
  com::com_ptr<com::IShellIconOverlayIdentifier> overlay;
  com::com_ptr<com::IContextMenu> menu;
  if (object->QueryInterface(com::IID_IShellIconOverlayIdentifier, overlay.out()) == com::S_OK) {
    overlay->IsMemberOf(nowhere, 0);
  } else if (object->QueryInterface(com::IID_IContextMenu, menu.out()) == com::S_OK) {
    menu->InvokeCommand(reinterpret_cast<com::CMINVOKECOMMANDINFO*>(static_cast<std::uintptr_t>(16)));
  }
  std::fprintf(stderr, "no crash\n");
  return 3;
}

int run_resident() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  {
    host::overlay_set overlays;
    std::printf("resident with %zu overlays\n", overlays.infos().size());
    std::fflush(stdout);
    int sig = 0;
    while (::sigwait(&stop, &sig) != 0) {
    }
  }
  com::co_free_unused_libraries();
  return 0;
}

int usage() {
  std::fprintf(stderr, "usage: explorer-host [--threads N] <command> [arguments] (see the source's head)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.empty()) return run_resident();
  int threads = 1;
  if (a.size() >= 2 && a[0] == "--threads") {
    threads = std::stoi(a[1]);
    a.erase(a.begin(), a.begin() + 2);
  }
  if (a.empty() || threads < 1) return usage();
  const std::string command = a[0];
  const std::vector<std::string> rest(a.begin() + 1, a.end());

  std::function<std::string()> driver;
  if (command == "overlay-info") {
    driver = run_overlay_info;
  } else if (command == "overlays") {
    driver = [&] { return run_overlays(rest); };
  } else if (command == "menu") {
    driver = [&] { return run_menu(parse_menu_args(a, 1), nullptr); };
  } else if (command == "invoke" && rest.size() >= 2) {
    const auto offset = static_cast<com::UINT>(std::stoul(rest[0]));
    driver = [&, offset] {
      return run_menu(parse_menu_args(a, 2),
                      [offset](host::context_menu& m) { return "invoke " + hex(m.invoke(offset)) + "\n"; });
    };
  } else if (command == "command-string" && rest.size() >= 3) {
    const auto offset = static_cast<com::UINT>(std::stoul(rest[0]));
    const auto type = static_cast<com::UINT>(std::stoul(rest[1], nullptr, 0));
    driver = [&, offset, type] {
      return run_menu(parse_menu_args(a, 3), [offset, type](host::context_menu& m) {
        std::string text;
        com::HRESULT hr = m.command_string(offset, type, &text);
        return "command-string " + hex(hr) + " '" + text + "'\n";
      });
    };
  } else if (command == "copyhook" && rest.size() == 3) {
    const auto operation = static_cast<com::UINT>(std::stoul(rest[0]));
    driver = [&, operation] { return run_copyhook(operation, rest[1], rest[2]); };
  } else if (command == "regsvr32" && !rest.empty()) {
    const bool unregister = rest[0] == "/u";
    driver = [&, unregister] { return hex(host::register_library(rest.back(), unregister)) + "\n"; };
  } else if (command == "install" && !rest.empty()) {
    const bool uninstall = rest[0] == "/u";
    const std::size_t first = uninstall ? 1 : 0;
    const std::u16string line = rest.size() > first + 1 ? oscompat::utf8_to_utf16(rest[first]) : u"";
    driver = [&, uninstall, line] { return hex(host::install_library(rest.back(), !uninstall, line)) + "\n"; };
  } else if (command == "unload") {
    driver = [] { return "unloaded " + std::to_string(com::co_free_unused_libraries()) + "\n"; };
  } else if (command == "crash" && !rest.empty()) {
    return run_crash(rest);
  } else {
    return usage();
  }

  std::vector<std::string> outputs(static_cast<std::size_t>(threads));
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back([&, t] { outputs[static_cast<std::size_t>(t)] = driver(); });
  for (auto& t : pool) t.join();
  bool same = true;
  for (const auto& o : outputs) same = same && o == outputs[0];
  if (same) {
    std::fputs(outputs[0].c_str(), stdout);
    if (threads > 1) std::printf("threads %d same\n", threads);
  } else {
    for (int t = 0; t < threads; ++t) std::printf("== thread %d\n%s", t, outputs[static_cast<std::size_t>(t)].c_str());
    std::printf("threads %d differ\n", threads);
    return 1;
  }
  com::co_free_unused_libraries();
  return 0;
}
