/*
 * Writes dumps of another process or of its own, and installs the signal and terminate handlers
 * that trigger the latter. A fatal signal or uncaught exception goes through claim_dump to
 * crashFilter, dump_to_path and dump_writer; writeMiniDump joins that path from ordinary code. A
 * signal handler may not allocate, so installCrashFilter prepares the template, the UTC offset and
 * the arena beforehand. Pointers found in registers and stacks choose which memory windows and
 * modules the writer adds later. A table shared by the copies of this code in one process keeps
 * their handler chains intact when one is unloaded.
 */
#include "diaglib/crashdump.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <elf.h>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

#include "diaglib/dumpformat.h"
#include "oscompat/sigsafe.h"

namespace sigsafe = oscompat::sigsafe;
namespace df = diaglib::dumpfile;

namespace {

// --- what a dump keeps at most ------------------------------------------------------------

constexpr std::size_t kArenaSize = 16u << 20;
constexpr std::uint64_t kStackBytes = 256u * 1024;  // per thread, from its stack pointer up
constexpr std::uint64_t kRedZone = 128;             // below the stack pointer
// Room for 32 full stacks of 256 KB.
constexpr std::uint64_t kStacksTotal = 8u << 20;
constexpr std::uint64_t kWindowBefore = 256;  // around a pointer found in a stack or register
constexpr std::uint64_t kWindowAfter = 768;
// Room for 4096 windows of 1024 bytes that do not overlap.
constexpr std::uint64_t kWindowsTotal = 4u << 20;
constexpr std::size_t kMaxThreads = 1024;
constexpr std::size_t kMaxMappings = 16384;
constexpr std::size_t kMaxPointers = 65536;
constexpr std::size_t kPathPool = 2u << 20;
// The size of the output buffer and of the read buffer, and so also the most memory that one
// record holds.
constexpr std::size_t kChunk = 65536;
constexpr int kStopTimeoutMs = 3000;

#if defined(__x86_64__)
constexpr std::uint32_t kMachine = df::kMachineX64;
constexpr std::uint32_t kRegisterCount = df::kX64RegisterCount;
constexpr std::uint32_t kSpIndex = df::kX64Sp, kPcIndex = df::kX64Pc;
#elif defined(__aarch64__)
constexpr std::uint32_t kMachine = df::kMachineArm64;
constexpr std::uint32_t kRegisterCount = df::kArm64RegisterCount;
constexpr std::uint32_t kSpIndex = df::kArm64Sp, kPcIndex = df::kArm64Pc;
#else
#error "crash dumps know the registers of x86-64 and AArch64 only"
#endif
// Registers are copied as raw bytes between user_regs_struct and the thread records, so the count
// must cover the struct exactly.
static_assert(sizeof(user_regs_struct) == kRegisterCount * 8, "register layout");

using log_fn = void (*)(int level, const char* text, const char* tail);

// A bump allocator over memory taken beforehand: a signal handler may not allocate.
struct arena {
  char* base = nullptr;
  std::size_t size = 0;
  std::size_t used = 0;
  template <class T>
  T* take(std::size_t count) {
    // Rounds up to 16 bytes so that the next piece starts aligned too: 10 bytes take 16, 17 take
    // 32.
    std::size_t n = (sizeof(T) * count + 15) & ~static_cast<std::size_t>(15);
    // Null stands for an arena that was never mapped as well as for one that is used up, so
    // callers have to check.
    if (!base || used + n > size) return nullptr;
    T* p = reinterpret_cast<T*>(base + used);
    used += n;
    return p;
  }
};

bool map_arena(arena& a) {
  // A page costs memory only once it is touched, so holding these 16 MB ready for the life of a
  // program is mostly a matter of address space.
  void* p = ::mmap(nullptr, kArenaSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  a.base = static_cast<char*>(p);
  a.size = kArenaSize;
  a.used = 0;
  return true;
}

void unmap_arena(arena& a) {
  // Going back to the defaults makes a second call do nothing and lets take return null from then
  // on.
  if (a.base) ::munmap(a.base, a.size);
  a = arena{};
}

// Bytes of another process (or this one) that can be read from `address` on, up to `size`.
std::size_t read_memory(int pid, std::uint64_t address, void* out, std::size_t size) {
  // The kernel does the copying, so an unmapped address gives a short count or 0 where a plain
  // read would raise a second fault. That is why the writer reads even its own process this way.
  struct iovec local {out, size};
  struct iovec remote {reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), size};
  ssize_t n = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// A whole small file into `out` (NUL-terminated); its length.
std::size_t read_file(const char* path, char* out, std::size_t size) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out[0] = 0;
    return 0;
  }
  std::size_t len = 0;
  // Files under /proc do not tell their size, so this reads until nothing more comes. The last
  // byte of the buffer is kept for the NUL, and longer content is cut at size - 1.
  while (len + 1 < size) {
    ssize_t n = ::read(fd, out + len, size - 1 - len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    len += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out[len] = 0;
  return len;
}

// Moves p to the first character that is no hexadecimal digit, which lets the callers check the
// separator after it. A leading 0x is skipped, and text without digits gives 0.
std::uint64_t parse_hex(const char*& p) {
  std::uint64_t v = 0;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  while (true) {
    char c = *p;
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return v;
    v = v * 16 + static_cast<std::uint64_t>(d);
    ++p;
  }
}

// Moves p like parse_hex does; list_threads tells "123" from ".." by what is left after the
// digits.
std::uint64_t parse_dec(const char*& p) {
  std::uint64_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<std::uint64_t>(*p++ - '0');
  return v;
}

// One line of the maps file. The range excludes end, and the path lies at path_at in the path pool
// without a NUL. referenced asks write_modules for the file, and emitted says that the file is
// already in the dump.
struct mapping {
  std::uint64_t start, end, offset, inode;
  std::uint32_t dev;
  std::uint32_t permissions;
  std::uint32_t path_at, path_length;
  bool referenced;
  bool emitted;
};

// Equal stack_start and stack_end mean that no stack is kept. seized is left true only for a
// thread that was attached and seen to stop, so it decides whose registers can be fetched and who
// is detached at the end.
struct thread_state {
  std::uint32_t tid;
  std::uint32_t flags;
  std::uint64_t regs[kRegisterCount];
  std::uint64_t stack_start, stack_end;
  char name[16];
  bool seized;
};

// The registers of a signal's context, in the layout of the thread records.
void registers_from_context(const ucontext_t& uc, std::uint64_t* regs) {
  std::memset(regs, 0, sizeof(std::uint64_t) * kRegisterCount);
#if defined(__x86_64__)
  const greg_t* g = uc.uc_mcontext.gregs;
  user_regs_struct r {};
  r.r15 = static_cast<unsigned long long>(g[REG_R15]);
  r.r14 = static_cast<unsigned long long>(g[REG_R14]);
  r.r13 = static_cast<unsigned long long>(g[REG_R13]);
  r.r12 = static_cast<unsigned long long>(g[REG_R12]);
  r.rbp = static_cast<unsigned long long>(g[REG_RBP]);
  r.rbx = static_cast<unsigned long long>(g[REG_RBX]);
  r.r11 = static_cast<unsigned long long>(g[REG_R11]);
  r.r10 = static_cast<unsigned long long>(g[REG_R10]);
  r.r9 = static_cast<unsigned long long>(g[REG_R9]);
  r.r8 = static_cast<unsigned long long>(g[REG_R8]);
  r.rax = static_cast<unsigned long long>(g[REG_RAX]);
  r.rcx = static_cast<unsigned long long>(g[REG_RCX]);
  r.rdx = static_cast<unsigned long long>(g[REG_RDX]);
  r.rsi = static_cast<unsigned long long>(g[REG_RSI]);
  r.rdi = static_cast<unsigned long long>(g[REG_RDI]);
  // All ones, that is -1, is the kernel's sign for a thread that is not inside a system call.
  r.orig_rax = ~0ull;
  r.rip = static_cast<unsigned long long>(g[REG_RIP]);
  // One 64-bit word packs the selectors in fields of 16 bits: with 0x33 in the lowest field the
  // mask gives cs = 0x33, and the shifts by 16 and 32 bring down gs and fs.
  const auto csgsfs = static_cast<unsigned long long>(g[REG_CSGSFS]);
  r.cs = csgsfs & 0xffff;
  r.gs = (csgsfs >> 16) & 0xffff;
  r.fs = (csgsfs >> 32) & 0xffff;
  r.eflags = static_cast<unsigned long long>(g[REG_EFL]);
  r.rsp = static_cast<unsigned long long>(g[REG_RSP]);
  std::memcpy(regs, &r, sizeof r);
#elif defined(__aarch64__)
  for (int i = 0; i < 31; ++i) regs[i] = uc.uc_mcontext.regs[i];
  regs[31] = uc.uc_mcontext.sp;
  regs[32] = uc.uc_mcontext.pc;
  regs[33] = uc.uc_mcontext.pstate;
#endif
}

// The part of a ucontext_t the registers come from (the kernel's frame is shorter than the
// library's type).
#if defined(__x86_64__)
constexpr std::size_t kContextBytes = offsetof(ucontext_t, uc_sigmask);
#elif defined(__aarch64__)
constexpr std::size_t kContextBytes = offsetof(ucontext_t, uc_mcontext) + offsetof(mcontext_t, __reserved);
#endif

// Writes one dump into a descriptor. Used from a signal handler too: only system calls, no
// allocation (the arena), no locks.
class dump_writer {
 public:
  dump_writer(int fd, int pid, bool self, int pointers_pid, long utc_offset, arena& a)
      : fd_(fd), pid_(pid), self_(self), pointers_pid_(pointers_pid), utc_offset_(utc_offset), arena_(a) {}

  // The order matters. Mappings come first because stacks and pointers are looked up in them, and
  // threads are stopped before registers and memory are read. Each record step gathers for a later
  // one: threads and stacks supply the pointers for the windows, and all three mark the files for
  // write_modules. The threads are resumed even when writing failed.
  bool write(const CrashRecord& record) {
    out_ = arena_.take<char>(kChunk);
    io_ = arena_.take<char>(kChunk);
    maps_ = arena_.take<mapping>(kMaxMappings);
    paths_ = arena_.take<char>(kPathPool);
    threads_ = arena_.take<thread_state>(kMaxThreads);
    pointers_ = arena_.take<std::uint64_t>(kMaxPointers);
    if (!out_ || !io_ || !maps_ || !paths_ || !threads_ || !pointers_) return false;
    read_mappings();
    list_threads();
    // A process cannot trace its own threads, so in a dump of itself the others keep running.
    if (!self_) stop_threads();
    read_crash(record);
    read_thread_registers();
    place_stacks();
    bool ok = write_header() && write_process() && write_crash_record(record) && write_signal() && write_threads() &&
              write_stacks() && write_windows() && write_modules() && put_record(df::kEnd, nullptr, 0) && flush();
    if (!self_) resume_threads();
    return ok;
  }

 private:
  // --- output -----------------------------------------------------------------------------
  bool put(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size) {
      // Flushes only when the buffer is full and more bytes come, so a record may span several
      // chunks.
      if (out_len_ == kChunk && !flush()) return false;
      std::size_t n = std::min(size, kChunk - out_len_);
      std::memcpy(out_ + out_len_, p, n);
      out_len_ += n;
      p += n;
      size -= n;
    }
    return true;
  }
  bool flush() {
    if (!out_len_) return out_ok_;
    // A failed write sticks: later calls drop their bytes and keep returning false, so the dump
    // does not go on after a gap.
    out_ok_ = out_ok_ && sigsafe::write_all(fd_, out_, out_len_);
    out_len_ = 0;
    return out_ok_;
  }
  bool begin_record(std::uint32_t type, std::uint64_t size) {
    df::record_header h {type, 0, size};
    // Records are padded to 8 bytes while the header keeps the unpadded size: 13 bytes get 3 of
    // padding, 16 get (8 - 0) % 8 = 0. pad_ waits for end_record, so one record must end before
    // the next begins.
    pad_ = (8 - size % 8) % 8;
    return put(&h, sizeof h);
  }
  bool end_record() {
    static const char zeros[8] = {0};
    return put(zeros, pad_);
  }
  // Serves the end record too: with size 0 the loop in put never touches the null payload.
  bool put_record(std::uint32_t type, const void* payload, std::size_t size) {
    return begin_record(type, size) && put(payload, size) && end_record();
  }

  // --- the process --------------------------------------------------------------------------
  void proc_path(sigsafe::text<128>& t, const char* leaf, std::uint32_t tid = 0) {
    // Process 42 with leaf "comm" and tid 43 gives /proc/42/task/43/comm; tid 0 leaves out the
    // task part.
    t.add("/proc/").add_uint(static_cast<unsigned>(pid_));
    if (tid) t.add("/task/").add_uint(tid);
    t.add("/").add(leaf);
  }

  void read_mappings() {
    sigsafe::text<128> path;
    proc_path(path, "maps");
    int fd = ::open(path.data, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    // Line by line through a carry buffer: a line may straddle two reads.
    std::size_t have = 0;
    while (true) {
      ssize_t n = ::read(fd, io_ + have, kChunk - have);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
      std::size_t start = 0;
      for (std::size_t i = 0; i < have; ++i) {
        if (io_[i] != '\n') continue;
        io_[i] = 0;
        parse_mapping(io_ + start);
        start = i + 1;
      }
      // Moves the unfinished last line to the front, where the next read continues it.
      std::memmove(io_, io_ + start, have - start);
      have -= start;
      if (have == kChunk) have = 0;  // a line longer than the buffer: dropped
    }
    ::close(fd);
  }

  void parse_mapping(const char* line) {
    if (map_count_ >= kMaxMappings) return;
    mapping m {};
    const char* p = line;
    m.start = parse_hex(p);
    if (*p++ != '-') return;
    m.end = parse_hex(p);
    if (*p++ != ' ') return;
    // Only the first three letters count; the fourth, private or shared, is skipped together with
    // them.
    m.permissions = (p[0] == 'r' ? df::kRead : 0) | (p[1] == 'w' ? df::kWrite : 0) | (p[2] == 'x' ? df::kExecute : 0);
    p += 4;
    if (*p++ != ' ') return;
    m.offset = parse_hex(p);
    ++p;
    std::uint64_t major = parse_hex(p);
    ++p;
    std::uint64_t minor = parse_hex(p);
    // Major and minor share one number that serves only to compare files: 08:01 gives 0x800001.
    m.dev = static_cast<std::uint32_t>((major << 20) | minor);
    ++p;
    m.inode = parse_dec(p);
    while (*p == ' ') ++p;
    std::size_t len = std::strlen(p);
    // When the pool is full the mapping is kept with an empty path: addresses in it are still
    // found, but file_backed no longer holds for it.
    if (path_used_ + len > kPathPool) len = 0;
    m.path_at = static_cast<std::uint32_t>(path_used_);
    m.path_length = static_cast<std::uint32_t>(len);
    std::memcpy(paths_ + path_used_, p, len);
    path_used_ += len;
    maps_[map_count_++] = m;
  }

  const char* path_of(const mapping& m) const { return paths_ + m.path_at; }
  // Names such as [heap] or [stack] have inode 0 and no leading slash, so they never count as
  // modules.
  bool file_backed(const mapping& m) const { return m.inode != 0 && m.path_length && path_of(m)[0] == '/'; }

  // The readable mapping that holds `address`, or -1.
  long find_mapping(std::uint64_t address) const {
    // A binary search, which needs maps_ sorted and free of overlaps, as the kernel lists them.
    // The end is exclusive: with 1000-2000 and 2000-3000, address 0x2000 falls into the second.
    std::size_t lo = 0, hi = map_count_;
    while (lo < hi) {
      std::size_t mid = (lo + hi) / 2;
      if (maps_[mid].end <= address) {
        lo = mid + 1;
      } else if (maps_[mid].start > address) {
        hi = mid;
      } else {
        return (maps_[mid].permissions & df::kRead) ? static_cast<long>(mid) : -1;
      }
    }
    return -1;
  }

  void list_threads() {
    sigsafe::text<128> path;
    proc_path(path, "task");
    int fd = ::open(path.data, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    while (true) {
      // The raw system call is used because opendir allocates. One call may return only part of
      // the folder, and each entry tells its own length in reclen.
      long n = ::syscall(SYS_getdents64, fd, io_, kChunk);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        auto* d = reinterpret_cast<struct dirent64_raw*>(io_ + at);
        at += d->reclen;
        const char* p = d->name;
        std::uint64_t tid = parse_dec(p);
        // Drops "." and "..", which do not start with digits.
        if (*p || !tid) continue;
        add_thread(static_cast<std::uint32_t>(tid));
      }
    }
    ::close(fd);
  }
  struct dirent64_raw {
    std::uint64_t ino;
    std::int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
  };

  thread_state* find_thread(std::uint32_t tid) {
    for (std::size_t i = 0; i < thread_count_; ++i)
      if (threads_[i].tid == tid) return &threads_[i];
    return nullptr;
  }

  void add_thread(std::uint32_t tid) {
    // find_thread makes a repeated listing add only the new threads, which is what stop_threads
    // needs when it calls list_threads again.
    if (thread_count_ >= kMaxThreads || find_thread(tid)) return;
    thread_state& t = threads_[thread_count_++];
    std::memset(&t, 0, sizeof t);
    t.tid = tid;
    sigsafe::text<128> path;
    proc_path(path, "comm", tid);
    char name[32];
    std::size_t n = read_file(path.data, name, sizeof name);
    while (n && name[n - 1] == '\n') name[--n] = 0;
    // The whole state was zeroed above, so a name shorter than 16 bytes ends in zeros.
    std::memcpy(t.name, name, std::min<std::size_t>(n, sizeof t.name));
  }

  // Seizes every thread and stops it, so that registers and memory agree.
  void stop_threads() {
    // Threads that still run can start others while the first ones are being stopped. The second
    // pass takes those found by the first relisting. One that turns up after the second pass is
    // listed but not seized, and all_stopped_ then becomes false.
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t i = 0; i < thread_count_; ++i) {
        thread_state& t = threads_[i];
        if (t.seized) continue;
        if (::ptrace(PTRACE_SEIZE, t.tid, nullptr, nullptr) != 0) continue;
        t.seized = true;
        // Seizing alone does not stop a thread. The interrupt does, and the stop has to be awaited
        // before registers can be fetched.
        if (::ptrace(PTRACE_INTERRUPT, t.tid, nullptr, nullptr) != 0 || !wait_stopped(t.tid)) t.seized = false;
      }
      list_threads();  // threads started meanwhile
    }
    all_stopped_ = thread_count_ > 0;
    for (std::size_t i = 0; i < thread_count_; ++i) all_stopped_ = all_stopped_ && threads_[i].seized;
  }

