#include "oscompat/sharedopen.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace oscompat {
namespace {

struct open_entry {
  int fd;
  unsigned access;
  unsigned share;
};

using file_key = std::pair<dev_t, ino_t>;

struct share_table {
  std::mutex mutex;
  std::map<file_key, std::vector<open_entry>> opens;
  std::map<int, file_key> by_fd;
};

share_table& table() {
  static share_table* const t = new share_table();  // lives until the process ends
  return *t;
}

// The Windows rule: a new open is granted only when it shares every access the existing
// opens hold and every existing open shares the access it asks.
bool compatible(const std::vector<open_entry>& existing, unsigned access, unsigned share) {
  for (const auto& e : existing) {
    if ((access & ~e.share) & (kAccessRead | kAccessWrite | kAccessDelete)) return false;
    if ((e.access & ~share) & (kAccessRead | kAccessWrite | kAccessDelete)) return false;
  }
  return true;
}

int close_keep_errno(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return -1;
}

}  // namespace

int open_shared(const std::string& path, unsigned access, unsigned share, disposition disp, bool allow_directory) {
  int flags = O_CLOEXEC;
  const bool rd = access & kAccessRead, wr = access & kAccessWrite;
  flags |= (rd && wr) ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
  switch (disp) {
    case disposition::open_existing: break;
    case disposition::open_always: flags |= O_CREAT; break;
    case disposition::create_new: flags |= O_CREAT | O_EXCL; break;
    case disposition::create_always: flags |= O_CREAT; break;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // An open of ours that shares nothing may have lowered the file's mode to keep others out
    // (a kept lock): against this program's own opens that is a sharing violation, as for root,
    // whom the mode does not stop.
    if (errno == EACCES || errno == EPERM) {
      const int saved = errno;
      struct stat st;
      if (::stat(path.c_str(), &st) == 0) {
        auto& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.opens.find(file_key{st.st_dev, st.st_ino});
        if (it != t.opens.end() && !compatible(it->second, access, share)) {
          errno = kSharingViolation;
          return -1;
        }
      }
      errno = saved;
    }
    return -1;
  }

  struct stat st;
  if (::fstat(fd, &st) != 0) return close_keep_errno(fd);
  if (S_ISDIR(st.st_mode) && !allow_directory) {
    ::close(fd);
    errno = EISDIR;
    return -1;
  }

  auto& t = table();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    const file_key key{st.st_dev, st.st_ino};
    auto& list = t.opens[key];
    if (!compatible(list, access, share)) {
      if (list.empty()) t.opens.erase(key);
      ::close(fd);
      errno = kSharingViolation;
      return -1;
    }
    const bool exclusive = (share & (kShareRead | kShareWrite | kShareDelete)) == 0;
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      if (list.empty()) t.opens.erase(key);
      ::close(fd);
      errno = kSharingViolation;
      return -1;
    }
    list.push_back(open_entry{fd, access, share});
    t.by_fd[fd] = key;
  }

  if (disp == disposition::create_always && ::ftruncate(fd, 0) != 0) {
    const int saved = errno;
    close_shared(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

int close_shared(int fd) {
  auto& t = table();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.by_fd.find(fd);
    if (it != t.by_fd.end()) {
      auto& list = t.opens[it->second];
      for (auto e = list.begin(); e != list.end(); ++e)
        if (e->fd == fd) {
          list.erase(e);
          break;
        }
      if (list.empty()) t.opens.erase(it->second);
      t.by_fd.erase(it);
    }
    // Closed under the table lock, so the descriptor number cannot be reused by another
    // open_shared before its entry is gone.
    return ::close(fd);
  }
}

bool share_allows(const std::string& path, unsigned access) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return true;
  auto& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.opens.find(file_key{st.st_dev, st.st_ino});
  if (it == t.opens.end()) return true;
  return compatible(it->second, access, kShareRead | kShareWrite | kShareDelete);
}

}  // namespace oscompat
