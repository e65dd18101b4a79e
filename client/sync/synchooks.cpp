/*
 * Keeps one replaceable function for desktop notifications and one for grouped messages, and
 * forwards each post to the installed one.
 */
#include "synchooks.h"

#include "runtime/hookslot.h"

namespace hooks {
namespace {
// Built at the first call, so a hook can be installed while other static objects are still being
// constructed.
hook_slot<Notification::Post>& post_slot() {
  static hook_slot<Notification::Post> s;
  return s;
}
}  // namespace

void Notification::install_post(Post fn) { post_slot().set(std::move(fn)); }

void Notification::post(const QString& title, const QString& text, const QString& icon) {
  if (auto fn = post_slot().get()) fn(title, text, icon);
}

}  // namespace hooks

namespace hooks {
namespace {
hook_slot<MessageAggregator::Post>& aggregator_slot() {
  static hook_slot<MessageAggregator::Post> s;
  return s;
}
}  // namespace

void MessageAggregator::install_post(Post fn) { aggregator_slot().set(std::move(fn)); }

void MessageAggregator::post(int type, const QString& text) {
  if (auto fn = aggregator_slot().get()) fn(type, text);
}

}  // namespace hooks
