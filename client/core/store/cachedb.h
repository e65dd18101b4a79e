#pragma once
// The SQL layer of the store: connections, statements with bound values, the busy rule and
// transactions. Every statement function of a store operation works through these helpers.
//
// Writing a statement function (in its own store/*.cpp):
//
//   bool cachedb::my_statement(sqlite3* db, qint64 id, const std::string& name) {
//     // Values are never written into the text: each "?" takes the next bound value.
//     return cachedb::exec_statement("UPDATE LocalFolders SET name=? WHERE id=?", db,
//                                    {name, id});
//   }
//
//   // Rows: cachedb::statement prepares, binds, steps and finalizes (RAII).
//   cachedb::statement st(db, "SELECT id, name FROM LocalFiles WHERE parent_id=?", {pid});
//   if (!st.prepared()) return false;
//   while (st.next_row()) { qint64 id = st.int64(0); std::string n = st.text(1); ... }
//   st.finalize();
//   if (!cachedb::succeeded(db)) return false;   // the error text decides, as for exec
//
//   // Inside a store operation both keep the statement of each text prepared on the
//   // connection between runs (see keptstatements): only the values are bound again.
//
//   // Several rows, or a write that must be undone on failure:
//   cachedb::transaction tr(db);                  // "BEGIN TRANSACTION"
//   if (!cachedb::exec_statement(a, db, {...})) return false;   // the guard rolls back
//   return tr.commit();                           // "COMMIT" under the busy rule
//
// The operation itself (lock, fresh connection, close) is cachemanager::run, see
// store/cachemanager.h.
#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace cachedb {

// One bound value: NULL, a 64-bit integer, a real, a UTF-8 text, or a blob.
class sqlvalue {
 public:
  enum class kind { null, integer, real, text, blob };

  sqlvalue() = default;  // NULL
  sqlvalue(std::nullptr_t) {}
  sqlvalue(int v) : kind_(kind::integer), int_(v) {}
  sqlvalue(unsigned int v) : kind_(kind::integer), int_(static_cast<qint64>(v)) {}
  sqlvalue(long v) : kind_(kind::integer), int_(static_cast<qint64>(v)) {}
  sqlvalue(unsigned long v) : kind_(kind::integer), int_(static_cast<qint64>(v)) {}
  sqlvalue(long long v) : kind_(kind::integer), int_(static_cast<qint64>(v)) {}
  // Unsigned 64-bit values (sizes, ids) keep their bits as SQLite's signed integer.
  sqlvalue(unsigned long long v) : kind_(kind::integer), int_(static_cast<qint64>(v)) {}
  sqlvalue(bool v) = delete;  // the store keeps booleans as "true"/"false" texts
  sqlvalue(double v) : kind_(kind::real), real_(v) {}
  sqlvalue(const char* v) : kind_(v ? kind::text : kind::null), text_(v ? v : "") {}
  sqlvalue(std::string v) : kind_(kind::text), text_(std::move(v)) {}
  sqlvalue(const QString& v) : kind_(kind::text), text_(v.toStdString()) {}
  static sqlvalue blob(std::string bytes) {
    sqlvalue b(std::move(bytes));
    b.kind_ = kind::blob;
    return b;
  }
  // A text, or NULL when it is empty.
  static sqlvalue text_or_null(const std::string& v) { return v.empty() ? sqlvalue() : sqlvalue(v); }

  kind type() const { return kind_; }
  qint64 integer() const { return int_; }
  double real() const { return real_; }
  const std::string& text() const { return text_; }

 private:
  kind kind_ = kind::null;
  qint64 int_ = 0;
  double real_ = 0;
  std::string text_;
};

using sqlparams = std::vector<sqlvalue>;

// --- connections -----------------------------------------------------------------------------

// Opens (creating when missing) the file read-write and switches foreign keys on; null when
// it cannot be opened (logged).
sqlite3* open_database(std::string path);
// Moves the file's commits to a write-ahead log beside it (kept in the file for every later
// connection), synced only at its checkpoints: a commit needs no sync to disk, a kill loses
// nothing committed, and a power loss may take the last commits back but leaves the file
// whole. False when the file stays as it was: empty, unreadable, write-protected or locked by
// another process (its rollback journal and syncs at every commit then stay).
bool use_write_ahead_log(sqlite3* db);
// Moves the file back to its rollback journal (its log written into it and removed), as it is
// kept while the program is not running: a file in the log's mode cannot even be read from a
// folder that cannot be written once its log is gone, and the start-up must still read a
// write-protected store. Stays in the log's mode while another connection has the file open.
void leave_write_ahead_log(sqlite3* db);
// Closes the connection; a null connection does nothing.
void close_database(sqlite3* db);

// The connection's error text ("not an error" after a success).
std::string error_text(sqlite3* db);
// Whether the connection's error text is exactly "not an error".
bool succeeded(sqlite3* db);
// Whether the connection's error text is exactly "database is locked".
bool is_locked_text(sqlite3* db);
// Rows changed by the last statement of the connection.
int changes(sqlite3* db);

// --- statements ------------------------------------------------------------------------------

// Prepares the first statement of the text, binds the values to its "?" in order, steps it
// once and finalizes it; true when the connection's error text is then "not an error".
bool exec_statement(std::string text, sqlite3* db, const sqlparams& params = {});
// exec_statement under the busy rule: while the error text is "database is locked", waits
// 50 ms (monotonic clock) and runs it again. Any other failure: false, the text stays readable.
bool exec_with_retry(const std::string& text, sqlite3* db, const sqlparams& params = {});

// Waits the busy rule's 50 ms.
void busy_wait();

