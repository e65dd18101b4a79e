#pragma once
// The program update: the update server says which version is the latest and where its
// installer lies; a newer one is downloaded into the "Updates" folder over HTTPS only, checked
// against both digests of the answer (MD5 and SHA-256) and against its detached signature
// (the installer's address + ".sig", fetched beside it) made with the private half of the
// build's update key, started silently and the program quits so that the installer can
// replace it. The answer alone never gets code run: a build without a key only tells the user
// that an update exists and where. Where the service is installed the desktop client installs
// nothing: the service-monitoring client drives updates through the on-request operations.
// Technical progress goes to the standard output.
#include <cstdint>
#include <optional>
#include <string>

// The server's description of the latest version.
struct updateinfo {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  std::string name;    // the installer's file name, a plain name
  std::string md5;     // lower-case hexadecimal
  std::string sha256;  // lower-case hexadecimal
  std::string url;
  std::string comment;
};

namespace jsonparsing {
// The answer's object: "version" (three dot-separated numbers), "name", "md5", "sha256",
// "url" and "comment", all texts; none when one is missing or of another type, when the
// version is not three numbers, when name, a digest or the address is empty, or when the
// name is not a plain file name.
std::optional<updateinfo> get_update_infos(const std::string& body);
}  // namespace jsonparsing

// The running version, "2.2.1".
std::string program_version_text();

// The update server's host (with a port when it has one): the per-user setting, else the
// build's default.
std::string update_host();
// Stores the per-user host; an empty one goes back to the build's default.
bool set_update_host(const std::string& host);
// "/version?version=...&os=windows&os_version=...&platform=...".
std::string update_request_path();

// At start and every 3 hours: true when an installer was started and the application asked
// to quit.
bool check_for_update();
// For the service-monitoring client: true when the service is installed and a newer
// version exists.
bool check_for_update_on_request();
// Downloads the latest installer (without the version and service checks, starting nothing):
// its local path once verified, else empty.
std::string get_update_path();
// The server's latest version as "major.minor.patch", empty on failure.
std::string get_latest_version_text();

// Downloads the installer of the description into "Updates" and starts it once verified:
// true when it was started and the application asked to quit.
bool download_and_launch_update(const updateinfo& info);
// Starts the installer (executable by its owner only) with the silent parameters, without
// waiting, pauses, then asks the application to quit. False, with nothing started, when the
// file does not have the expected SHA-256 digest, when `signature` does not verify over it
// against the update key, or when it cannot be started.
bool launch_installer(const std::string& path, const std::string& sha256, const std::string& signature);

namespace updatecheck {
// The PEM public key installers must be signed for: the build's (QUELT_UPDATE_PUBLIC_KEY)
// unless replaced here. Empty: no key, and no installer is ever started or handed out.
std::string public_key();
void set_public_key(const std::string& pem);
// Whether `signature` is a valid signature of the file's bytes under the PEM public key: SHA-256
// with an RSA or EC key, or Ed25519/Ed448 over the bytes themselves.
bool signature_verifies(const std::string& path, const std::string& signature, const std::string& pem);
}  // namespace updatecheck

namespace updatecheck::testing {
// The pause between the installer's start and the quit (5000 ms as shipped).
void set_launch_pause_ms(int ms);
}  // namespace updatecheck::testing
