// The cached local and remote folder trees of every task (folderscache.db).
#include "store/foldercache.h"

#include <sqlite3.h>

#include <QHash>
#include <QSet>
#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "fs/fileinfo.h"
#include "store/cachedb.h"
#include "store/cachemanager.h"
#include "store/storelog.h"

namespace cachedb {

namespace {

// Bound parameters per statement when a list of ids is written out (well under SQLite's limit).
constexpr size_t kIdsPerStatement = 500;

// The linked parent wins over the stored parent_id, so a record hung under another folder in
// memory is written with that folder's id. parent_id counts when there is no link, as for a record
// read alone.
qint64 effective_parent_id(const BaseFileInfo* r) {
  return r->parent ? r->parent->id : r->parent_id;
}

// Zero or a negative number means "no date" and gives an invalid QDateTime, not the first of
// January 1970. Other values are read as UTC, so the result does not depend on the machine's time
// zone.
QDateTime msecs_to_date(qint64 ms) {
  return ms > 0 ? QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC) : QDateTime();
}

// Builds the inside of an IN list: 3 gives "?, ?, ?". The count must equal the number of ids bound
// for it, which is why callers pass the size of the same chunk to with_ids.
std::string placeholders(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += i ? ", ?" : "?";
  return s;
}

// "term0 OR term1 ..." is written as IN lists of bound ids, in chunks.
template <class Fn>
bool for_id_chunks(const std::vector<qint64>& ids, Fn&& fn) {
  // 1200 ids reach fn as chunks of 500, 500 and 200. With no ids fn is not called and the result
  // is true. The first false stops the loop, but what earlier chunks did stays done, so callers
  // that write wrap the whole call in a transaction.
  for (size_t i = 0; i < ids.size(); i += kIdsPerStatement) {
    size_t n = std::min(kIdsPerStatement, ids.size() - i);
    std::vector<qint64> chunk(ids.begin() + static_cast<std::ptrdiff_t>(i),
                              ids.begin() + static_cast<std::ptrdiff_t>(i + n));
    if (!fn(chunk)) return false;
  }
  return true;
}

// The ids are bound after the values in head, so the SQL text must have its fixed conditions
// before the IN list: "task_id=? AND id IN (...)" goes with {task_id} followed by the ids.
sqlparams with_ids(sqlparams head, const std::vector<qint64>& ids) {
  for (qint64 id : ids) head.emplace_back(id);
  return head;
}

// Where each field of a record is in a statement's columns (-1: not there). The row readers
// walk the columns from the last to the first, so the first column of a name wins.
struct column_map {
  int id = -1, name = -1, parent_id = -1, creation = -1, modification = -1;
  int guid = -1, hash = -1, size = -1, sync_type = -1;

  // The names are compared once per statement and the rows are then read by number, so build the
  // map before the row loop, not inside it.
  explicit column_map(const statement& st) {
    for (int i = st.column_count() - 1; i >= 0; --i) {
      const std::string col = st.column_name(i);
      if (col == "id") id = i;
      else if (col == "name") name = i;
      else if (col == "parent_id") parent_id = i;
      else if (col == "creation") creation = i;
      else if (col == "modification") modification = i;
      else if (col == "guid") guid = i;
      else if (col == "hash") hash = i;
      else if (col == "size") size = i;
      else if (col == "sync_type") sync_type = i;
    }
  }
};

// A field whose column the statement does not select keeps the value the record was constructed
// with. This lets the same reader serve statements with different column lists.
void read_base(BaseFileInfo* r, const column_map& m, const statement& st) {
  if (m.id >= 0) r->id = st.int64(m.id);
  if (m.name >= 0) r->name = st.text(m.name);
  if (m.parent_id >= 0) r->parent_id = st.int64(m.parent_id);
  if (m.creation >= 0) r->creation = msecs_to_date(st.int64(m.creation));
  if (m.modification >= 0) r->modification.set_text(st.text(m.modification));
}

FileInfoCustom* read_file(const column_map& m, const statement& st) {
  auto* f = new FileInfoCustom();
  read_base(f, m, st);
  if (m.guid >= 0) f->guid = st.qtext(m.guid);
  if (m.hash >= 0) f->hash = st.text(m.hash);
  // Sizes are written as signed 64-bit values, the widest integer SQLite has; the cast back
  // restores the unsigned value.
  if (m.size >= 0) f->size = static_cast<std::uint64_t>(st.int64(m.size));
  return f;
}

FolderInfoCustom* read_folder(const column_map& m, const statement& st) {
  auto* f = new FolderInfoCustom();
  read_base(f, m, st);
  // Just the low byte is kept: a stored 0x107 is read as 7.
  if (m.sync_type >= 0) f->sync_type = st.int32(m.sync_type) & 0xff;
  return f;
}

// Declared ahead because the two functions call each other: read_subfolders_guarded fills each
// folder it reads through load_below, which reads the next level through read_subfolders_guarded.
bool load_below(sqlite3* db, FolderInfoCustom* node, int task_id, bool local,
                std::unordered_set<qint64>& visited);

// Reads the folders directly under parent_id, each with its whole subtree. Null means failure, a
// zero id included, while an empty vector means there are no subfolders. The caller owns the
// vector and its records and has to set the parent link of this first level itself. The statement
// of a level stays open while the levels below are read.
std::vector<FolderInfoCustom*>* read_subfolders_guarded(sqlite3* db, qint64 parent_id, int task_id,
                                                        bool local,
                                                        std::unordered_set<qint64>& visited) {
  if (task_id == 0 || parent_id == 0) return nullptr;
  // The LEFT JOIN keeps folders that have no row in FolderRights; a plain join would drop them
  // from the tree. The task is part of the join, so another task's rights for the same folder id
  // are not picked up.
  statement st(db,
               std::string("SELECT f.*, r.sync_type FROM ") + folders_table(local) +
                   " f\n\tLEFT JOIN FolderRights r\n\t\tON f.id=r.folder_id\n\t\tAND "
                   "f.task_id=r.task_id\n\tWHERE parent_id=?\n\t\tAND f.task_id=?",
               {parent_id, task_id});
  if (!st.prepared()) return nullptr;
  const column_map columns(st);
  auto* out = new std::vector<FolderInfoCustom*>();
  // Frees what this level has read so far. It is run on both failure paths after the vector
  // exists, so a partly read list does not reach the caller.
  auto discard = [&] {
    for (FolderInfoCustom* f : *out) delete f;
    delete out;
  };
  while (st.next_row()) {
    FolderInfoCustom* node = read_folder(columns, st);
    // A folder already on the way down (a loop in the stored parent chain) is not read again.
    if (visited.count(node->id)) {
      delete node;
      continue;
    }
    if (!load_below(db, node, task_id, local, visited)) {
      delete node;
      discard();
      return nullptr;
    }
    out->push_back(node);
  }
  // next_row gives a plain bool, which cannot tell the last row from an error. The connection's
  // state is therefore checked after the loop, before the list is accepted as complete.
  st.finalize();
  if (!succeeded(db)) {
    discard();
    return nullptr;
  }
  return out;
}

// Loads a node's files and subfolders into it; false when a loader failed.
bool load_below(sqlite3* db, FolderInfoCustom* node, int task_id, bool local,
                std::unordered_set<qint64>& visited) {
  // Marked before its subfolders are read, so a folder stored as its own parent is caught: with id
  // 5 under parent 5, reading below 5 yields 5 again, which is already in visited and is skipped.
  visited.insert(node->id);
  std::vector<FileInfoCustom*>* files = read_folder_files(db, node->id, task_id, local);
  if (!files) return false;
  for (FileInfoCustom* f : *files) {
    f->parent = node;
    node->files.push_back(f);
  }
  // Frees the vector alone; its records now belong to the node.
  delete files;
  std::vector<FolderInfoCustom*>* subs =
      read_subfolders_guarded(db, node->id, task_id, local, visited);
  if (!subs) return false;
  for (FolderInfoCustom* f : *subs) {
    f->parent = node;
    node->folders.push_back(f);
  }
  delete subs;
  return true;
}

// --- a subtree read with a few statements over the whole task ----------------------------------
//
// The rows of a task's folders, and of the files of the folders that matter, are read at once
// and linked in memory. Rows of one parent keep the order in which the statement of that parent
// alone gives them (the order they were stored in), so the tree is the one the folder-by-folder
// reading of load_below builds, loop guard included.

// Rows of one kind, by parent id, in row order. Every record is used at most once.
template <class Record>
struct rows_by_parent {
  // Children are kept as positions in records, not as pointers into it, so they stay right when
  // the vector grows. Taking a record with release() leaves a null in its place and does not shift
  // the others.
  std::vector<std::unique_ptr<Record>> records;
  std::unordered_map<qint64, std::vector<std::size_t>> children;

