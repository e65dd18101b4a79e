#include "oscompat/shellnotify.h"

#include <deque>
#include <mutex>

#include "oscompat/testjournal.h"

namespace oscompat::shell {
namespace {

struct sink {
  std::mutex m;
  std::deque<change_notification> items;
};

sink& the_sink() {
  static sink* s = new sink;  // never destroyed: callable from threads that outlive main
  return *s;
}

}  // namespace

void change_notify(long event, unsigned flags, const std::string& item1, const std::string& item2) {
  sink& s = the_sink();
  std::lock_guard<std::mutex> lk(s.m);
  s.items.push_back(change_notification{event, flags, item1, item2});
  while (s.items.size() > kSinkCapacity) s.items.pop_front();
  if (!journal::folder().empty()) {
    journal::append(journal::kShellNotifyFile, "{\"event\":" + std::to_string(event) +
                                                   ",\"flags\":" + std::to_string(flags) +
                                                   ",\"item1\":" + journal::json_string(item1) +
                                                   ",\"item2\":" + journal::json_string(item2) + "}");
  }
}

std::vector<change_notification> recorded_notifications() {
  sink& s = the_sink();
  std::lock_guard<std::mutex> lk(s.m);
  return {s.items.begin(), s.items.end()};
}

void clear_recorded_notifications() {
  sink& s = the_sink();
  std::lock_guard<std::mutex> lk(s.m);
  s.items.clear();
}

}  // namespace oscompat::shell
