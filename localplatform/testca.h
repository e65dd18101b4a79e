#pragma once
// A certificate authority and a server certificate for 127.0.0.1/localhost, made with OpenSSL
// when the platform starts (a throw-away one for the tests, a kept one for a person's platform),
// so no key material is ever committed.
#include <string>

namespace fakeplatform {

struct test_certificates {
  std::string ca_pem;          // the authority's certificate (what a client must trust)
  std::string server_cert_pem; // the server's certificate
  std::string server_key_pem;  // the server's private key (unencrypted, memory only)
};

// Throws std::runtime_error when OpenSSL cannot build them.
test_certificates make_test_certificates(const std::string& common_name = "QueltDadaz test CA");

// An authority that outlives the process: its certificate and its private key, as PEM.
struct authority_pem {
  std::string cert_pem;
  std::string key_pem;
};
authority_pem make_authority(const std::string& common_name, int valid_days);
// A new server certificate for 127.0.0.1/localhost issued by a kept authority. Throws when the
// authority's texts do not parse.
test_certificates certificates_from(const authority_pem& ca, int valid_days);

}  // namespace fakeplatform
