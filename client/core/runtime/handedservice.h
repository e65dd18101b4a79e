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
  // Null before it is handed.
  Service* get() const { return service_.load(); }

 private:
  const char* refusal_;
  std::atomic<Service*> service_{nullptr};
};