  static bool wait_stopped(std::uint32_t tid) {
    const long long deadline = sigsafe::monotonic_ms() + kStopTimeoutMs;
    while (true) {
      int status = 0;
      // __WALL makes waitpid accept threads as well as ordinary children. WNOHANG with a sleep of
      // 1 ms keeps the wait within 3 s for each thread.
      pid_t r = ::waitpid(static_cast<pid_t>(tid), &status, __WALL | WNOHANG);
      // Also false when the thread ended instead of stopping.
      if (r == static_cast<pid_t>(tid)) return WIFSTOPPED(status);
      if (r < 0 && errno != EINTR) return false;
      if (sigsafe::monotonic_ms() > deadline) return false;
      sigsafe::sleep_ms(1);
    }
  }

  void resume_threads() {
    for (std::size_t i = 0; i < thread_count_; ++i)
      if (threads_[i].seized) ::ptrace(PTRACE_DETACH, threads_[i].tid, nullptr, nullptr);
  }

  // --- the crash ----------------------------------------------------------------------------
  void read_crash(const CrashRecord& record) {
    if (!record.exception_pointers) return;  // no crash: no thread raised anything
    // Set before the reads below, so that the crashed thread is marked even when its signal data
    // cannot be read.
    crashed_tid_ = record.thread_id;
    // The record points to a pair of addresses, the signal information first and the context
    // second, in the memory of pointers_pid_. Either part may be missing without loss of the
    // other.
    std::uint64_t pair[2] = {0, 0};
    if (read_memory(pointers_pid_, record.exception_pointers, pair, sizeof pair) != sizeof pair) return;
    if (pair[0] && read_memory(pointers_pid_, pair[0], raw_siginfo_, sizeof raw_siginfo_) == sizeof raw_siginfo_) {
      have_signal_ = true;
    }
    if (pair[1] && read_memory(pointers_pid_, pair[1], &context_, kContextBytes) == kContextBytes) {
      have_context_ = true;
    }
  }

