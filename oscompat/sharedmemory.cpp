/*
 * Gives processes of one user a common block of memory under a name. create() and open() both go
 * through attach(), which joins the object's presence record and, inside that step, makes the
 * POSIX object or opens the existing one. Descriptor, size and name are kept after success; the
 * view comes later, at the first map(), read() or write() that needs it. close() undoes all of it
 * and also runs at the start of attach() and in the destructor.
 */
#include "oscompat/sharedmemory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "oscompat/xdgpaths.h"

namespace oscompat {

shared_memory::~shared_memory() { close(); }

std::string shared_memory::posix_name(const std::string& name) { return posix_name_in(name, runtime_dir()); }

std::string shared_memory::posix_name_in(const std::string& name, const std::string& runtime_folder) {
  // One flat name per user: "/" is the only byte shm_open refuses inside a name.
  std::string enc;
  // Writes the escaped bytes as % and two hex digits: "a/b" becomes "a%2Fb". The % is escaped too,
  // so a name that already reads "a%2Fb" becomes "a%252Fb" and the two stay distinct.
  for (unsigned char c : name) {
    if (c == '/' || c == '%' || c < 0x20) {
      static const char* hex = "0123456789ABCDEF";
      enc.push_back('%');
      enc.push_back(hex[c >> 4]);
      enc.push_back(hex[c & 15]);
    } else {
      enc.push_back(static_cast<char>(c));
    }
  }
  // The run-time folder is part of the name, as it is of the other named objects: processes
  // with different run-time folders never share an object.
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : runtime_folder) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(h));
  return "/QueltDadaz-" + std::to_string(::getuid()) + "-" + hash + "-" + enc;
}

std::uint32_t shared_memory::attach(const std::string& name, bool create, std::size_t size,
                                    bool* first) {
  close();
  if (name.empty()) return ERROR_INVALID_NAME;
  if (create && size == 0) return ERROR_INVALID_PARAMETER;
  std::string base = kernel_object_base(name, "shm");
  if (base.empty()) return ERROR_ACCESS_DENIED;
  std::string shm = posix_name(name);
  // The check follows the escaping, which can triple a name: 100 slashes become 300 characters and
  // are refused.
  if (shm.size() > 255) return ERROR_INVALID_NAME;
  int fd = -1;
  std::size_t actual = 0;
  bool missing = false;
  // fd and actual are locals that the callback fills. The members are set after join() reports
  // success, so a failed attach leaves the object closed, as close() left it above.
  bool joined = presence_.join(
      base, create, first,
      [&](bool is_first) {
        if (is_first) {
          // No handle exists: whatever is left under the name belongs to processes that ended.
          ::shm_unlink(shm.c_str());
          fd = ::shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
          if (fd < 0) return false;
          if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
            ::close(fd);
            ::shm_unlink(shm.c_str());
            fd = -1;
            return false;
          }
          actual = size;
          return true;
        }
        fd = ::shm_open(shm.c_str(), O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        struct stat st {};
        // Only memory of our own user, closed to others, is trusted.
        if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ||
            st.st_size <= 0) {
          ::close(fd);
          fd = -1;
          return false;
        }
        // A joiner takes the size the object has; the size passed to attach() is not looked at.
        actual = static_cast<std::size_t>(st.st_size);
        return true;
      },
      &missing);
  if (!joined) return missing ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
  fd_ = fd;
  size_ = actual;
  shm_name_ = shm;
  // glibc keeps POSIX shared memory in /dev/shm.
  std::string file = "/dev/shm" + shm;
  // Built now because a signal handler must not allocate. With "/dev/shm" of 8 characters and a
  // name of at most 255, the path and its NUL take 264 bytes and fit the 320.
  if (file.size() < sizeof unlink_path_) std::memcpy(unlink_path_, file.c_str(), file.size() + 1);
  return ERROR_SUCCESS;
}

std::uint32_t shared_memory::create(const std::string& name, std::size_t size,
                                    bool* already_existed) {
  bool first = false;
  std::uint32_t rc = attach(name, true, size, &first);
  if (already_existed) *already_existed = rc == ERROR_SUCCESS && !first;
  return rc;
}

std::uint32_t shared_memory::open(const std::string& name) {
  bool first = false;
  return attach(name, false, 0, &first);
}

void* shared_memory::map() {
  if (view_) return view_;
  if (fd_ < 0 || size_ == 0) return nullptr;
  void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) return nullptr;
  view_ = p;
  return view_;
}

bool shared_memory::write(const void* data, std::size_t length, std::size_t offset) {
  // Subtracting instead of adding keeps a huge length from wrapping round: with size 100 and
  // offset 90, a length of 20 exceeds the remaining 10 and is refused.
  if (offset > size_ || length > size_ - offset) return false;
  void* v = map();
  if (!v) return false;
  std::memcpy(static_cast<char*>(v) + offset, data, length);
  return true;
}

bool shared_memory::read(void* out, std::size_t length, std::size_t offset) {
  if (offset > size_ || length > size_ - offset) return false;
  void* v = map();
  if (!v) return false;
  std::memcpy(out, static_cast<const char*>(v) + offset, length);
  return true;
}

void shared_memory::unlink_name_from_signal_handler() noexcept {
  if (unlink_path_[0]) ::unlink(unlink_path_);
}

void shared_memory::close() {
  // The view goes first, while size_ still holds the length munmap needs.
  if (view_) {
    ::munmap(view_, size_);
    view_ = nullptr;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  std::string shm = shm_name_;
  presence_.leave([&] {
    if (!shm.empty()) ::shm_unlink(shm.c_str());
  });
  shm_name_.clear();
  unlink_path_[0] = 0;
  size_ = 0;
}

}  // namespace oscompat
