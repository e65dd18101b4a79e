#include "runtime/applogger.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "fs/rawfile.h"
#include "runtime/conversions.h"
#include "runtime/genericcontainer.h"
#include "runtime/msgdispatch.h"

namespace {

const char kDateFormat[] = "%d/%m/%Y %H:%M:%S";
const char kGuiGroup[] = "gui_msgs";

bool file_size(const std::string& path, unsigned long long& size) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  size = static_cast<unsigned long long>(st.st_size);
  return true;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string archive_name(const std::string& folder, int n) {
  return folder + "log_archive_" + std::to_string(n) + ".txt";
}

void report(const std::string& text) {
  std::cout << text << std::flush;
}

std::mutex g_instance_mutex;
std::atomic<applogger*> g_instance{nullptr};

}  // namespace

// ---- asynclogwriter -------------------------------------------------------------------------

asynclogwriter::asynclogwriter() = default;

asynclogwriter::~asynclogwriter() {
  stop_and_join();
  std::lock_guard<std::mutex> lock(file_mutex);
  if (file) file->close();
  file.reset();
}

void asynclogwriter::push(const std::string& line) { push(line.data(), line.size()); }

void asynclogwriter::push(const char* line, std::size_t size) {
  if (mode_.load(std::memory_order_relaxed) == 0) return;
  // Room is taken in queue order under the lock; the bytes are copied after it, so loggers on
  // several threads hold the lock only for the bookkeeping.
  struct piece {
    block* to;
    char* at;
    std::size_t size;
  };
  piece inline_pieces[2];
  std::vector<piece> more;  // a line longer than a block
  std::size_t count = 0;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(lines_mutex);
    std::size_t left = size + 1;  // the line and its "\n"
    while (left > 0) {
      if (lines.empty() || lines.back()->used == kBlockSize) {
        if (pool.empty()) {
          lines.push_back(std::unique_ptr<block>(new block));  // not zero-filled
        } else {
          lines.push_back(std::move(pool.back()));
          pool.pop_back();
        }
      }
      block* b = lines.back().get();
      const std::size_t n = std::min(left, kBlockSize - b->used);
      const piece p{b, b->data + b->used, n};
      if (count < 2) {
        inline_pieces[count] = p;
      } else {
        more.push_back(p);
      }
      ++count;
      b->used += n;
      b->copying.fetch_add(1, std::memory_order_relaxed);
      left -= n;
    }
    // A burst is written before its 200 ms are up, so the queue stays within what the pool
    // of blocks holds.
    wake = lines.size() >= kWakeBlocks && !backlog.exchange(true);
  }
  std::size_t from = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const piece& p = i < 2 ? inline_pieces[i] : more[i - 2];
    std::size_t n = p.size;
    if (from + n > size) --n;  // the last piece ends with the line feed
    std::memcpy(p.at, line + from, n);
    if (n < p.size) p.at[n] = '\n';
    from += n;
    p.to->copying.fetch_sub(1, std::memory_order_release);
  }
  if (wake) thread_wake.notify_all();
}

void asynclogwriter::start() {
  std::lock_guard<std::mutex> lock(thread_mutex);
  if (thread.joinable()) return;
  stop = false;
  thread = std::thread(&asynclogwriter::run, this);
}

void asynclogwriter::stop_and_join() {
  {
    std::lock_guard<std::mutex> lock(thread_mutex);
    if (!thread.joinable()) return;
    stop = true;
  }
  // The wait is cut short: the thread runs its last flush at once.
  thread_wake.notify_all();
  thread.join();
}

void asynclogwriter::use_console() {
  flush();
  std::lock_guard<std::mutex> lock(file_mutex);
  if (file) file->close();
  file.reset();
  path_.clear();
  mode_ = 1;
}

namespace {

// Every write lands at the file's end even when another process writes the same log (a second
// start writes its banner before it hands over): without it each writer keeps its own offset
// and overwrites the other's lines.
void append_only(rawfile& f) {
  const int flags = ::fcntl(f.handle, F_GETFL);
  if (flags >= 0) ::fcntl(f.handle, F_SETFL, flags | O_APPEND);
}

}  // namespace

bool asynclogwriter::open_file(const std::string& path) {
  flush();
  std::lock_guard<std::mutex> lock(file_mutex);
  if (file) {
    file->close();
    file.reset();
    mode_ = 0;
    path_.clear();
  }
  auto f = std::make_unique<rawfile>();
  // Write access, others may read, open or create.
  if (!f->open(path, 1, 0, 1)) return false;
  append_only(*f);
  if (!f->seek(0, 2)) {
    f->close();
    return false;
  }
  file = std::move(f);
  path_ = path;
  mode_ = 2;
  return true;
}