  void read_thread_registers() {
    for (std::size_t i = 0; i < thread_count_; ++i) {
      thread_state& t = threads_[i];
      // By now the crashed thread is inside its handler, so its live registers would show the
      // handler. The saved context has those of the crash.
      if (t.tid == crashed_tid_ && crashed_tid_ && have_context_) {
        registers_from_context(context_, t.regs);
        t.flags = df::kThreadCrashed | df::kThreadRegisters;
        continue;
      }
      if (t.tid == crashed_tid_ && crashed_tid_) t.flags |= df::kThreadCrashed;
      if (t.seized) {
        user_regs_struct regs {};
        struct iovec iov {&regs, sizeof regs};
        if (::ptrace(PTRACE_GETREGSET, t.tid, reinterpret_cast<void*>(NT_PRSTATUS), &iov) == 0) {
          std::memcpy(t.regs, &regs, sizeof regs);
          t.flags |= df::kThreadRegisters;
        }
      } else if (self_ && t.tid == static_cast<std::uint32_t>(sigsafe::current_tid())) {
        // The thread that is writing gives its own frame and return address, which is enough to
        // place its stack.
        t.regs[kSpIndex] = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
        t.regs[kPcIndex] = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
        t.flags |= df::kThreadSpPcOnly;
      } else {
        spc_from_syscall_file(t);
      }
    }
  }

