#pragma once
// The diagnostics log of the small programs and the file-manager extensions: one size-limited
// log file per deliverable under the base folder, cut back to the whole lines of its tail when
// a process opens it. A record (LogLine) collects a message and becomes one line when it ends.
//
// Lines end with LF. Text is written as bytes; wide text is written as UTF-8 (a code unit that
// is no character becomes U+FFFD). Paths are UTF-8 and joined with "/".
//
// Several threads and several processes may write one file: lines are written whole, under an
// flock of the file, and a writer whose path names another file since its last line (a
// reduction by another process replaced it) reopens the path before writing.
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>

#include "oscompat/processes.h"

// Returns a full path (UTF-8). The log and dump paths of every deliverable come from one.
using PathProvider = std::function<std::string()>;

enum class LogLevel : int { Debug = 0, Info = 1, Warn = 2, Error = 3 };

// The line template every call site passes.
inline constexpr const char* kLogLineTemplate = "[<TIME>] <LVL> <TXT>\n";
// The line written after the banner when the opening reduced the file.
inline constexpr const char* kLogReductionMarker = "=== reduction fichier ===";

// The process-wide configuration of the logger.
class DiagLogger {
 public:
  // Created on the first call (safe when threads race), alive until the process ends or
  // diaglib::release_log.
  static DiagLogger* instance();

  // Copies the name and stores the provider and sizes; called once, before the first record.
  void configure(const std::string& name, PathProvider log_path_provider, std::uint64_t max_size,
                 std::uint64_t reduce_size);

  std::string programName;
  PathProvider logPathProvider;
  std::string logPath;  // what the provider gave at the last opening attempt
  std::uint64_t maxSize = 0;
  std::uint64_t reduceSize = 0;  // 0: never reduce

 private:
  DiagLogger() = default;
};

// The base folder: $LOCALAPPDATA when set, else the XDG data folder ($XDG_DATA_HOME, or
// ~/.local/share), "." only when neither can be found.
std::string localAppDataFolder();
// `base` and `relative` joined with "/" (none added when base already ends with one).
std::string joinBasePath(const std::string& base, const std::string& relative);
// A provider that returns localAppDataFolder() joined with `relative` each time it is asked.
PathProvider basePathProvider(const std::string& relative);

// "[INFO ]", "[WARN ]", "[ERROR]", "[DEBUG]" for 0, "[?????]" for any other level.
const char* logLevelTag(int level);
// The local time now as "%d/%m/%y %H:%M:%S".
std::string logTimestamp();
// An empty line, then the title "# <time> - <programName> #" framed by lines of "#" as wide
// as the title.
std::string logBanner();
// Appends one formatted line, opening the log first when needed. Never throws.
void writeLogLine(const std::string& line);
// Cuts the log at logPath back to the whole lines of its last reduceSize bytes when it is
// larger than maxSize; true when it did.
bool reduceLogFile();

// One record: written as one line when it ends (a level-0 record is dropped).
class LogLine {
 public:
  explicit LogLine(int level, std::string line_template = kLogLineTemplate);
  explicit LogLine(LogLevel level, std::string line_template = kLogLineTemplate);
  ~LogLine();
  LogLine(const LogLine&) = delete;
  LogLine& operator=(const LogLine&) = delete;

  template <class T>
  LogLine& operator<<(const T& value) {
    text_ << value;
    return *this;
  }
  // Wide text, as UTF-8.
  LogLine& operator<<(const std::wstring& text);
  LogLine& operator<<(const wchar_t* text);
  LogLine& operator<<(wchar_t c);
  LogLine& operator<<(const std::u16string& text);
  LogLine& operator<<(const char16_t* text);
  LogLine& operator<<(char16_t c);

  // The template with "<LVL>", then "<TIME>", then "<TXT>" replaced; the text goes in last
  // and verbatim, so tokens inside a message stay as they are.
  std::string format() const;

 private:
  int level_;
  std::string template_;
  std::ostringstream text_;
};

namespace diaglib {

// UTF-8 of wide text (UTF-32 for wchar_t, UTF-16 for char16_t).
std::string to_utf8(const std::wstring& text);
std::string to_utf8(const std::u16string& text);

// Replaces every `token` in `text` with `value`, searching on after each inserted value.
std::string replace_all(std::string text, const std::string& token, const std::string& value);

// The local time now in a strftime format.
std::string local_time_text(const char* format);

// The processor word of this build ("x64", "arm64").
inline const char* build_processor() { return oscompat::build_processor_word(); }

// For a fatal-signal handler: a line written with only async-signal-safe calls, through the
// log's open descriptor, or through the path and name prepared by prepare_signal_log (the
// banner first), with local time from the offset taken then.
void prepare_signal_log();
void write_signal_log_line(int level, const char* text, const char* tail = nullptr);

// Frees the logger's configuration and closes the log (a library being unloaded); the next
// record is dropped until configure is called again.
void release_log();

}  // namespace diaglib
