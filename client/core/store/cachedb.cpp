#include "store/cachedb.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "store/storelog.h"

namespace cachedb {

namespace {
const char kNotAnError[] = "not an error";
const char kLocked[] = "database is locked";
}  // namespace

// --- connections -----------------------------------------------------------------------------

sqlite3* open_database(std::string path) {
  // A new file is made private before SQLite opens it (its journals take the same mode).
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    storelog::open_failed("CV2_OPEN_SQLITEFILE_ERROR", path);
    sqlite3_close(db);
    return nullptr;
  }
  exec_statement("PRAGMA foreign_keys=ON", db);
  return db;
}

bool use_write_ahead_log(sqlite3* db) {
  // An empty file is left as it is: it may be a damaged store kept for the user.
  {
    statement pages(db, "PRAGMA page_count");
    if (!pages.next_row() || pages.int64(0) < 1) return false;
  }
  statement mode(db, "PRAGMA journal_mode=WAL");
  if (!mode.next_row() || mode.text(0) != "wal") return false;
  mode.finalize();
  return exec_statement("PRAGMA synchronous=NORMAL", db);
}

void leave_write_ahead_log(sqlite3* db) {
  statement mode(db, "PRAGMA journal_mode");
  if (!mode.next_row() || mode.text(0) != "wal") return;
  mode.finalize();
  exec_statement("PRAGMA journal_mode=DELETE", db);
}

void close_database(sqlite3* db) {
  if (db) sqlite3_close_v2(db);
}

std::string error_text(sqlite3* db) {
  const char* e = db ? sqlite3_errmsg(db) : nullptr;
  return e ? std::string(e) : std::string();
}

bool succeeded(sqlite3* db) { return db && error_text(db) == kNotAnError; }

bool is_locked_text(sqlite3* db) { return db && error_text(db) == kLocked; }

int changes(sqlite3* db) { return db ? sqlite3_changes(db) : 0; }

// --- statements ------------------------------------------------------------------------------

bool bind_all(sqlite3_stmt* stmt, const sqlparams& params) {
  int n = 0;
  for (const sqlvalue& v : params) {
    ++n;
    int rc = SQLITE_OK;
    switch (v.type()) {
      case sqlvalue::kind::null:
        rc = sqlite3_bind_null(stmt, n);
        break;
      case sqlvalue::kind::integer:
        rc = sqlite3_bind_int64(stmt, n, v.integer());
        break;
      case sqlvalue::kind::real:
        rc = sqlite3_bind_double(stmt, n, v.real());
        break;
      case sqlvalue::kind::text:
        rc = sqlite3_bind_text64(stmt, n, v.text().data(), v.text().size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
        break;
      case sqlvalue::kind::blob:
        rc = sqlite3_bind_blob64(stmt, n, v.text().data(), v.text().size(), SQLITE_TRANSIENT);
        break;
    }
    if (rc != SQLITE_OK) return false;
  }
  return true;
}

bool exec_statement(std::string text, sqlite3* db, const sqlparams& params) {
  statement st(db, text, params);
  if (!st.prepared()) return false;
  st.step();
  st.finalize();
  return error_text(db) == kNotAnError;
}

namespace {
// Idle statements a connection keeps at most: the texts the program runs over and over, with
// room for the reads nested in others.
constexpr std::size_t kKeptStatements = 64;
// A statement binding more values is not kept: its text is a batch of rows or ids, which
// changes with their count, so it is seldom run again, and its preparation holds memory in
// proportion to its rows (about 300 bytes a row); with one batch of another count after
// another, they would fill the connection's room. The program's fixed texts bind fewer.
constexpr int kKeptStatementValues = 64;
}  // namespace

keptstatements::keptstatements(keptstatements&& other) noexcept
    : entries_(std::move(other.entries_)), uses_(other.uses_) {
  other.entries_.clear();
}

keptstatements& keptstatements::operator=(keptstatements&& other) noexcept {
  if (this != &other) {
    finalize_all();
    entries_ = std::move(other.entries_);
    uses_ = other.uses_;
    other.entries_.clear();
  }
  return *this;
}

sqlite3_stmt* keptstatements::take(sqlite3* db, const std::string& text, bool& kept) {
  kept = false;
  for (entry& e : entries_) {
    if (e.lent || e.text != text) continue;
    e.lent = true;
    e.last_use = ++uses_;
    kept = true;
    // The connection's error is cleared, as a fresh preparation would leave it: a caller may
    // read it before the statement runs. An empty text prepares nothing.
    sqlite3_stmt* none = nullptr;
    sqlite3_prepare_v2(db, "", 0, &none, nullptr);
    return e.stmt;
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, text.c_str(), -1, &stmt, nullptr) != SQLITE_OK || !stmt) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  if (sqlite3_bind_parameter_count(stmt) > kKeptStatementValues) return stmt;
  entry made{text, stmt, true, ++uses_};
  if (entries_.size() < kKeptStatements) {
    entries_.push_back(std::move(made));
    kept = true;
    return stmt;
  }
  entry* oldest = nullptr;
  for (entry& e : entries_)
    if (!e.lent && (!oldest || e.last_use < oldest->last_use)) oldest = &e;
  if (oldest) {
    sqlite3_finalize(oldest->stmt);
    *oldest = std::move(made);
    kept = true;
  }
  return stmt;
}

int keptstatements::give_back(sqlite3_stmt* stmt) {
  // The reset leaves the connection's error text as a finalize would.
  const int rc = sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  for (entry& e : entries_)
    if (e.stmt == stmt) e.lent = false;
  return rc;
}

bool keptstatements::holds(sqlite3_stmt* stmt) const {
  for (const entry& e : entries_)
    if (e.stmt == stmt) return true;
  return false;
}

