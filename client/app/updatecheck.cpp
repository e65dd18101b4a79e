/*
 * Asks the update server for a JSON description of a version, compares it with the running one,
 * and fetches, verifies and starts the installer. The HTTP client is first given the proxy that
 * reaches the update host, then the one that reaches the download host, and the installer and its
 * signature travel through that second setting. A download must match both digests of the
 * description and carry a signature of the public key before it is started or its path is handed
 * out. The key and the last announced version are shared between threads behind one mutex.
 */
#include "updatecheck.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <rapidjson/document.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "api/basichttpclient.h"
#include "api/proxyresolution.h"
#include "api/urljoin.h"
#include "fs/appfolders.h"
#include "fs/fileoperations.h"
#include "fs/pathqueries.h"
#include "fs/registryvalues.h"
#include "oscompat/registry.h"
#include "runtime/applogger.h"
#include "runtime/conversions.h"
#include "runtime/filehelpers.h"
#include "runtime/syshelpers.h"
#include "runtime/translations.h"
#include "runtime/version.h"
#include "store/configurationmanager.h"
#include "usernotices.h"
#include "updatekey.h"
#include "updatetask.h"

namespace {

namespace reg = oscompat::registry;

constexpr char kServiceName[] = "QueltDadaz";
// The header the update server puts on every answer: a proxy that answers without it is not
// the road to the server.
constexpr char kProofHeader[] = "X-Corvane-UpdateServer";
constexpr int kRequestTimeoutSeconds = 60;
// A detached signature is a few hundred bytes at most (RSA-4096: 512).
constexpr std::size_t kMaxSignatureBytes = 16384;
// How long launch_installer sleeps between starting the installer and asking the application to
// quit; atomic because the setter and the sleeping thread may differ.
std::atomic<int> g_launch_pause_ms{5000};

// The mutex guards both strings. The key starts as the one built in and may be replaced; while it
// is blank, updates are announced but not installed.
struct update_key {
  std::mutex mutex;
  std::string pem = kBuildUpdatePublicKey;
  std::string told_version;  // the last version the user was told of without installing it
};
// Built on the first call, which C++ makes thread-safe, so callers need no set-up step.
update_key& key_state() {
  static update_key k;
  return k;
}

// The flush matters when stdout is a pipe: the line would otherwise sit in the buffer and the
// reading process would see it late.
void out(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// A reverse search from position 0 can match nowhere but at the start, so the rest of the text is
// not scanned.
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

version_triple running_version() {
  return {static_cast<std::uint32_t>(quelt::kReleaseMajor), static_cast<std::uint32_t>(quelt::kReleaseMinor),
          static_cast<std::uint32_t>(quelt::kReleasePatch)};
}

// A file name that stays inside the folder it is joined to.
bool is_plain_name(const std::string& name) {
  // Backslashes are refused as well as slashes, and so is an embedded NUL, at which a C path call
  // would cut the name short. "setup.exe" passes; "../setup.exe" and ".." do not.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// `prepared` stays false when the request could not even be built; `status` stays 0 when no
// complete answer came. `address` is filled in both cases, for the caller's messages.
struct update_answer {
  bool prepared = false;
  int status = 0;
  std::string body;
  std::string address;
};

// One GET of the update description, with the proxy that leads to the update server.
update_answer request_update(basic_http_client& client, std::string& proxy_address) {
  const configuration config = configurationmanager::getInstance()->getConfiguration();
  const std::string base = "https://" + update_host();
  proxy_address = url_join().append(base).append("proxy_detect").text();
  proxy_resolution::apply_to_client(config.proxy, client, proxy_address, kProofHeader);
  client.set_fixed_timeout(kRequestTimeoutSeconds);
  update_answer answer;
  answer.address = base + update_request_path();
  int id = 0;
  if (!client.prepare_in_memory(&id, answer.address, 1, nullptr, std::string())) return answer;
  answer.prepared = true;
  client.perform_all();
  if (auto response = client.take_response(id)) {
    // The HTTP status counts only when the transfer itself ended without error; otherwise it stays
    // 0 and the callers' comparison with 200 fails.
    if (response->transfer_state == 0) answer.status = response->http_status;
    answer.body = std::move(response->body);
  }
  return answer;
}

// Strictly newer: an equal version does not count. 2.4.1 running against 2.5.0 offered compares
// below 0 and gives true.
bool is_newer(const updateinfo& info) {
  return compare_versions(running_version(), {info.major, info.minor, info.patch}) < 0;
}

// Used once the server's version proves not to be newer, when installers kept from earlier updates
// have no more use.
void delete_updates_folder() { delete_fle_or_folder(updates_folder(), false, true); }

// The download address made whole and checked: HTTPS only. Empty when refused.
std::string checked_download_address(const std::string& url, basic_http_client& client, std::string& proxy_address) {
  std::string address = url;
  if (!starts_with(address, "http://") && !starts_with(address, "https://")) address = "https://" + address;
  out("Binary URL: " + address);
  std::string scheme, host, path;
  int port = 0;
  // Plain HTTP would let anyone on the way replace the program.
  if (!split_url(address, &scheme, &host, &port, &path) || port < 1 || scheme != "https" || host.empty()) {
    out("Invalid URL: " + address);
    return {};
  }
  // The installer may lie on another host than the description, so the proxy is resolved again
  // with a probe on that host. The caller must use this same client for the downloads that follow.
  proxy_address = scheme + "://" + host + "/proxy_detect";
  const configuration config = configurationmanager::getInstance()->getConfiguration();
  proxy_resolution::apply_to_client(config.proxy, client, proxy_address, kProofHeader);
  return address;
}

// Both digests must match, and a file whose digest comes out empty counts as a mismatch. The
// comparison is case-sensitive; get_update_infos has already lowered the expected values.
bool digests_match(const std::string& path, const updateinfo& info) {
  const std::string md5 = md5_file_hex(path);
  const std::string sha = sha256_file_hex(path);
  return !md5.empty() && md5 == info.md5 && !sha.empty() && sha == info.sha256;
}

// A key made of nothing but blanks and line ends counts as no key.
bool has_public_key() {
  const std::string pem = updatecheck::public_key();
  return pem.find_first_not_of(" \t\r\n") != std::string::npos;
}

std::string version_text(const updateinfo& info) { return version_to_string({info.major, info.minor, info.patch}); }

// A build without an update key runs nothing: the user hears once per version where the
// update is.
void tell_update_available(const updateinfo& info) {
  const std::string version = version_text(info);
  log_info(QString::fromStdString("[UPD] Mise a jour " + version + " disponible : " + info.url +
                                  " (aucune cle de verification dans ce programme : rien n'est installe)"));
  {
    update_key& k = key_state();
    std::lock_guard<std::mutex> lock(k.mutex);
    // Test and store happen under one lock, so two checks at the same time give one notice; the
    // lock is released before the notice is shown. Only the last version is remembered: 2.1.0,
    // then 2.2.0, then 2.1.0 again gives three notices. The log line above is written each time.
    if (k.told_version == version) return;
    k.told_version = version;
  }
  user_notices::notify(QString::fromStdString(get_message("CV_GUI_UPDATE_AVAILABLE_TITLE")),
                       QString::fromStdString(get_message("CV_GUI_UPDATE_AVAILABLE", version, info.url)));
}

// The installer's detached signature: its address with ".sig" added to the path.
std::string signature_address(const std::string& address) {
  // The suffix goes before a query or fragment, where the path ends: "setup.exe?x=1" becomes
  // "setup.exe.sig?x=1".
  const std::size_t end = address.find_first_of("?#");
  if (end == std::string::npos) return address + ".sig";
  return address.substr(0, end) + ".sig" + address.substr(end);
}

// Fills `signature` on success alone. The client must already carry the proxy for the download
// host, which checked_download_address sets.
bool fetch_signature(basic_http_client& client, const std::string& address, std::string& signature) {
  const std::string where = signature_address(address);
  int id = 0;
  bool got = false;
  if (client.prepare_in_memory(&id, where, 1, nullptr, std::string())) {
    client.perform_all();
    if (auto response = client.take_response(id)) {
      // Without the status test the body of an error page would be taken for a signature; the size
      // limit accepts 1 to 16384 bytes.
      got = response->transfer_state == 0 && response->http_status == 200 && !response->body.empty() &&
            response->body.size() <= kMaxSignatureBytes;
      if (got) signature = std::move(response->body);
    }
  }
  if (!got) {
    out("Installer signature not found: " + where);
    log_warning(QString::fromStdString("[UPD] Signature de l'installeur introuvable, rien n'est lance : " + where));
  }
  return got;
}

// The texts of the two roads that fetch an installer.
struct fetch_lines {
  const char* present;          // followed by the path when `with_path`
  const char* prepare_failed;   // followed by the address
  const char* downloading;      // followed by the path when `with_path`
  const char* downloaded;
  const char* mismatch;
  bool with_path;
  // Whether a fresh download with wrong digests is removed at once. Otherwise it stays on disk,
  // and the next fetch under the same name deletes it before downloading again.
  bool delete_mismatch;
};

// For download_and_launch_update: whole sentences, without the path.
const fetch_lines kLaunchLines = {"File already exists with matching hash. Launching update.",
                                  "Failed to create download request for URL: ",
                                  "Downloading update...",
                                  "Update downloaded successfully. Launching update.",
                                  "Downloaded file hash mismatch or empty hash.",
                                  false,
                                  false};
// For get_update_path: four of these texts end in a colon and are completed with the installer's
// path.
const fetch_lines kPathLines = {"File already exists with matching hash: ",
                                "Failed to create download request for: ",
                                "Downloading update to: ",
                                "Update downloaded successfully to: ",
                                "Hash mismatch or empty hash for file: ",
                                true,
                                true};

// The verified installer in "Updates", downloaded unless a verified copy is there already;
// empty when none could be had.
std::string fetch_installer(const updateinfo& info, basic_http_client& client, const std::string& address,
                            const fetch_lines& lines) {
  const std::string folder = updates_folder();
  if (folder.empty()) return {};
  // The join relies on get_update_infos having refused names with separators, so the target stays
  // inside the folder.
  const std::string target = folder + "/" + info.name;
  const auto with = [&](const char* text) { return lines.with_path ? text + target : std::string(text); };
  if (genericfilesystem::exists(target)) {
    // An intact copy from an earlier run saves the download; a partial or outdated one fails here
    // and makes room for a new file.
    if (digests_match(target, info)) {
      out(with(lines.present));
      return target;
    }
    out("Deleting existing file: " + target);
    delete_fle_or_folder(target, false, true);
  }
  int id = 0;
  if (!client.prepare_download_to_file(&id, address, 1, nullptr, std::string(), target)) {
    out(lines.prepare_failed + address);
    return {};
  }
  out(with(lines.downloading));
  client.perform_all();
  // The response is taken but its status is not read: the digests of the file on disk decide, so
  // an error page or a broken transfer is caught by the next test.
  client.take_response(id);
  if (digests_match(target, info)) {
    out(with(lines.downloaded));
    return target;
  }
  out(lines.mismatch + (lines.with_path ? target : std::string()));
  if (lines.delete_mismatch) delete_fle_or_folder(target, false, true);
  return {};
}

}  // namespace

namespace jsonparsing {

// Gives a description only when it is complete: six string members, a version of exactly three
// numbers, and a name, digests and address that are not empty. The comment must be present but may
// be empty. Everything after this call relies on these checks, the plain file name above all.
std::optional<updateinfo> get_update_infos(const std::string& body) {
  rapidjson::Document doc;
  doc.Parse(body.data(), body.size());
  if (doc.HasParseError() || !doc.IsObject()) return std::nullopt;
  const auto text = [&](const char* member, std::string& into) {
    const auto it = doc.FindMember(member);
    if (it == doc.MemberEnd() || !it->value.IsString()) return false;
    // Copied by length, not up to the first NUL, so that an embedded NUL reaches is_plain_name and
    // is refused there.
    into.assign(it->value.GetString(), it->value.GetStringLength());
    return true;
  };
  std::string version;
  updateinfo info;
  if (!text("version", version) || !text("name", info.name) || !text("md5", info.md5) ||
      !text("sha256", info.sha256) || !text("url", info.url) || !text("comment", info.comment))
    return std::nullopt;
  std::vector<std::uint32_t> parts;
  std::size_t from = 0;
  // Cuts the version at its dots; the last part runs to the end of the text. "2.10.3" is cut at
  // positions 1 and 4 and gives 2, 10 and 3. "2.10" gives two parts and is refused below, as is a
  // part that string_to_uint throws on.
  for (;;) {
    const std::size_t dot = version.find('.', from);
    try {
      parts.push_back(string_to_uint(version.substr(from, dot == std::string::npos ? std::string::npos : dot - from)));
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (dot == std::string::npos) break;
    from = dot + 1;
  }
  if (parts.size() != 3) return std::nullopt;
  info.major = parts[0];
  info.minor = parts[1];
  info.patch = parts[2];
  // Lowered because digests_match and launch_installer compare the digests as plain text.
  info.md5 = to_lower(info.md5);
  info.sha256 = to_lower(info.sha256);
  if (info.name.empty() || info.md5.empty() || info.sha256.empty() || info.url.empty()) return std::nullopt;
  if (!is_plain_name(info.name)) {
    log_warning(QString::fromStdString("[UPD] Nom d'installeur refuse : " + info.name));
    return std::nullopt;
  }
  return info;
}

}  // namespace jsonparsing

std::string program_version_text() { return version_to_string(running_version()); }

// A non-empty host in the current user's registry wins over the built-in one; a missing,
// unreadable or empty value falls back to it.
std::string update_host() {
  std::string host;
  const auto rc = reg::get_string(reg::hive::current_user, kUpdateRegistryKey, "Host", &host);
  if (rc == reg::ERROR_SUCCESS && !host.empty()) return host;
  return QUELT_UPDATE_HOST;
}

// An empty host removes the stored value, which brings the built-in host back; a value that was
// not there counts as success.
bool set_update_host(const std::string& host) {
  if (host.empty()) {
    const auto rc = reg::delete_value(reg::hive::current_user, kUpdateRegistryKey, "Host");
    return rc == reg::ERROR_SUCCESS || rc == reg::ERROR_FILE_NOT_FOUND;
  }
  return reg::set_string(reg::hive::current_user, kUpdateRegistryKey, "Host", host) == reg::ERROR_SUCCESS;
}

// The configured platform host is percent-encoded because it is free text: an "&" in it would
// otherwise start a new query parameter.
std::string update_request_path() {
  const configuration config = configurationmanager::getInstance()->getConfiguration();
  return "/version?version=" + program_version_text() + "&os=windows&os_version=" +
         std::to_string(windows_version_class()) + "&platform=" + percent_encode(config.apiHost);
}

// Each failed step returns false and writes a line to stdout. After a successful start the call
// blocks for the launch pause, 5000 ms unless changed, and returns true while the quit is still
// queued. `sha256` must be in lower case, as get_update_infos gives it.
bool launch_installer(const std::string& path, const std::string& sha256, const std::string& signature) {
  // The file may have changed since its check; it runs only as it was verified.
  if (sha256.empty() || sha256_file_hex(path) != sha256) {
    out("Installer no longer matches its hash: " + path);
    return false;
  }
  // Whoever answers for the update host names the digests: only the key's signature says
  // the installer is ours.
  if (!updatecheck::signature_verifies(path, signature, updatecheck::public_key())) {
    out("Installer signature does not verify: " + path);
    log_warning(QString::fromStdString("[UPD] Signature de l'installeur invalide, rien n'est lance : " + path));
    return false;
  }
  // Started as a program, never handed to the desktop's opener.
  if (::chmod(path.c_str(), 0700) != 0 || ::access(path.c_str(), X_OK) != 0) {
    out("Installer cannot be made executable: " + path);
    return false;
  }
  if (!shell_execute(path, std::vector<std::string>{"/VERYSILENT", "/NORESTART"}, false)) {
    out("Installer could not be started: " + path);
    return false;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(g_launch_pause_ms.load()));
  // Queued, because this may run on a worker thread: the quit is then carried out by the
  // application's own event loop. Without an application object there is nothing to quit.
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, "quit", Qt::QueuedConnection);
  return true;
}

// The key is tested first, so a build without one downloads nothing. The steps then run in a fixed
// order, each needing the one before: address and proxy, installer, signature, launch. True means
// that the installer was started.
bool download_and_launch_update(const updateinfo& info) {
  basic_http_client client;
  std::string proxy_address;
  out("Starting the update process...");
  if (!has_public_key()) {
    out("No update key in this build: nothing is installed.");
    tell_update_available(info);
    return false;
  }
  const std::string address = checked_download_address(info.url, client, proxy_address);
  if (address.empty()) return false;
  const std::string installer = fetch_installer(info, client, address, kLaunchLines);
  std::string signature;
  return !installer.empty() && fetch_signature(client, address, signature) &&
         launch_installer(installer, info.sha256, signature);
}

// True only when an installer was started and the program is about to quit. A failed request, an
// unusable description, a version that is not newer and an installed service all give false.
bool check_for_update() {
  applogger::instance()->log(get_message("CV_GUI_CHECKING_UPDATES_MSG"), 2, guilogging::STATE_TEXT);
  basic_http_client client;
  std::string proxy_address;
  const update_answer answer = request_update(client, proxy_address);
  if (answer.status != 200) return false;
  const auto info = jsonparsing::get_update_infos(answer.body);
  if (!info) return false;
  if (!is_newer(*info)) {
    delete_updates_folder();
    return false;
  }
  bool installed = false;
  // Only a successful query that finds the service stops the update; when the query itself fails,
  // the update goes on. The test comes after the version comparison, so old installers are cleared
  // in service mode too.
  if (service_is_installed(kServiceName, installed) && installed) {
    out("Service mode detected, skipping update.");
    return false;
  }
  return download_and_launch_update(*info);
}

// The counterpart of check_for_update for service mode: without an installed service, or when the
// query fails, it answers false before any request. It reports that a newer version exists and
// downloads nothing.
bool check_for_update_on_request() {
  bool installed = false;
  if (!service_is_installed(kServiceName, installed) || !installed) return false;
  applogger::instance()->log(get_message("CV_GUI_CHECKING_UPDATES_MSG"), 2, guilogging::STATE_TEXT);
  basic_http_client client;
  std::string proxy_address;
  const update_answer answer = request_update(client, proxy_address);
  if (!answer.prepared) return false;
  if (answer.status != 200) {
    log_info("[DBG] Telechargement de la mise a jour a echoue.");
    return false;
  }
  const auto info = jsonparsing::get_update_infos(answer.body);
  if (!info) return false;
  if (is_newer(*info)) return true;
  delete_updates_folder();
  return false;
}

// Returns the path of a verified installer, or an empty text after saying on stdout what went
// wrong. It does not start the installer and does not compare versions: the path belongs to
// whichever version the server describes.
std::string get_update_path() {
  out("Starting get_update_path...");
  basic_http_client client;
  std::string proxy_address;
  const update_answer answer = request_update(client, proxy_address);
  if (!answer.prepared) {
    out("Failed to generate the request for: " + answer.address);
    return {};
  }
  if (answer.status != 200) {
    out("Invalid server response: " + std::to_string(answer.status));
    return {};
  }
  const auto info = jsonparsing::get_update_infos(answer.body);
  if (!info) {
    out("Failed to parse update configuration JSON.");
    return {};
  }
  if (!has_public_key()) {
    out("No update key in this build: no installer is handed out.");
    tell_update_available(*info);
    return {};
  }
  const std::string address = checked_download_address(info->url, client, proxy_address);
  if (address.empty()) return {};
  const std::string installer = fetch_installer(*info, client, address, kPathLines);
  if (installer.empty()) return {};
  // The monitoring client runs what it is handed: only a signed installer.
  std::string signature;
  // The signature is checked here because this path does not pass through launch_installer, which
  // does it for the other road. A signature that cannot be fetched ends the same way as a wrong
  // one: the installer is deleted, and the next call downloads it again.
  if (fetch_signature(client, address, signature) &&
      updatecheck::signature_verifies(installer, signature, updatecheck::public_key()))
    return installer;
  out("Installer signature does not verify: " + installer);
  log_warning(QString::fromStdString("[UPD] Signature de l'installeur invalide : " + installer));
  delete_fle_or_folder(installer, false, true);
  return {};
}

// Empty when the server did not answer with 200 or its description was refused. Whether the
// version is newer than the running one is left to the caller.
std::string get_latest_version_text() {
  basic_http_client client;
  std::string proxy_address;
  const update_answer answer = request_update(client, proxy_address);
  if (answer.status != 200) return {};
  const auto info = jsonparsing::get_update_infos(answer.body);
  return info ? version_to_string({info->major, info->minor, info->patch}) : std::string();
}

// The start message is shown only when no installer was launched; after a launch the program is on
// its way out.
void updatetask::run() {
  if (!check_for_update()) applogger::instance()->log(get_message("CV_GUI_START_MSG"), 2, guilogging::STATE_TEXT);
}

namespace updatecheck {

// Returns a copy, so the caller can go on using the key after the lock is released, even while
// another thread replaces it.
std::string public_key() {
  update_key& k = key_state();
  std::lock_guard<std::mutex> lock(k.mutex);
  return k.pem;
}

// Takes effect at the next read of the key; a blank one switches installing off.
void set_public_key(const std::string& pem) {
  update_key& k = key_state();
  std::lock_guard<std::mutex> lock(k.mutex);
  k.pem = pem;
}

// True only when the whole file was read and the signature matches under the PEM public key. An
// empty signature or key, a key that does not parse and a file that cannot be opened or read all
// give false.
bool signature_verifies(const std::string& path, const std::string& signature, const std::string& pem) {
  if (signature.empty() || pem.empty()) return false;
  // The buffer is read in place, not copied, so `pem` must outlive `bio`; it does, as the caller's
  // string.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                          &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!key || !ctx) return false;
  // Edwards keys sign the message itself, in one pass; the others a SHA-256 digest of it.
  const bool one_pass = EVP_PKEY_is_a(key.get(), "ED25519") || EVP_PKEY_is_a(key.get(), "ED448");
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, one_pass ? nullptr : EVP_sha256(), nullptr, key.get()) != 1)
    return false;
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  std::string whole;
  std::vector<char> chunk(1 << 16);
  bool read_ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      // A read interrupted by a signal is tried again. Any other error ends the check as failed,
      // since the bytes read so far are not the whole file.
      if (errno == EINTR) continue;
      read_ok = false;
      break;
    }
    if (n == 0) break;
    if (one_pass) {
      // EVP_DigestVerify takes the message in one piece, so for Edwards keys the whole file is
      // gathered in memory; for other keys it passes through in chunks of up to 65536 bytes.
      whole.append(chunk.data(), static_cast<std::size_t>(n));
    } else if (EVP_DigestVerifyUpdate(ctx.get(), chunk.data(), static_cast<std::size_t>(n)) != 1) {
      read_ok = false;
      break;
    }
  }
  ::close(fd);
  if (!read_ok) return false;
  const auto* sig = reinterpret_cast<const unsigned char*>(signature.data());
  // Compared with 1 because OpenSSL may also return a negative value on error, which a plain truth
  // test would take for success.
  if (one_pass)
    return EVP_DigestVerify(ctx.get(), sig, signature.size(), reinterpret_cast<const unsigned char*>(whole.data()),
                            whole.size()) == 1;
  return EVP_DigestVerifyFinal(ctx.get(), sig, signature.size()) == 1;
}

}  // namespace updatecheck

namespace updatecheck::testing {
// A negative pause is stored as 0, which means no wait before the quit.
void set_launch_pause_ms(int ms) { g_launch_pause_ms = ms < 0 ? 0 : ms; }
}  // namespace updatecheck::testing
