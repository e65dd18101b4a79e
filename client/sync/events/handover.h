#pragma once
// Marks of the hand-overs between threads that pass through Qt: the workers' `finished`
// signals and QThread::wait. (Calls passed to another thread carry their data under a lock of
// their own instead.) The system's Qt library is not built for the thread
// checker, which therefore cannot see these hand-overs; the marks tell it. A `send` on a key
// happens before every later `take` on the same key. Without the checker they are empty.
namespace handover {

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
inline void send(const void* key) { __tsan_release(const_cast<void*>(key)); }
inline void take(const void* key) { __tsan_acquire(const_cast<void*>(key)); }
#else
inline void send(const void*) {}
inline void take(const void*) {}
#endif

}  // namespace handover
