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
  OPENSSL_init_ssl(0, nullptr);
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  OPENSSL_init_ssl(0, nullptr);
  const int count = CRYPTO_num_locks();
  for (int i = 0; i < count; ++i) locks.push_back(std::make_shared<std::mutex>());
}

libcurl_init::libcurl_initialize::libcurl_initialize() { curl_global_init(CURL_GLOBAL_ALL); }

libcurl_init::libcurl_initialize::~libcurl_initialize() { curl_global_cleanup(); }

libcurl_init::libcurl_init() : ssl(ssl_instance()), curl(curl_instance()) {}