  // Takes ownership of the record. The position is noted before the record is appended, so
  // records.size() is then the index it is about to get.
  void add(Record* r) {
    children[r->parent_id].push_back(records.size());
    records.emplace_back(r);
  }
  // Null, not an empty list, for a parent without rows; callers must test it before they loop.
  const std::vector<std::size_t>* of(qint64 parent) const {
    auto found = children.find(parent);
    return found == children.end() ? nullptr : &found->second;
  }
};

// The connection's own lock, held across a read of many rows: SQLite takes it again for each
// column it hands out, which costs an atomic operation per call unless the thread holds it
// already (it is recursive).
class connection_held {
 public:
  // The mutex is null when SQLite runs without per-connection locking; entering and leaving a null
  // mutex does nothing, so no test is needed here.
  explicit connection_held(sqlite3* db) : mutex_(sqlite3_db_mutex(db)) { sqlite3_mutex_enter(mutex_); }
  ~connection_held() { sqlite3_mutex_leave(mutex_); }
  connection_held(const connection_held&) = delete;
  connection_held& operator=(const connection_held&) = delete;

 private:
  sqlite3_mutex* mutex_;
};

// The folders of the task, or null when the statement failed.
std::unique_ptr<rows_by_parent<FolderInfoCustom>> task_folders(sqlite3* db, int task_id, bool local) {
  // The statement of read_subfolders_guarded without its parent condition. It reads the folders of
  // the entire task, whichever subtree is wanted, because which of them belong to it is known only
  // once the parent ids are in memory.
  statement st(db,
               std::string("SELECT f.*, r.sync_type FROM ") + folders_table(local) +
                   " f\n\tLEFT JOIN FolderRights r\n\t\tON f.id=r.folder_id\n\t\tAND "
                   "f.task_id=r.task_id\n\tWHERE f.task_id=?",
               {task_id});
  if (!st.prepared()) return nullptr;
  const column_map columns(st);
  auto rows = std::make_unique<rows_by_parent<FolderInfoCustom>>();
  while (st.next_row()) rows->add(read_folder(columns, st));
  st.finalize();
  if (!succeeded(db)) return nullptr;
  return rows;
}

// The files of the given folders: the whole task's in one statement when the folders are a good
// part of it, else by lists of folder ids. Null when a statement failed.
std::unique_ptr<rows_by_parent<FileInfoCustom>> folder_files(sqlite3* db, int task_id, bool local,
                                                             const std::vector<qint64>& folders,
                                                             std::size_t task_folder_count) {
  auto rows = std::make_unique<rows_by_parent<FileInfoCustom>>();
  // Appends one statement's files to rows, so it can run once for the whole task or once per chunk
  // with the same result structure. The lock is still held when the return value is worked out, so
  // the error state that succeeded looks at belongs to this read.
  auto read_all = [&](statement& st) {
    if (!st.prepared()) return false;
    const column_map columns(st);
    const connection_held held(db);
    while (st.next_row()) rows->add(read_file(columns, st));
    st.finalize();
    return succeeded(db);
  };
  // The limit is an eighth of the task's folders. In a task of 1000 folders, 125 wanted folders
  // (125 * 8 = 1000) read the whole file table of the task, while 124 (992) are asked for by id.
  // The whole read also brings in files of folders outside the subtree; they stay unused in rows
  // and are freed with it.
  if (folders.size() * 8 >= task_folder_count) {
    statement st(db, std::string("SELECT * FROM ") + files_table(local) + " WHERE task_id=?",
                 {task_id});
    if (!read_all(st)) return nullptr;
    return rows;
  }
  // The folder ids must be distinct. Each one then falls into a single chunk, so the files of one
  // parent come from one statement and keep its row order; a repeated id could load the same files
  // twice.
  const bool ok = for_id_chunks(folders, [&](const std::vector<qint64>& chunk) {
    statement st(db,
                 std::string("SELECT * FROM ") + files_table(local) +
                     " WHERE task_id=? AND parent_id IN (" + placeholders(chunk.size()) + ")",
                 with_ids({task_id}, chunk));
    return read_all(st);
  });
  if (!ok) return nullptr;
  return rows;
}

// The statements of one subtree's storing, each prepared once and run again for every row.
class subtree_writer {
 public:
  // The INSERT texts name no columns, so the numbers used for binding in store follow the column
  // order of the tables: task_id, id, name, parent_id, creation, modification for folders. A
  // change to the table layout has to be made here, in store and in add_file together.
  subtree_writer(sqlite3* db, int task_id, bool local, bool or_replace, bool use_sync_types)
      : db_(db), task_id_(task_id), use_sync_types_(use_sync_types),
        folder_sql_(std::string("INSERT ") + (or_replace ? "OR REPLACE" : "") + " INTO " +
                    folders_table(local) + " VALUES (?, ?, ?, ?, ?, ?)"),
        file_sql_(std::string("INSERT ") + (or_replace ? "OR REPLACE" : "") + " INTO " +
                  files_table(local) + " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)") {}

