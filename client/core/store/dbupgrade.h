#pragma once
// Brings the three databases from an older layout to the program's database version, one
// version step at a time. Each step runs inside one transaction per database and records its
// version in the same transaction, so a step either happens whole or not at all, and the next
// start goes on from the last step that completed.
#include <functional>
#include <string>
#include <vector>

#include "runtime/conversions.h"

struct sqlite3;
class FolderInfoCustom;

// Removes from a cached local tree the files and folders whose names are equal once in NFC
// form: of duplicate files the one whose hash matches the remote file of that name stays; of
// duplicate folders none stays, and the remote folder of that name goes too. The remote tree
// may be absent. Recurses into the remaining folders with their remote counterparts.
void clean_duplicate_names(FolderInfoCustom* local, FolderInfoCustom* remote);

// What makes a database file unusable at start, read at little cost whatever its size: a header
// or schema that cannot be read, a file shorter than its pages, a table whose first or last
// leaf cannot be read, a folder where no journal can be made, a write refused. Empty when
// nothing is wrong.
std::string store_damage_of(sqlite3* db);

class dbupgrade {
 public:
  struct step {
    version_triple version;
    std::function<bool(dbupgrade&)> routine;  // empty: no routine for this version
  };

  // Result codes of upgradeDatabases.
  enum result : int {
    up_to_date = 0,
    open_failed = 1,
    version_unreadable = 2,
    newer_version = 3,
    reset_needed = 4,
    step_failed = 5,
    unusable = 6,  // a file is damaged or cannot be written (logged per file)
  };

  // The program's database version.
  static version_triple current_version() { return version_triple{2, 2, 1}; }

  dbupgrade(std::string config_path, std::string folderscache_path,
            std::string statescache_path);
  ~dbupgrade();
  dbupgrade(const dbupgrade&) = delete;
  dbupgrade& operator=(const dbupgrade&) = delete;

  // Opens the three files, checks that each reads whole and takes a write, compares the stored
  // version and runs the pending steps; closes the files on every way out.
  int upgradeDatabases();
  // Appends the version steps, in ascending order.
  void buildSteps();

  sqlite3* config_db() const { return config_; }
  sqlite3* folderscache_db() const { return folders_; }
  sqlite3* statescache_db() const { return states_; }
  const version_triple& stored_version() const { return stored_; }
  const std::vector<step>& steps() const { return steps_; }

  // Tests only: called with the step list right after buildSteps, to change it.
  static std::function<void(std::vector<step>&)>& step_list_hook();

 private:
  bool run_step(const step& s);
  void close_all();

  std::string config_path_;
  std::string folders_path_;
  std::string states_path_;
  sqlite3* config_ = nullptr;
  sqlite3* folders_ = nullptr;
  sqlite3* states_ = nullptr;
  version_triple stored_;
  std::vector<step> steps_;
};