void keptstatements::finalize_all() {
  for (const entry& e : entries_) sqlite3_finalize(e.stmt);
  entries_.clear();
}

namespace {
thread_local sqlite3* t_kept_db = nullptr;
thread_local keptstatements* t_kept = nullptr;
}  // namespace

void use_kept_statements(sqlite3* db, keptstatements* kept) {
  t_kept_db = kept ? db : nullptr;
  t_kept = db ? kept : nullptr;
}

void busy_wait() {
  // sleep_for measures on the steady (monotonic) clock.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

bool exec_with_retry(const std::string& text, sqlite3* db, const sqlparams& params) {
  for (;;) {
    if (exec_statement(text, db, params)) return true;
    if (!is_locked_text(db)) return false;
    busy_wait();
  }
}

statement::statement(sqlite3* db, const std::string& text, const sqlparams& params) : db_(db) {
  if (!db_) return;
  if (t_kept && db_ == t_kept_db) {
    bool kept = false;
    stmt_ = t_kept->take(db_, text, kept);
    if (kept) kept_ = t_kept;
  } else if (sqlite3_prepare_v2(db_, text.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    return;
  }
  if (stmt_ && !bind_all(stmt_, params)) finalize();
}

statement::~statement() { finalize(); }

int statement::step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }

int statement::step_with_retry() {
  for (;;) {
    int rc = step();
    if ((rc & 0xff) != SQLITE_BUSY) return rc;
    sqlite3_reset(stmt_);
    busy_wait();
  }
}

void statement::reset() {
  if (stmt_) sqlite3_reset(stmt_);
}

int statement::finalize() {
  if (!stmt_) return SQLITE_OK;
  const int rc = kept_ ? kept_->give_back(stmt_) : sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  kept_ = nullptr;
  return rc;
}

int statement::column_count() const { return stmt_ ? sqlite3_column_count(stmt_) : 0; }

std::string statement::column_name(int col) const {
  const char* n = stmt_ ? sqlite3_column_name(stmt_, col) : nullptr;
  return n ? std::string(n) : std::string();
}

bool statement::is_null(int col) const {
  return !stmt_ || sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}

qint64 statement::int64(int col) const { return stmt_ ? sqlite3_column_int64(stmt_, col) : 0; }

int statement::int32(int col) const { return stmt_ ? sqlite3_column_int(stmt_, col) : 0; }

double statement::real(int col) const { return stmt_ ? sqlite3_column_double(stmt_, col) : 0.0; }

std::string statement::text(int col) const { return stmt_ ? column_text(stmt_, col) : std::string(); }

QString statement::qtext(int col) const {
  // Straight from SQLite's text (a tree read makes one per file row); NULL gives the empty text.
  const auto* t = stmt_ ? reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col)) : nullptr;
  return QString::fromUtf8(t ? t : "", t ? sqlite3_column_bytes(stmt_, col) : 0);
}

int statement::row_code() { return SQLITE_ROW; }
int statement::done_code() { return SQLITE_DONE; }

// --- transactions ----------------------------------------------------------------------------

namespace {
// The connection whose open transaction the thread's current operation joins, and the
// savepoints its statement functions hold open on it.
thread_local sqlite3* t_joined = nullptr;
thread_local int t_savepoints = 0;
const char kSavepoint[] = "SAVEPOINT store_op";
const char kRelease[] = "RELEASE store_op";
const char kUndo[] = "ROLLBACK TO store_op";
}  // namespace

void begin_transaction(sqlite3* db) {
  if (!db) return;
  if (db == t_joined) {
    if (sqlite3_exec(db, kSavepoint, nullptr, nullptr, nullptr) == SQLITE_OK) ++t_savepoints;
    return;
  }
  sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
}

bool commit_transaction(sqlite3* db) {
  if (!db) return false;
  if (db == t_joined) {
    if (t_savepoints == 0 || sqlite3_exec(db, kRelease, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    --t_savepoints;
    return true;
  }
  for (;;) {
    int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return true;
    if ((rc & 0xff) != SQLITE_BUSY) return false;
    busy_wait();
  }
}

void rollback_transaction(sqlite3* db) {
  if (!db) return;
  if (db == t_joined) {
    // Never the batch's own transaction: that would undo the writes of earlier operations.
    if (t_savepoints == 0) return;
    --t_savepoints;
    undo_savepoint(db);
    return;
  }
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

void join_batch(sqlite3* db) {
  t_joined = db;
  t_savepoints = 0;
}

int leave_batch() {
  const int left = t_savepoints;
  t_joined = nullptr;
  t_savepoints = 0;
  return left;
}

void undo_savepoint(sqlite3* db) {
  sqlite3_exec(db, kUndo, nullptr, nullptr, nullptr);
  sqlite3_exec(db, kRelease, nullptr, nullptr, nullptr);
}

transaction::transaction(sqlite3* db) : db_(db) { begin_transaction(db_); }

transaction::~transaction() {
  if (open_) rollback_transaction(db_);
}

bool transaction::commit() {
  if (!open_) return false;
  open_ = false;
  if (commit_transaction(db_)) return true;
  rollback_transaction(db_);
  return false;
}

void transaction::rollback() {
  if (!open_) return;
  open_ = false;
  rollback_transaction(db_);
}

// --- columns and values ----------------------------------------------------------------------

std::string column_text(sqlite3_stmt* stmt, int col) {
  const unsigned char* t = sqlite3_column_text(stmt, col);
  if (!t) return {};
  int n = sqlite3_column_bytes(stmt, col);
  return std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(n));
}

qint64 date_to_msecs(const QDateTime& dt) {
  if (!dt.isValid()) return 0;
  qint64 ms = dt.toMSecsSinceEpoch();
  return ms > 0 ? ms : 0;
}

}  // namespace cachedb