std::string asynclogwriter::path() const {
  std::lock_guard<std::mutex> lock(file_mutex);
  return path_;
}

void asynclogwriter::flush() {
  std::lock_guard<std::mutex> order(flush_mutex);
  flush_locked();
}

void asynclogwriter::flush_locked() {
  {
    std::lock_guard<std::mutex> lock(lines_mutex);
    batch.swap(lines);
  }
  if (batch.empty()) return;
  // Lines whose room was taken before the swap may still be being copied.
  for (const auto& b : batch) {
    while (b->copying.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  }
  switch (mode_.load()) {
    case 1: {
      std::string text;
      for (const auto& b : batch) text.append(b->data, b->used);
      std::lock_guard<std::mutex> lock(console_mutex);
      const std::string out = utf8_to_oem(text);
      std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
      std::cout.flush();
      break;
    }
    case 2: {
      std::lock_guard<std::mutex> lock(file_mutex);
      if (file) {
        write_batch();
        rotate();
      }
      break;
    }
    default:
      break;
  }
  std::lock_guard<std::mutex> lock(lines_mutex);
  for (auto& b : batch) {
    if (pool.size() == kPooledBlocks) break;
    b->used = 0;
    pool.push_back(std::move(b));
  }
  batch.clear();
}

void asynclogwriter::write_batch() {
  // One write for the whole batch.
  const int fd = file->handle;
  std::size_t first = 0;
  while (first < batch.size()) {
    std::vector<iovec> parts;
    std::size_t bytes = 0;
    for (std::size_t i = first; i < batch.size() && parts.size() < IOV_MAX; ++i) {
      parts.push_back(iovec{batch[i]->data, batch[i]->used});
      bytes += batch[i]->used;
    }
    ssize_t n;
    do {
      n = ::writev(fd, parts.data(), static_cast<int>(parts.size()));
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(bytes)) {
      first += parts.size();
      continue;
    }
    // A short or failed write: the rest goes the careful way.
    std::size_t done = n > 0 ? static_cast<std::size_t>(n) : 0;
    std::size_t index = first;
    while (done >= batch[index]->used) {
      done -= batch[index]->used;
      ++index;
    }
    write_remainder(index, done);
    return;
  }
}

void asynclogwriter::write_remainder(std::size_t block_index, std::size_t offset) {
  // What is left, written until done. When a write fails, the line it failed in is lost and
  // writing goes on with the next line, as if each line had been written on its own.
  std::string rest;
  for (std::size_t i = block_index; i < batch.size(); ++i)
    rest.append(batch[i]->data + (i == block_index ? offset : 0),
                batch[i]->used - (i == block_index ? offset : 0));
  constexpr std::size_t kMostPerCall = std::size_t(1) << 30;  // the file record takes 32-bit sizes
  std::size_t at = 0;
  while (at < rest.size()) {
    const std::size_t part = std::min(rest.size() - at, kMostPerCall);
    std::uint64_t written = 0;
    if (file->write(rest.data() + at, part, &written)) {
      at += part;
      continue;
    }
    const std::size_t end = rest.find('\n', at + static_cast<std::size_t>(written));
    if (end == std::string::npos) return;
    at = end + 1;
  }
}

void asynclogwriter::rotate() {
  if (mode_.load() != 2 || !file || !file->is_open()) return;
  unsigned long long size = 0;
  if (!file_size(path_, size) || size <= kRotateAbove) return;

  const std::string folder = folder_of(path_);
  file->close();
  const std::string oldest = archive_name(folder, 4);
  if (exists(oldest) && std::remove(oldest.c_str()) != 0) report("ERROR could not delete '" + oldest + "'\n");
  for (int n = 3; n >= 1; --n) {
    const std::string from = archive_name(folder, n), to = archive_name(folder, n + 1);
    if (exists(from) && std::rename(from.c_str(), to.c_str()) != 0)
      report("ERROR could not rename '" + from + "' to '" + to + "'\n");
  }
  const std::string first = archive_name(folder, 1);
  if (std::rename(path_.c_str(), first.c_str()) != 0)
    report("ERROR could not rename '" + path_ + "' to '" + first + "'\n");
  // On failure later lines are lost until the next open_file.
  if (file->open(path_, 1, 0, 1)) append_only(*file);
}

void asynclogwriter::run() {
  for (;;) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    flush();
    {
      std::unique_lock<std::mutex> lock(thread_mutex);
      if (!stop) {
        thread_wake.wait_until(lock, deadline, [this] { return stop || backlog.load(); });
        backlog = false;
        continue;
      }
    }
    // One more flush after stop was seen, so a line queued just before the stop request is
    // not lost between the last flush and the test of stop.
    flush();
    std::lock_guard<std::mutex> lock(thread_mutex);
    std::lock_guard<std::mutex> flock(file_mutex);
    if (file) file->close();
    file.reset();
    mode_ = 0;
    path_.clear();
    break;
  }
}

