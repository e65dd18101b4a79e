#pragma once
// Keeps the root folder of each running task open without sharing deletion, so that the folder
// cannot be deleted, renamed or moved away by the program's own operations while the engine
// works in it (see oscompat/sharedopen.h; other processes see an advisory lock).
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct heldhandle {
  explicit heldhandle(std::string p) : path(std::move(p)) {}
  ~heldhandle();
  heldhandle(const heldhandle&) = delete;
  heldhandle& operator=(const heldhandle&) = delete;

  bool open_handle();
  bool close_handle();

  std::string path;
  bool open = false;
  int handle = -1;
};

class folderholder {
 public:
  static folderholder& instance();

  // True when a new handle was opened and registered; false when the folder was already held
  // (same generic form, byte for byte) or cannot be opened.
  bool hold(const std::string& path);
  // True when the folder was held and its handle is now closed and unregistered.
  bool release(const std::string& path);

 private:
  folderholder() = default;
  std::mutex mutex;
  std::vector<std::pair<std::unique_ptr<heldhandle>, std::string>> entries;
};
