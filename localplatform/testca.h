#pragma once
// A throw-away certificate authority and a server certificate for 127.0.0.1/localhost,
// made with OpenSSL when the test double starts, so no key material is ever committed.
#include <string>

namespace fakeplatform {

struct test_certificates {
  std::string ca_pem;          // the authority's certificate (what a client must trust)
  std::string server_cert_pem; // the server's certificate
  std::string server_key_pem;  // the server's private key (unencrypted, memory only)
};

// Throws std::runtime_error when OpenSSL cannot build them.
test_certificates make_test_certificates(const std::string& common_name = "QueltDadaz test CA");

}  // namespace fakeplatform
