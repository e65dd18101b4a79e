/*
 * Turns the bytes of a dump file into a dump_contents and renders that as text. read_dump loads
 * the whole file, checks the header, then walks the records, handing each payload to a bounded
 * cursor and storing what it decodes; it succeeds only once an end record has been met.
 * describe_dump then works from the filled structure alone, using module_at to turn addresses into
 * module offsets and read to fetch saved stack words. The machine number from the header is copied
 * into each thread, where it selects the register indexes and names.
 */
#include "diaglib/dumpreader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string.h>

namespace diaglib {
namespace df = dumpfile;

namespace {

// Indexed by position in the thread record, so the order must match the register layout: "rip"
// sits at 16 (kX64Pc) and "rsp" at 19 (kX64Sp).
const char* const kX64Names[df::kX64RegisterCount] = {
    "r15", "r14", "r13", "r12", "rbp", "rbx", "r11", "r10", "r9", "r8", "rax", "rcx", "rdx", "rsi",
    "rdi", "orig_rax", "rip", "cs", "eflags", "rsp", "ss", "fs_base", "gs_base", "ds", "es", "fs", "gs"};

// An index beyond the known layout, or an unknown machine, falls back to a plain number, so index
// 40 prints as "r40".
std::string register_name(std::uint32_t machine, std::size_t index) {
  if (machine == df::kMachineX64 && index < df::kX64RegisterCount) return kX64Names[index];
  if (machine == df::kMachineArm64) {
    if (index < 31) return "x" + std::to_string(index);
    if (index == 31) return "sp";
    if (index == 32) return "pc";
    if (index == 33) return "pstate";
  }
  return "r" + std::to_string(index);
}

std::string hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

std::string base_name(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// sigabbrev_np gives the name without its prefix, "SEGV" for 11, and null for a number it does not
// know, which is then printed as "signal N".
std::string signal_name(int signo) {
  const char* abbrev = ::sigabbrev_np(signo);
  return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(signo);
}

// Reads a payload piece by piece, refusing to run past its end.
struct cursor {
  // Held by reference: the file's bytes must outlive the cursor.
  const std::string& data;
  std::size_t at;
  std::size_t end;
  // Once false it stays false. A failed read returns an empty value and leaves the position alone,
  // so a caller may decode a whole record and test this once at the end.
  bool ok = true;
  template <class T>
  T get() {
    T v {};
    if (at + sizeof(T) > end) {
      ok = false;
      return v;
    }
    std::memcpy(&v, data.data() + at, sizeof(T));
    at += sizeof(T);
    return v;
  }
  std::string bytes(std::size_t n) {
    if (at + n > end) {
      ok = false;
      return {};
    }
    std::string s = data.substr(at, n);
    at += n;
    return s;
  }
};

}  // namespace

// Gives 0 when the thread holds too few registers. A machine other than arm64 is read with the x64
// index.
std::uint64_t dump_thread::sp() const {
  const std::uint32_t i = machine == df::kMachineArm64 ? df::kArm64Sp : df::kX64Sp;
  return i < registers.size() ? registers[i] : 0;
}

std::uint64_t dump_thread::pc() const {
  const std::uint32_t i = machine == df::kMachineArm64 ? df::kArm64Pc : df::kX64Pc;
  return i < registers.size() ? registers[i] : 0;
}

bool dump_module::executes(std::uint64_t address) const {
  for (const auto& s : segments)
    if ((s.permissions & df::kExecute) && address >= s.start && address < s.end) return true;
  return false;
}

// Tests the segments rather than the module's base and end, so an address in a gap between two
// segments belongs to no module. The result points into modules; null means no match.
const dump_module* dump_contents::module_at(std::uint64_t address) const {
  for (const auto& m : modules)
    for (const auto& s : m.segments)
      if (address >= s.start && address < s.end) return &m;
  return nullptr;
}

// A request may span several memory records: 16 bytes at 0x1008 take 8 from a record covering
// 0x1000-0x1010 and 8 from one starting at 0x1010. On a gap it returns false, and the bytes before
// the gap have already been written to the output.
bool dump_contents::read(std::uint64_t address, void* out, std::size_t size) const {
  auto* dest = static_cast<char*>(out);
  while (size) {
    const dump_memory* hit = nullptr;
    for (const auto& m : memory) {
      if (address >= m.address && address < m.address + m.bytes.size()) {
        hit = &m;
        break;
      }
    }
    if (!hit) return false;
    std::size_t at = static_cast<std::size_t>(address - hit->address);
    std::size_t n = std::min(size, hit->bytes.size() - at);
    std::memcpy(dest, hit->bytes.data() + at, n);
    dest += n;
    address += n;
    size -= n;
  }
  return true;
}

const dump_thread* dump_contents::crashed_thread() const {
  for (const auto& t : threads)
    if (t.flags & df::kThreadCrashed) return &t;
  return nullptr;
}

// A file that can't be opened leaves the output untouched. Later failures leave whatever was
// decoded so far in it, so its contents count only when the result is true.
bool read_dump(const std::string& path, dump_contents& out, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  out = dump_contents{};
  if (data.size() < sizeof(df::header)) {
    error = "too short for a dump";
    return false;
  }
  std::memcpy(&out.header, data.data(), sizeof out.header);
  if (std::memcmp(out.header.magic, df::kMagic, sizeof df::kMagic) != 0) {
    error = "not a dump file";
    return false;
  }
  if (out.header.version != df::kVersion) {
    error = "unknown dump version " + std::to_string(out.header.version);
    return false;
  }
  std::size_t at = sizeof(df::header);
  // A tail shorter than a record header ends the loop without an error of its own; the end-record
  // test below then decides.
  while (at + sizeof(df::record_header) <= data.size()) {
    df::record_header rh;
    std::memcpy(&rh, data.data() + at, sizeof rh);
    at += sizeof rh;
    // Compares with the bytes left instead of adding the size to the position, since a huge 64-bit
    // size could wrap the sum.
    if (rh.size > data.size() - at) {
      error = "record cut short";
      return false;
    }
    // The end is that of this payload, not of the file, so a wrong length inside a record can't
    // pull in bytes of the next one.
    cursor c {data, at, at + static_cast<std::size_t>(rh.size)};
    switch (rh.type) {
      case df::kProcess: {
        auto info = c.get<df::process_info>();
        out.has_process = true;
        out.pid = info.pid;
        out.parent_pid = info.parent_pid;
        out.executable = c.bytes(info.executable_length);
        std::string cmd = c.bytes(info.command_line_length);
        // "a\0b\0" gives "a" and "b": the final NUL adds no empty argument, while two NULs in a
        // row do give one.
        for (std::size_t s = 0; s < cmd.size();) {
          std::size_t e = cmd.find('\0', s);
          if (e == std::string::npos) e = cmd.size();
          out.arguments.push_back(cmd.substr(s, e - s));
          s = e + 1;
        }
        break;
      }
      case df::kCrashRecord:
        out.record = c.get<CrashRecord>();
        out.has_record = true;
        break;
      case df::kSignal:
        // The raw siginfo bytes that follow stay unread; the position moves on by the record's
        // size, not by what the cursor consumed.
        out.signal = c.get<df::signal_info>();
        out.has_signal = true;
        break;
      case df::kThread: {
        auto info = c.get<df::thread_info>();
        dump_thread t;
        t.tid = info.tid;
        t.flags = info.flags;
        t.machine = out.header.machine;
        t.stack_start = info.stack_start;
        t.stack_end = info.stack_end;
        // A 16-character name fills the field without a terminator, hence the bounded length.
        t.name.assign(info.name, strnlen(info.name, sizeof info.name));
        // Testing ok stops a false register_count at the payload's end instead of looping up to
        // four billion times.
        for (std::uint32_t i = 0; i < info.register_count && c.ok; ++i) t.registers.push_back(c.get<std::uint64_t>());
        out.threads.push_back(std::move(t));
        break;
      }
      case df::kMemory: {
        dump_memory m;
        m.address = c.get<std::uint64_t>();
        m.bytes = c.bytes(c.end - c.at);
        out.memory.push_back(std::move(m));
        break;
      }
      case df::kModule: {
        auto info = c.get<df::module_info>();
        dump_module m;
        m.base = info.base;
        m.end = info.end;
        for (std::uint32_t i = 0; i < info.segment_count && c.ok; ++i) m.segments.push_back(c.get<df::module_segment>());
        // The unsigned type keeps a byte such as 0xAB from being sign-extended, which would print
        // more than two digits.
        for (unsigned char b : c.bytes(info.build_id_length)) {
          char two[3];
          std::snprintf(two, sizeof two, "%02x", b);
          m.build_id += two;
        }
        m.path = c.bytes(info.path_length);
        out.modules.push_back(std::move(m));
        break;
      }
      case df::kEnd:
        out.complete = true;
        break;
      default:
        break;  // a record of a later writer: skipped
    }
    if (!c.ok) {
      error = "record " + std::to_string(rh.type) + " is malformed";
      return false;
    }
    at += static_cast<std::size_t>(rh.size);
    // Skips the padding to 8 bytes: a size of 20 adds 4, a size of 16 adds 0.
    at += (8 - rh.size % 8) % 8;
    if (out.complete) break;
  }
  if (!out.complete) {
    error = "the dump has no end record";
    return false;
  }
  return true;
}

std::string describe_dump(const dump_contents& d) {
  std::string s;
  // The offset is counted from the module's base address, not from the start of the file; an
  // address outside the modules adds nothing.
  auto where = [&](std::uint64_t address) {
    const dump_module* m = d.module_at(address);
    return m ? " " + base_name(m->path) + "+" + hex(address - m->base) : std::string();
  };
  const char* machine = d.header.machine == df::kMachineX64     ? "x64"
                        : d.header.machine == df::kMachineArm64 ? "arm64"
                                                                : "unknown";
  s += "dump version " + std::to_string(d.header.version) + ", " + machine + "\n";
  s += "dumped pid " + std::to_string(d.header.dumped_pid) + ", written by pid " +
       std::to_string(d.header.writer_pid) +
       ((d.header.flags & df::kWrittenBySelf) ? " (the dumped process)" : "") +
       ((d.header.flags & df::kThreadsStopped) ? " (threads stopped)" : "") + "\n";
  s += "utc offset " + std::to_string(d.header.utc_offset) + " s, time " + std::to_string(d.header.time) + "\n";
  if (d.has_process) {
    s += "process " + std::to_string(d.pid) + ", parent " + std::to_string(d.parent_pid) + ", executable " +
         d.executable + "\n";
    s += "command line:";
    for (const auto& a : d.arguments) s += " \"" + a + "\"";
    s += "\n";
  }
  if (d.has_record) {
    s += "crash record: thread " + std::to_string(d.record.thread_id) + ", process " +
         std::to_string(d.record.process_id) + ", exception pointers " + hex(d.record.exception_pointers) + "\n";
  }
  if (d.has_signal) {
    s += "signal " + std::to_string(d.signal.signo) + " " + signal_name(d.signal.signo) + ", code " +
         std::to_string(d.signal.code);
    // By the siginfo convention a positive code comes from the kernel, while zero or below marks a
    // signal sent by a process, so the sender is shown instead of an address.
    if (d.signal.code > 0) s += ", address " + hex(d.signal.address);
    else s += ", sent by pid " + std::to_string(d.signal.sender_pid);
    s += "\n";
  }
  for (const auto& t : d.threads) {
    s += "thread " + std::to_string(t.tid) + " \"" + t.name + "\"" +
         ((t.flags & df::kThreadCrashed) ? " crashed" : "") + "\n";
    if (t.flags & (df::kThreadRegisters | df::kThreadSpPcOnly)) {
      s += "  pc " + hex(t.pc()) + where(t.pc()) + "\n";
      s += "  sp " + hex(t.sp()) + "\n";
    } else {
      s += "  no registers\n";
    }
    // A thread with only its stack and program counters gets the two lines above but no full list,
    // as its other registers were not captured.
    if (t.flags & df::kThreadRegisters) {
      s += "  registers:";
      for (std::size_t i = 0; i < t.registers.size(); ++i) s += " " + register_name(t.machine, i) + "=" + hex(t.registers[i]);
      s += "\n";
    }
    if (t.stack_end > t.stack_start) {
      s += "  stack " + hex(t.stack_start) + "-" + hex(t.stack_end) + " (" + std::to_string(t.stack_end - t.stack_start) +
           " bytes)\n";
      // The stack's words that point into code: the return addresses among them.
      int shown = 0;
      // Walks up from the low end, where the most recent frames lie, and stops after 64 printed
      // words. Words not saved in the dump or not pointing into an executable segment are skipped
      // without counting, and a stale value that happens to point into code is listed too.
      for (std::uint64_t a = t.stack_start; a + 8 <= t.stack_end && shown < 64; a += 8) {
        std::uint64_t word = 0;
        if (!d.read(a, &word, 8)) continue;
        const dump_module* m = d.module_at(word);
        if (!m || !m->executes(word)) continue;
        s += "    " + hex(a) + ": " + hex(word) + where(word) + "\n";
        ++shown;
      }
    }
  }
  std::uint64_t bytes = 0;
  for (const auto& m : d.memory) bytes += m.bytes.size();
  s += "memory " + std::to_string(d.memory.size()) + " ranges, " + std::to_string(bytes) + " bytes\n";
  for (const auto& m : d.modules) {
    s += "module " + hex(m.base) + "-" + hex(m.end) + " " + m.path;
    if (!m.build_id.empty()) s += " build id " + m.build_id;
    s += "\n";
  }
  return s;
}

}  // namespace diaglib
