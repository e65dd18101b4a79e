#pragma once
// The process-wide program logger. Any thread hands it a text, a level and a GUI kind; the
// line is stamped and queued on the caller's thread and written every 200 ms by the writer
// thread, to the console until the start-up gives it a file, then to the file, which is
// rotated into four archives above 50 MiB. Texts with a GUI kind are also posted, as they
// are, on the message bus group "gui_msgs".
#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class rawfile;

// What the GUI does with the posted copy of a log text.
namespace guilogging {
enum guilogging {
  LOG_ONLY = 0,       // nothing is posted
  TRANSFER_DONE = 1,  // finished-transfer notice
  LOCK_NOTICE = 2,    // lock notice
  STATE_TEXT = 3,     // state text; the file line also gets "[GUI] "
  ERROR_TEXT = 4,     // error message shown to the user
};
}  // namespace guilogging

class asynclogwriter {
 public:
  // Above this size the log file is rotated (50 MiB).
  static constexpr unsigned long long kRotateAbove = 52428800ull;

  asynclogwriter();  // mode 0: lines are dropped
  asynclogwriter(const asynclogwriter&) = delete;
  asynclogwriter& operator=(const asynclogwriter&) = delete;
  ~asynclogwriter();  // stops and joins the thread when it runs, closes the file

  // Queues a line (dropped in mode 0).
  void push(const std::string& line);
  void push(const char* line, std::size_t size);
  // Starts the writer thread; raises std::system_error when it cannot be created.
  void start();
  // Asks the thread to stop and waits for it: it writes every line queued until then,
  // closes the file and sets mode 0.
  void stop_and_join();
  // Lines already queued go to the current output first, so a switch never moves them.
  void use_console();
  bool open_file(const std::string& path);
  void flush();
  // Called under the file lock after lines were written.
  void rotate();

  int mode() const { return mode_.load(); }
  std::string path() const;

 private:
  // Queued bytes live in fixed blocks: appending never moves what is queued, and written
  // blocks go back to a small pool, so steady logging neither copies nor allocates.
  static constexpr std::size_t kBlockSize = 256u << 10;
  struct block {
    char data[kBlockSize];
    std::size_t used = 0;            // room taken (under lines_mutex)
    std::atomic<int> copying{0};     // lines whose bytes are still being copied in
  };
  static constexpr std::size_t kPooledBlocks = 64;  // 16 MiB kept for the next batches
  static constexpr std::size_t kWakeBlocks = 8;     // 2 MiB queued wake the writer early

  void run();
  void flush_locked();
  void write_batch();
  void write_remainder(std::size_t block_index, std::size_t offset);

  std::atomic<int> mode_{0};  // 0 off, 1 console, 2 file
  std::mutex thread_mutex;
  std::condition_variable thread_wake;
  std::thread thread;
  bool stop = false;
  std::atomic<bool> backlog{false};  // the queue asks for an early flush
  std::mutex lines_mutex;
  std::vector<std::unique_ptr<block>> lines;  // queued lines, each followed by "\n", oldest first
  std::vector<std::unique_ptr<block>> pool;   // empty blocks (under lines_mutex)
  std::mutex flush_mutex;                     // one flush at a time, so batches keep their order
  std::vector<std::unique_ptr<block>> batch;  // the batch being written (under flush_mutex)
  mutable std::mutex file_mutex;
  std::unique_ptr<rawfile> file;
  std::string path_;
  std::mutex console_mutex;
};

class applogger {
 public:
  // Creates the logger on first use (console mode, writer thread running); safe when
  // several threads log first at once.
  static applogger* instance();
  // Stops and joins the writer (every line queued before is written), then frees the
  // logger; a later instance() makes a new one in console mode.
  static void destroy_instance();

  // level: 0 ALL, 1 DEBUG, 2 INFO, 3 WARN, 4 ERROR, 5 FATAL, 6 NONE; kind: guilogging.
  void log(const std::string& text, int level, int kind);
  void set_level(int level);
  // The minimum level of the lines that reach the file.
  int level() const { return min_level.load(); }
  void set_file(const std::string& path);
  // Five lines without date or level: empty, 100 '#', the text, 100 '#', empty.
  void banner(const std::string& text);
  // Writes every line queued so far now, before returning (the program's end).
  void flush();

  // "[" date "] [" word "] " fill ": " marker text.
  static std::string format_line(const std::string& date, const std::string& text, int level, int kind);
  // The same, appended to `out`.
  static void append_line(std::string& out, const char* date, std::size_t date_size,
                          const std::string& text, int level, int kind);

 private:
  applogger();
  ~applogger();
  std::atomic<int> min_level{1};
  asynclogwriter writer;
};

void log_debug(const QString& text);
void log_info(const char* text);
void log_info(const std::string& text);
void log_info(const QString& text);
void log_warning(const char* text);
void log_warning(const QString& text);
void log_error(const char* text);
void log_error(const std::string& text);
void log_error(const QString& text);
void log_fatal(const char* text);
