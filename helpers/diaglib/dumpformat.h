#pragma once
// The crash dump file: a header and a sequence of typed records, little-endian, each record
// padded to 8 bytes. dumpformat.md describes every field; the writer (crashdump.cpp) and the
// reader (dumpreader.cpp) share these numbers.
#include <cstdint>

namespace diaglib::dumpfile {

inline constexpr char kMagic[8] = {'Q', 'L', 'T', 'D', 'U', 'M', 'P', 0};
inline constexpr std::uint32_t kVersion = 1;

// ELF machine numbers, which also name the register layout of the thread records.
inline constexpr std::uint32_t kMachineX64 = 62;
inline constexpr std::uint32_t kMachineArm64 = 183;

// Header flags.
inline constexpr std::uint32_t kWrittenBySelf = 1;   // the dumped process wrote it
inline constexpr std::uint32_t kThreadsStopped = 2;  // its threads were stopped meanwhile

#pragma pack(push, 1)
struct header {
  char magic[8];
  std::uint32_t version;
  std::uint32_t machine;
  std::uint32_t dumped_pid;
  std::uint32_t writer_pid;
  std::uint32_t flags;
  std::int32_t utc_offset;  // seconds east of UTC, local time of the writer
  std::int64_t time;        // seconds since 1970-01-01 UTC
};
static_assert(sizeof(header) == 40);

enum record_type : std::uint32_t {
  kProcess = 1,
  kCrashRecord = 2,
  kSignal = 3,
  kThread = 4,
  kMemory = 5,
  kModule = 6,
  kEnd = 0xFFFF,
};

struct record_header {
  std::uint32_t type;
  std::uint32_t reserved;
  std::uint64_t size;  // payload bytes, before padding
};
static_assert(sizeof(record_header) == 16);

// kProcess: followed by the executable path and the command line (arguments NUL-separated).
struct process_info {
  std::uint32_t pid;
  std::uint32_t parent_pid;
  std::uint32_t executable_length;
  std::uint32_t command_line_length;
};

// kSignal: followed by the raw siginfo_t (128 bytes).
struct signal_info {
  std::int32_t signo;
  std::int32_t code;
  std::int32_t error;
  std::uint32_t sender_pid;
  std::uint32_t sender_uid;
  std::uint32_t reserved;
  std::uint64_t address;
};
inline constexpr std::uint32_t kRawSiginfoSize = 128;

// kThread: followed by register_count 64-bit registers in the machine's order.
inline constexpr std::uint32_t kThreadCrashed = 1;
inline constexpr std::uint32_t kThreadRegisters = 2;  // the whole register set
inline constexpr std::uint32_t kThreadSpPcOnly = 4;   // only the stack and program counters
struct thread_info {
  std::uint32_t tid;
  std::uint32_t flags;
  std::uint32_t register_count;
  std::uint32_t reserved;
  std::uint64_t stack_start;  // the stack bytes kept (a kMemory record), 0 for none
  std::uint64_t stack_end;
  char name[16];
};

// kMemory: a 64-bit address followed by the bytes.

// kModule: followed by segment_count segments, the build id and the path.
struct module_info {
  std::uint64_t base;
  std::uint64_t end;
  std::uint32_t segment_count;
  std::uint32_t build_id_length;
  std::uint32_t path_length;
  std::uint32_t reserved;
};
inline constexpr std::uint32_t kRead = 4, kWrite = 2, kExecute = 1;
struct module_segment {
  std::uint64_t start;
  std::uint64_t end;
  std::uint64_t file_offset;
  std::uint32_t permissions;
  std::uint32_t reserved;
};
#pragma pack(pop)

// Register layouts: the index of the stack pointer and of the program counter.
inline constexpr std::uint32_t kX64RegisterCount = 27;  // user_regs_struct
inline constexpr std::uint32_t kX64Sp = 19, kX64Pc = 16;
inline constexpr std::uint32_t kArm64RegisterCount = 34;  // x0..x30, sp, pc, pstate
inline constexpr std::uint32_t kArm64Sp = 31, kArm64Pc = 32;

}  // namespace diaglib::dumpfile