  // A thread blocked in the kernel shows its stack and program counters in its syscall file
  // ("nr args... sp pc"); a running one shows "running".
  void spc_from_syscall_file(thread_state& t) {
    sigsafe::text<128> path;
    proc_path(path, "syscall", t.tid);
    char text[512];
    std::size_t n = read_file(path.data, text, sizeof text);
    // Also leaves when the file could not be read; the thread then has no registers and
    // place_stacks skips it.
    if (!n || text[0] == 'r') return;
    const char* words[16];
    int count = 0;
    for (char* p = text; *p && count < 16;) {
      while (*p == ' ' || *p == '\n') ++p;
      if (!*p) break;
      words[count++] = p;
      while (*p && *p != ' ' && *p != '\n') ++p;
    }
    // Counting from the end works for both forms: "-1 sp pc", for a thread blocked outside a
    // system call, has three words, and a call number with six arguments makes nine.
    if (count < 3) return;
    const char* sp = words[count - 2];
    const char* pc = words[count - 1];
    t.regs[kSpIndex] = parse_hex(sp);
    t.regs[kPcIndex] = parse_hex(pc);
    t.flags |= df::kThreadSpPcOnly;
  }

  bool has_registers(const thread_state& t) const {
    return (t.flags & (df::kThreadRegisters | df::kThreadSpPcOnly)) != 0;
  }

  // The stack kept for each thread: from a little below its stack pointer up to the end of
  // that mapping, bounded.
  void place_stacks() {
    std::uint64_t total = 0;
    // The crashed thread first: its stack matters most when the bound bites.
    for (int crashed_first = 1; crashed_first >= 0; --crashed_first) {
      for (std::size_t i = 0; i < thread_count_; ++i) {
        thread_state& t = threads_[i];
        if (((t.flags & df::kThreadCrashed) != 0) != (crashed_first == 1) || !has_registers(t)) continue;
        const std::uint64_t sp = t.regs[kSpIndex];
        long m = find_mapping(sp);
        // A stack pointer at the very top of its mapping lies just past it, since the end is
        // exclusive; 128 bytes lower the mapping is found.
        if (m < 0) m = find_mapping(sp - kRedZone);
        if (m < 0) continue;
        // For a stack pointer of 0x7010 this gives 0x6f90, or the start of the mapping if that is
        // higher; the stack then ends at most 256 KB further up.
        std::uint64_t start = std::max(maps_[m].start, (sp - kRedZone) & ~std::uint64_t{7});
        std::uint64_t end = std::min(maps_[m].end, start + kStackBytes);
        // Cuts the stack to what is left of the 8 MB; with nothing left, end equals start and the
        // thread is skipped.
        if (total + (end - start) > kStacksTotal) end = start + (kStacksTotal - total);
        if (end <= start) continue;
        t.stack_start = start;
        t.stack_end = end;
        total += end - start;
      }
    }
  }

  // A thread without a kept stack has the empty range from 0 to 0 and never matches.
  bool in_a_stack(std::uint64_t address) const {
    for (std::size_t i = 0; i < thread_count_; ++i)
      if (address >= threads_[i].stack_start && address < threads_[i].stack_end) return true;
    return false;
  }

  // A word of kept memory or a register: marks the mapped file it points into, and keeps it
  // as a pointer whose surroundings go into the dump.
  void note_word(std::uint64_t word, bool keep_window) {
    long m = find_mapping(word);
    if (m < 0) return;
    // Does not depend on the pointer limit: a full pointers_ array costs windows, but the file is
    // still marked.
    if (file_backed(maps_[m])) maps_[m].referenced = true;
    if (keep_window && pointer_count_ < kMaxPointers) pointers_[pointer_count_++] = word;
  }

  // --- records ------------------------------------------------------------------------------
  bool write_header() {
    df::header h {};
    std::memcpy(h.magic, df::kMagic, sizeof h.magic);
    h.version = df::kVersion;
    h.machine = kMachine;
    h.dumped_pid = static_cast<std::uint32_t>(pid_);
    h.writer_pid = static_cast<std::uint32_t>(::getpid());
    h.flags = (self_ ? df::kWrittenBySelf : 0) | (all_stopped_ ? df::kThreadsStopped : 0);
    h.utc_offset = static_cast<std::int32_t>(utc_offset_);
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    h.time = now.tv_sec;
    return put(&h, sizeof h);
  }

  bool write_process() {
    sigsafe::text<128> path;
    proc_path(path, "exe");
    char exe[4096];
    ssize_t exe_len = ::readlink(path.data, exe, sizeof exe);
    if (exe_len < 0) exe_len = 0;
    sigsafe::text<128> cmd_path;
    proc_path(cmd_path, "cmdline");
    // Borrows the read buffer, so nothing here may fill it again before put has copied the
    // arguments. The arguments are separated by NULs, so only cmd_len tells where they end.
    char* cmdline = io_;
    std::size_t cmd_len = read_file(cmd_path.data, cmdline, 4096);
    sigsafe::text<128> stat_path;
    proc_path(stat_path, "stat");
    char stat[1024];
    read_file(stat_path.data, stat, sizeof stat);
    std::uint32_t parent = 0;
    // The program's name stands in parentheses and may itself hold spaces or a ")", so the fields
    // are counted from the last one: "42 (a) b) S 7" gives parent 7.
    if (const char* close = std::strrchr(stat, ')')) {
      const char* p = close + 2;  // ") S "
      while (*p && *p != ' ') ++p;
      if (*p == ' ') ++p;
      parent = static_cast<std::uint32_t>(parse_dec(p));
    }
    df::process_info info {static_cast<std::uint32_t>(pid_), parent, static_cast<std::uint32_t>(exe_len),
                           static_cast<std::uint32_t>(cmd_len)};
    return begin_record(df::kProcess, sizeof info + static_cast<std::size_t>(exe_len) + cmd_len) &&
           put(&info, sizeof info) && put(exe, static_cast<std::size_t>(exe_len)) && put(cmdline, cmd_len) &&
           end_record();
  }

  bool write_crash_record(const CrashRecord& record) { return put_record(df::kCrashRecord, &record, sizeof record); }

  bool write_signal() {
    if (!have_signal_) return true;
    siginfo_t si;
    std::memcpy(&si, raw_siginfo_, sizeof si);
    // The sender and the address share storage in siginfo_t, so the code decides which of them
    // means something. The raw bytes are written after this summary.
    df::signal_info info {};
    info.signo = si.si_signo;
    info.code = si.si_code;
    info.error = si.si_errno;
    if (si.si_code <= 0) {  // sent by a process: the sender
      info.sender_pid = static_cast<std::uint32_t>(si.si_pid);
      info.sender_uid = static_cast<std::uint32_t>(si.si_uid);
    } else {
      info.address = reinterpret_cast<std::uintptr_t>(si.si_addr);
    }
    return begin_record(df::kSignal, sizeof info + df::kRawSiginfoSize) && put(&info, sizeof info) &&
           put(raw_siginfo_, df::kRawSiginfoSize) && end_record();
  }