// ---- applogger ------------------------------------------------------------------------------

applogger::applogger() {
  writer.use_console();
  writer.start();
}

applogger::~applogger() { writer.stop_and_join(); }

applogger* applogger::instance() {
  // No lock once the logger exists: every log call comes through here.
  if (applogger* logger = g_instance.load(std::memory_order_acquire)) return logger;
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  applogger* logger = g_instance.load(std::memory_order_relaxed);
  if (!logger) {
    logger = new applogger();
    g_instance.store(logger, std::memory_order_release);
  }
  return logger;
}

void applogger::destroy_instance() {
  applogger* logger = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    logger = g_instance.exchange(nullptr);
  }
  if (!logger) return;
  logger->writer.stop_and_join();
  delete logger;
}

void applogger::append_line(std::string& line, const char* date, std::size_t date_size,
                            const std::string& text, int level, int kind) {
  static const char* const kHeads[] = {"] [ALL]   : ", "] [DEBUG] : ", "] [INFO]  : ", "] [WARN]  : ",
                                       "] [ERROR] : ", "] [FATAL] : ", "] [NONE]  : "};
  line += '[';
  line.append(date, date_size);
  if (level >= 0 && level <= 6) {
    line += kHeads[level];
  } else {
    line += "] [] : ";
  }
  if (kind == guilogging::STATE_TEXT) line += "[GUI] ";
  line += text;
}

std::string applogger::format_line(const std::string& date, const std::string& text, int level, int kind) {
  std::string line;
  line.reserve(date.size() + text.size() + 24);
  append_line(line, date.data(), date.size(), text, level, kind);
  return line;
}

namespace {

// The local date and time as "%d/%m/%Y %H:%M:%S", made again only when the second changed
// (per thread, so no lock).
struct date_text {
  std::time_t second = -1;
  char text[32];
  std::size_t size = 0;
};

const date_text& current_date() {
  thread_local date_text cached;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec != cached.second) {
    std::tm local{};
    if (::localtime_r(&now.tv_sec, &local)) {
      cached.size = std::strftime(cached.text, sizeof cached.text, kDateFormat, &local);
      cached.second = now.tv_sec;
    } else {
      cached.size = 0;
    }
  }
  return cached;
}

}  // namespace

void applogger::log(const std::string& text, int level, int kind) {
  // The level is tested first: a line below it costs no date and no formatting.
  const bool write = level >= min_level.load(std::memory_order_relaxed);
  if (!write && kind == guilogging::LOG_ONLY) return;
  const date_text& date = current_date();
  if (write) {
    thread_local std::string line;
    line.clear();
    append_line(line, date.text, date.size, text, level, kind);
    writer.push(line.data(), line.size());
    if (line.capacity() > 4096) std::string().swap(line);
  }
  if (kind != guilogging::LOG_ONLY) {
    auto rec = std::make_unique<genericcontainer<std::string>>();
    rec->set<std::string>("date", std::string(date.text, date.size));
    rec->set<std::string>("message", text);
    rec->set<guilogging::guilogging>("type", static_cast<guilogging::guilogging>(kind));
    msgdispatch::instance()->post(std::move(rec), kGuiGroup);
  }
}

void applogger::set_level(int level) { min_level = level; }

void applogger::set_file(const std::string& path) { writer.open_file(path); }

void applogger::flush() { writer.flush(); }

void applogger::banner(const std::string& text) {
  const std::string hashes(100, '#');
  writer.push("");
  writer.push(hashes);
  writer.push(text);
  writer.push(hashes);
  writer.push("");
}

// ---- wrappers -------------------------------------------------------------------------------

void log_debug(const QString& text) { applogger::instance()->log(text.toUtf8().toStdString(), 1, 0); }
void log_info(const char* text) { applogger::instance()->log(text ? text : "", 2, 0); }
void log_info(const std::string& text) { applogger::instance()->log(text, 2, 0); }
void log_info(const QString& text) { applogger::instance()->log(text.toUtf8().toStdString(), 2, 0); }
void log_warning(const char* text) { applogger::instance()->log(text ? text : "", 3, 0); }
void log_warning(const QString& text) { applogger::instance()->log(text.toUtf8().toStdString(), 3, 0); }
void log_error(const char* text) { applogger::instance()->log(text ? text : "", 4, 0); }
void log_error(const std::string& text) { applogger::instance()->log(text, 4, 0); }
void log_error(const QString& text) { applogger::instance()->log(text.toUtf8().toStdString(), 4, 0); }
void log_fatal(const char* text) { applogger::instance()->log(text ? text : "", 5, 0); }