  // Writes the folder's own row, then its subfolders by recursion, then its files. It stops at the
  // first folder or file row that cannot be stored and undoes nothing; rolling back is left to
  // whoever opened the transaction.
  bool store(FolderInfoCustom* f) {
    bool row = true, subfolders = true, files = true;
    // Bit 1 of the sync type selects the folder's row, bit 2 its subfolders and bit 4 its files. A
    // type of 5 stores the row and the files and skips the subfolders; a type of 0 stores nothing
    // of this folder or below it.
    if (use_sync_types_) {
      row = f->sync_type & 1;
      subfolders = f->sync_type & 2;
      files = f->sync_type & 4;
    }
    // A folder with id 0 gets no row of its own, but its subfolders and files are still gone
    // through, so it can serve as a mere container.
    if (row && f->id != 0) {
      qint64 p = effective_parent_id(f);
      int s = f->sync_type;
      // A folder without a type takes one from its linked parent: 7 gives 7, 3 gives 1, and 5
      // gives 0 because its bit 2 is missing. This can take effect only when use_sync_types_ is
      // off, since otherwise a type of 0 has already ruled the row out.
      if (s == 0 && f->parent) {
        int t = f->parent->sync_type;
        s = (t & 7) == 7 ? 7 : ((t & 3) == 3 ? 1 : 0);
      }
      sqlite3_stmt* st = ready(folder_, folder_sql_);
      if (!st) return false;
      // SQLITE_OK is 0, so OR-ing the results leaves 0 only if each bind worked. The combined
      // value says that something failed, not which error it was.
      int bound = sqlite3_bind_int64(st, 1, task_id_);
      bound |= sqlite3_bind_int64(st, 2, f->id);
      bound |= bind_text(st, 3, f->name);
      // A folder without a parent is stored with NULL, not 0. updateFolder does the same, so a
      // root looks alike whichever of the two wrote it last.
      bound |= p != 0 ? sqlite3_bind_int64(st, 4, p) : sqlite3_bind_null(st, 4);
      bound |= sqlite3_bind_int64(st, 5, date_to_msecs(f->creation));
      bound |= bind_text(st, 6, f->modification.to_string());
      if (bound != SQLITE_OK || !done(folder_)) return false;
      // The sync type's result is not looked at.
      if (s != 0) {
        if (sqlite3_stmt* r = ready(rights_, kRightsSql)) {
          if ((sqlite3_bind_int64(r, 1, task_id_) | sqlite3_bind_int64(r, 2, f->id) |
               sqlite3_bind_int64(r, 3, s)) == SQLITE_OK)
            done(rights_);
        }
      }
    }
    // The recursive calls use the same prepared statements as this one. That works because done()
    // has already reset the folder statement; a row still in progress here would be disturbed by
    // the first subfolder.
    if (subfolders) {
      for (FolderInfoCustom* sub : f->folders) {
        if (sub && !store(sub)) return false;
      }
    }
    if (files) {
      for (FileInfoCustom* file : f->files) {
        // Missing entries and files with id 0 are passed over without failing the subtree.
        if (!file || file->id == 0) continue;
        sqlite3_stmt* st = ready(file_, file_sql_);
        if (!st) return false;
        int bound = sqlite3_bind_int64(st, 1, task_id_);
        bound |= sqlite3_bind_int64(st, 2, file->id);
        // No guid is stored as NULL, which an SQL comparison does not match, so files without a
        // guid are not taken for each other when guids are compared.
        if (file->guid.isEmpty()) {
          bound |= sqlite3_bind_null(st, 3);
        } else {
          const QByteArray guid = file->guid.toUtf8();
          bound |= sqlite3_bind_text(st, 3, guid.constData(), guid.size(), SQLITE_TRANSIENT);
        }
        bound |= bind_text(st, 4, file->name);
        bound |= sqlite3_bind_int64(st, 5, effective_parent_id(file));
        bound |= sqlite3_bind_int64(st, 6, static_cast<qint64>(file->size));
        bound |= bind_text(st, 7, file->hash);
        bound |= sqlite3_bind_int64(st, 8, date_to_msecs(file->creation));
        bound |= bind_text(st, 9, file->modification.to_string());
        // A value that cannot be bound fails the row: it must not keep the last row's value.
        if (bound != SQLITE_OK || !done(file_)) return false;
      }
    }
    return true;
  }

 private:
  static constexpr const char* kRightsSql =
      "INSERT OR REPLACE INTO FolderRights (task_id, folder_id, sync_type) VALUES (?, ?, ?)";

