#pragma once
// Services of the libraries above the engine (desktop notifications of the GUI) that the
// engine calls. Those libraries install the hooks when they start; tests install their own.
// A hook that is not installed does nothing. A hook is copied under a lock and called outside it.
#include <QString>

#include <functional>
#include <string>

namespace hooks {

struct Notification {
  // A desktop notification of the normal kind; the icon may be empty.
  using Post = std::function<void(const QString& title, const QString& text, const QString& icon)>;
  static void install_post(Post fn);
  static void post(const QString& title, const QString& text, const QString& icon);
};

// The overlay state store of the shell integration server: the sync state of a local path (the
// first number of its overlay answer: 1 Checked, 2 Syncing, 4 Offline, 5 Online, 6 Error).
struct state_manager {
  using SetSyncState = std::function<void(int task_id, const std::string& path, int state, bool notify)>;
  static void install_setSyncState(SetSyncState fn);
  static void setSyncState(int task_id, const std::string& path, int state, bool notify);
};

}  // namespace hooks
