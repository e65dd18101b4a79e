/*
 * Appends log records to one file that several processes may share, and keeps that file within a
 * size. A LogLine gathers text and hands the finished line to writeLogLine when destroyed, which
 * opens the log on the first record and then appends under a file lock. Output state and
 * configuration are lazily made heap objects guarded by one mutex. A signal handler takes a
 * separate path that avoids the mutex and works from buffers filled by prepare_signal_log, which
 * therefore has to run beforehand. release_log drops all this state, after which the next use
 * starts afresh.
 */
#include "diaglib/diaglog.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "oscompat/codepages.h"
#include "oscompat/kernelobjects.h"
#include "oscompat/sigsafe.h"

namespace sigsafe = oscompat::sigsafe;

namespace {

// The output: one descriptor for the process, opened at the first written record.
struct log_output {
  std::mutex m;            // serialises records, the opening and configure
  // Atomic because the signal handler reads and sets it without the mutex; -1 means not opened
  // yet.
  std::atomic<int> fd{-1};
  std::atomic<bool> broken{false};  // a write failed once the file was open: nothing more
};

// Made at the first use and kept until release_log (a library's unload): records may still
// be completed while a program's statics are torn down.
template <class T>
T& lazily_made(std::atomic<T*>& slot) {
  T* made = slot.load(std::memory_order_acquire);
  if (made) return *made;
  T* fresh = new T;
  // Of several threads racing here one stores its object; for the others the failed exchange loads
  // the winner's pointer into `made`, so every caller gets the same object.
  if (slot.compare_exchange_strong(made, fresh, std::memory_order_acq_rel)) return *fresh;
  delete fresh;  // another thread made it first
  return *made;
}

std::atomic<log_output*> g_output{nullptr};

log_output& output() { return lazily_made(g_output); }

// O_APPEND puts each write at the current end of the file, even when other processes append
// through their own descriptors.
constexpr int kOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

using oscompat::flock_retry;

// Compares device and inode, so a renamed replacement at the same path is noticed. A path that no
// longer exists counts as different, which makes append_whole create the file again.
bool same_file(int fd, const std::string& path) {
  struct stat a {}, b {};
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Appends `text` under the file's flock. When the path names another file than `fd` (a
// reduction elsewhere replaced it) the descriptor is pointed at the path's file first, keeping
// its number, so that a crash handler reading it meanwhile still finds an open file.
bool append_whole(int fd, const std::string& path, const std::string& text) {
  // The lock belongs to the opened file, not to the descriptor number, so after switching files
  // the loop has to lock again and compare again. After three switches it settles for the file it
  // holds. When locking or reopening fails, the text is still written, without the lock.
  bool locked = false;
  for (int attempt = 0;; ++attempt) {
    locked = flock_retry(fd, LOCK_EX) == 0;
    if (!locked || attempt == 3 || same_file(fd, path)) break;
    flock_retry(fd, LOCK_UN);
    locked = false;
    int fresh = ::open(path.c_str(), kOpenFlags, kFileMode);
    if (fresh < 0) break;  // the old file still takes the line
    ::dup3(fresh, fd, O_CLOEXEC);
    ::close(fresh);
  }
  bool ok = sigsafe::write_all(fd, text.data(), text.size());
  if (locked) flock_retry(fd, LOCK_UN);
  return ok;
}

// Stays in the log's folder, so the later rename remains within one file system. "a/log.txt" gives
// "a/log.tmplog"; in "/x.d/log" the dot belongs to a folder, so the result is "/x.d/log.tmplog".
std::string temporary_path_of(const std::string& path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".tmplog";
  return path.substr(0, dot) + ".tmplog";
}

// Copies the whole lines of `in` that begin after `offset` to `out`, the last one ended.
bool copy_tail_lines(int in, off_t offset, int out) {
  std::vector<char> buf(65536);
  bool skipping = true;
  char last = '\n';
  while (true) {
    ssize_t n = ::pread(in, buf.data(), buf.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    offset += n;
    const char* p = buf.data();
    std::size_t len = static_cast<std::size_t>(n);
    if (skipping) {
      const void* nl = std::memchr(p, '\n', len);
      // No line end in this block: the cut line is longer than the buffer, so the whole block is
      // dropped and the search goes on in the next one. If none is ever found, nothing is copied
      // and the result is still success.
      if (!nl) continue;
      std::size_t skip = static_cast<const char*>(nl) - p + 1;
      p += skip;
      len -= skip;
      skipping = false;
    }
    if (len == 0) continue;
    if (!sigsafe::write_all(out, p, len)) return false;
    last = p[len - 1];
  }
  return last == '\n' || sigsafe::write_all(out, "\n", 1);
}

// Opens the log: provider, folder, reduction, file, banner (and marker).
bool open_log(DiagLogger& cfg, log_output& out) {
  std::string path;
  try {
    path = cfg.logPathProvider();
  } catch (...) {
    return false;
  }
  // Stored before reduceLogFile runs, since that reads the path from the configuration.
  cfg.logPath = path;
  if (path.empty()) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // A failing existence test counts as a file that cannot be opened.
    if (errno != ENOENT || !sigsafe::make_parent_folders(path.c_str(), kFolderMode)) return false;
  }
  // Reducing before the open lets the descriptor start out on the shortened file instead of the
  // one the rename replaces.
  const bool reduced = reduceLogFile();
  int fd = ::open(path.c_str(), kOpenFlags, kFileMode);
  if (fd < 0) return false;
  out.fd = fd;
  std::string head = logBanner();
  if (reduced) head += std::string(kLogReductionMarker) + "\n";
  if (!append_whole(fd, path, head)) {
    out.broken = true;
    return false;
  }
  return true;
}

// Prepared for the signal handler's lines.
struct signal_log_state {
  char path[4096] = {0};
  char name[512] = {0};
  long utc_offset = 0;
};
signal_log_state g_signal_log;

// Cuts text that is too long to size - 1 bytes, so the result is always terminated; `size` must be
// at least 1.
void copy_text(char* dest, std::size_t size, const std::string& text) {
  std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(dest, text.data(), n);
  dest[n] = 0;
}

}  // namespace

// --- configuration ------------------------------------------------------------------------

namespace {
std::atomic<DiagLogger*> g_logger{nullptr};
}  // namespace

DiagLogger* DiagLogger::instance() {
  DiagLogger* made = g_logger.load(std::memory_order_acquire);
  if (made) return made;
  DiagLogger* fresh = new DiagLogger;
  if (g_logger.compare_exchange_strong(made, fresh, std::memory_order_acq_rel)) return fresh;
  delete fresh;
  return made;
}

// Waits for a record in progress. A log that is already open stays open: writeLogLine asks the new
// provider for a path only when there is no descriptor.
void DiagLogger::configure(const std::string& name, PathProvider log_path_provider, std::uint64_t max_size,
                           std::uint64_t reduce_size) {
  std::lock_guard<std::mutex> lock(output().m);
  programName = name;
  logPathProvider = std::move(log_path_provider);
  maxSize = max_size;
  reduceSize = reduce_size;
}

std::string localAppDataFolder() {
  const char* local = std::getenv("LOCALAPPDATA");
  if (local && *local) return local;
  const char* data = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is passed over, as if it were unset.
  if (data && data[0] == '/') return data;
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.local/share";
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir) {
    return std::string(found->pw_dir) + "/.local/share";
  }
  return ".";
}

