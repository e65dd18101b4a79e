#pragma once
// The process-wide registry of the files locked on the platform, for every sync task: which
// local path is locked, by this account or by another user, and who that user is.
//
// For a file locked by another user the registry keeps the file open with a restrictive share
// mode (no sharing, or reading only), which binds the program's own opens and, through flock,
// its other processes. Other programs ignore both, so while the handle is held the file's
// permission bits are lowered too (0000, or 0444 when reading is shared) and given back when the
// handle is closed. The modes lowered are written to a small journal first, so that the start
// after a crash gives them back (`restore_left_modes`, run when the registry is created).
//
// One mutex guards the list and every record for the whole of each operation; the operations
// call nothing that takes a lock of its own besides the file system.
#include <sys/types.h>

#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "fs/lockstates.h"
#include "fs/rawfile.h"

enum LockKind { OtherUser = 0, Own = 1 };

struct lockrecord {
  std::string path;  // normalised, "/" separators
  int kind = Own;
  std::string owner;  // display name of the other user; empty for Own
  // Kind OtherUser only: the open file that enforces the lock, and the mode it had before.
  std::unique_ptr<rawfile> handle;
  mode_t savedMode = 0;
  mode_t loweredMode = 0;
};

class RegistryLockStates final : public LockStates {
 public:
  int lockState(const std::string& path) override;
  void toggleHandle(const std::string& path, bool close) override;
  bool removeLock(const std::string& path) override;
};

class lockregistry {
 public:
  // Lock states: no record, locked by this account, locked by another user.
  enum state { unlocked = 1, own = 2, other_user = 3 };

  // The registry, created on the first call, empty, sharing nothing; the creation gives back
  // the modes a crashed run left lowered.
  static lockregistry* get_instance();
  // The registry if it was created (and not dropped since), else null; creates nothing.
  static lockregistry* existing();
  // Closes every kept handle, frees every record and forgets the instance.
  static void drop_instance();
  // What the lower libraries ask of the registry, handed by the composition root: the registry's
  // answers while it exists; before it is created and once it is dropped, those of no lock.
  static LockStates& lock_states();

  int get_lock_state(const std::string& path);
  // The same state; for state 3 the owner is copied into `owner`, otherwise it is left alone.
  int get_lock_owner(const std::string& path, std::string& owner);
  // False when the path already has a record. A kind-0 record is kept without its handle when
  // the open fails, unless `requireHandle`.
  bool add_lock(const std::string& path, int kind, const std::string& owner, bool requireHandle);
  // False when there is no record, or when its handle cannot be closed (the record stays).
  bool remove_lock(const std::string& path);
  // Every record at or below the folder; a failing close does not stop the removal.
  void remove_locks_under(const std::string& folder);
  // Records below the old folder move below the new one; kept handles are reopened there.
  void move_locks_under(const std::string& oldFolder, const std::string& newFolder);
  // Kind 0: `close` set closes the kept handle (the file's mode comes back), clear reopens it.
  // False for no record, a kind-1 record, or a failing step.
  bool toggle_handle(const std::string& path, bool close);
  void toggle_handles_under(const std::string& folder, bool close);
  // 1 (the default): kept handles share nothing; 0: other processes may read.
  void set_share_mode(int flag);
  int share_mode();
  // Closes every kept handle and frees every record; the registry stays usable.
  void release_all();

  // Gives back the modes listed in the journal of lowered modes, then empties it. Run by the
  // creation; exposed for the start-up after a crash and its tests.
  static void restore_left_modes();
  static std::string journal_path();

 private:
  lockregistry() = default;
  ~lockregistry();
  lockrecord* find_locked(const std::string& normalised);
  bool open_handle(lockrecord& record);
  bool close_handle(lockrecord& record);
  void write_journal();

  std::mutex mutex;
  std::list<std::unique_ptr<lockrecord>> locks;
  int shareFlag = 1;
};
