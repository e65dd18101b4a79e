#pragma once
// The sync client's settings in memory: the single settings row of config.db together with
// its sync tasks. Plain value types: copying a record copies everything it holds.
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

// Direction of a sync task (stored as its integer in the task table).
enum SyncMode : int { OneWayFromServer = 0, OneWayFromClient = 1, TwoWays = 2 };

// Override mode of a sync task, interpreted by the sync engine.
enum OverrideMode : int { NoOverride = 0, OverrideLocal = 1, OverrideRemote = 2, OverrideAuto = 3 };

// How local changes of a task folder are watched (stored by name in the task table).
enum FileWatcherType : int { Automatic = 0, Poller = 1, Native = 2 };

// "Automatic", "Poller" or "Native"; the empty text for a value outside 0 to 2.
std::string filewatchertype_name(int type);
// The value of a watcher name (exact match); false when the name is none of the three.
bool filewatchertype_from_name(const std::string& name, int& type);

// Logger levels as the settings row stores them: 0 "all" ... 6 "none".
// A level outside 0 to 6 gives the empty word.
std::string logging_level_word(int level);
// Reads a level word, case-insensitively with ASCII rules; false for any other word.
bool logging_level_from_word(const std::string& word, int& level);

struct taskconfig {
  int id = 0;                       // row id in the task table; 0 until stored
  std::string local_folder;         // UTF-8 path
  std::int64_t remote_folder_id = 0;
  int override_mode = NoOverride;
  int sync_mode = TwoWays;
  int aux_number = 0;               // kept in memory only
  int filewatchertype = Automatic;  // written, never read back
  std::string aux_text = "none";    // kept in memory only

  bool operator==(const taskconfig& o) const;
  bool operator!=(const taskconfig& o) const { return !(*this == o); }
};

struct proxysettings {
  bool useproxy = false;
  bool proxyauto = false;
  std::string host;
  int port = 0;
  int type = 1;  // 1 HTTP, 2 SOCKS4, 3 SOCKS4a, 4 SOCKS5, 5 SOCKS5h, 6 PAC
  std::string user;
  std::string password;  // plain in memory; never stored in clear

  bool operator==(const proxysettings& o) const;
  bool operator!=(const proxysettings& o) const { return !(*this == o); }
};

struct configuration {
  std::string apiHost;
  bool useSsl = true;
  int port = 443;
  std::string accountid;
  std::string username;
  QString firstname;
  QString lastname;
  QString email;
  std::string access_token;   // plain in memory; stored protected
  std::string refresh_token;  // plain in memory; stored protected
  bool helper = true;
  bool consoleLogging = true;
  std::string logFile;
  int loggingLevel = 1;  // DEBUG
  bool uploadLimited = false;
  double maxUpload = 0;
  bool downloadLimited = false;
  double maxDownload = 0;
  bool secureCompare = false;
  bool startupLaunch = true;
  bool transfersNotifications = true;
  bool locksNotifications = true;
  std::vector<taskconfig> tasks;
  bool acceptReports = true;
  bool fwTrash = true;
  bool osTrash = false;
  bool autoLock = true;
  bool isConfigLocked = false;
  bool rightsenabled = true;
  proxysettings proxy;
  int lansyncstatus = 1;
  bool usemulticast = true;
  std::string multicastaddress = "239.255.0.1";
  int lansyncport = 30001;

  configuration() = default;
  configuration(const configuration&) = default;
  configuration& operator=(const configuration&) = default;
  configuration(configuration&&) = default;
  configuration& operator=(configuration&&) = default;
  ~configuration() = default;

  bool operator==(const configuration& o) const;
  bool operator!=(const configuration& o) const { return !(*this == o); }
};