std::string joinBasePath(const std::string& base, const std::string& relative) {
  if (base.empty()) return relative;
  return base.back() == '/' ? base + relative : base + "/" + relative;
}

// The environment is read at each call of the provider, not when the provider is made.
PathProvider basePathProvider(const std::string& relative) {
  return [relative] { return joinBasePath(localAppDataFolder(), relative); };
}

// --- lines --------------------------------------------------------------------------------

const char* logLevelTag(int level) {
  switch (level) {
    case 0: return "[DEBUG]";
    case 1: return "[INFO ]";
    case 2: return "[WARN ]";
    case 3: return "[ERROR]";
    default: return "[?????]";
  }
}

std::string logTimestamp() { return diaglib::local_time_text("%d/%m/%y %H:%M:%S"); }

std::string logBanner() {
  const std::string title = "# " + logTimestamp() + " - " + DiagLogger::instance()->programName + " #";
  // The frame is as long as the title: with the 17-character time and a program name of 3
  // characters, 2 + 17 + 3 + 3 + 2 = 27 signs.
  const std::string frame(title.size(), '#');
  return "\n" + frame + "\n" + title + "\n" + frame + "\n";
}

void writeLogLine(const std::string& line) {
  try {
    log_output& out = output();
    std::lock_guard<std::mutex> lock(out.m);
    if (out.broken) return;
    DiagLogger& cfg = *DiagLogger::instance();
    if (out.fd < 0) {
      if (!cfg.logPathProvider) return;  // before configure: dropped
      // A failed open loses this record, but unless `broken` was set the next record tries again.
      // The provider runs with the mutex held, so it must not log through writeLogLine itself.
      if (!open_log(cfg, out)) return;
    }
    if (!append_whole(out.fd, cfg.logPath, line)) out.broken = true;
  } catch (...) {
    // No failure of the log reaches the code that logs.
  }
}

