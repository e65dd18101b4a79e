/*
 * Holds one configuration record in memory between the program and the store. Reads hand out
 * copies, and the plain setters change memory alone under the record lock. Saving, adding or
 * removing a task and resetting write the whole record, then load it back, so what the store holds
 * replaces what was in memory, ids included. The event number methods skip the record and its
 * locks and go straight to the store.
 */
#include "store/configurationmanager.h"

#include "fs/ntfsrights.h"
#include "fs/shortcuts.h"
#include "records/remoteevententity.h"
#include "runtime/applogger.h"
#include "runtime/translations.h"
#include "store/cachemanager.h"
#include "store/shellintegration.h"

namespace {
configurationmanager* g_holder = nullptr;
}  // namespace

configurationmanager* configurationmanager::getInstance() {
  if (!g_holder) {
    auto* holder = new configurationmanager();
    cachemanager::getInstance();
    {
      // load() expects both locks from its callers, so they are taken here too, in the usual
      // order, although no other thread can reach this object yet.
      std::lock_guard<std::mutex> outer(holder->outer_lock_);
      std::lock_guard<std::mutex> rec(holder->record_lock_);
      holder->load();
    }
    // Published last: whoever gets the holder finds current_ already set by load().
    g_holder = holder;
  }
  return g_holder;
}

void configurationmanager::dropInstance() {
  delete g_holder;
  g_holder = nullptr;
}

// Leaves current_ non-null on both paths, with the stored record or a default one, which is why
// the other methods dereference it unchecked. Setter changes not yet saved are lost here.
void configurationmanager::load() {
  current_.reset();
  std::unique_ptr<configuration> loaded = cachemanager::getInstance()->loadConfiguration();
  if (!loaded) {
    new_configuration_ = true;
    current_ = std::make_unique<configuration>();
    return;
  }
  current_ = std::move(loaded);
  if (current_->username.empty()) applogger::instance()->log("[DBG] Nom d'utilisateur non renseigne.", 2, 0);
}

configuration configurationmanager::getConfiguration() {
  std::lock_guard<std::mutex> lock(record_lock_);
  // The return value is built before the lock is released, so no setter can change the record
  // halfway through the copy.
  return *current_;
}

bool configurationmanager::isNewConfiguration() const { return new_configuration_; }

// Each use expands to one setter that locks the record and assigns one field. Nothing is written
// to the store, so the change lasts past the next load only if a save comes first.
#define QUELT_SETTER(name, type, field)       \
  void configurationmanager::name(type value) { \
    std::lock_guard<std::mutex> lock(record_lock_);           \
    current_->field = value;                    \
  }

QUELT_SETTER(setAccessToken, const std::string&, access_token)
QUELT_SETTER(setRefreshToken, const std::string&, refresh_token)
QUELT_SETTER(setUsername, const std::string&, username)
QUELT_SETTER(setAccountId, const std::string&, accountid)
QUELT_SETTER(setAcceptReports, bool, acceptReports)
QUELT_SETTER(setAutoLock, bool, autoLock)
QUELT_SETTER(setConfigLocked, bool, isConfigLocked)
QUELT_SETTER(setStartupLaunch, bool, startupLaunch)
QUELT_SETTER(setLocksNotifications, bool, locksNotifications)
QUELT_SETTER(setTransfersNotifications, bool, transfersNotifications)
QUELT_SETTER(setFwTrash, bool, fwTrash)
QUELT_SETTER(setOsTrash, bool, osTrash)
QUELT_SETTER(setRightsEnabled, bool, rightsenabled)
QUELT_SETTER(setProxySettings, const proxysettings&, proxy)

#undef QUELT_SETTER

void configurationmanager::setSpeedLimits(bool upload_limited, double max_upload, bool download_limited,
                                          double max_download) {
  // One lock covers all four values, so a copy can't pair a new limit flag with an old rate.
  std::lock_guard<std::mutex> lock(record_lock_);
  current_->uploadLimited = upload_limited;
  current_->maxUpload = max_upload;
  current_->downloadLimited = download_limited;
  current_->maxDownload = max_download;
}

void configurationmanager::setTaskFileWatcherType(int task_id, FileWatcherType type) {
  std::lock_guard<std::mutex> lock(record_lock_);
  for (auto& task : current_->tasks) {
    if (task.id == task_id) task.filewatchertype = type;
  }
}

void configurationmanager::setConnectionSettings(const std::string& api_host, int port, bool use_ssl,
                                                 const std::string& accountid, const std::string& username,
                                                 const std::string& access_token, const std::string& refresh_token,
                                                 bool console_logging, const std::string& log_file,
                                                 const proxysettings& proxy, bool config_locked,
                                                 bool rights_enabled) {
  // The group changes under one lock, so a reader can't get the new host together with the
  // previous account's tokens.
  std::lock_guard<std::mutex> lock(record_lock_);
  current_->apiHost = api_host;
  current_->port = port;
  current_->useSsl = use_ssl;
  current_->accountid = accountid;
  current_->username = username;
  current_->access_token = access_token;
  current_->refresh_token = refresh_token;
  current_->consoleLogging = console_logging;
  current_->logFile = log_file;
  current_->proxy = proxy;
  current_->isConfigLocked = config_locked;
  current_->rightsenabled = rights_enabled;
}

void configurationmanager::setHelper(bool value, bool apply) {
  bool old = false;
  {
    // The old value is read and replaced in one locked block: of two concurrent calls setting the
    // same new value, one sees a change and the other returns early.
    std::lock_guard<std::mutex> lock(record_lock_);
    old = current_->helper;
    current_->helper = value;
  }
  if (!apply || old == value) return;
  // The installer can take long: no lock of ours is held while it runs.
  if (value) {
    if (ShellIntegration* shell = shell_integration::handed()) shell->registerExtensions(15);
  } else {
    if (ShellIntegration* shell = shell_integration::handed()) shell->unregisterExtensions(15);
  }
}

