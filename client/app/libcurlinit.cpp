#include "libcurlinit.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

namespace {

// Created on first use and kept by the static reference until the process exits.
std::shared_ptr<libcurl_init::ssl_initialize> ssl_instance() {
  static const std::shared_ptr<libcurl_init::ssl_initialize> kept = std::make_shared<libcurl_init::ssl_initialize>();
  return kept;
}

std::shared_ptr<libcurl_init::libcurl_initialize> curl_instance() {
  static const std::shared_ptr<libcurl_init::libcurl_initialize> kept =
      std::make_shared<libcurl_init::libcurl_initialize>();
  return kept;
}

}  // namespace

libcurl_init::ssl_initialize::ssl_initialize() {
  // First, so that OpenSSL never tears itself down at exit: Qt reports a thread ended before
  // the thread has run its thread-local destructors, where OpenSSL frees its per-thread state.
  // Its exit-time clean-up then freed the same records beside such a thread (a double free at
  // SIGTERM) or dropped them (leaks). The process's end frees everything anyway.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  OPENSSL_init_ssl(0, nullptr);
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  OPENSSL_init_ssl(0, nullptr);
  const int count = CRYPTO_num_locks();
  for (int i = 0; i < count; ++i) locks.push_back(std::make_shared<std::mutex>());
}

libcurl_init::libcurl_initialize::libcurl_initialize() { curl_global_init(CURL_GLOBAL_ALL); }

libcurl_init::libcurl_initialize::~libcurl_initialize() { curl_global_cleanup(); }

libcurl_init::libcurl_init() : ssl(ssl_instance()), curl(curl_instance()) {}
