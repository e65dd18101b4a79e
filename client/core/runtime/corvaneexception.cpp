/*
 * Carries an engine failure up the call levels and lets one thread interrupt another. A level that
 * catches the exception passes it to add_call_stack, which records the level's name in the details
 * and returns a copy to raise again. Each exception guards its details with its own mutex. The
 * interruption register is separate: request() stores an entry for a thread, and that thread's
 * next check() turns it into an exception with code 5.
 */
#include "runtime/corvaneexception.h"

#include "oscompat/threadid.h"

namespace {
// The constructor, add_call_stack and call_stack share this key and expect a
// std::list<std::string> under it; a value of another type stored there through set_detail would
// make the reads raise.
const char* const kCallStackKey = "ex_call_stack";
}

corvaneexception::corvaneexception() = default;

corvaneexception::corvaneexception(int code_, std::string message_, std::string name)
    : code(code_), message(std::move(message_)) {
  // An empty name leaves the details absent, so has_details() stays false until something is
  // added.
  if (!name.empty()) {
    std::lock_guard<std::mutex> lock(mutex);
    details = std::make_unique<genericcontainer<std::string>>();
    details->set(kCallStackKey, std::list<std::string>{std::move(name)});
  }
}

// A mutex cannot be copied, so the new exception starts with its own and takes only the source's
// during the copy.
corvaneexception::corvaneexception(const corvaneexception& other)
    : std::exception(other), code(other.code), message(other.message) {
  std::lock_guard<std::mutex> lock(other.mutex);
  if (other.details) details = std::make_unique<genericcontainer<std::string>>(*other.details);
}

corvaneexception& corvaneexception::operator=(const corvaneexception& other) {
  if (this == &other) return *this;
  std::exception::operator=(other);
  // The source's details are copied under its lock before the target's lock is taken, so
  // two exceptions assigned to each other on two threads cannot deadlock.
  std::unique_ptr<genericcontainer<std::string>> copy;
  int other_code;
  std::string other_message;
  {
    std::lock_guard<std::mutex> lock(other.mutex);
    other_code = other.code;
    other_message = other.message;
    if (other.details) copy = std::make_unique<genericcontainer<std::string>>(*other.details);
  }
  std::lock_guard<std::mutex> lock(mutex);
  code = other_code;
  message = std::move(other_message);
  details = std::move(copy);
  return *this;
}

corvaneexception::~corvaneexception() = default;

// The pointer belongs to `message` and holds only until that text changes or the exception is
// destroyed.
const char* corvaneexception::what() const noexcept { return message.c_str(); }

corvaneexception corvaneexception::add_call_stack(corvaneexception& caught, const std::string& name) {
  {
    std::lock_guard<std::mutex> lock(caught.mutex);
    if (!caught.details) caught.details = std::make_unique<genericcontainer<std::string>>();
    std::list<std::string> stack;
    // Works on a copy of the list and stores it back, adding at the end: {"read"} followed by
    // "open" becomes {"read", "open"}.
    if (caught.details->has_key(kCallStackKey)) stack = caught.details->get<std::list<std::string>>(kCallStackKey);
    stack.push_back(name);
    caught.details->set(kCallStackKey, stack);
  }
  // The lock must be released by now: the copy constructor locks the same mutex, which is not
  // recursive, and would block for good.
  return corvaneexception(caught);
}

bool corvaneexception::has_details() const {
  std::lock_guard<std::mutex> lock(mutex);
  return details != nullptr;
}

bool corvaneexception::has_detail(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex);
  return details && details->has_key(key);
}

std::list<std::string> corvaneexception::call_stack() const {
  std::lock_guard<std::mutex> lock(mutex);
  if (!details || !details->has_key(kCallStackKey)) return {};
  return details->get<std::list<std::string>>(kCallStackKey);
}

thread_interrupts* thread_interrupts::instance() {
  // Never freed: the register lives until the process ends.
  static thread_interrupts* const reg = new thread_interrupts();
  return reg;
}

void thread_interrupts::request(std::uint32_t thread_id, const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& r : requests)
    if (r.thread_id == thread_id) return;
  requests.push_back(entry{thread_id, reason});
}

bool thread_interrupts::pending() {
  const std::uint32_t self = oscompat::current_thread_id();
  std::lock_guard<std::mutex> lock(mutex);
  for (const entry& e : requests)
    if (e.thread_id == self) return true;
  return false;
}

void thread_interrupts::check() {
  const std::uint32_t self = oscompat::current_thread_id();
  std::string reason;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = requests.begin();
    while (it != requests.end() && it->thread_id != self) ++it;
    if (it == requests.end()) return;
    reason = std::move(it->reason);
    requests.erase(it);
  }
  // Raised after the lock is gone and the entry erased, so one request interrupts once. With the
  // empty name, the call stack starts at the first level that adds itself.
  throw corvaneexception(5, reason, "");
}
