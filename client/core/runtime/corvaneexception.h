#pragma once
// The one exception class the engine raises across call levels: a code the catching code
// switches on, a short text, and a record of details that collects the names of the
// operations it passed through ("ex_call_stack") and, for some codes, further facts.
// Beside it, the process-wide register of interruption requests between threads.
#include <mutex>

#include <cstdint>
#include <exception>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "runtime/genericcontainer.h"

class corvaneexception : public std::exception {
 public:
  corvaneexception();
  corvaneexception(int code, std::string message, std::string name);
  corvaneexception(const corvaneexception& other);
  corvaneexception& operator=(const corvaneexception& other);
  ~corvaneexception() override;

  const char* what() const noexcept override;

  // Appends `name` to the caught exception's "ex_call_stack" (creating the details when
  // absent) and returns a copy of it for the caller to raise.
  static corvaneexception add_call_stack(corvaneexception& caught, const std::string& name);

  // Stores a further value in the details, creating them when absent ("ex_file_size").
  template <class T>
  void set_detail(const std::string& key, const T& value) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!details) details = std::make_unique<genericcontainer<std::string>>();
    details->set<T>(key, value);
  }

  bool has_details() const;
  bool has_detail(const std::string& key) const;
  // Raises like genericcontainer::get: std::exception when absent, bad_any_cast on type.
  template <class T>
  T get_detail(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex);
    if (!details) throw std::exception();
    return details->get<T>(key);
  }
  // The "ex_call_stack" list, innermost first; empty when there is none.
  std::list<std::string> call_stack() const;

  int code = 0;
  std::string message;

 private:
  mutable std::mutex mutex;
  std::unique_ptr<genericcontainer<std::string>> details;
};

// Interruption requests: one thread asks that another stop what it is doing; the target
// raises corvaneexception code 5 with the reason at the points where it calls check().
class thread_interrupts {
 public:
  // Created on first use, lives until the process ends; safe when several threads come first.
  static thread_interrupts* instance();

  // At most one request per thread: a second request for the same thread keeps the first reason.
  void request(std::uint32_t thread_id, const std::string& reason);
  // Raises corvaneexception(5, reason, "") once when the calling thread has a request.
  void check();
  // Whether the calling thread has a request, which stays for check().
  bool pending();

 private:
  thread_interrupts() = default;
  struct entry {
    std::uint32_t thread_id;
    std::string reason;
  };
  std::mutex mutex;
  std::vector<entry> requests;
};
