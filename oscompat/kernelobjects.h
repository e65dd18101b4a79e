#pragma once
// Stands in for the session namespace of Windows named kernel objects (mutexes, file
// mappings): each named object is a few files in runtime_dir(), and every open handle holds a
// shared flock on the object's presence file, so the object exists exactly while some process
// has a handle to it; the kernel drops the flocks of a process that dies.
#include <cstdint>
#include <functional>
#include <string>

namespace oscompat {

// flock(2) that goes on after a signal interrupts it.
int flock_retry(int fd, int op);

// Base path of the files of the object `name` of kind `kind` ("mutex", "shm"...): the name
// with every byte outside [A-Za-z0-9._-] percent-encoded. Empty when there is no run-time
// folder. Names are case-sensitive, as kernel object names are.
std::string kernel_object_base(const std::string& name, const std::string& kind);

// Whether some process holds a handle to the object.
bool kernel_object_exists(const std::string& base);

// One handle's hold on an object's existence.
class object_presence {
 public:
  object_presence() = default;
  ~object_presence();
  object_presence(const object_presence&) = delete;
  object_presence& operator=(const object_presence&) = delete;

  // Joins the object under its guard lock. `first` tells `setup` whether no other handle
  // exists (the object is being created); without `create` a missing object is refused.
  // `setup` runs under the guard; false from it undoes the join. Returns false on failure, with
  // `missing` set when the object did not exist and `create` was false.
  bool join(const std::string& base, bool create, bool* first,
            const std::function<bool(bool first)>& setup, bool* missing = nullptr);
  // Leaves; `on_last` runs under the guard when this was the last handle anywhere.
  void leave(const std::function<void()>& on_last = {});
  bool joined() const { return fd_ >= 0; }

 private:
  std::string base_;
  int fd_ = -1;
};

}  // namespace oscompat
