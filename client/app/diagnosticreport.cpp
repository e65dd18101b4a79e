/*
 * Gathers logs, configuration files and, with consent, dumps in a temporary folder, compresses
 * them, uploads them through a client of the support account and clears the folder again. Two
 * locks guard separate things: g_send_mutex is held for a whole send_logs, while g_request_mutex
 * covers the flag and the time that limit automatic reports. request_log_report only queues an
 * operation; its end must be told to end_log_report, or later requests keep being dropped.
 */
#include "diagnosticreport.h"

#include <QDateTime>
#include <QDir>
#include <QString>
#include <QStringList>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <memory>
#include <mutex>

#include "api/apifunctions.h"
#include "api/proxyresolution.h"
#include "api/urljoin.h"
#include "fs/appfolders.h"
#include "fs/fileoperations.h"
#include "fs/pathqueries.h"
#include "fs/registryvalues.h"
#include "events/pendingoperations.h"
#include "oscompat/dataprotect.h"
#include "oscompat/registry.h"
#include "handlers/diagnosticreports.h"
#include "runtime/applogger.h"
#include "runtime/filehelpers.h"
#include "runtime/sizetexts.h"
#include "runtime/translations.h"
#include "store/configurationmanager.h"

namespace diagnosticreport {
namespace {

namespace reg = oscompat::registry;

const std::string kSupportKey = std::string(kProgramRegistryKey) + "\\Support";
constexpr int kGuiState = 3;  // the GUI's state line

constexpr long long kReportIntervalUs = 86400000000LL;  // one automatic report a day

std::mutex g_request_mutex;  // the request state below
bool g_report_in_progress = false;
long long g_last_report_us = 0;
std::mutex g_send_mutex;  // one report at a time

// Wall-clock time, so that last_report_time can be read as a moment since the epoch.
long long now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void gui_line(const std::string& text, int level) { applogger::instance()->log(text, level, kGuiState); }

// Copies the plain, visible files of a folder (not its sub-folders) into the report folder.
// Only a failed copy is worth a line, in the log: the terminal is no place for either.
void copy_files_of(const std::string& folder, const std::string& report, const char* failed) {
  const QDir dir(QString::fromStdString(folder));
  for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
    const std::string source = dir.filePath(name).toStdString();
    // The name is appended directly, so the report path must already end with a slash. A failed
    // copy does not stop the others.
    if (!genericfilesystem::copy(source, report + name.toStdString()))
      log_warning(QString::fromStdString(std::string(failed) + source));
  }
}

// The failure of a step after the folder was made: logged, shown when interactive, folder gone.
bool fail(bool interactive, const std::string& line, const std::string& report) {
  if (!line.empty()) log_info(line);
  if (interactive) gui_line(get_message("CV_GUI_SEND_LOG_ERROR_MSG"), 4);
  genericfilesystem::delete_folder_content(report, true);
  return false;
}

}  // namespace

bool store_support_login(const support_login& login) {
  std::string blob;
  // Protected before the first write, so a failure here leaves the stored login as it was.
  if (!oscompat::protect_data(login.password, blob)) return false;
  const std::vector<std::uint8_t> bytes(blob.begin(), blob.end());
  return reg::set_string(reg::hive::current_user, kSupportKey, "Host", login.host) == reg::ERROR_SUCCESS &&
         reg::set_dword(reg::hive::current_user, kSupportKey, "Port", static_cast<std::uint32_t>(login.port)) ==
             reg::ERROR_SUCCESS &&
         reg::set_string(reg::hive::current_user, kSupportKey, "Account", login.account) == reg::ERROR_SUCCESS &&
         reg::set_value(reg::hive::current_user, kSupportKey, "Password", reg::REG_BINARY, bytes, reg::view::native,
                        true) == reg::ERROR_SUCCESS;
}

// Reads into a local copy and assigns it only when every value is present and valid, so the
// caller's login is untouched on false.
bool read_support_login(support_login& login) {
  support_login read;
  std::uint32_t port = 0, type = 0;
  std::vector<std::uint8_t> blob;
  if (reg::get_string(reg::hive::current_user, kSupportKey, "Host", &read.host) != reg::ERROR_SUCCESS ||
      reg::get_dword(reg::hive::current_user, kSupportKey, "Port", &port) != reg::ERROR_SUCCESS ||
      reg::get_string(reg::hive::current_user, kSupportKey, "Account", &read.account) != reg::ERROR_SUCCESS ||
      reg::query_value(reg::hive::current_user, kSupportKey, "Password", &type, &blob) != reg::ERROR_SUCCESS ||
      type != reg::REG_BINARY ||
      !oscompat::unprotect_data(std::string(blob.begin(), blob.end()), read.password))
    return false;
  // Checked while still unsigned, before the cast to int: 65535 passes, 0 and 65536 do not.
  if (read.host.empty() || read.account.empty() || port == 0 || port > 65535) return false;
  read.port = static_cast<int>(port);
  login = read;
  return true;
}

