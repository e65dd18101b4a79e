/*
 * Gives chunked reads, writes and seeks on one descriptor opened with share rules. A caller opens
 * first, then loops on read or write and closes; a handle of -1 means no file is open. Each
 * operation clears both flags before it works, so they tell only about the latest one and must be
 * looked at before the next call.
 */
#include "fs/rawfile.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "oscompat/sharedopen.h"

// Leaving -1 in the source gives the descriptor a single owner; otherwise both destructors would
// close the same number, which may by then belong to another file.
rawfile::rawfile(rawfile&& other) noexcept
    : handle(std::exchange(other.handle, -1)), failed(other.failed), eof_flag(other.eof_flag) {}

rawfile& rawfile::operator=(rawfile&& other) noexcept {
  if (this != &other) {
    if (handle >= 0) close();
    handle = std::exchange(other.handle, -1);
    failed = other.failed;
    eof_flag = other.eof_flag;
  }
  return *this;
}

// The result of this close is lost. A writer that must learn of a delayed write error has to call
// close() itself and look at its answer.
rawfile::~rawfile() {
  if (handle >= 0) oscompat::close_shared(handle);
}

void rawfile::init() {
  // A handle still open is closed rather than forgotten with its share entry.
  if (handle >= 0) oscompat::close_shared(handle);
  handle = -1;
  eof_flag = false;
  failed = false;
}

// The three codes are translated before the old handle is touched, so an invalid code sets failed
// but leaves a file that was already open as it is. With valid codes the old file is closed first,
// and stays closed even when the new open fails.
bool rawfile::open(const std::string& path, int access, int share, int disposition) {
  eof_flag = false;
  failed = false;
  unsigned acc;
  switch (access) {
    case 0: acc = oscompat::kAccessRead; break;
    case 1: acc = oscompat::kAccessWrite; break;
    case 2: acc = oscompat::kAccessRead | oscompat::kAccessWrite; break;
    default: failed = true; return false;
  }
  unsigned shr;
  switch (share) {
    case 0: shr = oscompat::kShareRead; break;
    case 1: shr = oscompat::kShareWrite; break;
    case 2: shr = oscompat::kShareDelete; break;
    case 3: shr = oscompat::kShareRead | oscompat::kShareWrite; break;
    case 4: shr = oscompat::kShareRead | oscompat::kShareWrite | oscompat::kShareDelete; break;
    case 5: shr = 0; break;
    default: failed = true; return false;
  }
  oscompat::disposition disp;
  switch (disposition) {
    case 0: disp = oscompat::disposition::open_existing; break;
    case 1: disp = oscompat::disposition::open_always; break;
    case 2: disp = oscompat::disposition::create_new; break;
    case 3: disp = oscompat::disposition::create_always; break;
    default: failed = true; return false;
  }
  // A handle still open would leak when overwritten.
  if (handle >= 0) oscompat::close_shared(handle);
  handle = oscompat::open_shared(path, acc, shr, disp);
  if (handle < 0) {
    failed = true;
    return false;
  }
  return true;
}

bool rawfile::read(void* buffer, const std::uint64_t& size, std::uint64_t* count) {
  eof_flag = false;
  failed = false;
  if (!buffer) return false;
  if (handle < 0) {
    if (count) *count = 0;
    failed = true;
    return false;
  }
  // Only the low 32 bits count: a size of 0x100000005 asks for 5 bytes. Fewer may arrive than were
  // asked for, so callers go on by count, not by size.
  const std::uint32_t want = static_cast<std::uint32_t>(size & 0xffffffffu);
  ssize_t got;
  // A signal that arrives before any data makes read fail with EINTR; that is no error of the
  // file, so the call is repeated.
  do {
    got = ::read(handle, buffer, want);
  } while (got < 0 && errno == EINTR);
  if (count) *count = got < 0 ? 0 : static_cast<std::uint64_t>(got);
  if (got < 0) {
    failed = true;
    return false;
  }
  if (got == 0) {
    eof_flag = true;
    return false;
  }
  return true;
}

bool rawfile::write(const void* buffer, const std::uint64_t& size, std::uint64_t* count) {
  eof_flag = false;
  failed = false;
  if (!buffer) return false;
  if (handle < 0) {
    if (count) *count = 0;
    failed = true;
    return false;
  }
  const std::uint32_t want = static_cast<std::uint32_t>(size & 0xffffffffu);
  const char* p = static_cast<const char*>(buffer);
  std::uint64_t done = 0;
  // The kernel may write a large buffer in parts; a part that fails ends the write.
  while (done < want) {
    // Each round continues behind what is already written: of 10 bytes with 6 taken at first, the
    // second call passes p + 6 and a length of 4.
    const ssize_t n = ::write(handle, p + done, want - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Without this exit a call that accepts nothing would repeat forever, as done would no longer
    // grow.
    if (n == 0) break;
    done += static_cast<std::uint64_t>(n);
  }
  // Set on failure too, so the caller knows how many bytes reached the file before the write
  // stopped.
  if (count) *count = done;
  if (done != want) {
    failed = true;
    return false;
  }
  return true;
}

bool rawfile::seek(std::int64_t offset, int origin) {
  eof_flag = false;
  failed = false;
  int whence;
  switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: failed = true; return false;
  }
  if (handle < 0 || ::lseek(handle, static_cast<off_t>(offset), whence) < 0) {
    failed = true;
    return false;
  }
  return true;
}

bool rawfile::close() {
  eof_flag = false;
  failed = false;
  if (handle < 0) return false;
  // Linux frees the descriptor even when close reports an error (a delayed write error),
  // so the handle is cleared either way and only the result tells.
  const int rc = oscompat::close_shared(handle);
  handle = -1;
  return rc == 0;
}
