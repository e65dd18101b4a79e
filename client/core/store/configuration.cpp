/*
 * Converts watcher types and logging levels between their integers and their words, and compares
 * settings records by value. Each conversion pair shares one table in which the index is the
 * integer, so both directions agree by construction. The comparisons nest: a configuration
 * compares its tasks and proxy through their own operators.
 */
#include "store/configuration.h"

#include <array>

namespace {
// The order must follow FileWatcherType, since the position is the value: "Poller" is 1.
const std::array<const char*, 3> kWatcherNames = {"Automatic", "Poller", "Native"};
const std::array<const char*, 7> kLevelWords = {"all", "debug", "info", "warning",
                                                "error", "fatal", "none"};
}  // namespace

std::string filewatchertype_name(int type) {
  // The test comes before the cast, as -1 turned into size_t would become a huge index.
  if (type < 0 || type >= static_cast<int>(kWatcherNames.size())) return std::string();
  return kWatcherNames[static_cast<size_t>(type)];
}

// type is written only on a match, so a caller's preset value survives an unknown name.
bool filewatchertype_from_name(const std::string& name, int& type) {
  for (size_t i = 0; i < kWatcherNames.size(); ++i) {
    if (name == kWatcherNames[i]) {
      type = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

std::string logging_level_word(int level) {
  if (level < 0 || level >= static_cast<int>(kLevelWords.size())) return std::string();
  return kLevelWords[static_cast<size_t>(level)];
}

bool logging_level_from_word(const std::string& word, int& level) {
  std::string lower = word;
  for (char& c : lower) {
    // Only A to Z are folded, independent of the locale: "WARNING" becomes "warning" and gives 3.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (size_t i = 0; i < kLevelWords.size(); ++i) {
    if (lower == kLevelWords[i]) {
      level = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

// Includes id and the fields kept in memory only, so a stored task differs from its unstored copy
// with id 0.
bool taskconfig::operator==(const taskconfig& o) const {
  return id == o.id && local_folder == o.local_folder && remote_folder_id == o.remote_folder_id &&
         override_mode == o.override_mode && sync_mode == o.sync_mode &&
         aux_number == o.aux_number && filewatchertype == o.filewatchertype &&
         aux_text == o.aux_text;
}

bool proxysettings::operator==(const proxysettings& o) const {
  return useproxy == o.useproxy && proxyauto == o.proxyauto && host == o.host &&
         port == o.port && type == o.type && user == o.user && password == o.password;
}

// Every field is listed by hand, so a new one must be added here or its changes go unnoticed.
// Tasks compare in order: the same tasks rearranged count as different.
bool configuration::operator==(const configuration& o) const {
  return apiHost == o.apiHost && useSsl == o.useSsl && port == o.port &&
         accountid == o.accountid && username == o.username && firstname == o.firstname &&
         lastname == o.lastname && email == o.email && access_token == o.access_token &&
         refresh_token == o.refresh_token && helper == o.helper &&
         consoleLogging == o.consoleLogging && logFile == o.logFile &&
         loggingLevel == o.loggingLevel && uploadLimited == o.uploadLimited &&
         maxUpload == o.maxUpload && downloadLimited == o.downloadLimited &&
         maxDownload == o.maxDownload && secureCompare == o.secureCompare &&
         startupLaunch == o.startupLaunch &&
         transfersNotifications == o.transfersNotifications &&
         locksNotifications == o.locksNotifications && tasks == o.tasks &&
         acceptReports == o.acceptReports && fwTrash == o.fwTrash && osTrash == o.osTrash &&
         autoLock == o.autoLock && isConfigLocked == o.isConfigLocked &&
         rightsenabled == o.rightsenabled && proxy == o.proxy &&
         lansyncstatus == o.lansyncstatus && usemulticast == o.usemulticast &&
         multicastaddress == o.multicastaddress && lansyncport == o.lansyncport;
}