  // The statement, prepared the first time, ready for its values; null when it cannot be
  // prepared.
  sqlite3_stmt* ready(std::unique_ptr<statement>& st, const std::string& sql) {
    if (!st) st = std::make_unique<statement>(db_, sql);
    // A statement that could not be prepared is dropped, so the next row tries to prepare it again
    // and does not find a dead one.
    if (!st->prepared()) {
      st.reset();
      return nullptr;
    }
    return st->handle();
  }
  // Runs it once; true when it ran to its end. It is reset for the next row either way.
  static bool done(std::unique_ptr<statement>& st) {
    // The reset has to come after each run: SQLite refuses to bind new values to a statement that
    // has been stepped and not reset. The result is saved first, since it is the step that
    // decides.
    const bool ok = st->step() == statement::done_code();
    st->reset();
    return ok;
  }
  static int bind_text(sqlite3_stmt* st, int i, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text during the call. Callers pass temporaries such
    // as the result of to_string(), which are gone before the statement runs. The length is given,
    // so the text need not end at a zero byte.
    return sqlite3_bind_text64(st, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }

  sqlite3* db_;
  int task_id_;
  bool use_sync_types_;
  std::string folder_sql_, file_sql_;
  // Prepared on first use, so a tree without files never prepares the file statement. The SQL
  // texts above are built in the constructor and stay unchanged as long as the writer lives.
  std::unique_ptr<statement> folder_, file_, rights_;
};

}  // namespace

// Table names cannot be bound as parameters, so they are joined into the SQL text. They come from
// these fixed pairs, not from input.
const char* files_table(bool local) { return local ? "LocalFiles" : "RemoteFiles"; }
const char* folders_table(bool local) { return local ? "LocalFolders" : "RemoteFolders"; }

// Builds a new column map on each call, which suits a single row. Loops in this code build one map
// and call read_file or read_folder directly.
FileInfoCustom* read_file_row(const statement& st) { return read_file(column_map(st), st); }

FolderInfoCustom* read_folder_row(const statement& st) { return read_folder(column_map(st), st); }

// Stores one file row. The values stand in the same order as in subtree_writer::store, and an
// empty guid becomes NULL here too. Unlike store, it does not skip a file with id 0.
bool add_file(sqlite3* db, FileInfoCustom* file, int task_id, bool local, bool or_replace) {
  if (!file) return false;
  std::string sql = std::string("INSERT ") + (or_replace ? "OR REPLACE" : "") + " INTO " +
                    files_table(local) + " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
  return exec_statement(
      sql, db,
      {task_id, file->id, file->guid.isEmpty() ? sqlvalue() : sqlvalue(file->guid), file->name,
       effective_parent_id(file), static_cast<qint64>(file->size), file->hash,
       date_to_msecs(file->creation), file->modification.to_string()});
}

bool add_folder(sqlite3* db, FolderInfoCustom* folder, int task_id, bool local,
                add_folder_options options) {
  if (!folder) return false;
  // The writer's statements are still prepared at the commit below, but done() has reset each one
  // it ran, so no write is pending then.
  subtree_writer writer(db, task_id, local, options.or_replace, options.use_sync_types);
  // Without a transaction of its own, a failure leaves the rows stored so far in place, and the
  // caller's transaction has to take them back.
  if (!options.own_transaction) return writer.store(folder);
  transaction tr(db);
  if (!writer.store(folder)) {
    tr.rollback();
    return false;
  }
  return tr.commit();
}

bool set_folder_rights(sqlite3* db, int task_id, qint64 folder_id, int sync_type) {
  statement st(
      db, "INSERT OR REPLACE INTO FolderRights (task_id, folder_id, sync_type) VALUES (?, ?, ?)",
      {task_id, folder_id, sync_type});
  if (!st.prepared()) return false;
  st.step();
  st.finalize();
  // Success is judged by the rows changed and the connection's error state; the result of step()
  // is not used.
  return changes(db) > 0 && succeeded(db);
}

// Null means failure or a zero id, an empty vector a folder without files. The caller owns the
// vector and the records, and the records' parent links are not set here.
std::vector<FileInfoCustom*>* read_folder_files(sqlite3* db, qint64 folder_id, int task_id,
                                                bool local) {
  if (task_id == 0 || folder_id == 0) return nullptr;
  statement st(
      db, std::string("SELECT * FROM ") + files_table(local) + " WHERE parent_id=? AND task_id=?",
      {folder_id, task_id});
  if (!st.prepared()) return nullptr;
  const column_map columns(st);
  auto* out = new std::vector<FileInfoCustom*>();
  while (st.next_row()) out->push_back(read_file(columns, st));
  st.finalize();
  if (!succeeded(db)) {
    for (FileInfoCustom* f : *out) delete f;
    delete out;
    return nullptr;
  }
  return out;
}

std::vector<FolderInfoCustom*>* read_subfolders(sqlite3* db, qint64 parent_id, int task_id,
                                                bool local) {
  // The starting folder counts as visited, so a parent chain that leads back to it ends there and
  // does not put the folder below itself.
  std::unordered_set<qint64> visited{parent_id};
  return read_subfolders_guarded(db, parent_id, task_id, local, visited);
}

// Returns the folder with all its files and subfolders, owned by the caller, or null. It first
// finds the folder's own row, then collects the ids of the subtree, reads the files of just those
// folders or of the whole task, and links the records last. A failure in any of these reads gives
// null, not a partial tree.
FolderInfoCustom* get_folder(sqlite3* db, qint64 folder_id, int task_id, bool local) {
  if (task_id == 0 || folder_id == 0) {
    storelog::info(
        "[CCH] ERREUR : La tache de synchronisation ou l'id du dossier est egal a 0. foid=" +
        std::to_string(folder_id));
    return nullptr;
  }
  statement st(db,
               std::string("SELECT f.*, r.sync_type FROM ") + folders_table(local) +
                   " f\n\tLEFT JOIN FolderRights r\n\t\tON f.id=r.folder_id\n\t\tAND "
                   "f.task_id=r.task_id\n\tWHERE id=?\n\t\tAND f.task_id=?\n\tLIMIT 1;",
               {folder_id, task_id});
  if (!st.prepared()) {
    storelog::info(
        "Impossible de generer la requete pour recuperer les informations d'un dossier depuis le "
        "cache. foid=" +
        std::to_string(folder_id));
    return nullptr;
  }
  // A folder that is not in the cache gives null without a log line.
  if (!st.next_row()) return nullptr;
  // Held by a unique_ptr until the last line, so each early return below frees it.
  std::unique_ptr<FolderInfoCustom> node(read_folder_row(st));
  st.finalize();
  if (!succeeded(db)) {
    storelog::info("[SQL] Erreur sql : " + error_text(db));
    return nullptr;
  }

  // Below it: the task's folders in one statement, the files of the subtree's folders in one
  // or a few more, linked in memory.
  std::unique_ptr<rows_by_parent<FolderInfoCustom>> folders = task_folders(db, task_id, local);
  if (!folders) return nullptr;
  // The folders the subtree holds, as the folder-by-folder reading visits them: a folder met
  // again (a loop in a damaged cache) is not read twice.
  std::unordered_set<qint64> visited{folder_id};
  std::vector<qint64> reached{folder_id};
  // Goes by index because reached grows inside the loop, which could invalidate iterators. With 1
  // holding 2 and 3, and 3 holding 4, it grows from {1} to {1, 2, 3} and then to {1, 2, 3, 4}.
  for (std::size_t next = 0; next < reached.size(); ++next) {
    const std::vector<std::size_t>* children = folders->of(reached[next]);
    if (!children) continue;
    for (std::size_t row : *children) {
      // insert tells whether the id is new, so reached holds no id twice. folder_files relies on
      // that.
      if (visited.insert(folders->records[row]->id).second) reached.push_back(folders->records[row]->id);
    }
  }
  std::unique_ptr<rows_by_parent<FileInfoCustom>> files =
      folder_files(db, task_id, local, reached, folders->records.size());
  if (!files) return nullptr;

  // The tree, depth first as the folder-by-folder reading builds it.
  std::unordered_set<qint64> built;
  auto attach = [&](FolderInfoCustom* n) {
    // The id is entered before the subfolders are looked at, so a loop back to this folder is
    // seen. It also keeps attach to one call per id, which matters because release() empties the
    // file records and the loop below does not test for null.
    built.insert(n->id);
    if (const std::vector<std::size_t>* rows = files->of(n->id)) {
      for (std::size_t row : *rows) {
        FileInfoCustom* f = files->records[row].release();
        f->parent = n;
        n->files.push_back(f);
      }
    }
  };
  // Recursion on the records; each folder row is taken once.
  std::function<void(FolderInfoCustom*)> below = [&](FolderInfoCustom* n) {
    attach(n);
    const std::vector<std::size_t>* rows = folders->of(n->id);
    if (!rows) return;
    for (std::size_t row : *rows) {
      std::unique_ptr<FolderInfoCustom>& child = folders->records[row];
      // The starting folder was read by a statement of its own, so its row is in the records a
      // second time. Its id is already in built, so a loop cannot bring in that copy; it is freed
      // with folders. The null test has to come first, as a taken record has no id to read.
      if (!child || built.count(child->id)) continue;
      // Ownership passes to the folder list of n.
      FolderInfoCustom* c = child.release();
      c->parent = n;
      n->folders.push_back(c);
      below(c);
    }
  };
  below(node.get());
  return node.release();
}

}  // namespace cachedb