bool configurationmanager::save() {
  // Both locks stay held from the write to the reload. A setter running in between would have its
  // change wiped by load().
  std::lock_guard<std::mutex> outer(outer_lock_);
  std::lock_guard<std::mutex> rec(record_lock_);
  cachemanager* store = cachemanager::getInstance();
  if (current_->tasks.empty()) store->deleteAllCaches();
  const bool saved = store->saveConfiguration(*current_);
  load();
  return saved;
}

void configurationmanager::reload() {
  std::lock_guard<std::mutex> outer(outer_lock_);
  std::lock_guard<std::mutex> rec(record_lock_);
  load();
}

int configurationmanager::addTask(const std::string& local_folder, std::int64_t remote_folder_id,
                                  SyncMode sync_mode, OverrideMode override_mode) {
  std::lock_guard<std::mutex> outer(outer_lock_);
  std::lock_guard<std::mutex> rec(record_lock_);
  taskconfig task;
  // A placeholder: the real id comes from the task table and is seen after the reload below.
  task.id = 0;
  task.local_folder = local_folder;
  task.remote_folder_id = remote_folder_id;
  task.sync_mode = sync_mode;
  task.override_mode = override_mode;
  task.aux_number = 0;
  task.filewatchertype = Automatic;
  task.aux_text = "none";
  current_->tasks.push_back(task);
  cachemanager::getInstance()->saveConfiguration(*current_);
  load();
  set_sync_folder_icon(local_folder);
  create_sync_folder_link(local_folder);
  // Searches the reloaded record, where the task now has its id. The result is 0 if the task did
  // not come back from the store.
  for (const auto& t : current_->tasks) {
    if (t.remote_folder_id == remote_folder_id) return t.id;
  }
  return 0;
}

// Undoes what goes with a task, folder side first, then its path state and caches, then the record
// entry. It ends with load(), which replaces current_, so references into the task list are dead
// after a call.
bool configurationmanager::remove_task_locked(int task_id) {
  cachemanager* store = cachemanager::getInstance();
  bool found = false;
  for (auto it = current_->tasks.begin(); it != current_->tasks.end(); ++it) {
    if (it->id != task_id) continue;
    const std::string folder = it->local_folder;
    remove_desktop_ini(folder);
    log_info(get_message("CV2_FSR_TASK_REINIT", folder, std::to_string(task_id)));
    try {
      fenwa::ntfs::clean_rights(folder);
    } catch (const fenwa::ntfs::rights_change_exception&) {
      // A failure to restore the rights is logged and the removal goes on, so it can't keep the
      // task in the record.
      log_error(get_message("CV2_FSR_SYNC_EXCEPTION", folder));
    }
    remove_sync_folder_shortcut(folder);
    store->delete_syncdir(folder);
    store->delete_task_caches(task_id);
    current_->tasks.erase(it);
    found = true;
    // erase() has invalidated the iterator, so the loop must end here.
    break;
  }
  if (current_->tasks.empty()) store->deleteAllCaches();
  store->saveConfiguration(*current_);
  load();
  return found;
}

bool configurationmanager::removeTask(int task_id) {
  std::lock_guard<std::mutex> outer(outer_lock_);
  std::lock_guard<std::mutex> rec(record_lock_);
  return remove_task_locked(task_id);
}

void configurationmanager::resetConfiguration() {
  std::lock_guard<std::mutex> outer(outer_lock_);
  std::lock_guard<std::mutex> rec(record_lock_);
  // The loop runs over a copy because each removal erases from the live list and then replaces the
  // whole record.
  const configuration copy = *current_;
  for (const auto& task : copy.tasks) remove_task_locked(task.id);
  current_ = std::make_unique<configuration>();
  cachemanager* store = cachemanager::getInstance();
  store->deleteAllCaches();
  store->saveConfiguration(*current_);
  load();
}

QList<RemoteEventEntity> configurationmanager::getEventNumbers(int task_id) {
  return cachemanager::getInstance()->getEventNumbers(task_id);
}

bool configurationmanager::deleteEventNumbers(int task_id) {
  return cachemanager::getInstance()->delete_eventnumbers(task_id);
}

// Relies on ascending ids. With 5 and 6 processed, 7 not, 8 processed, resume_id climbs to 6 and
// pending gets 7 and 8. If 7 comes first and is unprocessed, resume_id becomes 6, the id just
// before it.
eventresume* configurationmanager::loadEventNumbers(int task_id) {
  cachemanager* store = cachemanager::getInstance();
  std::unique_ptr<eventnumberlist> stored(store->getEventNumbersSorted(task_id));
  if (!stored) return nullptr;
  auto resume = std::make_unique<eventresume>();
  bool unprocessed_met = false;
  for (const auto& [event_id, processed] : *stored) {
    const auto id = static_cast<std::uint64_t>(event_id);
    if (processed && !unprocessed_met) {
      resume->resume_id = id;
    } else if (!processed) {
      if (resume->resume_id == 0) resume->resume_id = id - 1;
      resume->pending.emplace_back(id, false);
      unprocessed_met = true;
    } else {
      resume->pending.emplace_back(id, true);
    }
  }
  // Stored numbers before the resume point are no longer needed; with no resume point nothing is
  // trimmed.
  if (!stored->empty() && resume->resume_id != 0) {
    store->delete_eventnumbers_before(task_id, static_cast<qint64>(resume->resume_id));
  }
  return resume.release();
}