class keptstatements;

// A prepared statement with its values bound, finalized when it goes out of scope. On the
// connection of the thread's store operation it is one the connection keeps: taken prepared,
// and handed back reset, its values cleared, instead of finalized.
class statement {
 public:
  statement(sqlite3* db, const std::string& text, const sqlparams& params = {});
  ~statement();
  statement(const statement&) = delete;
  statement& operator=(const statement&) = delete;

  bool prepared() const { return stmt_ != nullptr; }
  // One step: SQLITE_ROW, SQLITE_DONE or an error code (SQLITE_MISUSE when not prepared).
  int step();
  // Steps under the busy rule (resets and waits 50 ms while the database is locked).
  int step_with_retry();
  // step() == SQLITE_ROW.
  bool next_row() { return step() == row_code(); }
  // Resets the statement so that it can run again with the same values.
  void reset();
  // Finalizes now, or hands a kept statement back (idempotent); returns the library's code of
  // the last evaluation.
  int finalize();

  int column_count() const;
  std::string column_name(int col) const;
  bool is_null(int col) const;
  qint64 int64(int col) const;
  int int32(int col) const;
  double real(int col) const;
  std::string text(int col) const;  // empty for NULL
  QString qtext(int col) const;      // UTF-8 column as QString

  sqlite3_stmt* handle() const { return stmt_; }
  static int row_code();
  static int done_code();

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  keptstatements* kept_ = nullptr;  // the keeper it goes back to; null when it is finalized
};

// Binds the values to a prepared statement's parameters 1..n; false on a binding error.
bool bind_all(sqlite3_stmt* stmt, const sqlparams& params);

// The statements a kept connection holds prepared: each text is prepared once and run again
// with new values (preparing a statement cost as much as running it). A statement in use is
// lent; a text asked again meanwhile (a read nested in another) gets one more. Handed back,
// each is reset, so it holds no read or write back; the least recently used idle one goes
// when there are too many, and a batch (a text binding many values) is not kept; all are
// finalized before their connection closes. After a schema change SQLite prepares a statement
// again by itself at its next run, from its text.
class keptstatements {
 public:
  keptstatements() = default;
  ~keptstatements() { finalize_all(); }
  keptstatements(const keptstatements&) = delete;
  keptstatements& operator=(const keptstatements&) = delete;
  keptstatements(keptstatements&& other) noexcept;
  keptstatements& operator=(keptstatements&& other) noexcept;

  // An idle statement of the text on `db`, prepared when there is none, lent until given
  // back; null when it cannot be prepared. `kept` tells whether it is one of these (a
  // statement asked for while all are lent, or a batch, is the caller's to finalize).
  sqlite3_stmt* take(sqlite3* db, const std::string& text, bool& kept);
  // Resets a lent statement and clears its values; answers the reset's code.
  int give_back(sqlite3_stmt* stmt);
  // One of these statements.
  bool holds(sqlite3_stmt* stmt) const;
  void finalize_all();

 private:
  struct entry {
    std::string text;
    sqlite3_stmt* stmt;
    bool lent;
    std::uint64_t last_use;
  };
  std::vector<entry> entries_;
  std::uint64_t uses_ = 0;
};

// For the rest of the calling thread's operation, the statements on `db` are those `kept`
// holds; null ends it.
void use_kept_statements(sqlite3* db, keptstatements* kept);

// --- transactions ----------------------------------------------------------------------------

// "BEGIN TRANSACTION". The file's journal is on disk (its rollback journal or write-ahead log),
// so a crash during a commit cannot leave a half-written database.
// On the connection the calling thread has joined (join_batch) the three become a savepoint
// of the transaction already open there: released on commit, undone on rollback, so a
// statement function's failure still undoes only its own writes.
void begin_transaction(sqlite3* db);
// "COMMIT" under the busy rule (a commit refused while another process reads must not be
// taken for success); true when committed.
bool commit_transaction(sqlite3* db);
// "ROLLBACK".
void rollback_transaction(sqlite3* db);

// For the rest of the calling thread's operation, the transactions begun on `db` are
// savepoints of the one the store holds open there for the thread's batch.
void join_batch(sqlite3* db);
// Ends the joining; answers how many of those savepoints were left open (neither released nor
// undone).
int leave_batch();
// Undoes and releases the innermost savepoint left open on `db`.
void undo_savepoint(sqlite3* db);

// Scoped transaction: begins at construction, rolls back at destruction unless committed.
class transaction {
 public:
  explicit transaction(sqlite3* db);
  ~transaction();
  transaction(const transaction&) = delete;
  transaction& operator=(const transaction&) = delete;
  bool commit();
  void rollback();
  bool open() const { return open_; }

 private:
  sqlite3* db_;
  bool open_ = true;
};

// --- columns and values ----------------------------------------------------------------------

// The column's text, or the empty string when it is NULL.
std::string column_text(sqlite3_stmt* stmt, int col);
// Milliseconds since the epoch; 0 when the date-time is invalid or not above 0.
qint64 date_to_msecs(const QDateTime& dt);

// --- schemas (creation of new files) ---------------------------------------------------------

// The creation statements of each file, in the order they run.
const std::vector<std::string>& config_db_statements();
const std::vector<std::string>& folderscache_db_statements();
const std::vector<std::string>& statescache_db_statements();

// Create a new file's tables, indexes (and for config.db its version row); true when every
// statement succeeded. They take no lock: the store start-up holds all three.
bool create_config_db(const std::string& path);
bool create_folderscache_db(const std::string& path);
bool create_statescache_db(const std::string& path);

}  // namespace cachedb
