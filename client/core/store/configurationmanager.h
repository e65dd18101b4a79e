#pragma once
// The one holder of the current configuration record. Every thread reads settings through a
// copy; single-field changes stay in memory until save(); tasks are added and removed with
// their shortcut, folder icon, rights, path state and caches.
//
// Lock order: the outer lock (writers of config.db), then the record lock, then the store's
// lock of the file concerned. Both locks are private and non-recursive: nothing the holder
// runs while it holds them calls the holder again.
#include <QList>

#include <atomic>
#include <mutex>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>

#include "store/configuration.h"

class RemoteEventEntity;

// Where a task's event feed resumes after a restart: the last event id handled in order, and
// the events after it that are stored, unprocessed ones first met included, in ascending order.
struct eventresume {
  std::uint64_t resume_id = 0;
  std::list<std::pair<std::uint64_t, bool>> pending;  // {event id, processed}
};

class configurationmanager {
 public:
  // The first call creates the holder (and the store) and loads the record; it must come from
  // one thread before others use the holder.
  static configurationmanager* getInstance();
  // Frees the holder; no other thread may use it then.
  static void dropInstance();

  // A deep copy of the current record.
  configuration getConfiguration();
  // Set when a load found no usable configuration; never cleared while the process runs.
  bool isNewConfiguration() const;

  void setAccessToken(const std::string& value);
  void setRefreshToken(const std::string& value);
  void setUsername(const std::string& value);
  void setAccountId(const std::string& value);
  void setAcceptReports(bool value);
  void setAutoLock(bool value);
  void setConfigLocked(bool value);
  void setStartupLaunch(bool value);
  void setLocksNotifications(bool value);
  void setTransfersNotifications(bool value);
  void setFwTrash(bool value);
  void setOsTrash(bool value);
  void setRightsEnabled(bool value);
  void setProxySettings(const proxysettings& value);
  void setSpeedLimits(bool upload_limited, double max_upload, bool download_limited, double max_download);
  void setTaskFileWatcherType(int task_id, FileWatcherType type);
  void setConnectionSettings(const std::string& api_host, int port, bool use_ssl, const std::string& accountid,
                             const std::string& username, const std::string& access_token,
                             const std::string& refresh_token, bool console_logging, const std::string& log_file,
                             const proxysettings& proxy, bool config_locked, bool rights_enabled);
  // With apply, a change of the value also registers or unregisters the shell extensions,
  // after the record lock is released.
  void setHelper(bool value, bool apply);

  // Writes the record and reloads it; the result of the write.
  bool save();
  // Replaces the record by what config.db holds.
  void reload();
  // The id the task table gave the new task, or 0.
  int addTask(const std::string& local_folder, std::int64_t remote_folder_id, SyncMode sync_mode,
              OverrideMode override_mode);
  // True when a task with that id was found and removed; saves and reloads in every case.
  bool removeTask(int task_id);
  // Removes every task and stores a default configuration.
  void resetConfiguration();

  QList<RemoteEventEntity> getEventNumbers(int task_id);
  bool deleteEventNumbers(int task_id);
  // Owned by the caller; null when the stored events can't be read.
  eventresume* loadEventNumbers(int task_id);

 private:
  configurationmanager() = default;
  ~configurationmanager() = default;
  configurationmanager(const configurationmanager&) = delete;
  configurationmanager& operator=(const configurationmanager&) = delete;

  // Callers hold both locks.
  void load();
  bool remove_task_locked(int task_id);

  std::mutex outer_lock_;
  std::mutex record_lock_;
  std::atomic<bool> new_configuration_{false};  // read without a lock
  std::unique_ptr<configuration> current_;
};
