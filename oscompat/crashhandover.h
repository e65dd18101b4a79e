#pragma once
// The crash hand-over between the program and its crash monitor (the pair of named kernel
// objects and the record of unhandled-exception information): the mutex the monitor waits on,
// the 16 bytes of shared memory that describe the crash, and what the record points at.
#include <csignal>
#include <cstdint>

inline constexpr const char* kCrashMutexName = "FW_DADAZ_CRASH_MUTEX";
inline constexpr const char* kCrashSharedMemoryName = "FW_DADAZ_CRASH_SHARED_MEMORY";

// The 16 bytes handed to the monitor and to the dump writer (little-endian, no padding).
#pragma pack(push, 1)
struct CrashRecord {
  std::uint32_t thread_id = 0;
  std::uint32_t process_id = 0;
  std::uint64_t exception_pointers = 0;  // 0: no crash
};
#pragma pack(pop)
static_assert(sizeof(CrashRecord) == 16, "the monitor reads exactly 16 bytes");

// What a fatal-signal handler was given by the system; a record's exception_pointers is the
// address of one of these inside the crashed process.
struct crash_exception_pointers {
  siginfo_t* info = nullptr;
  void* context = nullptr;  // ucontext_t*
};
