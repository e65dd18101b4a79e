#pragma once
// The update server's routes on a test HTTPS server (its own, or the platform double the
// program already trusts): "/version" answers what the test offers, "/dl/<name>" serves the
// installer, a shell script that writes the arguments it was started with into its marker file,
// and "/dl/<name>.sig" its detached signature, made with a key pair of the test's own.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QCryptographicHash>

#include <cstddef>
#include <memory>
#include <string>

#include "fakeplatform.h"
#include "testenv.h"

namespace apptest {

inline std::string hex_digest(const std::string& bytes, QCryptographicHash::Algorithm algorithm) {
  return QCryptographicHash::hash(QByteArray::fromStdString(bytes), algorithm).toHex().toStdString();
}

// A key pair made at test time: "EC" (P-256), "RSA" (2048 bits) or "ED25519".
struct signing_key {
  explicit signing_key(const std::string& kind = "EC") {
    if (kind == "EC")
      key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    else if (kind == "RSA")
      key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
    else
      key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, kind.c_str()));
  }
  // The public half in PEM.
  std::string public_pem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!key || !bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1) return {};
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
  }
  // A detached signature of the bytes: SHA-256, or the bytes themselves for Ed25519.
  std::string sign(const std::string& bytes) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    const bool one_pass = EVP_PKEY_is_a(key.get(), "ED25519");
    std::size_t n = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, one_pass ? nullptr : EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &n, in, bytes.size()) != 1)
      return {};
    std::string out(n, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n, in, bytes.size()) != 1) return {};
    out.resize(n);
    return out;
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
};

struct update_routes {
  explicit update_routes(fakeplatform::server& on) : server(on) {
    dir = testenv::make_temp_dir("upd");
    marker = dir + "/installer-ran";
    installer = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + marker + ".part' && mv '" + marker + ".part' '" + marker + "'\n";
    server.add_route("GET", "/version", [this](const fakeplatform::recorded_request&, fakeplatform::platform_model&) {
      return fakeplatform::response::json(status, answer);
    });
    server.add_route("GET", "/dl/{name}", [this](const fakeplatform::recorded_request& req, fakeplatform::platform_model&) {
      const std::string bytes = served.empty() ? installer : served;
      if (req.path.size() > 4 && req.path.compare(req.path.size() - 4, 4, ".sig") == 0) {
        if (!serve_signature) return fakeplatform::response::text(404, "text/plain", "no signature");
        return fakeplatform::response::text(200, "application/octet-stream",
                                            signature.empty() ? signer.sign(bytes) : signature);
      }
      return fakeplatform::response::text(200, "application/octet-stream", bytes);
    });
  }
  update_routes(const update_routes&) = delete;
  update_routes& operator=(const update_routes&) = delete;

  // An answer for this version whose digests are those of the installer (the server's port:
  // start it first).
  void offer(const std::string& version, const std::string& name = "setup-2.sh", const std::string& url = "") {
    answer = "{\"version\":\"" + version + "\",\"name\":\"" + name + "\",\"md5\":\"" +
             hex_digest(installer, QCryptographicHash::Md5) + "\",\"sha256\":\"" +
             hex_digest(installer, QCryptographicHash::Sha256) + "\",\"url\":\"" +
             (url.empty() ? "https://127.0.0.1:" + std::to_string(server.port()) + "/dl/" + name : url) +
             "\",\"comment\":\"notes\"}";
  }
  // Downloads of the installer, its signature aside.
  std::size_t downloads() const {
    std::size_t n = 0;
    for (const auto& r : server.journal())
      n += r.path.rfind("/dl/", 0) == 0 && r.path.compare(r.path.size() - 4, 4, ".sig") != 0;
    return n;
  }

  fakeplatform::server& server;
  std::string dir, marker, installer, answer, served;
  int status = 200;
  // The installer's signature is made with this key unless `signature` replaces it; none is
  // served without `serve_signature`.
  signing_key signer;
  std::string signature;
  bool serve_signature = true;
};

}  // namespace apptest
