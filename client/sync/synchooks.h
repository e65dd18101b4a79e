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

}  // namespace hooks

namespace hooks {

// The GUI's grouping of repeated warnings: texts posted under one message type within a short
// time are shown together. Type 1: folder moves the platform refused (one path per text).
struct MessageAggregator {
  using Post = std::function<void(int type, const QString& text)>;
  static void install_post(Post fn);
  static void post(int type, const QString& text);
};

}  // namespace hooks
