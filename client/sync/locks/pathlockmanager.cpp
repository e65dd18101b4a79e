/*
 * Hands out locks on paths so that two tasks do not work on the same item or on a folder and
 * something inside it, and remembers for a short time which paths had their timestamp synced.
 * Paths pass through lock_form before they are compared or stored. Locks and marks have separate
 * mutexes, and no method takes both. A refused lock returns false at once instead of waiting, so
 * trying again is up to the caller.
 */
#include "locks/pathlockmanager.h"

#include <mutex>

#include "engineclock.h"
#include "fs/pathqueries.h"
#include "runtime/applogger.h"
#include "runtime/conversions.h"

namespace {

std::mutex g_instance_mutex;
pathlockmanager* g_instance = nullptr;

// True when `path` lies below `folder`; an empty lock path holds nothing (the path queries
// would take it for the root).
bool is_below(const std::string& path, const std::string& folder) {
  return !folder.empty() && genericfilesystem::is_inside(folder, path, false);
}

// Just over 30 seconds, because ages are compared in whole seconds: a mark 30.9 seconds old still
// counts as 30. Questions about a longer span may find the mark already dropped.
constexpr qint64 kMarkLifetimeNs = 31000000000LL;
constexpr qint64 kSecondNs = 1000000000LL;

}  // namespace

pathlockmanager* pathlockmanager::get_instance() {
  std::lock_guard<std::mutex> g(g_instance_mutex);
  if (!g_instance) g_instance = new pathlockmanager();
  return g_instance;
}

pathlockmanager* pathlockmanager::existing_instance() {
  std::lock_guard<std::mutex> g(g_instance_mutex);
  return g_instance;
}

void pathlockmanager::drop_instance() {
  std::lock_guard<std::mutex> g(g_instance_mutex);
  delete g_instance;
  g_instance = nullptr;
}

// Gives different spellings of one path the same text; an accented letter can be one code point or
// a letter with a combining mark.
std::string pathlockmanager::lock_form(const std::string& path) {
  return normalize_nfc_utf8(genericfilesystem::normalise(path));
}

// Call with locksMutex held. With "/a/b" locked, "/a/b", "/a/b/c" and "/a" are refused and "/a/c"
// is accepted. The owner key plays no part, so an owner cannot take its own lock twice.
bool pathlockmanager::lock_locked(const std::string& p, int ownerKey) {
  for (const entry& e : locks) {
    if (e.path == p) {
      log_info("[API] Path deja verouille : " + e.path);
      return false;
    }
    if (is_below(p, e.path)) {
      log_info("[API] Parent deja verouille : " + e.path + " - " + p);
      return false;
    }
    if (is_below(e.path, p)) {
      log_info("[API] Enfant deja verouille : " + e.path + " - " + p);
      return false;
    }
  }
  locks.push_back({p, ownerKey, std::this_thread::get_id()});
  return true;
}

bool pathlockmanager::lock(const std::string& path, int ownerKey) {
  const std::string p = lock_form(path);
  std::unique_lock<std::mutex> g(locksMutex);
  return lock_locked(p, ownerKey);
}

// Needs the exact path that was locked, and checks neither owner nor thread. A path without a lock
// is ignored.
void pathlockmanager::unlock(const std::string& path) {
  const std::string p = lock_form(path);
  std::unique_lock<std::mutex> g(locksMutex);
  for (auto it = locks.begin(); it != locks.end(); ++it) {
    if (it->path == p) {
      locks.erase(it);
      return;
    }
  }
}

// Both steps run under one hold of the mutex, so no other thread can slip in between. The old lock
// goes first because it would block a related path, as in a move from "/a" to "/a/b".
bool pathlockmanager::move_lock(const std::string& from, const std::string& to, int ownerKey) {
  const std::string old_form = lock_form(from);
  const std::string new_form = lock_form(to);
  std::unique_lock<std::mutex> g(locksMutex);
  for (auto it = locks.begin(); it != locks.end(); ++it) {
    if (it->path == old_form) {
      locks.erase(it);
      break;
    }
  }
  // When the new path is refused, the old lock is already gone and the caller holds neither.
  return lock_locked(new_form, ownerKey);
}

bool pathlockmanager::is_locked_by(const std::string& path, int ownerKey) {
  const std::string p = lock_form(path);
  std::unique_lock<std::mutex> g(locksMutex);
  for (const entry& e : locks) {
    // The first match settles it: lock_locked never lets two related paths in, so at most one
    // entry can cover this one. Locks further down do not count.
    if (e.path == p || is_below(p, e.path)) return e.ownerKey == ownerKey;
  }
  return false;
}

int pathlockmanager::unlock_taken_by_this_thread(int ownerKey) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> g(locksMutex);
  const auto before = locks.size();
  // The thread is compared as well as the key, so locks that another thread took under the same
  // key stay.
  locks.remove_if([&](const entry& e) { return e.ownerKey == ownerKey && e.taker == self; });
  return static_cast<int>(before - locks.size());
}

void pathlockmanager::mark_timestamp_synced(const std::string& path) {
  const std::string p = lock_form(path);
  {
    std::unique_lock<std::mutex> g(marksMutex);
    const qint64 now = engineclock::steady_ns();
    for (auto it = syncedMarks.begin(); it != syncedMarks.end();) {
      // Old marks are cleared on each new one, which keeps the map from growing without end.
      if (now - it->second >= kMarkLifetimeNs)
        it = syncedMarks.erase(it);
      else
        ++it;
    }
    syncedMarks[p] = now;
  }
  log_info("[API] mark_timestamp_synced: " + p);
}

bool pathlockmanager::was_recently_synced(const std::string& path, int seconds) {
  const std::string p = lock_form(path);
  std::unique_lock<std::mutex> g(marksMutex);
  const qint64 now = engineclock::steady_ns();
  // The division drops fractions: with 5 seconds allowed, a mark 5.9 seconds old is still fresh
  // and one of 6 seconds is not.
  auto fresh = [&](qint64 at) { return (now - at) / kSecondNs <= seconds; };
  auto own = syncedMarks.find(p);
  if (own != syncedMarks.end() && fresh(own->second)) return true;
  // A mark on a folder also covers what lies below it, but a mark on a file says nothing about its
  // folder.
  for (const auto& mark : syncedMarks)
    if (is_below(p, mark.first) && fresh(mark.second)) return true;
  return false;
}