bool has_support_destination() {
  support_login login;
  return read_support_login(login);
}

std::vector<std::string> list_dump_files() {
  namespace fs = boost::filesystem;
  std::vector<std::string> found;
  const std::string folder = dumps_folder(false);
  boost::system::error_code ec;
  if (!fs::is_directory(folder, ec)) return found;
  fs::recursive_directory_iterator it(folder, ec), end;
  // The error_code forms keep a folder that changes or cannot be read from throwing.
  // symlink_status looks at the link itself, so a link to a file is not listed.
  for (; !ec && it != end; it.increment(ec))
    if (fs::is_regular_file(it->symlink_status())) found.push_back(it->path().string());
  // An error midway discards what was found so far: the caller gets the full list or none.
  if (ec) found.clear();
  return found;
}

// Deletes only the paths it is given, so a dump written since the list was made survives and keeps
// the folder in place.
void delete_dump_files(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) delete_fle_or_folder(p, false, true);
  const std::string folder = dumps_folder(true);
  bool failed = false;
  // A folder that could not be examined is not taken for an empty one.
  if (genericfilesystem::is_empty(folder, &failed) && !failed) delete_fle_or_folder(folder, false, true);
}

bool prepare_report_folder(const std::string& folder, bool delete_uncompressed) {
  const QDir dir(QString::fromStdString(folder));
  // Listed before the compression, so the archives it creates are not in the list and survive the
  // deletion below. Hidden and system entries are included, as QDir would otherwise leave them
  // out.
  const QStringList entries = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  const bool compressed = compress_folder_files(QString::fromStdString(folder));
  // After a failed compression the originals stay, whatever the caller asked.
  if (compressed && delete_uncompressed)
    for (const QString& e : entries) delete_fle_or_folder(dir.filePath(e).toStdString(), false, true);
  return compressed;
}

bool send_logs(bool interactive, const std::string& tag, const std::string& text) {
  // Held until the upload has ended, since all reports share one temporary folder; a second caller
  // waits here.
  std::lock_guard<std::mutex> sending(g_send_mutex);
  // Nothing is copied for a report that could go nowhere.
  support_login login;
  if (!read_support_login(login)) {
    log_info("[LOG] Rapport non envoye : aucune destination de support n'est configuree");
    return false;
  }
  // One copy serves the whole report, so consent, proxy and folder names come from the same
  // moment.
  const configuration config = configurationmanager::getInstance()->getConfiguration();
  std::string report = reports_temp_folder();
  if (report.empty()) {
    log_error("[LOG] impossible d'envoyer le rapport : dossier cible non défini");
    return false;
  }
  if (report.back() != '/') report += '/';
  // Clears what an interrupted report may have left, which would otherwise be sent along with this
  // one.
  genericfilesystem::delete_folder_content(report, true);
  // A false from create_directory is accepted when the folder is there all the same.
  if (!create_directory(report) && !genericfilesystem::is_directory(report)) return false;

  const std::string data = app_data_folder();
  copy_files_of(data + "Logs", report, "[LOG] Copie impossible : ");
  copy_files_of(data + "Config", report, "[LOG] Copie impossible : ");
  if (interactive) gui_line(get_message("CV_GUI_LOG_COMPRESSION_MSG"), 2);

  // A dump holds memory of the program: it leaves only with the user's consent.
  std::vector<std::string> dumps;
  // Only dumps that were really copied are remembered, because this list decides what is deleted
  // after the upload.
  if (config.acceptReports)
    for (const std::string& d : list_dump_files())
      if (genericfilesystem::copy(d, report + genericfilesystem::filename(d))) dumps.push_back(d);
  if (!text.empty()) write_whole_file(report + "report.txt", text);

  if (!prepare_report_folder(report, true)) {
    log_error("[LOG] Impossible d'envoyer le rapport : erreur de compression des données");
    genericfilesystem::delete_folder_content(report, true);
    return false;
  }
  // Measured after the compression, so the size shown is that of the files to upload.
  if (interactive)
    gui_line(get_message("CV_GUI_SEND_LOG_MSG", format_size(genericfilesystem::folder_size(report))), 2);

  // A client of its own, signed in with the support login rather than the user's account, though
  // it goes through the user's proxy settings.
  apifunctions support(true, login.host, login.port);
  const std::string base = "https://" + login.host + ":" + std::to_string(login.port);
  proxy_resolution::apply_to_api(config.proxy, support,
                                 url_join().append(base).append("/api").append("proxy_detect").text(),
                                 proxy_resolution::platform_header);
  if (support.authenticate("", login.account, login.password) != auth_result::ok)
    return fail(interactive, "[LOG] erreur export : impossible de se connecter", report);
  auto account = support.get_account_infos().first;
  if (!account) return fail(interactive, "[LOG] erreur export : informations de compte invalides", report);
  // The upload below targets the first root, and front() on an empty list is undefined.
  if (account->roots.empty()) return fail(interactive, "[LOG] erreur export : pas de dossiers racines", report);

  // For username ann, accountid 42 and tag crash, the user folder is ann_42 and the report folder
  // is ann-, the local day and time to the second, then -crash.
  const std::string user_folder = config.username + "_" + config.accountid;
  std::string report_folder =
      config.username + "-" + QDateTime::currentDateTime().toString(QStringLiteral("dd_MM_yyyy-HH_mm_ss")).toStdString();
  if (!tag.empty()) report_folder += "-" + tag;
  const bool sent = support.export_logs(report, true, static_cast<std::int64_t>(account->roots.front()),
                                        config.apiHost, user_folder, report_folder);
  if (interactive) {
    if (sent)
      gui_line(get_message("CV_GUI_SEND_LOG_DONE"), 2);
    else
      gui_line(get_message("CV_GUI_SEND_LOG_ERROR_MSG"), 4);
  }
  // After a failed upload the dumps stay in their folder, so a later report can carry them; the
  // temporary copies go either way.
  if (sent) delete_dump_files(dumps);
  genericfilesystem::delete_folder_content(report, true);
  return sent;
}