// --- operations ------------------------------------------------------------------------------

using cachedb::sqlparams;
using cachedb::sqlvalue;
using cachedb::statement;

bool cachemanager::add_file(FileInfoCustom* file, int task_id, bool local, bool or_replace) {
  return run(dbfile::folderscache, false,
             [&](sqlite3* db) { return cachedb::add_file(db, file, task_id, local, or_replace); });
}

bool cachemanager::add_folder(FolderInfoCustom* folder, int task_id, bool local, bool or_replace,
                              bool use_sync_types) {
  // Tested before the database is used, because the failure message below reads the folder's name
  // and parent id.
  if (!folder) return false;
  bool ok = run(dbfile::folderscache, false, [&](sqlite3* db) {
    return cachedb::add_folder(db, folder, task_id, local, {true, or_replace, use_sync_types});
  });
  if (!ok) {
    storelog::info("[CCH] Impossible d'ajouter le repertoire name=\"" + folder->name +
                   "\" parentid=" + std::to_string(folder->parent_id) +
                   (local ? " dans le cache local" : " dans le cache distant"));
  }
  return ok;
}

bool cachemanager::updateFile(FileInfoCustom* file, int task_id, bool local) {
  if (!file || file->id == 0 || task_id == 0) return false;
  return run(dbfile::folderscache, false, [&](sqlite3* db) {
    const qint64 p = file->parent ? file->parent->id : file->parent_id;
    const std::string table = cachedb::files_table(local);
    // The values must follow the question marks of the UPDATE below: the new fields first, then
    // the task, id, name and parent of its WHERE clause. The guid is in both or in neither, so a
    // file that comes without a guid leaves the stored one alone in this UPDATE.
    sqlparams values = {file->id};
    if (!file->guid.isEmpty()) values.emplace_back(file->guid);
    for (sqlvalue v : sqlparams{file->name, p, static_cast<qint64>(file->size), file->hash,
                                cachedb::date_to_msecs(file->creation),
                                file->modification.to_string(), task_id, file->id, file->name, p}) {
      values.push_back(std::move(v));
    }
    // The row is found by id or by name and parent, so a file whose id has changed still updates
    // its old row. If a.txt in folder 5 is stored with id 12 and arrives with id 40, the second
    // condition finds the row and its id becomes 40.
    const std::string update =
        "UPDATE " + table + " SET\n\tid=?,\n" + (file->guid.isEmpty() ? "" : "\tguid=?,\n") +
        "\tname=?,\n\tparent_id=?,\n\tsize=?,\n\thash=?,\n\tcreation=?,\n\tmodification=?\n"
        "\tWHERE task_id=?\n\t\tAND ((id=?)\n\t\t\tOR ((name=?)\n\t\t\t\tAND (parent_id=?)))";
    if (cachedb::exec_statement(update, db, values)) return true;
    // Typically a clash with another row's id or guid: the row is stored again, replacing the
    // clashing one. Delete and insert go together or not at all.
    cachedb::transaction tr(db);
    // Uses the same condition as the UPDATE, so the old row goes whether it is known by its id or
    // by its name and parent. The insert after it replaces, which also removes a row that clashes
    // by another key.
    if (!cachedb::exec_statement("DELETE FROM " + table +
                                     "\n\tWHERE task_id=?\n\t\tAND ((id=?)\n\t\t\tOR "
                                     "((name=?)\n\t\t\t\tAND (parent_id=?)))",
                                 db, {task_id, file->id, file->name, p})) {
      return false;
    }
    if (!cachedb::add_file(db, file, task_id, local, true)) return false;
    return tr.commit();
  });
}

bool cachemanager::updateFolder(FolderInfoCustom* folder, int task_id, bool local) {
  return run(dbfile::folderscache, false, [&](sqlite3* db) {
    cachedb::transaction tr(db);
    if (task_id == 0 || !folder) return false;
    // A folder with id 0 has no row, so there is nothing to update, and this counts as success.
    if (folder->id == 0) return true;
    // A parent id of 0 (a task's root) is stored as NULL, as when the folder was added.
    sqlvalue parent = folder->parent_id != 0 ? sqlvalue(folder->parent_id) : sqlvalue();
    if (cachedb::exec_statement(std::string("UPDATE ") + cachedb::folders_table(local) +
                                    " SET\n\tname=?,\n\tparent_id=?\n\tWHERE id=?",
                                db, {folder->name, parent, folder->id})) {
      return tr.commit();
    }
    // A locked database is not logged as an error here. The text is read before the rollback,
    // because the rollback is a statement too and can replace the connection's last error.
    if (!cachedb::is_locked_text(db)) {
      storelog::error("[DB] Impossible de mettre a jour un dossier dans la table folderscache : " +
                      cachedb::error_text(db));
    }
    tr.rollback();
    return false;
  });
}

bool cachemanager::update_folder_dates(FolderInfoCustom* folder, int task_id, bool local) {
  if (!folder || folder->id == 0) return false;
  return run(dbfile::folderscache, false, [&](sqlite3* db) {
    // The two dates have different forms in the table: creation is a number of milliseconds, which
    // msecs_to_date reads back, and modification is the text that read_base hands to set_text.
    // Both are written on each call, so the caller must have filled in both.
    const qint64 creation = cachedb::date_to_msecs(folder->creation);
    const std::string modification = folder->modification.to_string();
    storelog::debug("[DBG] update_folder_dates: id=" + std::to_string(folder->id) +
                    " creation_valid=" + (folder->creation.isValid() ? "true" : "false") +
                    " creation_msec=" + std::to_string(creation) + " modification=\"" +
                    modification + "\"");
    return cachedb::exec_statement(std::string("UPDATE ") + cachedb::folders_table(local) +
                                       " SET creation = ?, modification = ? WHERE id = ? AND "
                                       "task_id = ?",
                                   db, {creation, modification, folder->id, task_id});
  });
}

bool cachemanager::renameFolder(int task_id, qint64 folder_id, const std::string& name,
                                bool local) {
  // An empty name is refused, so a rename cannot leave a folder without one. The files and
  // subfolders need no change, since they refer to the folder by id.
  if (folder_id == 0 || name.empty()) return false;
  return run(dbfile::folderscache, false, [&](sqlite3* db) {
    return cachedb::exec_statement(std::string("UPDATE ") + cachedb::folders_table(local) +
                                       " SET name=? WHERE id=? AND task_id=?",
                                   db, {name, folder_id, task_id});
  });
}

