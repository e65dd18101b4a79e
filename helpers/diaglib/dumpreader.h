#pragma once
// Reads a crash dump file (dumpformat.md) and describes it as text (what dumpinfo prints).
#include <cstdint>
#include <string>
#include <vector>

#include "diaglib/dumpformat.h"
#include "oscompat/crashhandover.h"

namespace diaglib {

struct dump_thread {
  std::uint32_t tid = 0;
  std::uint32_t flags = 0;
  std::vector<std::uint64_t> registers;
  std::uint64_t stack_start = 0, stack_end = 0;
  std::string name;
  std::uint64_t sp() const;
  std::uint64_t pc() const;
  std::uint32_t machine = 0;
};

struct dump_module {
  std::uint64_t base = 0, end = 0;
  std::vector<dumpfile::module_segment> segments;
  std::string build_id;  // lower-case hexadecimal
  std::string path;
  // Whether `address` lies in one of its executable segments.
  bool executes(std::uint64_t address) const;
};

struct dump_memory {
  std::uint64_t address = 0;
  std::string bytes;
};

struct dump_contents {
  dumpfile::header header {};
  bool has_process = false;
  std::uint32_t pid = 0, parent_pid = 0;
  std::string executable;
  std::vector<std::string> arguments;
  bool has_record = false;
  CrashRecord record;
  bool has_signal = false;
  dumpfile::signal_info signal {};
  std::vector<dump_thread> threads;
  std::vector<dump_memory> memory;
  std::vector<dump_module> modules;
  bool complete = false;  // the end record was read

  const dump_module* module_at(std::uint64_t address) const;
  // Copies kept memory; false when part of it was not kept.
  bool read(std::uint64_t address, void* out, std::size_t size) const;
  const dump_thread* crashed_thread() const;
};

// False with a reason when the file is not a dump this reader knows, or is cut short.
bool read_dump(const std::string& path, dump_contents& out, std::string& error);

// The text form: the process, the crash, each thread with its registers, its stack and the
// stack's words that point into code, the memory kept and the modules.
std::string describe_dump(const dump_contents& dump);

}  // namespace diaglib
