/*
 * Passes records between threads through two separate stores, each with its own mutex: named
 * groups, emptied as a whole by take, and one list of messages, searched by key. Both hand records
 * out in the order they came and drop them from the store, so a record is taken once.
 */
#include "runtime/msgdispatch.h"


#include <mutex>

namespace {
std::mutex g_instance_mutex;
msgdispatch* g_instance = nullptr;
}  // namespace

msgdispatch* msgdispatch::instance() {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  if (!g_instance) g_instance = new msgdispatch();
  return g_instance;
}

void msgdispatch::destroy_instance() {
  msgdispatch* bus = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    bus = g_instance;
    g_instance = nullptr;
  }
  // Deleted outside the lock, after the pointer was cleared; a later instance() call makes a new,
  // empty bus.
  delete bus;
}

msgdispatch::~msgdispatch() = default;

void msgdispatch::post(record_ptr rec, const std::string& group) {
  if (!rec) return;
  std::lock_guard<std::mutex> lock(groups_mutex);
  for (auto& g : groups) {
    if (g.name == group) {
      g.queue.push_back(std::move(rec));
      return;
    }
  }
  // The first record for a name creates its group; take removes the group again, so a stored group
  // is never empty.
  group_entry entry;
  entry.name = group;
  entry.queue.push_back(std::move(rec));
  groups.push_back(std::move(entry));
}

std::list<msgdispatch::record_ptr> msgdispatch::take(const std::string& group) {
  std::lock_guard<std::mutex> lock(groups_mutex);
  for (auto it = groups.begin(); it != groups.end(); ++it) {
    if (it->name == group) {
      std::list<record_ptr> out = std::move(it->queue);
      groups.erase(it);
      return out;
    }
  }
  return {};
}

void msgdispatch::add_message(record_ptr rec) {
  // The key searches dereference each stored record without a test, so null must not get in.
  if (!rec) return;
  std::lock_guard<std::mutex> lock(messages_mutex);
  messages.push_back(std::move(rec));
}

msgdispatch::record_ptr msgdispatch::take_first_message_with_key(const std::string& key) {
  std::lock_guard<std::mutex> lock(messages_mutex);
  for (auto it = messages.begin(); it != messages.end(); ++it) {
    if (!(*it)->has_key(key)) continue;
    record_ptr out = std::move(*it);
    messages.erase(it);
    return out;
  }
  return nullptr;
}

std::list<msgdispatch::record_ptr> msgdispatch::take_messages_with_key(const std::string& key) {
  std::list<record_ptr> out;
  std::lock_guard<std::mutex> lock(messages_mutex);
  for (auto it = messages.begin(); it != messages.end();) {
    if ((*it)->has_key(key)) {
      // Fetched before the splice, which moves the node into out; stepping on from it afterwards
      // would walk out instead of messages.
      auto next = std::next(it);
      out.splice(out.end(), messages, it);
      it = next;
    } else {
      ++it;
    }
  }
  return out;
}
