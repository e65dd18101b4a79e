#include "runtime/applogger.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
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
applogger* g_instance = nullptr;

}  // namespace

// ---- asynclogwriter -------------------------------------------------------------------------

asynclogwriter::asynclogwriter() = default;

asynclogwriter::~asynclogwriter() {
  stop_and_join();
  std::lock_guard<std::mutex> lock(file_mutex);
  if (file) file->close();
  file.reset();
}

void asynclogwriter::push(const std::string& line) {
  if (mode_.load() == 0) return;
  std::lock_guard<std::mutex> lock(lines_mutex);
  lines.push_back(line);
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
  std::list<std::string> batch;
  {
    std::lock_guard<std::mutex> lock(lines_mutex);
    batch.swap(lines);
  }
  if (batch.empty()) return;
  switch (mode_.load()) {
    case 1: {
      std::lock_guard<std::mutex> lock(console_mutex);
      for (const auto& line : batch) std::cout << utf8_to_oem(line) << std::endl;
      break;
    }
    case 2: {
      std::lock_guard<std::mutex> lock(file_mutex);
      if (file) {
        for (auto& line : batch) {
          line.push_back('\n');
          file->write(line.data(), line.size());  // a failed line is lost; the next goes on
        }
        rotate();
      }
      break;
    }
    default:
      break;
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
  file->open(path_, 1, 0, 1);  // on failure later lines are lost until the next open_file
}

void asynclogwriter::run() {
  for (;;) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    flush();
    {
      std::unique_lock<std::mutex> lock(thread_mutex);
      if (!stop) {
        thread_wake.wait_until(lock, deadline, [this] { return stop; });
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
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  if (!g_instance) g_instance = new applogger();
  return g_instance;
}

void applogger::destroy_instance() {
  applogger* logger = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    logger = g_instance;
    g_instance = nullptr;
  }
  if (!logger) return;
  logger->writer.stop_and_join();
  delete logger;
}

std::string applogger::format_line(const std::string& date, const std::string& text, int level, int kind) {
  static const char* const kWords[] = {"ALL", "DEBUG", "INFO", "WARN", "ERROR", "FATAL", "NONE"};
  static const char* const kFill[] = {"  ", "", " ", " ", "", "", " "};
  const bool known = level >= 0 && level <= 6;
  std::string line;
  line.reserve(date.size() + text.size() + 24);
  line += "[";
  line += date;
  line += "] [";
  if (known) line += kWords[level];
  line += "] ";
  if (known) line += kFill[level];
  line += ": ";
  if (kind == guilogging::STATE_TEXT) line += "[GUI] ";
  line += text;
  return line;
}

void applogger::log(const std::string& text, int level, int kind) {
  const std::string date = local_time_string(kDateFormat);
  if (level >= min_level.load()) writer.push(format_line(date, text, level, kind));
  if (kind != guilogging::LOG_ONLY) {
    auto rec = std::make_unique<genericcontainer<std::string>>();
    rec->set<std::string>("date", date);
    rec->set<std::string>("message", text);
    rec->set<guilogging::guilogging>("type", static_cast<guilogging::guilogging>(kind));
    msgdispatch::instance()->post(std::move(rec), kGuiGroup);
  }
}

void applogger::set_level(int level) { min_level = level; }

void applogger::set_file(const std::string& path) { writer.open_file(path); }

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