  bool write_threads() {
    for (std::size_t i = 0; i < thread_count_; ++i) {
      const thread_state& t = threads_[i];
      df::thread_info info {};
      info.tid = t.tid;
      info.flags = t.flags;
      info.register_count = kRegisterCount;
      info.stack_start = t.stack_start;
      info.stack_end = t.stack_end;
      std::memcpy(info.name, t.name, sizeof info.name);
      if (!begin_record(df::kThread, sizeof info + sizeof t.regs) || !put(&info, sizeof info) ||
          !put(t.regs, sizeof t.regs) || !end_record()) {
        return false;
      }
      // With full registers each one is noted. Otherwise only the program counter is, as the
      // surroundings of the stack pointer belong to the kept stack.
      if (t.flags & df::kThreadRegisters) {
        for (std::uint32_t r = 0; r < kRegisterCount; ++r) note_word(t.regs[r], true);
      } else if (t.flags & df::kThreadSpPcOnly) {
        note_word(t.regs[kPcIndex], true);
      }
    }
    return true;
  }

  // Copies [start, end) of the process's memory into memory records, skipping unreadable
  // pages; each word read goes to note_word.
  bool write_memory(std::uint64_t start, std::uint64_t end, bool keep_windows, std::uint64_t& budget) {
    std::uint64_t at = start;
    while (at < end && budget) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>({end - at, kChunk, budget}));
      std::size_t got = read_memory(pid_, at, io_, want);
      if (!got) {
        // From 0x1234 this gives 0x2000, so an unreadable page costs one failed read and not the
        // rest of the range.
        at = (at | 4095) + 1;  // the next page
        continue;
      }
      std::uint64_t address = at;
      if (!begin_record(df::kMemory, 8 + got) || !put(&address, 8) || !put(io_, got) || !end_record()) return false;
      for (std::size_t w = 0; w + 8 <= got; w += 8) {
        std::uint64_t word;
        // put has copied the bytes to the output buffer, but io_ still holds them. The words are
        // taken in steps of 8 from the start of the piece, and both callers pass a start aligned
        // to 8.
        std::memcpy(&word, io_ + w, 8);
        // keep_windows is true for stacks only, so pointers are followed one step and not from
        // window to window; files are marked in both cases.
        note_word(word, keep_windows);
      }
      at += got;
      budget -= got;
    }
    return true;
  }

  bool write_stacks() {
    std::uint64_t budget = kStacksTotal;
    for (std::size_t i = 0; i < thread_count_; ++i) {
      const thread_state& t = threads_[i];
      if (t.stack_end > t.stack_start && !write_memory(t.stack_start, t.stack_end, true, budget)) return false;
    }
    return true;
  }

  // The memory around each pointer found, windows merged, outside the stacks already kept.
  bool write_windows() {
    // Sorting puts equal and neighbouring pointers side by side, so that one running range is
    // enough to merge their windows.
    std::sort(pointers_, pointers_ + pointer_count_);
    std::uint64_t budget = kWindowsTotal;
    std::uint64_t run_start = 0, run_end = 0;
    for (std::size_t i = 0; i < pointer_count_; ++i) {
      const std::uint64_t p = pointers_[i];
      if (in_a_stack(p)) continue;
      long m = find_mapping(p);
      if (m < 0) continue;
      // Pointer 0x10000 gives 0xff00 to 0x10300. A second pointer 0x10200 gives 0x10100 to
      // 0x10500, which starts inside the first, so the run becomes 0xff00 to 0x10500.
      std::uint64_t start = std::max(maps_[m].start, (p > kWindowBefore ? p - kWindowBefore : 0) & ~std::uint64_t{7});
      std::uint64_t end = std::min(maps_[m].end, p + kWindowAfter);
      if (run_end && start <= run_end) {
        run_end = std::max(run_end, end);
        continue;
      }
      if (run_end && !write_memory(run_start, run_end, false, budget)) return false;
      run_start = start;
      run_end = end;
    }
    // The last run is still open when the loop ends; with no window at all run_end is 0 and
    // nothing is written.
    return !run_end || write_memory(run_start, run_end, false, budget);
  }

  // Every mapped file that a register or a kept word points into, with all its mappings.
  bool write_modules() {
    auto* segments = arena_.take<df::module_segment>(kMaxMappings);
    // Without room for the segments the dump goes on with no module records.
    if (!segments) return true;
    for (std::size_t i = 0; i < map_count_; ++i) {
      mapping& first = maps_[i];
      // A file is written when its first referenced mapping comes up; emitted then keeps its other
      // mappings from starting a second record.
      if (!first.referenced || first.emitted || !file_backed(first)) continue;
      std::uint32_t count = 0;
      std::uint64_t base = first.start, end = first.end, header_at = 0;
      for (std::size_t j = 0; j < map_count_; ++j) {
        mapping& m = maps_[j];
        if (m.inode != first.inode || m.dev != first.dev || m.path_length != first.path_length ||
            std::memcmp(path_of(m), path_of(first), m.path_length) != 0) {
          continue;
        }
        m.emitted = true;
        segments[count++] = df::module_segment {m.start, m.end, m.offset, m.permissions, 0};
        base = std::min(base, m.start);
        end = std::max(end, m.end);
        // The ELF header stands at file offset 0, so only a mapping with that offset leads to the
        // build id.
        if (m.offset == 0 && !header_at) header_at = m.start;
      }
      unsigned char build_id[64];
      std::uint32_t build_id_length = header_at ? read_build_id(header_at, build_id, sizeof build_id) : 0;
      df::module_info info {base, end, count, build_id_length, first.path_length, 0};
      std::size_t size = sizeof info + count * sizeof(df::module_segment) + build_id_length + first.path_length;
      if (!begin_record(df::kModule, size) || !put(&info, sizeof info) ||
          !put(segments, count * sizeof(df::module_segment)) || !put(build_id, build_id_length) ||
          !put(path_of(first), first.path_length) || !end_record()) {
        return false;
      }
    }
    return true;
  }

  // The GNU build id of the ELF image mapped at `header_at`; its length, 0 when none.
  std::uint32_t read_build_id(std::uint64_t header_at, unsigned char* out, std::uint32_t size) {
    Elf64_Ehdr eh;
    // An image with more than 64 program headers would not fit the array below and gets no build
    // id.
    if (read_memory(pid_, header_at, &eh, sizeof eh) != sizeof eh || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum > 64) {
      return 0;
    }
    Elf64_Phdr ph[64];
    std::size_t bytes = eh.e_phnum * sizeof(Elf64_Phdr);
    if (read_memory(pid_, header_at + eh.e_phoff, ph, bytes) != bytes) return 0;
    std::uint64_t bias = 0;
    bool have_bias = false;
    for (int i = 0; i < eh.e_phnum && !have_bias; ++i) {
      if (ph[i].p_type == PT_LOAD && ph[i].p_offset == 0) {
        // The bias is what the loader added to the addresses in the file: an image linked at 0 and
        // mapped at 0x7f0000 has bias 0x7f0000, one linked and mapped at 0x400000 has 0.
        bias = header_at - ph[i].p_vaddr;
        have_bias = true;
      }
    }
    if (!have_bias) return 0;
    for (int i = 0; i < eh.e_phnum; ++i) {
      if (ph[i].p_type != PT_NOTE) continue;
      unsigned char notes[1024];
      // At most the first 1024 bytes of a note segment are searched.
      std::size_t len = read_memory(pid_, bias + ph[i].p_vaddr, notes, std::min<std::uint64_t>(ph[i].p_memsz, sizeof notes));
      for (std::size_t at = 0; at + sizeof(Elf64_Nhdr) <= len;) {
        Elf64_Nhdr nh;
        std::memcpy(&nh, notes + at, sizeof nh);
        std::size_t name_at = at + sizeof nh;
        // Name and description are each padded to 4 bytes. With a header of 12 bytes, the name
        // "GNU" with its NUL and an id of 20 bytes, desc_at is 16 and next is 36.
        std::size_t desc_at = name_at + ((nh.n_namesz + 3) & ~3u);
        std::size_t next = desc_at + ((nh.n_descsz + 3) & ~3u);
        if (next > len) break;
        if (nh.n_type == NT_GNU_BUILD_ID && nh.n_namesz == 4 && std::memcmp(notes + name_at, "GNU", 4) == 0) {
          std::uint32_t n = std::min<std::uint32_t>(nh.n_descsz, size);
          std::memcpy(out, notes + desc_at, n);
          return n;
        }
        at = next;
      }
    }
    return 0;
  }

  int fd_;
  int pid_;
  bool self_;
  // The process in whose memory the record's exception pointers are valid; it can differ from
  // pid_.
  int pointers_pid_;
  long utc_offset_;
  arena& arena_;
  char* out_ = nullptr;
  std::size_t out_len_ = 0;
  bool out_ok_ = true;
  std::size_t pad_ = 0;
  // Scratch for one step at a time: lines of the maps file, folder entries, the command line or
  // memory just read.
  char* io_ = nullptr;
  mapping* maps_ = nullptr;
  std::size_t map_count_ = 0;
  char* paths_ = nullptr;
  std::size_t path_used_ = 0;
  thread_state* threads_ = nullptr;
  std::size_t thread_count_ = 0;
  std::uint64_t* pointers_ = nullptr;
  std::size_t pointer_count_ = 0;
  bool all_stopped_ = false;
  std::uint32_t crashed_tid_ = 0;
  unsigned char raw_siginfo_[df::kRawSiginfoSize] = {0};
  bool have_signal_ = false;
  // At most the first kContextBytes are filled, and they may be used only when have_context_ is
  // true.
  ucontext_t context_;
  bool have_context_ = false;
};
// write_signal copies raw_siginfo_ into a whole siginfo_t, which needs the two sizes to agree.
static_assert(sizeof(siginfo_t) == df::kRawSiginfoSize, "siginfo size");

