/*
 * Builds P-256 keys and X.509 certificates in memory and hands them out as PEM text. One builder
 * makes both kinds: without an issuer a self-signed authority, with one a server certificate for
 * the local machine. Callers either get both in one call, or make an authority first and later
 * have server certificates issued from its PEM texts. A failed check throws std::runtime_error,
 * and the OpenSSL objects held in the owning pointers are freed as the exception unwinds.
 */
#include "testca.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace fakeplatform {
namespace {

struct key_free { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct x509_free { void operator()(X509* x) const { X509_free(x); } };
struct bio_free { void operator()(BIO* b) const { BIO_free(b); } };
using key_ptr = std::unique_ptr<EVP_PKEY, key_free>;
using x509_ptr = std::unique_ptr<X509, x509_free>;
using bio_ptr = std::unique_ptr<BIO, bio_free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

key_ptr make_key() {
  key_ptr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// X509_add_ext puts a copy into the certificate, so the extension made here is freed in either
// case. The result is kept in a variable so that the free comes before the check can throw.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The value texts are resolved against these two certificates: "hash" reads the subject's public
  // key, "keyid:always" the issuer's key identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  check(ok, "add extension");
}

// A null issuer means self-signed: the subject is its own issuer and its own key signs. An issued
// certificate needs both the issuer and the issuer's key.
x509_ptr make_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key, int valid_days = 7) {
  x509_ptr cert(X509_new());
  check(cert != nullptr, "certificate");
  // The field counts from zero, so 2 means version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // With the top bit clear the number fits its 16 bytes in DER; a set bit would cost a leading
  // zero byte. A first byte of 0xff becomes 0x7f.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  check(bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr, "serial");
  BN_free(bn);
  // Starting an hour back lets a client whose clock runs slightly behind accept the certificate at
  // once.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(valid_days) * 24 * 3600);
  check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer");
  if (!issuer) {
    add_ext(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // The public key must already be set, since this identifier is computed from it. Issued
    // certificates refer back to it through their authority key identifier.
    add_ext(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  } else {
    add_ext(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_ext(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
    // Clients compare the address they connect to with these entries, and an IP address needs an
    // entry of type IP.
    add_ext(cert.get(), issuer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_ext(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
  }
  // Signing comes last because the signature covers all the fields above. The call returns the
  // signature's length, hence the test for more than zero.
  check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signature");
  return cert;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  // The pointer stays the property of the BIO, so the text is copied out before the caller frees
  // it.
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string cert_pem(X509* cert) {
  bio_ptr bio(BIO_new(BIO_s_mem()));
  check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "PEM certificate");
  return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
  bio_ptr bio(BIO_new(BIO_s_mem()));
  check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM key");
  return bio_text(bio.get());
}

bio_ptr text_bio(const std::string& text) {
  // The BIO reads the string's own memory without copying, so the string must outlive it.
  bio_ptr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  check(bio != nullptr, "memory");
  return bio;
}

}  // namespace

authority_pem make_authority(const std::string& common_name, int valid_days) {
  key_ptr key = make_key();
  x509_ptr ca = make_cert(key.get(), common_name, nullptr, nullptr, valid_days);
  return {cert_pem(ca.get()), key_pem(key.get())};
}

test_certificates certificates_from(const authority_pem& authority, int valid_days) {
  x509_ptr ca(PEM_read_bio_X509(text_bio(authority.cert_pem).get(), nullptr, nullptr, nullptr));
  check(ca != nullptr, "authority certificate");
  key_ptr ca_key(PEM_read_bio_PrivateKey(text_bio(authority.key_pem).get(), nullptr, nullptr, nullptr));
  // A certificate and a key that do not belong together are refused here, before anything is
  // signed with them.
  check(ca_key != nullptr && X509_check_private_key(ca.get(), ca_key.get()) == 1, "authority key");
  key_ptr server_key = make_key();
  x509_ptr server = make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), valid_days);
  test_certificates out;
  out.ca_pem = authority.cert_pem;
  out.server_cert_pem = cert_pem(server.get());
  out.server_key_pem = key_pem(server_key.get());
  return out;
}

test_certificates make_test_certificates(const std::string& common_name) {
  key_ptr ca_key = make_key();
  x509_ptr ca = make_cert(ca_key.get(), common_name, nullptr, nullptr);
  key_ptr server_key = make_key();
  x509_ptr server = make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get());
  test_certificates out;
  out.ca_pem = cert_pem(ca.get());
  out.server_cert_pem = cert_pem(server.get());
  out.server_key_pem = key_pem(server_key.get());
  return out;
}

}  // namespace fakeplatform
