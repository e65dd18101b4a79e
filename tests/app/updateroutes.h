#pragma once
// The update server's routes on a test HTTPS server (its own, or the platform double the
// program already trusts): "/version" answers what the test offers, "/dl/<name>" serves the
// installer, a shell script that writes the arguments it was started with into its marker file.
#include <QCryptographicHash>

#include <cstddef>
#include <string>

#include "fakeplatform.h"
#include "testenv.h"

namespace apptest {

inline std::string hex_digest(const std::string& bytes, QCryptographicHash::Algorithm algorithm) {
  return QCryptographicHash::hash(QByteArray::fromStdString(bytes), algorithm).toHex().toStdString();
}

struct update_routes {
  explicit update_routes(fakeplatform::server& on) : server(on) {
    dir = testenv::make_temp_dir("upd");
    marker = dir + "/installer-ran";
    installer = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + marker + ".part' && mv '" + marker + ".part' '" + marker + "'\n";
    server.add_route("GET", "/version", [this](const fakeplatform::recorded_request&, fakeplatform::platform_model&) {
      return fakeplatform::response::json(status, answer);
    });
    server.add_route("GET", "/dl/{name}", [this](const fakeplatform::recorded_request&, fakeplatform::platform_model&) {
      return fakeplatform::response::text(200, "application/octet-stream", served.empty() ? installer : served);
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
  std::size_t downloads() const {
    std::size_t n = 0;
    for (const auto& r : server.journal()) n += r.path.rfind("/dl/", 0) == 0;
    return n;
  }

  fakeplatform::server& server;
  std::string dir, marker, installer, answer, served;
  int status = 200;
};

}  // namespace apptest
