// A small program that uses the diagnostics library as the helper programs do: its log is
// "QueltDadaz/Logs/diagChild.log" and its dumps "QueltDadaz/Dumps/[diagChild][1.0.0.0][<cpu>]
// [<TIME>].dmp" under the base folder. Options first, then commands run in order:
//   --max N / --reduce N    the log's sizes (1000000 and 500000 by default)
//   --late-configure        configure only after the commands
//   --previous-handler F    a SIGSEGV handler installed before the filter: it writes F and
//                           ends the process with 42
//   --filter                install the crash filter
//   log LEVEL TEXT          one record
//   wide                    one record of wide texts
//   lines COUNT THREADS TAG COUNT records of "TAG t<thread> n<k>" from each of THREADS threads
//   until FILE TAG          records "TAG n<k>" until FILE exists; then writes k into FILE.done
//   uninstall               remove the crash filter
//   note FILE               writes this thread's id into FILE
//   remove PATH             removes a file
//   crash HOW               main | thread | abort | throw
//   hold FILE A B           keeps a heap pattern and file A's mapping on a blocked thread's
//                           stack, file B's mapping nowhere, starts 2 more threads, writes FILE
//                           ("<heap address>\n<A address>\n<B address xor>\n<the 3 thread
//                           ids>\n") and waits
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "diaglib/crashdump.h"
#include "diaglib/diaglog.h"
#include "notefile.h"

namespace {

std::string g_previous_marker;

void previous_handler(int) {
  int fd = ::open(g_previous_marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) ::close(fd);
  ::_exit(42);
}

std::string my_tid() { return std::to_string(::syscall(SYS_gettid)); }

__attribute__((noinline)) void fault(const std::string& note_path) {
  write_note(note_path, my_tid() + "\n");
  // A real fault at a real address: a page closed to every access.
  void* closed = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(closed) = 1;
}

void* map_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return nullptr;
  void* p = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  return p == MAP_FAILED ? nullptr : p;
}

// Holds its arguments in its own frame while it blocks, so that the dump's scan finds them.
__attribute__((noinline)) void block_with(void* heap, void* mapped) {
  void* volatile keep[2] = {heap, mapped};
  ::pause();
  (void)keep;
}

std::atomic<std::uintptr_t> g_hidden{0};

void configure(std::uint64_t max, std::uint64_t reduce) {
  DiagLogger::instance()->configure(std::string("diagChild 1.0.0.0 ") + diaglib::build_processor(),
                                    basePathProvider("QueltDadaz/Logs/diagChild.log"), max, reduce);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t max = 1000000, reduce = 500000;
  bool late = false, filter = false;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    std::string opt = argv[i];
    if (opt == "--max") max = std::strtoull(argv[++i], nullptr, 10);
    else if (opt == "--reduce") reduce = std::strtoull(argv[++i], nullptr, 10);
    else if (opt == "--late-configure") late = true;
    else if (opt == "--filter") filter = true;
    else if (opt == "--previous-handler") {
      g_previous_marker = argv[++i];
      std::signal(SIGSEGV, previous_handler);
    } else {
      return 64;
    }
  }
  if (!late) configure(max, reduce);
  if (filter) {
    installCrashFilter(basePathProvider(std::string("QueltDadaz/Dumps/[diagChild][1.0.0.0][") +
                                        diaglib::build_processor() + "][<TIME>].dmp"));
  }
  for (; i < argc; ++i) {
    const std::string cmd = argv[i];
    if (cmd == "log") {
      int level = std::atoi(argv[i + 1]);
      LogLine(level) << argv[i + 2];
      i += 2;
    } else if (cmd == "wide") {
      LogLine(LogLevel::Info) << L"caf\u00e9 " << std::wstring(1, static_cast<wchar_t>(0xD800)) << u" \U0001F600 "
                              << std::u16string(1, static_cast<char16_t>(0xDC00)) << L'!';
    } else if (cmd == "lines") {
      const int count = std::atoi(argv[i + 1]);
      const int threads = std::atoi(argv[i + 2]);
      const std::string tag = argv[i + 3];
      i += 3;
      std::vector<std::thread> all;
      for (int t = 0; t < threads; ++t) {
        all.emplace_back([=] {
          for (int k = 0; k < count; ++k) LogLine(LogLevel::Info) << tag << " t" << t << " n" << k;
        });
      }
      for (auto& t : all) t.join();
    } else if (cmd == "until") {
      const std::string stop = argv[i + 1];
      const std::string tag = argv[i + 2];
      i += 2;
      long k = 0;
      for (; ::access(stop.c_str(), F_OK) != 0; ++k) LogLine(LogLevel::Info) << tag << " n" << k;
      write_note(stop + ".done", std::to_string(k) + "\n");
    } else if (cmd == "uninstall") {
      uninstallCrashFilter();
    } else if (cmd == "note") {
      write_note(argv[++i], my_tid() + "\n");
    } else if (cmd == "remove") {
      std::remove(argv[++i]);
    } else if (cmd == "crash") {
      const std::string how = argv[++i];
      const std::string note = argv[++i];
      if (how == "main") {
        fault(note);
      } else if (how == "thread") {
        std::thread t([&] { fault(note); });
        t.join();
      } else if (how == "abort") {
        write_note(note, my_tid() + "\n");
        std::abort();
      } else if (how == "throw") {
        write_note(note, my_tid() + "\n");
        throw std::runtime_error("nobody catches this");
      }
      return 65;
    } else if (cmd == "hold") {
      const std::string out = argv[i + 1];
      void* a = map_file(argv[i + 2]);
      static std::atomic<long> sleepers[2];
      for (auto& tid : sleepers) std::thread([&tid] { tid = ::syscall(SYS_gettid); ::pause(); }).detach();
      // B is mapped on a thread that is gone before the dump, after the others started (so no
      // thread reuses its stack): no kept stack or register holds it.
      const std::string b_path = argv[i + 3];
      std::thread([&] { g_hidden = reinterpret_cast<std::uintptr_t>(map_file(b_path)) ^ 0x5a5a5a5a5a5a5a5aull; }).join();
      i += 3;
      auto* heap = static_cast<unsigned char*>(std::malloc(4096));
      for (int k = 0; k < 4096; ++k) heap[k] = static_cast<unsigned char>(k * 7 + 3);
      while (!sleepers[0] || !sleepers[1]) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      write_note(out, std::to_string(reinterpret_cast<std::uintptr_t>(heap)) + "\n" +
                          std::to_string(reinterpret_cast<std::uintptr_t>(a)) + "\n" + std::to_string(g_hidden.load()) +
                          "\n" + my_tid() + " " + std::to_string(sleepers[0]) + " " + std::to_string(sleepers[1]) + "\n");
      block_with(heap, a);
    }
  }
  if (late) {
    configure(max, reduce);
    LogLine(LogLevel::Info) << "configured";
  }
  return 0;
}
