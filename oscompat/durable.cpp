/*
 * Forces file data or folder entries to disk and logs these calls, and renames, to the test
 * journal. Both flushes write their note before they go through sync_path, so the journal shows
 * attempts, including failed ones.
 */
#include "oscompat/durable.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "oscompat/testjournal.h"

namespace oscompat::durable {
namespace {

void note(const char* call, const std::string& path, const std::string& to = std::string()) {
  if (journal::folder().empty()) return;
  std::string line = std::string("{\"call\":\"") + call + "\",\"path\":" + journal::json_string(path);
  if (!to.empty()) line += ",\"to\":" + journal::json_string(to);
  journal::append(kJournalFile, line + "}");
}

bool sync_path(const std::string& path, int flags, bool data_only) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  int rc;
  do {
    rc = data_only ? ::fdatasync(fd) : ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  // close() may change errno, and callers are promised the error of the sync.
  const int err = errno;
  ::close(fd);
  errno = err;
  return rc == 0;
}

}  // namespace

bool flush_file(const std::string& path) {
  note("fdatasync", path);
  return sync_path(path, O_RDONLY, true);
}

// An empty path means the current folder, as for a bare file name; open() would reject an empty
// string.
bool flush_folder(const std::string& path) {
  note("fsync-folder", path);
  return sync_path(path.empty() ? std::string(".") : path, O_RDONLY | O_DIRECTORY, false);
}

void note_rename(const std::string& from, const std::string& to) { note("rename", from, to); }

}  // namespace oscompat::durable