bool cachemanager::setFilesGuid(qint64 file_id, const QString& guid) {
  return run(
      dbfile::folderscache, false,
      [&](sqlite3* db) {
        // There is no task in the condition, so the guid is set in the rows of whichever tasks
        // hold this file id. Success means that the statement ran to its end, even if no row had
        // the id.
        statement st(db, "UPDATE RemoteFiles SET\n\tguid=?\n\tWHERE id=?", {guid, file_id});
        if (!st.prepared()) return false;
        return st.step() == statement::done_code();
      },
      "setFilesGuid");
}

bool cachemanager::delete_file(qint64 file_id, int task_id, bool local) {
  return run(dbfile::folderscache, false, [&](sqlite3* db) {
    return cachedb::exec_statement(
        std::string("DELETE FROM ") + cachedb::files_table(local) + " WHERE id=? AND task_id=?", db,
        {file_id, task_id});
  });
}

// Removes the files by id alone, whatever their task. The chunks share one transaction, so a
// failure in a later chunk also brings back the rows of the earlier ones.
bool cachemanager::removeFiles(const QList<qint64>& ids, bool local, unsigned* count) {
  return run(
      dbfile::folderscache, false,
      [&](sqlite3* db) {
        unsigned removed = 0;
        std::vector<qint64> all(ids.begin(), ids.end());
        cachedb::transaction tr(db);
        bool ok = cachedb::for_id_chunks(all, [&](const std::vector<qint64>& chunk) {
          statement st(db,
                       std::string("DELETE FROM ") + cachedb::files_table(local) +
                           " WHERE id IN (" + cachedb::placeholders(chunk.size()) + ")",
                       cachedb::with_ids({}, chunk));
          if (!st.prepared() || st.step() != statement::done_code()) return false;
          // Counts rows, not ids: for 1200 ids of which 3 are not stored, the chunks add 500, 500
          // and, say, 197.
          removed += static_cast<unsigned>(cachedb::changes(db));
          return true;
        });
        ok = ok && tr.commit();
        // Set after the commit, because a failed commit removes nothing and the count must then be
        // 0. A caller that does not need the number passes null.
        if (count) *count = ok ? removed : 0;
        return ok;
      },
      "removeFiles");
}

// Deletes the folder, the folders below it and their files in the given task. The ids are
// collected first, because the links from parent to child are in the very rows to be deleted.
bool cachemanager::delete_folder(qint64 folder_id, int task_id, bool local) {
  if (task_id == 0 || folder_id == 0) return false;
  return run(dbfile::folderscache, false, [&](sqlite3* db) {
    const std::string folders = cachedb::folders_table(local);
    // Breadth first; an id met twice (a loop in a damaged cache) is not followed again.
    std::vector<qint64> all;
    std::unordered_set<qint64> seen{folder_id};
    std::vector<qint64> level{folder_id};
    // Each pass asks for the children of one whole level. If 10 holds 11 and 12, and 12 holds 13,
    // the levels are {10}, {11, 12} and {13}, and all ends as 10, 11, 12, 13. The loop ends at a
    // level without new children.
    while (!level.empty()) {
      all.insert(all.end(), level.begin(), level.end());
      std::vector<qint64> next;
      bool ok = cachedb::for_id_chunks(level, [&](const std::vector<qint64>& chunk) {
        statement st(db,
                     "SELECT id FROM " + folders + " WHERE task_id=? AND parent_id IN (" +
                         cachedb::placeholders(chunk.size()) + ")",
                     cachedb::with_ids({task_id}, chunk));
        if (!st.prepared() || st.column_count() != 1) return false;
        while (st.next_row()) {
          if (st.is_null(0)) continue;
          qint64 id = st.int64(0);
          if (seen.insert(id).second) next.push_back(id);
        }
        return true;
      });
      if (!ok) return false;
      // The children just found become the level of the next pass; the old level is already in
      // all.
      level.swap(next);
    }
    cachedb::transaction tr(db);
    // Files are found through their parent_id, so the list of folder ids is enough and their own
    // ids need not be read. Files and folders go in one transaction, so no files are left behind
    // without their folders.
    bool ok = cachedb::for_id_chunks(all, [&](const std::vector<qint64>& chunk) {
      return cachedb::exec_statement(std::string("DELETE FROM ") + cachedb::files_table(local) +
                                         " WHERE task_id=? AND parent_id IN (" +
                                         cachedb::placeholders(chunk.size()) + ")",
                                     db, cachedb::with_ids({task_id}, chunk));
    });
    ok =
        ok && cachedb::for_id_chunks(all, [&](const std::vector<qint64>& chunk) {
          return cachedb::exec_statement("DELETE FROM " + folders + " WHERE task_id=? AND id IN (" +
                                             cachedb::placeholders(chunk.size()) + ")",
                                         db, cachedb::with_ids({task_id}, chunk));
        });
    if (!ok) return false;
    return tr.commit();
  });
}

// Clears the tables in the order given and stops at the first that fails, so the ones after it
// keep their rows. False therefore does not mean that nothing was deleted.
bool cachemanager::delete_task_caches(int task_id) {
  return run(dbfile::folderscache, false, [&](sqlite3* db) {
    for (const char* table : {"LocalFolders", "RemoteFolders", "LocalFiles", "RemoteFiles"}) {
      if (!cachedb::exec_with_retry(std::string("DELETE FROM ") + table + " WHERE task_id=?;", db,
                                    {task_id})) {
        storelog::catalogue_error("CV2_DELETE_CACHES_OF_TASK_ERROR", std::to_string(task_id));
        return false;
      }
    }
    return true;
  });
}

// Empties two databases one after the other, and a failure in the first does not keep the second
// from being cleared. Nothing is returned, so the log is the one place where a failure shows. The
// lambdas return 0 because run hands a value back.
void cachemanager::deleteAllCaches() {
  run(dbfile::statescache, 0, [&](sqlite3* db) {
    if (!cachedb::exec_with_retry("DELETE FROM state", db)) {
      storelog::catalogue_error("CV2_DELETE_STATES_FROM_CACHE_ERROR");
    }
    if (!cachedb::exec_with_retry("DELETE FROM syncdir", db)) {
      storelog::catalogue_error("CV2_DELETE_TASKDIRS_FROM_CACHE_ERROR");
    }
    return 0;
  });
  run(dbfile::folderscache, 0, [&](sqlite3* db) {
    for (const char* s : {"DELETE FROM LocalFolders;", "DELETE FROM RemoteFolders;",
                          "DELETE FROM LocalFiles;", "DELETE FROM RemoteFiles;"}) {
      if (!cachedb::exec_with_retry(s, db)) {
        storelog::catalogue_error("CV2_DELETE_ALL_FILES_AND_FOLDERS_FROM_CACHE_ERROR");
        // The remaining tables are left as they are after a failure, unlike in the states database
        // above, where the second table is tried even if the first failed.
        break;
      }
    }
    return 0;
  });
}

