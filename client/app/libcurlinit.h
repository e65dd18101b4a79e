#pragma once
// Keeps OpenSSL and libcurl initialised for the whole process: the first handle initialises
// them (OpenSSL first, so libcurl's TLS layer finds it ready); libcurl is cleaned up when the
// process exits, OpenSSL never (threads may still be ending then). A program makes its first
// handle before anything else uses OpenSSL. Every handle holds one reference to each.
#include <memory>
#include <mutex>
#include <vector>

class libcurl_init {
 public:
  class ssl_initialize {
   public:
    ssl_initialize();
    std::size_t lock_count() const { return locks.size(); }

   private:
    // One lock per lock OpenSSL asks for (a single one with OpenSSL 3, which locks itself).
    std::vector<std::shared_ptr<std::mutex>> locks;
  };
  class libcurl_initialize {
   public:
    libcurl_initialize();
    ~libcurl_initialize();
    libcurl_initialize(const libcurl_initialize&) = delete;
    libcurl_initialize& operator=(const libcurl_initialize&) = delete;
  };

  libcurl_init();

 private:
  std::shared_ptr<ssl_initialize> ssl;
  std::shared_ptr<libcurl_initialize> curl;
};
