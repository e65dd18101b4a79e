/*
 * Keeps the platform model on disk: records go into an SQLite index, and file contents into files
 * named by their MD5. record writes a set of changed records as one transaction, record_links
 * replaces the stored links as a whole, and load rebuilds the full state from the index. The index
 * holds only the MD5 and size of a version, so its bytes must be stored through keep_content for
 * the version to be readable after a load. One mutex guards the connection, while keep_content
 * works on files alone and does not take it. record and record_links report a failure on the error
 * stream; the other operations throw.
 */
#include "diskstore.h"

#include <fcntl.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <stdexcept>

#include "credentials.h"

namespace fakeplatform {

namespace {

// Run at every opening, so it must stay repeatable. IF NOT EXISTS leaves an existing table as it
// is, which means that a column added here does not reach an index already on disk. The lock
// columns may be null, and a null lock_user means that the file is not locked.
const char* const schema = R"(
CREATE TABLE IF NOT EXISTS settings (name TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS users (id INTEGER PRIMARY KEY, login TEXT NOT NULL, name TEXT NOT NULL,
  password_hash TEXT NOT NULL, token_hash TEXT NOT NULL, root_id INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS tokens (hash TEXT PRIMARY KEY, user_id INTEGER NOT NULL, refresh INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS folders (id INTEGER PRIMARY KEY, parent_id INTEGER NOT NULL, owner_id INTEGER NOT NULL,
  name TEXT NOT NULL, rights INTEGER NOT NULL, modification TEXT NOT NULL, creation TEXT NOT NULL,
  deleted INTEGER NOT NULL, flags INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS files (id INTEGER PRIMARY KEY, parent_id INTEGER NOT NULL, owner_id INTEGER NOT NULL,
  name TEXT NOT NULL, guid TEXT NOT NULL, rights INTEGER NOT NULL, deleted INTEGER NOT NULL, creation TEXT NOT NULL,
  lock_user INTEGER, lock_since TEXT, lock_readable INTEGER, lock_writeable INTEGER);
CREATE TABLE IF NOT EXISTS versions (file_id INTEGER NOT NULL, number INTEGER NOT NULL, md5 TEXT NOT NULL,
  size INTEGER NOT NULL, modification TEXT NOT NULL, uploaded INTEGER NOT NULL, PRIMARY KEY (file_id, number));
CREATE TABLE IF NOT EXISTS events (id INTEGER PRIMARY KEY, type INTEGER NOT NULL, target_id INTEGER NOT NULL,
  parent_id INTEGER NOT NULL, author_id INTEGER NOT NULL, name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS links (id INTEGER PRIMARY KEY, upload INTEGER NOT NULL, record TEXT NOT NULL);
)";

// Links are kept as JSON records: few, read whole, and of nested lists. A link's password is not
// kept: it is a secret, and nothing of the platform reads it back.
using json_out = rapidjson::Writer<rapidjson::StringBuffer>;

void text_field(json_out& w, const char* key, const std::string& value) {
  w.Key(key);
  w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

// A missing member, or one of another kind, reads as empty text (and as 0 in number_of), so a
// record that lacks a field still loads.
std::string text_of(const rapidjson::Value& o, const char* key) {
  return o.HasMember(key) && o[key].IsString() ? std::string(o[key].GetString(), o[key].GetStringLength()) : std::string();
}

std::int64_t number_of(const rapidjson::Value& o, const char* key) {
  return o.HasMember(key) && o[key].IsInt64() ? o[key].GetInt64() : 0;
}

// The link's id is not in the record, as it is the key of the table row. The member names must
// stay equal to those share_of reads, or stored links lose the field at the next load.
std::string share_record(const share_link& l) {
  rapidjson::StringBuffer out;
  json_out w(out);
  w.StartObject();
  w.Key("owner_id");
  w.Int64(l.owner_id);
  text_field(w, "name", l.name);
  text_field(w, "key", l.key);
  text_field(w, "expiration_date", l.expiration_date);
  w.Key("flags");
  w.Uint(l.flags);
  w.Key("roots");
  w.StartArray();
  for (const auto& r : l.roots) {
    w.StartObject();
    w.Key("id");
    w.Int64(r.id);
    w.Key("type");
    w.Int(r.type);
    w.EndObject();
  }
  w.EndArray();
  w.Key("recipients");
  w.StartArray();
  for (const auto& r : l.recipients) {
    w.StartObject();
    text_field(w, "email", r.email);
    text_field(w, "phone", r.phone);
    w.EndObject();
  }
  w.EndArray();
  text_field(w, "object", l.object);
  text_field(w, "content", l.content);
  w.EndObject();
  return std::string(out.GetString(), out.GetSize());
}

share_link share_of(std::uint64_t id, const rapidjson::Value& o) {
  share_link l;
  l.id = id;
  l.owner_id = number_of(o, "owner_id");
  l.name = text_of(o, "name");
  l.key = text_of(o, "key");
  l.expiration_date = text_of(o, "expiration_date");
  // Written as an unsigned 32-bit number and read through 64 bits, so even 4294967295 comes back
  // unchanged.
  l.flags = static_cast<std::uint32_t>(number_of(o, "flags"));
  // A list that is absent stays empty, and an entry that is not an object is passed over without
  // losing the others.
  if (o.HasMember("roots") && o["roots"].IsArray())
    for (const auto& r : o["roots"].GetArray())
      if (r.IsObject()) l.roots.push_back({number_of(r, "id"), static_cast<int>(number_of(r, "type"))});
  if (o.HasMember("recipients") && o["recipients"].IsArray())
    for (const auto& r : o["recipients"].GetArray())
      if (r.IsObject()) l.recipients.push_back({text_of(r, "email"), text_of(r, "phone")});
  l.object = text_of(o, "object");
  l.content = text_of(o, "content");
  return l;
}

std::string upload_record(const upload_link& l) {
  rapidjson::StringBuffer out;
  json_out w(out);
  w.StartObject();
  w.Key("owner_id");
  w.Int64(l.owner_id);
  w.Key("folder_id");
  w.Int64(l.folder_id);
  text_field(w, "key", l.key);
  text_field(w, "expiration_date", l.expiration_date);
  w.EndObject();
  return std::string(out.GetString(), out.GetSize());
}

// The counterpart of upload_record, with the same member names; the id comes from the row.
upload_link upload_of(std::uint64_t id, const rapidjson::Value& o) {
  upload_link l;
  l.id = id;
  l.owner_id = number_of(o, "owner_id");
  l.folder_id = number_of(o, "folder_id");
  l.key = text_of(o, "key");
  l.expiration_date = text_of(o, "expiration_date");
  return l;
}

// One bit for each right: read, download and edit give 1 + 2 + 8 = 11. The numbers are stored in
// the index, so an existing right must keep its bit; a new one needs the next free bit here and in
// rights_of.
int rights_bits(const rights& r) {
  return (r.can_read ? 1 : 0) | (r.can_download ? 2 : 0) | (r.can_write ? 4 : 0) | (r.can_edit ? 8 : 0) |
         (r.can_delete ? 16 : 0) | (r.can_share ? 32 : 0);
}

// Undoes rights_bits: 11 sets read, download and edit and leaves the other three off.
rights rights_of(int bits) {
  rights r;
  r.can_read = bits & 1;
  r.can_download = bits & 2;
  r.can_write = bits & 4;
  r.can_edit = bits & 8;
  r.can_delete = bits & 16;
  r.can_share = bits & 32;
  return r;
}

// One prepared statement, bound by position from 1, finalised at the end of its scope.
class statement {
 public:
  statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("index: ") + sqlite3_errmsg(db));
  }
  ~statement() { sqlite3_finalize(stmt_); }
  statement(const statement&) = delete;
  statement& operator=(const statement&) = delete;

  statement& bind(std::int64_t v) {
    // The position is raised before use, so the first value goes to 1. Values must therefore be
    // bound in the order of the question marks, and an absent one needs null() to keep the later
    // ones in place.
    sqlite3_bind_int64(stmt_, ++at_, v);
    return *this;
  }
  statement& bind(const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string need not outlive the
    // call. An empty string is bound as empty text, not as NULL, and so satisfies the NOT NULL
    // columns.
    sqlite3_bind_text(stmt_, ++at_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  statement& null() {
    sqlite3_bind_null(stmt_, ++at_);
    return *this;
  }
  // Runs a statement that returns no rows.
  void run() {
    if (sqlite3_step(stmt_) != SQLITE_DONE) throw std::runtime_error(std::string("index: ") + sqlite3_errmsg(db_));
    // Makes the statement ready for the next set of values. Without at_ back at 0, the second
    // version of a file would bind from position 7 in a statement that has six.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    at_ = 0;
  }
  // Moves to the next row and returns false after the last one. The column readers below apply to
  // the current row, so they may be used only after a true result.
  bool row() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("index: ") + sqlite3_errmsg(db_));
    return false;
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  bool is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  std::string text(int column) const {
    // The text is asked for before its length, because sqlite3_column_bytes then gives the size of
    // that same text form. A NULL column gives no pointer and becomes an empty string.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int at_ = 0;
};

// An existing folder is accepted and keeps its mode. Only the last part of the path is made, so
// the parent must exist already; that is why the base comes before "contents" and that before its
// subfolders.
void make_private_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::runtime_error("cannot make " + path + ": " + std::strerror(errno));
}

// Writes the whole buffer to the file and makes it durable, or throws.
void write_durably(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  std::size_t done = 0;
  // A write may take fewer bytes than offered: of 100 bytes it may take 60, and the next round
  // offers the remaining 40 from offset 60.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // Interrupted by a signal before writing anything, so the same bytes are offered again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The reason is taken before close, which may overwrite errno.
      const std::string why = std::strerror(errno);
      ::close(fd);
      throw std::runtime_error("cannot write " + path + ": " + why);
    }
    done += static_cast<std::size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  // close stands first in the condition, so the descriptor is released even when the sync failed;
  // either failure counts, since the bytes may then not be on disk.
  if (::close(fd) != 0 || !synced) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

// A rename is an entry in the folder, so it lasts through a power loss only once the folder itself
// is synced. This is best effort: the file is already in place, and a failure here is not
// reported.
void sync_folder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

disk_store::disk_store(const std::string& folder) : base(folder) {
  make_private_folder(base);
  make_private_folder(base + "/contents");
  const std::string path = base + "/index.sqlite";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // SQLite usually hands out a connection even when opening fails, and it must still be closed.
    // The message belongs to that connection, so it is copied before the close; there is no
    // connection when memory ran out.
    const std::string why = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    db = nullptr;
    throw std::runtime_error("cannot open " + path + ": " + why);
  }
  ::chmod(path.c_str(), 0600);
  // Waits up to 5 seconds when another connection holds the lock, instead of failing at once.
  sqlite3_busy_timeout(db, 5000);
  // The destructor does not run for an object whose constructor throws, so the connection has to
  // be closed here.
  try {
    exec("PRAGMA journal_mode=WAL");
    // Together with the write-ahead log, this syncs at checkpoints rather than at each commit. A
    // power loss may drop the latest commits, but the index stays consistent.
    exec("PRAGMA synchronous=NORMAL");
    exec(schema);
  } catch (...) {
    sqlite3_close(db);
    db = nullptr;
    throw;
  }
}

disk_store::~disk_store() { sqlite3_close(db); }

void disk_store::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    // Copied first, as SQLite allocated the message and it is freed before the throw.
    const std::string why = message ? message : "unknown error";
    sqlite3_free(message);
    throw std::runtime_error("index: " + why);
  }
}

// Files are spread over subfolders by the first two digits of the MD5: "ab12..." lies at
// contents/ab/ab12..., which makes at most 256 subfolders. load builds its paths here too, so the
// layout must stay the same for existing stores.
std::string disk_store::content_path(const std::string& md5) const {
  return base + "/contents/" + md5.substr(0, 2) + "/" + md5;
}

std::optional<std::string> disk_store::setting(const std::string& name) {
  // The mutex is not recursive, so the methods that take it must not call one another.
  std::lock_guard<std::mutex> lock(mutex);
  statement q(db, "SELECT value FROM settings WHERE name = ?");
  q.bind(name);
  if (!q.row()) return std::nullopt;
  return q.text(0);
}

void disk_store::set_setting(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex);
  // The temporary statement lives to the end of this full expression, which covers the binding and
  // the run, and is then finalised. The name is the primary key, so an existing value is replaced.
  statement(db, "INSERT OR REPLACE INTO settings (name, value) VALUES (?, ?)").bind(name).bind(value).run();
}

void disk_store::keep_content(const content_ref& content) {
  const std::string& md5 = content.md5();
  const std::string path = content_path(md5);
  struct stat seen {};
  // Equal contents share one file, so bytes that are already there are not written again. A file
  // of another size does not count as kept and is replaced below.
  if (::stat(path.c_str(), &seen) == 0 && static_cast<std::size_t>(seen.st_size) == content.size()) return;
  const std::string shelf = base + "/contents/" + md5.substr(0, 2);
  make_private_folder(shelf);
  // Written aside and renamed: a file of that name is always whole.
  const std::string aside = shelf + "/." + md5 + "." + random_hex(4);
  write_durably(aside, content.bytes());
  // The order matters: the bytes are synced before the name appears, and the rename replaces the
  // target in one step. A crash in between leaves only the file aside, whose name no content path
  // can match.
  if (::rename(aside.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(aside.c_str());
    throw std::runtime_error("cannot keep " + path + ": " + why);
  }
  // Comes after the rename, because it is the new name that has to be made durable.
  sync_folder(shelf);
}

void disk_store::record(const model_change& change) {
  std::lock_guard<std::mutex> lock(mutex);
  try {
    // From here to COMMIT it is all or nothing: when a statement throws, the rollback also takes
    // back the rows written before it.
    exec("BEGIN");
    for (const user* u : change.users)
      statement(db, "INSERT OR REPLACE INTO users (id, login, name, password_hash, token_hash, root_id) "
                    "VALUES (?, ?, ?, ?, ?, ?)")
          .bind(u->id)
          .bind(u->login)
          .bind(u->name)
          .bind(u->password_hash)
          .bind(u->token_hash)
          .bind(u->root_id)
          .run();
    // Must come before the tokens of this change are written; the other way round, a refresh token
    // issued in the same change would be deleted with the old ones.
    if (change.refresh_tokens_revoked) exec("DELETE FROM tokens WHERE refresh = 1");
    for (const auto& t : change.tokens) {
      if (t.removed)
        statement(db, "DELETE FROM tokens WHERE hash = ?").bind(t.hash).run();
      else
        statement(db, "INSERT OR REPLACE INTO tokens (hash, user_id, refresh) VALUES (?, ?, ?)")
            .bind(t.hash)
            .bind(t.user_id)
            .bind(t.refresh ? 1 : 0)
            .run();
    }
    for (const folder* f : change.folders)
      statement(db, "INSERT OR REPLACE INTO folders (id, parent_id, owner_id, name, rights, modification, creation, "
                    "deleted, flags) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
          .bind(f->id)
          .bind(f->parent_id)
          .bind(f->owner_id)
          .bind(f->name)
          .bind(rights_bits(f->access))
          .bind(f->modification)
          .bind(f->creation)
          .bind(f->deleted ? 1 : 0)
          .bind(f->flags)
          .run();
    for (const file* f : change.files) {
      statement row(db, "INSERT OR REPLACE INTO files (id, parent_id, owner_id, name, guid, rights, deleted, creation, "
                        "lock_user, lock_since, lock_readable, lock_writeable) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
      row.bind(f->id).bind(f->parent_id).bind(f->owner_id).bind(f->name).bind(f->guid);
      row.bind(rights_bits(f->access)).bind(f->deleted ? 1 : 0).bind(f->creation);
      // Both branches fill the last four positions, and the whole row is replaced, so unlocking a
      // file clears the lock that was stored before.
      if (f->lock)
        row.bind(f->lock->user_id).bind(f->lock->since).bind(f->lock->readable ? 1 : 0).bind(f->lock->writeable ? 1 : 0);
      else
        row.null().null().null().null();
      row.run();
      // Prepared once and reused for the versions of this file, as run clears it after each. They
      // are written again whenever the file changes, and the key of file and number makes that a
      // replacement, not a duplicate.
      statement version(db, "INSERT OR REPLACE INTO versions (file_id, number, md5, size, modification, uploaded) "
                            "VALUES (?, ?, ?, ?, ?, ?)");
      for (const file_version& v : f->versions) {
        version.bind(f->id)
            .bind(v.number)
            .bind(v.content.md5())
            .bind(static_cast<std::int64_t>(v.content.size()))
            .bind(v.modification)
            .bind(v.uploaded ? 1 : 0)
            .run();
      }
    }
    for (const event* e : change.events)
      statement(db, "INSERT OR REPLACE INTO events (id, type, target_id, parent_id, author_id, name) "
                    "VALUES (?, ?, ?, ?, ?, ?)")
          .bind(e->id)
          .bind(e->type)
          .bind(e->target_id)
          .bind(e->parent_id)
          .bind(e->author_id)
          .bind(e->name)
          .run();
    exec("COMMIT");
  } catch (const std::exception& e) {
    // Called directly instead of through exec, which would throw out of this handler if the
    // rollback failed, for example because BEGIN itself had failed and no transaction was open.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    // The change stands in memory; the next change of the same records writes them again.
    std::cerr << "QueltLocalPlatform: a change could not be kept on disk: " << e.what() << std::endl;
  }
}

// Takes the complete lists, not a change: a link missing from both is gone from disk afterwards.
// Both kinds share one id column, so an id may occur only once across them; a repeated one fails
// the insert.
void disk_store::record_links(const std::vector<share_link>& shares, const std::vector<upload_link>& uploads) {
  std::lock_guard<std::mutex> lock(mutex);
  try {
    exec("BEGIN");
    // Inside the transaction, so a failure further on brings the previous links back.
    exec("DELETE FROM links");
    statement row(db, "INSERT INTO links (id, upload, record) VALUES (?, ?, ?)");
    for (const share_link& l : shares) row.bind(static_cast<std::int64_t>(l.id)).bind(0).bind(share_record(l)).run();
    for (const upload_link& l : uploads) row.bind(static_cast<std::int64_t>(l.id)).bind(1).bind(upload_record(l)).run();
    exec("COMMIT");
  } catch (const std::exception& e) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    std::cerr << "QueltLocalPlatform: the links could not be kept on disk: " << e.what() << std::endl;
  }
}

// Reads the tables into a fresh state; an SQLite error throws, and no partial state is returned.
// Deleted folders and files are loaded as well, with their mark, just as record stored them.
model_state disk_store::load() {
  std::lock_guard<std::mutex> lock(mutex);
  model_state state;
  {
    statement q(db, "SELECT id, login, name, password_hash, token_hash, root_id FROM users ORDER BY id");
    while (q.row()) {
      user u;
      u.id = q.integer(0);
      u.login = q.text(1);
      u.name = q.text(2);
      u.password_hash = q.text(3);
      u.token_hash = q.text(4);
      u.root_id = q.integer(5);
      state.users.push_back(std::move(u));
    }
  }
  {
    statement q(db, "SELECT hash, user_id, refresh FROM tokens");
    while (q.row()) state.tokens.push_back({q.text(0), q.integer(1), q.integer(2) != 0, false});
  }
  {
    statement q(db, "SELECT id, parent_id, owner_id, name, rights, modification, creation, deleted, flags "
                    "FROM folders ORDER BY id");
    while (q.row()) {
      folder f;
      f.id = q.integer(0);
      f.parent_id = q.integer(1);
      f.owner_id = q.integer(2);
      f.name = q.text(3);
      f.access = rights_of(static_cast<int>(q.integer(4)));
      f.modification = q.text(5);
      f.creation = q.text(6);
      f.deleted = q.integer(7) != 0;
      f.flags = static_cast<std::int32_t>(q.integer(8));
      state.folders.push_back(std::move(f));
    }
  }
  // Maps a file's id to its place in state.files, so that versions find their file without a
  // search. Places are kept instead of pointers, because the vector moves its elements as it
  // grows.
  std::map<std::int64_t, std::size_t> file_at;
  {
    statement q(db, "SELECT id, parent_id, owner_id, name, guid, rights, deleted, creation, lock_user, lock_since, "
                    "lock_readable, lock_writeable FROM files ORDER BY id");
    while (q.row()) {
      file f;
      f.id = q.integer(0);
      f.parent_id = q.integer(1);
      f.owner_id = q.integer(2);
      f.name = q.text(3);
      f.guid = q.text(4);
      f.access = rights_of(static_cast<int>(q.integer(5)));
      f.deleted = q.integer(6) != 0;
      f.creation = q.text(7);
      // The user column alone decides: record writes the four lock columns either all filled or
      // all null.
      if (!q.is_null(8)) f.lock = file_lock{q.integer(8), q.text(9), q.integer(10) != 0, q.integer(11) != 0};
      file_at[f.id] = state.files.size();
      state.files.push_back(std::move(f));
    }
  }
  {
    // One shared content per MD5, as the model shares equal contents.
    std::map<std::string, content_ref> contents;
    // The order makes the versions of a file arrive by rising number, so appending them below
    // keeps that order.
    statement q(db, "SELECT file_id, number, md5, size, modification, uploaded FROM versions ORDER BY file_id, number");
    while (q.row()) {
      auto at = file_at.find(q.integer(0));
      // A version whose file has no row is skipped, as there is nothing to attach it to.
      if (at == file_at.end()) continue;
      const std::string md5 = q.text(2);
      auto c = contents.find(md5);
      // The first row with an MD5 creates the content from path, MD5 and size; later rows with
      // that MD5 reuse it. Two files with equal bytes thus end up with the same reference.
      if (c == contents.end())
        c = contents.emplace(md5, content_ref::in_file(content_path(md5), md5, static_cast<std::size_t>(q.integer(3))))
                .first;
      file_version v;
      v.number = q.integer(1);
      v.content = c->second;
      v.modification = q.text(4);
      v.uploaded = q.integer(5) != 0;
      state.files[at->second].versions.push_back(std::move(v));
    }
  }
  {
    statement q(db, "SELECT id, type, target_id, parent_id, author_id, name FROM events ORDER BY id");
    while (q.row())
      state.feed.push_back({q.integer(0), static_cast<int>(q.integer(1)), q.integer(2), q.integer(3), q.integer(4),
                            q.text(5)});
  }
  {
    statement q(db, "SELECT id, upload, record FROM links ORDER BY id");
    while (q.row()) {
      rapidjson::Document doc;
      const std::string text = q.text(2);
      doc.Parse(text.data(), text.size());
      // One unreadable record costs only that link; the rest are still loaded.
      if (doc.HasParseError() || !doc.IsObject()) continue;
      const auto id = static_cast<std::uint64_t>(q.integer(0));
      // The same mark that record_links writes: 1 for an upload link, 0 for a share.
      if (q.integer(1) != 0)
        state.upload_links.push_back(upload_of(id, doc));
      else
        state.shares.push_back(share_of(id, doc));
    }
  }
  return state;
}

}  // namespace fakeplatform