namespace {

// One prepared statement; true when its first step gives a row.
bool first_step_has_row(sqlite3* db, const std::string& sql, const sqlparams& values) {
  statement st(db, sql, values);
  // A statement that cannot be prepared gives false, just like a missing row. The existence checks
  // below pass this on, so their false is not proof that the entry is absent.
  return st.prepared() && st.next_row();
}

}  // namespace

bool cachemanager::fileExists(int task_id, qint64 file_id, bool local) {
  return run(dbfile::folderscache, false, [&](sqlite3* db) {
    return first_step_has_row(db,
                              std::string("SELECT 1 FROM ") + cachedb::files_table(local) +
                                  "\n\tWHERE task_id=?\n\t\tAND id=?\n\tLIMIT 1\n",
                              {task_id, file_id});
  });
}

bool cachemanager::fileExistsByGuid(int task_id, const QString& guid, bool local) {
  return run(dbfile::folderscache, false, [&](sqlite3* db) {
    // Files stored without a guid hold NULL, which = does not match, so they are not found here.
    return first_step_has_row(db,
                              std::string("SELECT 1 FROM ") + cachedb::files_table(local) +
                                  "\n\tWHERE task_id=?\n\t\tAND guid=?\n\tLIMIT 1\n",
                              {task_id, guid});
  });
}

bool cachemanager::folderExists(int task_id, qint64 folder_id, bool local) {
  return run(dbfile::folderscache, false, [&](sqlite3* db) {
    return first_step_has_row(db,
                              std::string("SELECT 1 FROM ") + cachedb::folders_table(local) +
                                  "\n\tWHERE task_id=?\n\t\tAND id=?\n\tLIMIT 1\n",
                              {task_id, folder_id});
  });
}

// Looks for the folder in the local table of all tasks, where folderExists is limited to one. It
// also wants the connection free of errors after the row was read.
bool cachemanager::localFolderExists(qint64 folder_id) {
  return run(dbfile::folderscache, false, [&](sqlite3* db) {
    statement st(db, "SELECT 1 FROM LocalFolders WHERE id=?;", {folder_id});
    if (!st.prepared()) return false;
    bool row = st.next_row();
    st.finalize();
    return row && cachedb::succeeded(db);
  });
}

QString cachemanager::getFileGuid(qint64 file_id, int task_id, bool local) {
  return run(dbfile::folderscache, QString(), [&](sqlite3* db) {
    statement st(db,
                 std::string("SELECT guid FROM ") + cachedb::files_table(local) +
                     "\n\tWHERE id=?\n\t\tAND task_id=?",
                 {file_id, task_id});
    // An empty string stands for a missing row and for a statement that could not be prepared, so
    // the caller cannot tell these apart.
    return st.prepared() && st.next_row() ? st.qtext(0) : QString();
  });
}

qint64 cachemanager::getFileParentId(qint64 file_id, int task_id, bool local) {
  // The type is spelled out because the plain 0 is an int, which is too narrow for the ids
  // returned here.
  return run<qint64>(dbfile::folderscache, 0, [&](sqlite3* db) -> qint64 {
    statement st(db,
                 std::string("SELECT parent_id FROM ") + cachedb::files_table(local) +
                     "\n\tWHERE id=?\n\t\tAND task_id=?",
                 {file_id, task_id});
    if (!st.prepared()) {
      storelog::info(
          "Impossible de generer la requete pour recuperer le parent d'un fichier depuis le "
          "cache. fid=" +
          std::to_string(file_id));
      return 0;
    }
    // 0 is the answer for an unknown file as well as for a failed statement; just the failure to
    // prepare is logged.
    return st.next_row() ? st.int64(0) : 0;
  });
}

qint64 cachemanager::getFolderParentId(qint64 folder_id, int task_id, bool local) {
  return run<qint64>(dbfile::folderscache, 0, [&](sqlite3* db) -> qint64 {
    statement st(db,
                 std::string("SELECT parent_id FROM ") + cachedb::folders_table(local) +
                     "\n\tWHERE id=?\n\t\tAND task_id=?",
                 {folder_id, task_id});
    if (!st.prepared()) {
      storelog::info(
          "Impossible de generer la requete pour recuperer le parent d'un dossier depuis le "
          "cache. foid=" +
          std::to_string(folder_id));
      return 0;
    }
    // As with files, 0 also stands for a folder that is not stored, so a caller walking up the
    // tree has to stop at 0.
    return st.next_row() ? st.int64(0) : 0;
  });
}

bool cachemanager::getFolderFileIds(int task_id, qint64 folder_id, QList<qint64>& ids, bool local) {
  return run(dbfile::folderscache, false, [&](sqlite3* db) {
    statement st(db,
                 std::string("SELECT id FROM ") + cachedb::files_table(local) +
                     "\n\tWHERE parent_id=?\n\t\tAND task_id=?",
                 {folder_id, task_id});
    // The ids are appended to what the list already holds; it is not cleared. A folder without
    // files gives true and adds nothing, so the result tells whether the query could be run, not
    // whether files were found.
    if (!st.prepared()) return false;
    while (st.next_row()) ids.append(st.int64(0));
    return true;
  });
}

bool cachemanager::getFileWithoutGuid(qint64* file_id) {
  return run(
      dbfile::folderscache, false,
      [&](sqlite3* db) {
        statement st(db, "SELECT id FROM RemoteFiles WHERE guid='' LIMIT 1");
        if (!st.prepared() || !st.next_row()) return false;
        if (file_id) *file_id = st.int64(0);
        return true;
      },
      "getFileWithoutGuid");
}

namespace {

// The task id of the first row, provided that the statement ended without an error.
int task_of(sqlite3* db, const std::string& table, qint64 id) {
  // No task is given, so if several tasks hold the id, the first row SQLite returns decides. 0
  // means not found or failed; the error state is looked at after the statement is finalized.
  statement st(db, "SELECT task_id FROM " + table + " WHERE id=?;", {id});
  if (!st.prepared() || !st.next_row()) return 0;
  qint64 task = st.int64(0);
  st.finalize();
  return cachedb::succeeded(db) ? static_cast<int>(task) : 0;
}

}  // namespace

int cachemanager::getTaskIdOfFile(qint64 file_id) {
  if (file_id == 0) return 0;
  // Just the local table is searched, so a file known only from the remote side gives 0.
  return run(dbfile::folderscache, 0,
             [&](sqlite3* db) { return task_of(db, "LocalFiles", file_id); });
}

