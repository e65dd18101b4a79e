#pragma once
// A service of a higher library, as a typed interface, that the program's composition root
// hands a lower library once for the process. A missing one is refused; before one is handed
// the lower library goes without it.
#include <atomic>
#include <stdexcept>

template <class Service>
class handed_service {
 public:
  // `refusal` says what a missing service leaves without it.
  explicit constexpr handed_service(const char* refusal) : refusal_(refusal) {}

  void use(Service* service) {
    if (!service) throw std::invalid_argument(refusal_);
    service_ = service;
  }
  // Takes back a service handed for a while (a test's own), if it is still the one handed: the
  // lower library goes without again.
  void withdraw(Service* service) { service_.compare_exchange_strong(service, nullptr); }
  // Null before it is handed.
  Service* get() const { return service_.load(); }
  // The handed service, or `standby` before one is handed.
  Service& get_or(Service& standby) const {
    Service* s = service_.load();
    return s ? *s : standby;
  }

 private:
  const char* refusal_;
  std::atomic<Service*> service_{nullptr};
};
