#pragma once
// What tests hand the lower libraries in place of the program's overlay state store, platform
// connection and task removal (runtime/overlaystates.h, platformconnection.h, taskremoval.h).
// Each double is one for the process and is handed when a test asks for it; a call goes to the
// function the test set for it and does nothing without one. The functions are copied out under
// a lock and run outside it, so a test may clear one while an engine thread calls it.
#include <functional>
#include <mutex>
#include <string>

#include "runtime/overlaystates.h"
#include "runtime/platformconnection.h"
#include "runtime/taskremoval.h"

namespace runtimetest {

template <class Fn>
class watched {
 public:
  watched& operator=(Fn f) {
    std::lock_guard<std::mutex> g(lock_);
    fn_ = std::move(f);
    return *this;
  }
  template <class... Args>
  void operator()(Args&&... args) const {
    Fn fn;
    {
      std::lock_guard<std::mutex> g(lock_);
      fn = fn_;
    }
    if (fn) fn(std::forward<Args>(args)...);
  }
  // The same for a function that answers: `out` keeps its value without one.
  template <class R, class... Args>
  void call_into(R& out, Args&&... args) const {
    Fn fn;
    {
      std::lock_guard<std::mutex> g(lock_);
      fn = fn_;
    }
    if (fn) out = fn(std::forward<Args>(args)...);
  }

 private:
  mutable std::mutex lock_;
  Fn fn_;
};

struct OverlayStatesDouble final : OverlayStates {
  watched<std::function<void(int, const std::string&, int, int, bool)>> onPathStates;
  watched<std::function<void(int, const std::string&, int, bool)>> onSyncState;
  watched<std::function<void(int, const std::string&, int, bool)>> onLockState;
  watched<std::function<void(int, const std::string&, bool)>> onUpdatePath;
  watched<std::function<void(int, const std::string&, const std::string&, bool)>> onMovePath;

  void setPathStates(int task, const std::string& path, int sync, int lock, bool notify) override {
    onPathStates(task, path, sync, lock, notify);
  }
  void setSyncState(int task, const std::string& path, int sync, bool notify) override {
    onSyncState(task, path, sync, notify);
  }
  void setLockState(int task, const std::string& path, int lock, bool notify) override {
    onLockState(task, path, lock, notify);
  }
  void updatePath(int task, const std::string& path, bool notify) override { onUpdatePath(task, path, notify); }
  void movePath(int task, const std::string& from, const std::string& to, bool notify) override {
    onMovePath(task, from, to, notify);
  }
  // Every function cleared: the calls go nowhere.
  void clear() {
    onPathStates = nullptr;
    onSyncState = nullptr;
    onLockState = nullptr;
    onUpdatePath = nullptr;
    onMovePath = nullptr;
  }
};

struct PlatformConnectionDouble final : PlatformConnection {
  watched<std::function<std::string(const configuration&)>> onBaseUrl;
  watched<std::function<void()>> onPause;
  watched<std::function<void()>> onResume;
  watched<std::function<void(bool)>> onDisconnect;

  std::string baseUrl(const configuration& record) override {
    std::string url;
    onBaseUrl.call_into(url, record);
    return url;
  }
  void pause() override { onPause(); }
  void resume() override { onResume(); }
  void disconnect(bool logout) override { onDisconnect(logout); }
  void clear() {
    onBaseUrl = nullptr;
    onPause = nullptr;
    onResume = nullptr;
    onDisconnect = nullptr;
  }
};

struct TaskRemovalDouble final : SyncTaskRemoval {
  watched<std::function<void(int, const std::string&, bool)>> onRemove;
  void removeSyncTask(int task, const std::string& folder, bool persist) override { onRemove(task, folder, persist); }
};

// The process's doubles, each handed in place of what was handed before.
inline OverlayStatesDouble& overlay_states() {
  static OverlayStatesDouble* const d = new OverlayStatesDouble();
  ::overlay_states::use(d);
  return *d;
}
inline PlatformConnectionDouble& platform_connection() {
  static PlatformConnectionDouble* const d = new PlatformConnectionDouble();
  ::platform_connection::use(d);
  return *d;
}
inline TaskRemovalDouble& task_removal() {
  static TaskRemovalDouble* const d = new TaskRemovalDouble();
  ::task_removal::use(d);
  return *d;
}

}  // namespace runtimetest