// Keeps the tail of a log that has outgrown maxSize by copying it to a temporary file and renaming
// that over the log. Returns true only when the file was replaced. A reduceSize of 0 turns this
// off. It does not take the mutex itself; open_log calls it with the mutex held.
bool reduceLogFile() {
  DiagLogger& cfg = *DiagLogger::instance();
  if (cfg.reduceSize == 0 || cfg.logPath.empty()) return false;
  const std::string& path = cfg.logPath;
  for (int attempt = 0; attempt < 4; ++attempt) {
    int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    // Writers append under the same lock, so no line lands in the file while it is copied.
    if (flock_retry(in, LOCK_EX) != 0) {
      ::close(in);
      return false;
    }
    if (!same_file(in, path)) {  // another process reduced it meanwhile: look again
      ::close(in);
      continue;
    }
    struct stat st {};
    if (::fstat(in, &st) != 0 || static_cast<std::uint64_t>(st.st_size) <= cfg.maxSize) {
      ::close(in);
      return false;
    }
    const std::string tmp = temporary_path_of(path);
    ::unlink(tmp.c_str());
    int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (out < 0) {
      ::close(in);
      return false;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    // With maxSize 1000, reduceSize 300 and a file of 1200 bytes, the copy starts at 900 and then
    // moves on to the next line start, so slightly less than 300 bytes may remain.
    const off_t offset = static_cast<off_t>(size > cfg.reduceSize ? size - cfg.reduceSize : 0);
    bool ok = copy_tail_lines(in, offset, out);
    // The close comes first in the expression so that it happens even after a failed copy, and its
    // own failure also prevents the rename; the old log then stays as it was.
    ok = ::close(out) == 0 && ok;
    ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
    ::close(in);  // lets the waiting writers go on, into the new file
    return ok;
  }
  return false;
}

// --- records ------------------------------------------------------------------------------

LogLine::LogLine(int level, std::string line_template) : level_(level), template_(std::move(line_template)) {}

LogLine::LogLine(LogLevel level, std::string line_template)
    : LogLine(static_cast<int>(level), std::move(line_template)) {}

LogLine::~LogLine() {
  // Level 0 records are discarded here, before any formatting.
  if (level_ == 0) return;
  try {
    writeLogLine(format());
  } catch (...) {
  }
}

LogLine& LogLine::operator<<(const std::wstring& text) { return *this << diaglib::to_utf8(text); }
// A null pointer is logged as empty text.
LogLine& LogLine::operator<<(const wchar_t* text) { return *this << std::wstring(text ? text : L""); }
LogLine& LogLine::operator<<(wchar_t c) { return *this << std::wstring(1, c); }
LogLine& LogLine::operator<<(const std::u16string& text) { return *this << diaglib::to_utf8(text); }
LogLine& LogLine::operator<<(const char16_t* text) { return *this << std::u16string(text ? text : u""); }
LogLine& LogLine::operator<<(char16_t c) { return *this << std::u16string(1, c); }

// The message goes in last, so a "<TIME>" or "<LVL>" inside the logged text is left as it stands.
std::string LogLine::format() const {
  std::string line = diaglib::replace_all(template_, "<LVL>", logLevelTag(level_));
  line = diaglib::replace_all(std::move(line), "<TIME>", logTimestamp());
  return diaglib::replace_all(std::move(line), "<TXT>", text_.str());
}

// --- helpers ------------------------------------------------------------------------------

namespace diaglib {

std::string to_utf8(const std::wstring& text) {
  std::u16string units;
  units.reserve(text.size());
  for (wchar_t w : text) {
    const auto c = static_cast<std::uint32_t>(w);
    if (c > 0x10FFFF) {
      units.push_back(0xFFFD);
    } else if (c >= 0x10000) {
      // Characters above 0xFFFF become a surrogate pair: for 0x1F600 the remainder is 0xF600,
      // giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
      units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
  }
  return oscompat::utf16_to_utf8(units);
}

std::string to_utf8(const std::u16string& text) { return oscompat::utf16_to_utf8(text); }

std::string replace_all(std::string text, const std::string& token, const std::string& value) {
  if (token.empty()) return text;
  std::size_t pos = 0;
  while ((pos = text.find(token, pos)) != std::string::npos) {
    text.replace(pos, token.size(), value);
    // Continues behind the inserted value, so a value that contains the token is not replaced
    // again and the loop ends.
    pos += value.size();
  }
  return text;
}

// The expanded text must fit in 64 bytes with its terminator, because the result of strftime is
// not checked.
std::string local_time_text(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

void prepare_signal_log() {
  DiagLogger& cfg = *DiagLogger::instance();
  std::string path, name;
  {
    // Calling output() also creates the output object, without which write_signal_log_line returns
    // at once.
    std::lock_guard<std::mutex> lock(output().m);
    path = cfg.logPath;
    name = cfg.programName;
    // No log opened yet: the provider is asked now, because the handler cannot call it. If it
    // throws, the path stays empty and the handler writes only to a log that is open by then.
    if (path.empty() && cfg.logPathProvider) {
      try {
        path = cfg.logPathProvider();
      } catch (...) {
        path.clear();
      }
    }
  }
  copy_text(g_signal_log.path, sizeof g_signal_log.path, path);
  copy_text(g_signal_log.name, sizeof g_signal_log.name, name);
  g_signal_log.utc_offset = sigsafe::local_utc_offset();
}

// Takes no mutex, since the interrupted thread may be holding it, and builds the line in fixed
// buffers on the stack. The layout is fixed here; a LogLine template plays no part.
void write_signal_log_line(int level, const char* text, const char* tail) {
  if (level == 0) return;
  log_output* made = g_output.load();  // a signal handler makes nothing
  if (!made) return;
  log_output& out = *made;
  if (out.broken) return;
  char stamp[32];
  sigsafe::format_time(sigsafe::local_time(g_signal_log.utc_offset), "%d/%m/%y %H:%M:%S", stamp, sizeof stamp);
  int fd = out.fd.load();
  sigsafe::text<4096> line;
  if (fd < 0) {
    if (!g_signal_log.path[0]) return;
    sigsafe::make_parent_folders(g_signal_log.path, kFolderMode);
    int fresh = ::open(g_signal_log.path, kOpenFlags, kFileMode);
    if (fresh < 0) return;
    int expected = -1;
    // If another thread opened the log in the meantime, its descriptor is used and no banner is
    // added here.
    if (out.fd.compare_exchange_strong(expected, fresh)) {
      fd = fresh;
      sigsafe::text<1024> title;
      title.add("# ").add(stamp).add(" - ").add(g_signal_log.name).add(" #");
      line.add("\n").add_char('#', title.len).add("\n").add(title.data).add("\n").add_char('#', title.len).add("\n");
    } else {
      ::close(fresh);
      fd = expected;
    }
  }
  line.add("[").add(stamp).add("] ").add(logLevelTag(level)).add(" ").add(text).add(tail).add("\n");
  // Another process may hold the lock a moment (a reduction); a crash does not wait long.
  bool locked = false;
  // Tries for about a second, 200 times 5 ms, then writes without the lock.
  for (int i = 0; i < 200 && !locked; ++i) {
    locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked) sigsafe::sleep_ms(5);
  }
  sigsafe::write_all(fd, line.data, line.len);
  if (locked) ::flock(fd, LOCK_UN);
}

// Takes no lock and deletes the mutex with its object, so no other thread may be logging at that
// time. Pointers from DiagLogger::instance() are invalid afterwards.
void release_log() {
  if (log_output* out = g_output.exchange(nullptr)) {
    const int fd = out->fd.exchange(-1);
    if (fd >= 0) ::close(fd);
    delete out;
  }
  delete g_logger.exchange(nullptr);
  g_signal_log = signal_log_state{};
}

}  // namespace diaglib