// The texts of the writer's log lines.
constexpr const char* kCreatingFolder = "Cr\uFFFDation dossier dump : ";
constexpr const char* kFolderFailed = "Error cr\uFFFDation dossier dump : ";
constexpr const char* kFileFailed = "Error cr\uFFFDation fichier dump";
constexpr const char* kWriting = "\uFFFDcriture minidump";
constexpr const char* kWritten = "Minidump \uFFFDcrit";
constexpr const char* kWriteFailed = "Impossible d'\uFFFDcrire le minidump";
constexpr const char* kExceptionReceived = "Exception re\uFFFDu";

// Writes the dump file at `path` with the writer's log lines.
void dump_to_path(const CrashRecord& record, int pid, bool self, int pointers_pid, const char* path, log_fn log,
                  long utc_offset, arena& a) {
  log(1, kCreatingFolder, path);
  if (!sigsafe::make_parent_folders(path, 0700)) {
    // Cuts the folder out of the path for the log line, in a local buffer because this also runs
    // in a signal handler.
    char folder[4096];
    std::size_t len = 0;
    const char* slash = std::strrchr(path, '/');
    for (const char* p = path; slash && p < slash && len + 1 < sizeof folder; ++p) folder[len++] = *p;
    folder[len] = 0;
    log(3, kFolderFailed, folder);
    return;
  }
  // Created anew, never through a link: an existing file of the name is replaced.
  struct stat st {};
  if (::lstat(path, &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(path);
  int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    log(3, kFileFailed, nullptr);
    return;
  }
  log(1, kWriting, nullptr);
  dump_writer writer(fd, pid, self, pointers_pid, utc_offset, a);
  bool ok = writer.write(record);
  // close can report a late write error, so its result counts as well. A failed dump leaves its
  // partial file where it is.
  ok = ::close(fd) == 0 && ok;
  log(ok ? 1 : 2, ok ? kWritten : kWriteFailed, nullptr);
}

// The log_fn for ordinary code; crashFilter passes write_signal_log_line in its place.
void log_through_logger(int level, const char* text, const char* tail) { LogLine(level) << text << (tail ? tail : ""); }

// --- the filter's state, prepared at installation -------------------------------------------

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS};
constexpr int kSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];

// previous is indexed like kFatalSignals. The template, the offset and the arena are set up in
// ordinary code, so that a handler finds them ready.
struct filter_state {
  std::mutex m;  // installation and removal
  bool installed = false;
  struct sigaction previous[kSignalCount];
  std::terminate_handler previous_terminate = nullptr;
  PathProvider provider;
  char dump_template[4096] = {0};
  long utc_offset = 0;
  arena memory;
};

// Made at the first use; it outlives every static of a program (a crash may come late) and
// goes only with releaseDiagnostics, when a library is unloaded.
std::atomic<filter_state*> g_filter{nullptr};

filter_state& filter() {
  filter_state* made = g_filter.load(std::memory_order_acquire);
  if (made) return *made;
  // Two threads may both get here. The exchange lets one win; the loser deletes its own state and
  // uses the winner's, which the failed exchange has put into made.
  auto* fresh = new filter_state;
  if (g_filter.compare_exchange_strong(made, fresh, std::memory_order_acq_rel)) return *fresh;
  delete fresh;
  return *made;
}

// The thread that claimed the dump, 0 before that. It is never set back, so the handlers of one
// copy of this code dump once per process.
std::atomic<int> g_handling_tid{0};
// Set after the dump has ended, whether it succeeded or not; it releases the threads that wait in
// claim_dump.
std::atomic<bool> g_dumped{false};

// The template with each "<TIME>" replaced by the time text.
void fill_template(const char* tmpl, const char* stamp, char* out, std::size_t size) {
  std::size_t len = 0;
  const std::size_t token_length = std::strlen(kDumpTimeToken);
  // One byte is held back for the NUL, so a result that is too long is cut. With the stamp S,
  // "a[<TIME>].dmp" gives "a[S].dmp".
  for (const char* p = tmpl; *p && len + 1 < size;) {
    if (std::strncmp(p, kDumpTimeToken, token_length) == 0) {
      for (const char* s = stamp; *s && len + 1 < size; ++s) out[len++] = *s;
      p += token_length;
    } else {
      out[len++] = *p++;
    }
  }
  out[len] = 0;
}

bool is_our_handler(const struct sigaction& sa);

void crash_signal_handler(int sig, siginfo_t* info, void* context);

