#pragma once
// Stands in for Windows named file mappings backed by the page file (CreateFileMapping,
// OpenFileMapping, MapViewOfFile): POSIX shared memory (shm_open) under the object's name,
// made private to the user. As on Windows, the memory lives while some process has a handle
// to it, and a creator finds an existing mapping instead of a new one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "oscompat/kernelobjects.h"

namespace oscompat {

class shared_memory {
 public:
  static constexpr std::uint32_t ERROR_SUCCESS = 0;
  static constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
  static constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
  static constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
  static constexpr std::uint32_t ERROR_INVALID_NAME = 123;

  shared_memory() = default;
  ~shared_memory();
  shared_memory(const shared_memory&) = delete;
  shared_memory& operator=(const shared_memory&) = delete;

  // CreateFileMapping: creates `size` zeroed bytes, or opens the existing mapping (whose size
  // it keeps; `already_existed` is ERROR_ALREADY_EXISTS).
  std::uint32_t create(const std::string& name, std::size_t size, bool* already_existed = nullptr);
  // OpenFileMapping: ERROR_FILE_NOT_FOUND when no handle to it exists anywhere.
  std::uint32_t open(const std::string& name);
  // MapViewOfFile of the whole mapping, read-write; the view is kept until close(). Null on
  // failure.
  void* map();
  // Copies into / out of the mapping at `offset`, mapping it first if needed.
  bool write(const void* data, std::size_t length, std::size_t offset = 0);
  bool read(void* out, std::size_t length, std::size_t offset = 0);
  std::size_t size() const { return size_; }
  void* view() const { return view_; }
  bool is_open() const { return fd_ >= 0; }
  // UnmapViewOfFile + CloseHandle; the memory goes away with the last handle.
  void close();

  // Removes the name at once, from any thread, even inside a signal handler: a program that
  // is about to die abnormally lets nothing of its memory outlive its handles. The open
  // handles keep their memory.
  void unlink_name_from_signal_handler() noexcept;

  // The POSIX shared-memory name used for `name` (per user and run-time folder), and the same
  // for a given run-time folder.
  static std::string posix_name(const std::string& name);
  static std::string posix_name_in(const std::string& name, const std::string& runtime_folder);

 private:
  std::uint32_t attach(const std::string& name, bool create, std::size_t size, bool* first);

  object_presence presence_;
  std::string shm_name_;
  char unlink_path_[320] = {0};  // the name's file, ready for the signal handler
  int fd_ = -1;
  std::size_t size_ = 0;
  void* view_ = nullptr;
};

}  // namespace oscompat
