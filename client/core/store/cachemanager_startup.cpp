// The store start-up: makes sure the three database files exist and are at the program's
// database version, upgrading older ones and re-creating those that cannot be used.
#include <fcntl.h>
#include <unistd.h>

#include "fs/fileoperations.h"
#include "fs/pathqueries.h"
#include "runtime/applogger.h"
#include "runtime/translations.h"
#include "store/cachemanager.h"
#include "store/dbupgrade.h"
#include "store/lastrun.h"

namespace {

// Store lines go to the program log only, never to the GUI (levels: 1 DEBUG ... 5 FATAL).
void log_at(int level, const std::string& text) {
  applogger::instance()->log(text, level, guilogging::LOG_ONLY);
}

// Deletes a database file outright, with any journal left beside it: a stale journal would
// otherwise be played back into the new file of the same name.
void delete_database_file(const std::string& path) {
  if (genericfilesystem::exists(path)) delete_fle_or_folder(path, false, false);
  for (const char* suffix : {"-journal", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
}

// A closed file is back in the rollback journal (the store leaves the write-ahead log as it
// closes a connection): a file still marked for the log (byte 18 of its header is 2) was not
// closed by the process that used it last.
bool left_in_write_ahead_log(const std::string& path) {
  unsigned char header[20];
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t got = ::read(fd, header, sizeof header);
  ::close(fd);
  return got == static_cast<ssize_t>(sizeof header) && header[18] == 2;
}

bool g_left_open = false;  // set by the start-up, before the store is published

}  // namespace

bool storelastrun::left_open() { return g_left_open; }

void cachemanager::initialise() {
  std::lock_guard<std::mutex> f(folderscache_lock_);
  std::lock_guard<std::mutex> s(statescache_lock_);
  std::lock_guard<std::mutex> c(config_lock_);

  const std::string* files[] = {&folderscache_path_, &statescache_path_, &config_path_};
  auto delete_all = [&files]() {
    for (const std::string* p : files) delete_database_file(*p);
  };
  auto create_all = [this]() {
    const bool folders = cachedb::create_folderscache_db(folderscache_path_);
    const bool states = cachedb::create_statescache_db(statescache_path_);
    return cachedb::create_config_db(config_path_) && folders && states;
  };

  int present = 0;
  for (const std::string* p : files) present += genericfilesystem::exists(*p) ? 1 : 0;
  // The trees' file and the feed position's, which every run opens.
  g_left_open = left_in_write_ahead_log(folderscache_path_) || left_in_write_ahead_log(config_path_);

  if (present == 3) {
    log_at(2, get_message("CV2_CHECK_DBS_VERSION"));
    dbupgrade upgrade(config_path_, folderscache_path_, statescache_path_);
    const int r = upgrade.upgradeDatabases();
    if (r != dbupgrade::up_to_date) {
      log_at(2, "La mise a jour des bases de donnee a echoue. errorId=" + std::to_string(r));
      if (r == dbupgrade::newer_version || r == dbupgrade::reset_needed) {
        log_at(2, "Reinitialisation des bases de donnee errorId=" + std::to_string(r));
        delete_all();
        usable_ = create_all();
        // It says that every database was reset: only once they were.
        if (usable_) log_at(3, get_message("CV2_DBS_UPDATE_FAILED"));
      } else {
        // Nothing is reset: the files stay for the user to repair or restore, and no task runs
        // on them (the start-up stops them and tells the user).
        usable_ = false;
        log_at(4, "[SQL] Les bases de donnees ne peuvent pas etre utilisees ; aucune n'a ete reinitialisee. errorId=" +
                      std::to_string(r));
      }
    }
  } else {
    if (present > 0)
      delete_all();
    else  // a first start: nothing wrong
      log_at(2, "Il n'y a aucune base de donnee dans le dossier Config.");
    usable_ = create_all();
    if (present > 0 && usable_) log_at(3, get_message("CV2_MISSING_DBS"));
  }
  if (!usable_) return;

  if (sqlite3* db = cachedb::open_database(folderscache_path_)) {
    for (const char* text : {"UPDATE LocalFiles SET creation=0 WHERE creation<0;",
                             "UPDATE RemoteFiles SET creation=0 WHERE creation<0;",
                             "UPDATE LocalFolders SET creation=0 WHERE creation<0;",
                             "UPDATE RemoteFolders SET creation=0 WHERE creation<0;"})
      cachedb::exec_statement(text, db);
    // A file's row is updated by id or by its name in its folder: without these indexes the
    // name was found by reading every row of the folder, on each transfer and move.
    if (!cachedb::exec_statement(
            "CREATE INDEX IF NOT EXISTS lclfile_name_parentid_taskid_idx ON LocalFiles (name, parent_id, task_id);",
            db) ||
        !cachedb::exec_statement(
            "CREATE INDEX IF NOT EXISTS rmtfile_name_parentid_taskid_idx ON RemoteFiles (name, parent_id, task_id);",
            db))
      log_at(3, "[SQL] Index des noms de fichiers non cree : les mises a jour seront plus lentes");
    cachedb::close_database(db);
  }
  // Every remote event looks its number up by id: without this index each lookup read the
  // whole table, which keeps a row per event, so the cost per event grew with the account's
  // history. Made here so that existing files get it too; a file that cannot take it works on
  // without.
  if (sqlite3* db = cachedb::open_database(config_path_)) {
    if (!cachedb::exec_statement(
            "CREATE INDEX IF NOT EXISTS eventnumber_eventid_taskid_idx ON eventnumber (eventid, taskid);", db))
      log_at(3, "[SQL] Index des numeros d'evenements non cree : les recherches seront plus lentes");
    cachedb::close_database(db);
  }
}