// After the dump: the handler we replaced gets the signal, as if we had not been there. A
// fault comes back by itself when the faulting instruction runs again; anything else is sent
// again with its own information.
void pass_signal_on(int sig, siginfo_t* info) {
  filter_state& f = filter();
  for (int i = 0; i < kSignalCount; ++i) {
    if (kFatalSignals[i] != sig) continue;
    struct sigaction previous = f.previous[i];
    // Handing on to this same handler would loop, so the default action takes its place.
    if (is_our_handler(previous)) {
      std::memset(&previous, 0, sizeof previous);
      previous.sa_handler = SIG_DFL;
    }
    ::sigaction(sig, &previous, nullptr);
  }
  const bool fault = info && info->si_code > 0 && (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE);
  if (fault) return;
  // The signal is blocked while its handler runs, so the one sent here arrives after the return.
  // tgkill is the fallback and does not carry the original information.
  if (!info || ::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), sigsafe::current_tid(), sig, info) != 0) {
    ::syscall(SYS_tgkill, ::getpid(), sigsafe::current_tid(), sig);
  }
}

bool is_our_handler(const struct sigaction& sa) {
  return (sa.sa_flags & SA_SIGINFO) && sa.sa_sigaction == &crash_signal_handler;
}

// Claims the dump for the calling thread; false when another thread has it (after waiting for
// its dump) or when this thread is already inside it.
bool claim_dump() {
  const int me = sigsafe::current_tid();
  int expected = 0;
  // An uncaught exception comes here twice in one thread: the terminate handler wins the claim,
  // then abort raises SIGABRT. This time expected equals me, so the signal is passed on without a
  // second dump and without waiting for itself.
  if (g_handling_tid.compare_exchange_strong(expected, me)) return true;
  if (expected != me) {
    while (!g_dumped.load()) sigsafe::sleep_ms(10);
  }
  return false;
}

void crash_signal_handler(int sig, siginfo_t* info, void* context) {
  // The interrupted code may go on when the earlier handler deals with the signal, so errno has to
  // survive the dump.
  const int saved_errno = errno;
  if (claim_dump()) {
    crash_exception_pointers pointers {info, context};
    crashFilter(&pointers);
    g_dumped = true;
  }
  pass_signal_on(sig, info);
  errno = saved_errno;
}

// An uncaught exception: dumped where std::terminate was called (its stack still holds the
// throw), then the terminate handler in place before runs, or abort().
[[noreturn]] void crash_terminate_handler() {
  if (claim_dump()) {
    siginfo_t info {};
    // A made-up signal, as if the thread had aborted: SI_TKILL is negative, so write_signal stores
    // the sender and no address.
    info.si_signo = SIGABRT;
    info.si_code = SI_TKILL;
    info.si_pid = ::getpid();
    info.si_uid = ::getuid();
    ucontext_t context {};
    ::getcontext(&context);
    crash_exception_pointers pointers {&info, &context};
    crashFilter(&pointers);
    g_dumped = true;
  }
  std::terminate_handler previous = filter().previous_terminate;
  // A terminate handler is not supposed to return; abort covers the case that it does.
  if (previous && previous != &crash_terminate_handler) previous();
  std::abort();
}

// --- the filters of every library in the process ---------------------------------------------
// Each library that links this code has a copy of its own, with its own filter. A filter hands
// signals on to the handler it replaced, which may be the filter of a library loaded before;
// when that library is unloaded first, the later filter would hand on into unmapped code. So
// every copy lists its filter in one table per process, which each copy finds by its name
// among the process's mappings (no symbol is shared between libraries), and a copy that takes
// its filter out points whoever hands on to it at what it handed on to itself. The table is a
// private mapping: a forked child changes its own copy. Changes are serialised by the loader
// (library constructors and destructors) and by the table's own lock.

constexpr char kChainName[] = "quelt-crash-filters";
constexpr std::uint64_t kChainMagic = 0x3174696d61726351ull;
// The layout below and the signal list; a table of another layout is left alone.
constexpr std::uint32_t kChainLayout = 0x10000u + kSignalCount;
constexpr std::size_t kChainSize = 4096;

// The pointers lead into the copy that owns the entry, so the entry has to go before the
// filter_state of that copy is deleted.
struct chain_entry {
  void* handler;  // the copy's signal handler; null: a free entry
  struct sigaction* previous;  // the kSignalCount actions it replaced
  void* terminate;  // its terminate handler
  std::terminate_handler* previous_terminate;
};

struct chain_table {
  std::uint64_t magic;
  std::uint32_t layout;
  std::uint32_t lock;
  // On a 64-bit system an entry takes 32 bytes, so (4096 - 16) / 32 = 127 of them fit and the
  // table uses 4080 bytes.
  chain_entry entries[(kChainSize - 16) / sizeof(chain_entry)];
};
static_assert(sizeof(chain_table) <= kChainSize, "one page");

// A spin lock kept in the table itself, because the copies share no symbols and so have no mutex
// in common.
class chain_lock {
 public:
  explicit chain_lock(chain_table* t) : t_(t) {
    while (__atomic_exchange_n(&t_->lock, 1u, __ATOMIC_ACQUIRE)) sigsafe::sleep_ms(1);
  }
  ~chain_lock() { __atomic_store_n(&t_->lock, 0u, __ATOMIC_RELEASE); }
  chain_lock(const chain_lock&) = delete;
  chain_lock& operator=(const chain_lock&) = delete;

 private:
  chain_table* t_;
};

// The tables of this process, lowest address first (two copies racing may each have made one).
std::vector<chain_table*> chain_tables() {
  std::vector<chain_table*> out;
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return out;
  // The kernel lists a memfd mapping under this name, with "(deleted)" because the file stands in
  // no folder.
  const std::string wanted = std::string("/memfd:") + kChainName + " (deleted)";
  char line[4608];
  while (std::fgets(line, sizeof line, maps)) {
    std::string text(line);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.size() < wanted.size() || text.compare(text.size() - wanted.size(), wanted.size(), wanted) != 0) continue;
    const char* p = line;
    const std::uint64_t start = parse_hex(p);
    auto* t = reinterpret_cast<chain_table*>(static_cast<std::uintptr_t>(start));
    // make_chain_table writes magic last, so a table that is still being made is passed over.
    if (t->magic == kChainMagic && t->layout == kChainLayout) out.push_back(t);
  }
  std::fclose(maps);
  std::sort(out.begin(), out.end());
  return out;
}

chain_table* make_chain_table() {
  const int fd = static_cast<int>(::syscall(SYS_memfd_create, kChainName, 1u /* MFD_CLOEXEC */));
  if (fd < 0) return nullptr;
  void* p = MAP_FAILED;
  if (::ftruncate(fd, static_cast<off_t>(kChainSize)) == 0) {
    // The mapping stays after the descriptor is closed, and its name in the maps file is what the
    // other copies look for.
    p = ::mmap(nullptr, kChainSize, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
  }
  ::close(fd);
  if (p == MAP_FAILED) return nullptr;
  auto* t = static_cast<chain_table*>(p);
  std::memset(t, 0, kChainSize);
  t->layout = kChainLayout;
  __atomic_store_n(&t->magic, kChainMagic, __ATOMIC_RELEASE);
  return t;
}

void chain_add(filter_state& f) {
  std::vector<chain_table*> tables = chain_tables();
  if (tables.empty()) {
    if (!make_chain_table()) return;
    // Looks again instead of taking the new table directly: another copy may have made one at the
    // same time, and the lowest address settles which one is used.
    tables = chain_tables();
    if (tables.empty()) return;
  }
  chain_table* t = tables.front();
  chain_lock lock(t);
  for (chain_entry& e : t->entries) {
    // Takes the first free entry, which may be one that chain_remove has cleared. When no entry is
    // free the copy stays unlisted.
    if (e.handler) continue;
    e = chain_entry{reinterpret_cast<void*>(&crash_signal_handler), f.previous,
                    reinterpret_cast<void*>(&crash_terminate_handler), &f.previous_terminate};
    return;
  }
}

// The filters of other copies that hand on to this one's handlers hand on to what this one
// replaced; this copy's entry goes.
void chain_remove(filter_state& f) {
  void* const own = reinterpret_cast<void*>(&crash_signal_handler);
  void* const own_terminate = reinterpret_cast<void*>(&crash_terminate_handler);
  // Goes through every table, since racing copies may have been entered in different ones.
  for (chain_table* t : chain_tables()) {
    chain_lock lock(t);
    for (chain_entry& e : t->entries) {
      if (!e.handler) continue;
      if (e.handler == own) {
        e = chain_entry{};
        continue;
      }
      for (int i = 0; i < kSignalCount; ++i) {
        const struct sigaction& theirs = e.previous[i];
        if ((theirs.sa_flags & SA_SIGINFO) && reinterpret_cast<void*>(theirs.sa_sigaction) == own) {
          // Example: A was installed first and B after it, so B's previous action is A's handler.
          // When A goes, B gets what A had replaced, and a signal passes from B straight to that.
          e.previous[i] = f.previous[i];
        }
      }
      if (reinterpret_cast<void*>(*e.previous_terminate) == own_terminate) *e.previous_terminate = f.previous_terminate;
    }
  }
}

}  // namespace