void request_log_report(const std::string& tag, const std::string& description) {
  std::lock_guard<std::mutex> g(g_request_mutex);
  if (g_report_in_progress) return;
  // A time of 0 means no report yet and skips the wait. Otherwise 86400000000 microseconds, 24
  // hours, must have passed: a request after 23 hours is dropped, not postponed.
  if (g_last_report_us != 0 && now_us() - g_last_report_us < kReportIntervalUs) return;
  const configuration config = configurationmanager::getInstance()->getConfiguration();
  if (config.apiHost.empty() || !config.acceptReports || !has_support_destination()) return;
  // Set before the operation is queued and under the same lock, so two threads asking together
  // queue one report. The operation must not run inside add on this thread: end_log_report takes
  // this non-recursive mutex too.
  g_report_in_progress = true;
  PendingOperationRegistry::getInstance()->add(std::make_unique<evuploadbugreport>(tag, description));
}

// Tests the send lock, so it also sees interactive reports, which never set g_report_in_progress.
// The lock is released on return, so the answer may already be outdated. Must not be called by the
// thread that is inside send_logs, as trying a std::mutex one already owns is undefined.
bool log_report_is_running() {
  std::unique_lock<std::mutex> sending(g_send_mutex, std::try_to_lock);
  return !sending.owns_lock();
}

void end_log_report(bool store_time) {
  std::lock_guard<std::mutex> g(g_request_mutex);
  // With false the former time stays, so this attempt does not start a new 24-hour wait.
  if (store_time) g_last_report_us = now_us();
  g_report_in_progress = false;
}

long long last_report_time() {
  std::lock_guard<std::mutex> g(g_request_mutex);
  return g_last_report_us;
}

namespace {
// Forwards the interface to the functions above and holds no state, so calls through it and direct
// calls share the same locks and limits.
class ApplicationReports final : public DiagnosticReports {
 public:
  bool sendLogs(bool interactive, const std::string& tag, const std::string& text) override {
    return send_logs(interactive, tag, text);
  }
  void endLogReport(bool storeTime) override { end_log_report(storeTime); }
  void requestLogReport(const std::string& reason, const std::string& text) override {
    request_log_report(reason, text);
  }
};
}  // namespace

DiagnosticReports& service() {
  // Never deleted, so the reference stays valid for threads still running during static
  // destruction.
  static ApplicationReports* const reports = new ApplicationReports();
  return *reports;
}

}  // namespace diagnosticreport
