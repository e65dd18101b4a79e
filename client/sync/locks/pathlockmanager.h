#pragma once
// The process-wide table of short-term locks on local paths, and the marks of the dates the
// engine itself last wrote. A party that wants a path that is locked, a folder above a locked
// path or anything below one is refused; the caller waits or gives up.
//
// Paths are kept in lock form: generic separators, then Unicode NFC; comparisons are exact
// byte comparisons. A is below B when A begins with B followed by "/". locksMutex and
// marksMutex are never held together.
#include <QtGlobal>

#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>

class pathlockmanager {
 public:
  // Owner keys.
  enum owner { download = 0, upload = 1, event_worker = 2 };

  // The table, created empty on first use.
  static pathlockmanager* get_instance();
  // The table, or null when there is none.
  static pathlockmanager* existing_instance();
  // Destroys the table at shutdown (no engine thread may use it then).
  static void drop_instance();

  // True when the lock is taken; false (with an INFO line) when the path, a folder above it or
  // a path below it is locked, whatever the owner.
  bool lock(const std::string& path, int ownerKey);
  // Removes the first lock of the path, whatever its owner; nothing when there is none.
  void unlock(const std::string& path);
  // Unlocks the old path and locks the new one under one hold of the table.
  bool move_lock(const std::string& from, const std::string& to, int ownerKey);
  // True when the first lock on the path or a folder above it has this owner.
  bool is_locked_by(const std::string& path, int ownerKey);
  // Removes the locks of this owner that the calling thread took (a handler that threw left
  // them); how many.
  int unlock_taken_by_this_thread(int ownerKey);

  // Records now as the moment the engine wrote the path's dates; marks 31 s old or more are
  // dropped first.
  void mark_timestamp_synced(const std::string& path);
  // True when the path, or a folder above it, was marked at most `seconds` whole seconds ago.
  bool was_recently_synced(const std::string& path, int seconds);

  static std::string lock_form(const std::string& path);

 private:
  pathlockmanager() = default;
  struct entry {
    std::string path;
    qint32 ownerKey;
    std::thread::id taker;
  };
  bool lock_locked(const std::string& form, int ownerKey);

  std::list<entry> locks;
  std::mutex locksMutex;
  std::map<std::string, qint64> syncedMarks;  // lock form -> steady time in ns
  std::mutex marksMutex;
};