// --- the writer -----------------------------------------------------------------------------

std::string dumpTimestamp() { return diaglib::local_time_text("%d-%m-%y %H-%M-%S"); }

// Settles two processes: the one to dump, taken from the handle or else from the record, and the
// one whose memory holds the exception pointers, chosen by client_pointers. It returns 1 on every
// path, so success or failure shows only in the log.
long writeMiniDump(const CrashRecord& record, const oscompat::process_handle& process,
                   const std::string& dump_template, bool client_pointers) {
  const std::string path = diaglib::replace_all(dump_template, kDumpTimeToken, dumpTimestamp());
  const int self_pid = static_cast<int>(::getpid());
  const int pid = process.valid() ? static_cast<int>(process.pid()) : static_cast<int>(record.process_id);
  const bool self = pid == self_pid;
  arena a;
  if (!map_arena(a)) {
    log_through_logger(1, kCreatingFolder, path.c_str());
    log_through_logger(2, kWriteFailed, nullptr);
    return 1;
  }
  dump_to_path(record, pid, self, client_pointers ? pid : self_pid, path.c_str(), &log_through_logger,
               oscompat::sigsafe::local_utc_offset(), a);
  unmap_arena(a);
  return 1;
}

// --- the filter -----------------------------------------------------------------------------

long crashFilter(crash_exception_pointers* pointers) {
  // Runs inside the handlers, so it works with the prepared state and with buffers on the stack.
  // The address of the caller's pointers goes into the record as a number, which holds because the
  // dumped process is this one and the caller waits here.
  filter_state& f = filter();
  CrashRecord record;
  record.thread_id = static_cast<std::uint32_t>(sigsafe::current_tid());
  record.process_id = static_cast<std::uint32_t>(::getpid());
  record.exception_pointers = reinterpret_cast<std::uintptr_t>(pointers);
  diaglib::write_signal_log_line(2, kExceptionReceived);
  char stamp[32];
  sigsafe::format_time(sigsafe::local_time(f.utc_offset), "%d-%m-%y %H-%M-%S", stamp, sizeof stamp);
  char path[4096];
  fill_template(f.dump_template, stamp, path, sizeof path);
  // Starts the arena afresh; otherwise a second dump would find it partly used.
  f.memory.used = 0;
  const int pid = static_cast<int>(::getpid());
  dump_to_path(record, pid, true, pid, path, &diaglib::write_signal_log_line, f.utc_offset, f.memory);
  return 1;
}

// The reference leads into the filter state and ends with releaseDiagnostics.
const PathProvider& dumpPathProvider() { return filter().provider; }

// A second call renews the provider, the template and the offset but leaves the handlers alone,
// since installing again would store this copy's own handler as the one to hand on to. What a
// handler needs is ready before the first sigaction call.
void installCrashFilter(PathProvider dump_path_provider) {
  filter_state& f = filter();
  std::lock_guard<std::mutex> lock(f.m);
  f.provider = std::move(dump_path_provider);
  std::string tmpl;
  try {
    if (f.provider) tmpl = f.provider();
  } catch (...) {
    // A provider that throws leaves an empty template and does not stop the installation.
    tmpl.clear();
  }
  const std::size_t n = std::min(tmpl.size(), sizeof f.dump_template - 1);
  std::memcpy(f.dump_template, tmpl.data(), n);
  f.dump_template[n] = 0;
  f.utc_offset = sigsafe::local_utc_offset();
  diaglib::prepare_signal_log();
  if (!f.memory.base) map_arena(f.memory);
  if (f.installed) return;

  // The installing thread gets an alternate stack when it has none, so that a stack overflow
  // on it still runs the handler. Never freed: the thread may outlive a library that unloads.
  stack_t current {};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
    std::size_t size = 65536;
    // The size stays 65536 unless four times the system's figure is more: 8192 gives 32768 and
    // changes nothing, 20000 gives 80000. The whole dump runs on this stack, with buffers of 4096
    // bytes in crashFilter and in write_process.
    long min = ::sysconf(_SC_SIGSTKSZ);
    if (min > 0 && static_cast<std::size_t>(min) * 4 > size) size = static_cast<std::size_t>(min) * 4;
    void* stack = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack != MAP_FAILED) {
      stack_t ss {};
      ss.ss_sp = stack;
      ss.ss_size = size;
      ::sigaltstack(&ss, nullptr);
    }
  }
  struct sigaction sa {};
  sa.sa_sigaction = &crash_signal_handler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // No further signal is blocked, so a different fatal signal raised by the dump itself reaches
  // claim_dump, which sees the same thread and has it passed on.
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < kSignalCount; ++i) ::sigaction(kFatalSignals[i], &sa, &f.previous[i]);
  f.previous_terminate = std::set_terminate(&crash_terminate_handler);
  f.installed = true;
  chain_add(f);
}

void uninstallCrashFilter() {
  // Reads g_filter directly because filter() would make a state only to find nothing installed.
  filter_state* made = g_filter.load(std::memory_order_acquire);
  if (!made) return;
  filter_state& f = *made;
  std::lock_guard<std::mutex> lock(f.m);
  if (!f.installed) return;
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction current {};
    // A handler installed after ours stays: removing it would break its owner. When it is
    // another library's filter, it hands on to ours: chain_remove mends that.
    if (::sigaction(kFatalSignals[i], nullptr, &current) == 0 && is_our_handler(current)) {
      ::sigaction(kFatalSignals[i], &f.previous[i], nullptr);
    }
  }
  if (std::get_terminate() == &crash_terminate_handler) std::set_terminate(f.previous_terminate);
  // f.previous must still be intact here, as other copies take over its actions.
  chain_remove(f);
  f.installed = false;
}

void releaseDiagnostics() {
  // Comes before the delete because the chain table holds addresses inside the filter state.
  uninstallCrashFilter();
  if (filter_state* f = g_filter.exchange(nullptr)) {
    unmap_arena(f->memory);
    delete f;
  }
  diaglib::release_log();
}
