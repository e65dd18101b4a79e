#pragma once
// A thin record around one open file, used wherever file contents are read or written in
// chunks. It adds to the system's file access only small numeric codes for the open modes
// and two sticky flags that let a read loop tell the end of a file from an error. No
// buffering, no lock: one record is used by one thread at a time.
#include <cstdint>
#include <string>

class rawfile {
 public:
  // Access codes: 0 read, 1 write, 2 read and write.
  // Share codes: 0 read, 1 write, 2 delete, 3 read+write, 4 read+write+delete, 5 none.
  // Disposition codes: 0 open existing, 1 open always, 2 create new, 3 create always.
  // Seek origins: 0 begin, 1 current, 2 end.

  rawfile() { init(); }
  rawfile(const rawfile&) = delete;
  rawfile& operator=(const rawfile&) = delete;
  rawfile(rawfile&& other) noexcept;
  rawfile& operator=(rawfile&& other) noexcept;
  // A handle still open is closed, so a forgotten close leaks neither the descriptor nor
  // its share entry.
  ~rawfile();

  // Resets the record (closing a handle still open).
  void init();
  // True when a handle was obtained; an invalid code fails without any system call. On a
  // sharing conflict errno is oscompat::kSharingViolation.
  bool open(const std::string& path, int access, int share, int disposition);
  // Reads up to the low 32 bits of size; true only when at least one byte was read. A
  // successful read of 0 bytes sets the eof flag.
  bool read(void* buffer, const std::uint64_t& size, std::uint64_t* count = nullptr);
  // True only when every byte asked for was written (a short write is a failure).
  bool write(const void* buffer, const std::uint64_t& size, std::uint64_t* count = nullptr);
  bool seek(std::int64_t offset, int origin);
  // True when the handle was closed; failed is not set by close.
  bool close();
  bool eof() const { return eof_flag; }
  bool is_open() const { return handle >= 0; }

  int handle = -1;      // the open descriptor; -1 when no file is open
  bool failed = false;  // the last operation's system call failed or a code was invalid

 private:
  bool eof_flag = false;
};