int cachemanager::getTaskIdOfFolder(qint64 folder_id) {
  if (folder_id == 0) return 0;
  return run(dbfile::folderscache, 0, [&](sqlite3* db) {
    int task = task_of(db, "LocalFolders", folder_id);
    // The remote table is asked when the local one gives no task, so a folder that is not there
    // locally yet is still found. If both hold the id, the local row decides.
    return task != 0 ? task : task_of(db, "RemoteFolders", folder_id);
  });
}

QList<QSharedPointer<FileInfoCustom>> cachemanager::getRemoteFilesMissingLocally(int task_id) {
  using list = QList<QSharedPointer<FileInfoCustom>>;
  return run(dbfile::folderscache, list(), [&](sqlite3* db) {
    list out;
    // A remote file counts as present if a local file of the task has its id or its non-empty
    // guid. A remote file 40 with guid "g" is not listed when local file 12 also has "g", although
    // the ids differ. For a NULL guid the first comparison cannot be true, so the id alone
    // decides.
    statement st(db,
                 "SELECT r.* FROM RemoteFiles r\n"
                 "\tWHERE r.task_id=?\n"
                 "\t\tAND NOT EXISTS (\n"
                 "\t\t\tSELECT 1 FROM LocalFiles l\n"
                 "\t\t\tWHERE l.task_id=r.task_id\n"
                 "\t\t\t\tAND (\n"
                 "\t\t\t\t\t(r.guid!='' AND l.guid=r.guid)\n"
                 "\t\t\t\t\tOR (l.id=r.id)\n"
                 "\t\t\t\t)\n"
                 "\t\t)",
                 {task_id});
    // A failed statement gives an empty list, the same as when nothing is missing.
    if (!st.prepared()) return out;
    const cachedb::column_map columns(st);
    while (st.next_row()) out.append(QSharedPointer<FileInfoCustom>(cachedb::read_file(columns, st)));
    return out;
  });
}

QList<QSharedPointer<FolderInfoCustom>> cachemanager::getRemoteFoldersMissingLocally(int task_id) {
  using list = QList<QSharedPointer<FolderInfoCustom>>;
  return run(dbfile::folderscache, list(), [&](sqlite3* db) {
    list out;
    // Folders are compared by id alone. The statement selects no sync_type column, so that field
    // keeps its initial value in these records, and the folders come as a flat list without parent
    // links.
    statement st(db,
                 "SELECT r.* FROM RemoteFolders r\n"
                 "\tWHERE r.task_id=?\n"
                 "\t\tAND NOT EXISTS (\n"
                 "\t\t\tSELECT 1 FROM LocalFolders l\n"
                 "\t\t\tWHERE l.task_id=r.task_id\n"
                 "\t\t\t\tAND l.id=r.id\n"
                 "\t\t)",
                 {task_id});
    if (!st.prepared()) return out;
    const cachedb::column_map columns(st);
    while (st.next_row()) out.append(QSharedPointer<FolderInfoCustom>(cachedb::read_folder(columns, st)));
    return out;
  });
}

FolderInfoCustom* cachemanager::get_folder(qint64 folder_id, int task_id, bool local) {
  return run<FolderInfoCustom*>(
      dbfile::folderscache, nullptr,
      [&](sqlite3* db) { return cachedb::get_folder(db, folder_id, task_id, local); },
      "get_folder");
}

// Loads the folders below root_id without their files, using one statement for the task and
// linking the records in memory. The caller owns the returned root and, through it, the tree.
// get_folder is the one that also reads the files.
FolderInfoCustom* cachemanager::get_folder_tree(qint64 root_id, int task_id, bool local) {
  return run<FolderInfoCustom*>(
      dbfile::folderscache, nullptr,
      [&](sqlite3* db) -> FolderInfoCustom* {
        if (task_id == 0 || root_id == 0) {
          storelog::info(
              "[CCH] ERREUR : La tache de synchronisation ou l'id du dossier racine est egal a 0. "
              "foid=" +
              std::to_string(root_id));
          return nullptr;
        }
        statement st(db,
                     std::string("SELECT f.*, r.sync_type FROM ") + cachedb::folders_table(local) +
                         " f LEFT JOIN FolderRights r ON f.id=r.folder_id AND f.task_id=r.task_id "
                         "WHERE f.task_id=?;",
                     {task_id});
        if (!st.prepared()) {
          storelog::info(
              "[SQL] Impossible de generer la requete pour recuperer l'arborescence des dossiers "
              ": " +
              cachedb::error_text(db));
          return nullptr;
        }
        // nodes holds the records in row order and is used for linking and freeing; by_id is an
        // index into the same records and owns nothing.
        std::vector<FolderInfoCustom*> nodes;
        QHash<qint64, FolderInfoCustom*> by_id;
        const cachedb::column_map columns(st);
        while (st.next_row()) {
          FolderInfoCustom* node = cachedb::read_folder(columns, st);
          if (by_id.contains(node->id)) {
            delete node;  // the first row of an id wins
            continue;
          }
          by_id.insert(node->id, node);
          nodes.push_back(node);
        }
        st.finalize();
        FolderInfoCustom* root = nullptr;
        for (FolderInfoCustom* node : nodes) {
          // The root is not linked to its own parent, even if that folder is in the task. This
          // makes it the top of the tree and opens any loop that runs through it.
          if (node->id == root_id) {
            root = node;
            continue;
          }
          FolderInfoCustom* parent = by_id.value(node->parent_id, nullptr);
          // A folder whose parent is not stored, or that is its own parent, stays unlinked. The
          // root does not reach it, so it is freed below.
          if (parent && parent != node) {
            node->parent = parent;
            parent->folders.push_back(node);
          }
        }
        if (!root) {
          for (FolderInfoCustom* node : nodes) {
            // The child list is emptied before the delete because each child is in nodes too and
            // is deleted by this loop itself.
            node->folders.clear();
            delete node;
          }
          storelog::info(
              "[CCH] Dossier racine introuvable dans le cache lors du chargement de "
              "l'arborescence. foid=" +
              std::to_string(root_id));
          return nullptr;
        }
        // Keep what the root reaches; a loop of parents elsewhere is cut off and freed.
        QSet<FolderInfoCustom*> reached;
        // An explicit stack takes the place of recursion, so a very deep tree does not use up the
        // call stack.
        std::vector<FolderInfoCustom*> stack{root};
        while (!stack.empty()) {
          FolderInfoCustom* n = stack.back();
          stack.pop_back();
          if (reached.contains(n)) continue;
          reached.insert(n);
          for (FolderInfoCustom* c : n->folders) stack.push_back(c);
        }
        for (FolderInfoCustom* node : nodes) {
          // With root 1, folder 2 under 1, and 8 and 9 each stored as the other's parent, reached
          // holds 1 and 2, and 8 and 9 are freed. A freed folder cannot hold a reached one, since
          // a folder is in the list of one parent at most.
          if (reached.contains(node)) continue;
          node->folders.clear();
          delete node;
        }
        return root;
      },
      "get_folder_tree");
}
