/*
 * Sends change notifications three ways: to a bounded list in memory, to a published file that
 * other processes can follow, and to the test journal when it has a folder. change_notify() and
 * change_notify_each() do this under one mutex, so the threads of this process leave the same
 * order in the list and the file, while flock orders the writers of different processes.
 * read_published() is the other side: it takes no lock, relies on complete lines and on the header
 * line that identifies a file, and keeps its place in the caller's position.
 */
#include "oscompat/shellnotify.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <mutex>

#include "oscompat/testjournal.h"
#include "oscompat/xdgpaths.h"

namespace oscompat::shell {
namespace {

struct sink {
  std::mutex m;
  std::deque<change_notification> items;
};

sink& the_sink() {
  static sink* s = new sink;  // never destroyed: callable from threads that outlive main
  return *s;
}

// A path may hold any byte but NUL: line feeds, tabs and backslashes are escaped on its line.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

std::string unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      ++i;
      out += text[i] == 'n' ? '\n' : text[i] == 't' ? '\t' : text[i];
    } else {
      out += text[i];
    }
  }
  return out;
}

// The time and the pid make this line differ from one file to the next; read_published() compares
// it whole to tell the files apart.
std::string file_header() {
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return "# " + std::to_string(now.tv_sec) + "." + std::to_string(now.tv_nsec) + " " + std::to_string(::getpid()) + "\n";
}

// Tabs inside the items are escaped, so the two tabs written here are the only ones: event 8,
// flags 5 and item "/a" give "8 5", a tab, "/a", a tab and an empty second item.
std::string line_of(const change_notification& n) {
  return std::to_string(n.event) + " " + std::to_string(n.flags) + "\t" + escaped(n.item1) + "\t" +
         escaped(n.item2) + "\n";
}

// One or more lines, "<event> <flags>\t<item1>\t<item2>" each, in one write under an flock. A
// file past the limit is unlinked and a new one started; a writer that waited on the unlinked
// file's lock opens the new one.
void publish(const std::string& lines) {
  const std::string path = published_path();
  if (path.empty()) return;
  // An attempt writes nothing when the file was unlinked, by this writer for its size or by
  // another during the wait for the lock. After three attempts without a write the lines are left
  // out of the file, and the caller is not told.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    bool done = false;
    if (::flock(fd, LOCK_EX) == 0) {
      struct stat st {};
      // A link count of zero means that the name is gone: lines written here would reach no reader
      // that opens the path.
      if (::fstat(fd, &st) == 0 && st.st_nlink > 0) {
        // Measured before the append, so the file can pass the limit by one batch before a later
        // writer replaces it.
        if (static_cast<std::size_t>(st.st_size) > kPublishedLimit) {
          ::unlink(path.c_str());
        } else {
          // A new file starts with a line of its own, so a reader tells it from the one before
          // even when it has the same inode.
          const std::string text = st.st_size == 0 ? file_header() + lines : lines;
          const ssize_t written = ::write(fd, text.data(), text.size());
          (void)written;
          done = true;
        }
      }
      ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    if (done) return;
  }
}

void journal_entry(const change_notification& n) {
  if (journal::folder().empty()) return;
  journal::append(journal::kShellNotifyFile, "{\"event\":" + std::to_string(n.event) +
                                                 ",\"flags\":" + std::to_string(n.flags) +
                                                 ",\"item1\":" + journal::json_string(n.item1) +
                                                 ",\"item2\":" + journal::json_string(n.item2) + "}");
}

}  // namespace

std::string published_path() {
  const std::string dir = oscompat::runtime_dir();
  return dir.empty() ? std::string() : dir + "/" + kPublishedFile;
}

std::vector<change_notification> read_published(const std::string& path, published_position& position,
                                                bool& restarted) {
  restarted = false;
  std::vector<change_notification> out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return out;
  }
  char head[128];
  const ssize_t head_size = ::pread(fd, head, sizeof head, 0);
  const std::string first(head, head_size > 0 ? static_cast<std::size_t>(head_size) : 0);
  const std::string file = first.substr(0, first.find('\n'));
  if (first.find('\n') == std::string::npos) {  // empty, or its first line still being written
    ::close(fd);
    return out;
  }
  // Another header means another file, to be read from its start. An empty position is a first
  // read and does not count as a restart.
  if (position.file != file) {
    restarted = !position.file.empty();
    position = published_position{file, 0};
  }
  std::uint64_t& offset = position.offset;
  std::string data;
  char buffer[8192];
  off_t at = static_cast<off_t>(offset);
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  ::close(fd);
  std::size_t start = 0;
  for (std::size_t end; (end = data.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = data.substr(start, end - start);
    if (!line.empty() && line[0] == '#') continue;
    const std::size_t tab1 = line.find('\t');
    const std::size_t tab2 = tab1 == std::string::npos ? std::string::npos : line.find('\t', tab1 + 1);
    // A line without two tabs is skipped but still counts as read.
    if (tab2 == std::string::npos) continue;
    change_notification n;
    char* rest = nullptr;
    // strtol stops at the blank and leaves rest there, from where strtoul reads the flags up to
    // the tab.
    n.event = std::strtol(line.c_str(), &rest, 10);
    n.flags = static_cast<unsigned>(std::strtoul(rest, nullptr, 10));
    n.item1 = unescaped(line.substr(tab1 + 1, tab2 - tab1 - 1));
    n.item2 = unescaped(line.substr(tab2 + 1));
    out.push_back(std::move(n));
  }
  // start is just past the last line feed: of 30 bytes with the last line feed at index 19, 20 are
  // counted and 10 wait.
  offset += start;  // an unfinished last line is read again next time
  return out;
}

void change_notify(long event, unsigned flags, const std::string& item1, const std::string& item2) {
  sink& s = the_sink();
  std::lock_guard<std::mutex> lk(s.m);
  s.items.push_back(change_notification{event, flags, item1, item2});
  while (s.items.size() > kSinkCapacity) s.items.pop_front();
  publish(line_of(s.items.back()));
  journal_entry(s.items.back());
}

void change_notify_each(long event, unsigned flags, const std::vector<std::string>& items) {
  if (items.empty()) return;
  sink& s = the_sink();
  std::lock_guard<std::mutex> lk(s.m);
  // The lines are gathered and published in one go, under a single file lock, so that lines of
  // other processes do not fall between them. The list is trimmed after the loop and may exceed
  // its capacity until then.
  std::string lines;
  for (const std::string& item : items) {
    s.items.push_back(change_notification{event, flags, item, std::string()});
    lines += line_of(s.items.back());
    journal_entry(s.items.back());
  }
  while (s.items.size() > kSinkCapacity) s.items.pop_front();
  publish(lines);
}

std::vector<change_notification> recorded_notifications() {
  sink& s = the_sink();
  std::lock_guard<std::mutex> lk(s.m);
  return {s.items.begin(), s.items.end()};
}

void clear_recorded_notifications() {
  sink& s = the_sink();
  std::lock_guard<std::mutex> lk(s.m);
  s.items.clear();
}

}  // namespace oscompat::shell
