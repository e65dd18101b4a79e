/*
 * Holds the platform's users, tokens, folders, files and event feed in memory, behind one mutex,
 * and passes changes to a store when one is set. A typical change locks, looks its item up, edits
 * it, updates the parent and name indexes, records the result, unlocks and then publishes an
 * event, which wakes readers waiting on the feed. Methods ending in _locked expect the caller to
 * hold the mutex, while the others take it themselves, so they must not be called with it held.
 * Deletion only marks an item, which stays in the maps and indexes. File contents are shared
 * handles that load and hash their bytes on first use.
 */
#include "platformmodel.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string_view>

#include "blockroutes.h"
#include "credentials.h"
#include "routehelpers.h"

namespace fakeplatform {

// Default-made references share one static empty holder, so an empty content costs no allocation
// after the first.
content_ref::content_ref() {
  static const auto none = std::make_shared<holder>(std::string());
  blob = none;
}

content_ref::content_ref(std::string bytes) : blob(std::make_shared<holder>(std::move(bytes))) {}

content_ref::content_ref(const char* bytes) : content_ref(std::string(bytes)) {}

// Starts from a new holder, not the shared empty one of the default constructor: the fields set
// next would otherwise change for each empty reference. Nothing is read here; bytes() loads the
// file when first asked.
content_ref content_ref::in_file(std::string path, std::string md5, std::size_t size) {
  content_ref c{std::string()};
  c.blob->path = std::move(path);
  c.blob->md5 = std::move(md5);
  c.blob->file_size = size;
  return c;
}

// Takes over the descriptor: the holder closes it when the last reference goes, so the caller must
// not close it.
content_ref content_ref::in_descriptor(int fd, std::string md5, std::size_t size) {
  content_ref c{std::string()};
  c.blob->fd = fd;
  c.blob->md5 = std::move(md5);
  c.blob->file_size = size;
  return c;
}

// Runs once the last content_ref sharing this holder is gone. A negative fd means there is no
// descriptor to close.
content_ref::holder::~holder() {
  if (fd >= 0) ::close(fd);
}

// Returns a reference into the shared holder, valid while some content_ref to it lives. Content
// held in memory comes back at once; stored content is loaded by the first caller, while others
// asking at that moment wait in call_once and then see the same bytes.
const std::string& content_ref::bytes() const {
  if (!blob->stored()) return blob->bytes;
  if (blob->fd >= 0) {
    std::call_once(blob->load_once, [h = blob.get()] {
      h->bytes.resize(h->file_size);
      std::size_t at = 0;
      while (at < h->file_size) {
        // pread takes its own offset, so the descriptor's file position does not matter. It may
        // return less than asked: with 10 bytes wanted and 6 returned, the next round asks for 4
        // at offset 6.
        const ssize_t n = ::pread(h->fd, &h->bytes[at], h->file_size - at, static_cast<off_t>(at));
        // A signal that interrupts the read is no failure, so the same range is asked for again.
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the file and a negative count a real error; without this stop a file
        // shorter than file_size would loop for ever.
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      // The file is emptied only after a full read, since from then on the copy in memory is the
      // only one.
      if (at != h->file_size)
        std::cerr << "content cannot be read whole (" << at << " of " << h->file_size << " bytes)" << std::endl;
      else if (::ftruncate(h->fd, 0) != 0)  // read: its pages go, the descriptor stays (size() reads it)
        std::cerr << "content left in its file beside its copy" << std::endl;
    });
    return blob->bytes;
  }
  // A content kept by path is read whole, once, and its file is left as it is. A size that differs
  // from the recorded one is reported but does not throw.
  std::call_once(blob->load_once, [h = blob.get()] {
    std::ifstream in(h->path, std::ios::binary);
    h->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (h->bytes.size() != h->file_size)
      std::cerr << "content " << h->path << " cannot be read whole (" << h->bytes.size() << " of " << h->file_size
                << " bytes)" << std::endl;
  });
  return blob->bytes;
}

// An MD5 given at construction is trusted as it stands; otherwise the first call computes it,
// which loads stored content too. It has a once flag of its own, as bytes() uses load_once inside
// this call.
const std::string& content_ref::md5() const {
  std::call_once(blob->md5_once, [this] {
    if (blob->md5.empty()) blob->md5 = md5_hex(bytes());
  });
  return blob->md5;
}

// The free function needs its namespace written out, because this member of the same name hides
// it.
const std::vector<std::string>& content_ref::block_md5s() const {
  std::call_once(blob->blocks_once, [this] { blob->blocks = fakeplatform::block_md5s(bytes()); });
  return blob->blocks;
}

// Gives the newest version's bytes. The static empty string lets a file without versions still
// return a valid reference.
const std::string& file::content() const {
  static const std::string none;
  return versions.empty() ? none : versions.back().content.bytes();
}

content_ref file::current() const { return versions.empty() ? content_ref() : versions.back().content; }

// Moves the folder's id between the child indexes. f must already carry its new parent, and
// old_parent is the one it left, or unplaced for a folder not indexed yet.
void platform_model::place_folder_locked(const folder& f, std::int64_t old_parent) {
  if (old_parent != unplaced) child_folders[old_parent].erase(f.id);
  child_folders[f.parent_id].insert(f.id);
}

// The name index is keyed by parent and name, so the caller must save both old values before
// changing the file. Renaming a.txt to b.txt in folder 5 takes the id out of {5, a.txt} and adds
// it to {5, b.txt}; a wrong old name would leave a stale entry behind.
void platform_model::place_file_locked(const file& f, std::int64_t old_parent, const std::string& old_name) {
  if (old_parent != unplaced) {
    child_files[old_parent].erase(f.id);
    auto named = file_names.find({old_parent, old_name});
    if (named != file_names.end()) {
      named->second.erase(f.id);
      // Drops a name no file uses any longer, so that renames do not pile up empty sets.
      if (named->second.empty()) file_names.erase(named);
    }
  }
  child_files[f.parent_id].insert(f.id);
  file_names[{f.parent_id, f.name}].insert(f.id);
}

// One name can map to several ids, since deleted files stay indexed and add_file does not refuse a
// used name. Hence the check of each id. The pointer is into the files map, so use it only while
// the mutex is held.
const file* platform_model::first_live_file_locked(std::int64_t parent_id, const std::string& name,
                                                   std::int64_t except) const {
  auto named = file_names.find({parent_id, name});
  if (named == file_names.end()) return nullptr;
  for (std::int64_t id : named->second) {
    const file& f = files.at(id);
    if (id != except && !f.deleted) return &f;
  }
  return nullptr;
}

// Folders and files share one set of names within a parent. Passing the item's own id as except
// lets it keep its name in a rename or move. Folders have no name index, so they are scanned,
// while files are looked up.
bool platform_model::name_taken_locked(std::int64_t parent_id, const std::string& name,
                                       std::int64_t except) const {
  if (auto c = child_folders.find(parent_id); c != child_folders.end())
    for (std::int64_t id : c->second) {
      const folder& f = folders.at(id);
      if (id != except && !f.deleted && f.name == name) return true;
    }
  return first_live_file_locked(parent_id, name, except) != nullptr;
}

// The answer can be out of date once the lock is released; rename and move therefore repeat the
// check under their own lock.
bool platform_model::name_taken(std::int64_t parent_id, const std::string& name, std::int64_t except) const {
  std::lock_guard<std::mutex> lock(mutex);
  return name_taken_locked(parent_id, name, except);
}

// UTC time, to match the fixed +00:00 suffix. gmtime_r fills a local struct, so threads do not
// share a buffer. The text takes 25 characters and a terminator, within the 32 of buf.
std::string platform_model::now_text() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return buf;
}

// No check is made against ids in use, so the caller must pass one above them all.
void platform_model::set_next_id(std::int64_t id) {
  std::lock_guard<std::mutex> lock(mutex);
  next_id = id;
}

// Runs under the mutex, so the store gets changes in the order they were made, and the pointers in
// the change still point at unchanged items.
void platform_model::record_locked(const model_change& change) const {
  if (store && !change.empty()) store->record(change);
}

void platform_model::record_file_locked(const file& f) const {
  if (!store) return;
  model_change change;
  change.files.push_back(&f);
  store->record(change);
}

void platform_model::record_folder_locked(const folder& f) const {
  if (!store) return;
  model_change change;
  change.folders.push_back(&f);
  store->record(change);
}

// Only the pointer is read under the mutex; the store's work on the content, which may be large,
// runs without it. Callers therefore call this before they lock, as calling it with the mutex held
// would deadlock.
void platform_model::keep_content(const content_ref& content) const {
  model_store* s;
  {
    std::lock_guard<std::mutex> lock(mutex);
    s = store;
  }
  if (s) s->keep_content(content);
}

// The model keeps a bare pointer and does not own the store, which must outlive its use here. The
// shares get the same store, so both halves record to one place.
void platform_model::set_store(model_store* s) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    store = s;
  }
  shares.set_store(s);
}

// Replaces the whole model with a saved state. Nothing is recorded or published, as the state is
// already known to its keeper. The indexes are not part of the state and are rebuilt here.
void platform_model::restore(model_state state) {
  std::lock_guard<std::mutex> lock(mutex);
  users.clear();
  token_users.clear();
  refresh_tokens.clear();
  folders.clear();
  files.clear();
  child_folders.clear();
  child_files.clear();
  file_names.clear();
  std::int64_t highest = 0;
  for (user& u : state.users) {
    highest = std::max(highest, u.id);
    // Must come before the move in the next line, which may empty the user's strings.
    if (!u.token_hash.empty()) token_users[u.token_hash] = u.id;
    users[u.id] = std::move(u);
  }
  // One list carries both kinds of token; the refresh flag picks the map.
  for (const auto& t : state.tokens) (t.refresh ? refresh_tokens : token_users)[t.hash] = t.user_id;
  for (folder& f : state.folders) {
    highest = std::max(highest, f.id);
    // Indexed before the move, while f still holds its fields. The same order matters for files
    // below, whose name is an index key.
    place_folder_locked(f, unplaced);
    folders[f.id] = std::move(f);
  }
  for (file& f : state.files) {
    highest = std::max(highest, f.id);
    place_file_locked(f, unplaced, std::string());
    files[f.id] = std::move(f);
  }
  // Guards against a saved counter that lags behind the items: with next_id 40 and a highest id of
  // 57, the next id is 58.
  next_id = std::max(state.next_id, highest + 1);
  feed = std::move(state.feed);
  // Event ids go on after the last saved one, so cursors that readers kept from an earlier run
  // still work.
  next_event_id = feed.empty() ? 1 : feed.back().id + 1;
  shares.restore(std::move(state.shares), std::move(state.upload_links));
}

// Makes the user and a root folder named after it, in one locked step. An empty name falls back to
// the login. An empty token is not indexed, so such a user can only come in by password or a token
// issued later.
std::int64_t platform_model::add_user(const std::string& login, const std::string& password,
                                      const std::string& token, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex);
  user u;
  u.id = next_id_locked();
  u.login = login;
  u.password = password;
  u.token = token;
  u.name = name.empty() ? login : name;
  folder root;
  root.id = next_id_locked();
  root.owner_id = u.id;
  root.name = u.name;
  root.creation = root.modification = now_text();
  root.flags = 6;
  folders[root.id] = root;
  place_folder_locked(root, unplaced);
  u.root_id = root.id;
  if (!token.empty()) {
    u.token_hash = sha256_hex(token);
    token_users[u.token_hash] = u.id;
  }
  // Only a kept user needs the (slow) salted hash: the store never sees the password itself.
  if (store && !password.empty()) u.password_hash = password_hash(password);
  // The change takes a pointer, so it needs the user inside the map and not the local copy. User
  // and root folder go to the store in one change.
  const user& kept = users[u.id] = u;
  model_change change;
  change.users.push_back(&kept);
  change.folders.push_back(&folders[root.id]);
  record_locked(change);
  return u.id;
}

// Tokens are looked up by SHA-256 digest, so the map needs no plain tokens. It holds users' own
// and issued tokens alike. The hashing is done before the lock to keep the lock short.
std::optional<user> platform_model::user_by_token(const std::string& token) const {
  if (token.empty()) return std::nullopt;
  const std::string hash = sha256_hex(token);
  std::lock_guard<std::mutex> lock(mutex);
  auto it = token_users.find(hash);
  if (it != token_users.end()) {
    auto u = users.find(it->second);
    if (u != users.end()) return u->second;
  }
  return std::nullopt;
}

void platform_model::add_issued_token(const std::string& token, std::int64_t user_id) {
  const std::string hash = sha256_hex(token);
  std::lock_guard<std::mutex> lock(mutex);
  token_users[hash] = user_id;
  model_change change;
  // The two flags say refresh token and removed; here both are false, a new access token.
  change.tokens.push_back({hash, user_id, false, false});
  record_locked(change);
}

void platform_model::add_refresh_token(const std::string& token, std::int64_t user_id) {
  const std::string hash = sha256_hex(token);
  std::lock_guard<std::mutex> lock(mutex);
  refresh_tokens[hash] = user_id;
  model_change change;
  change.tokens.push_back({hash, user_id, true, false});
  record_locked(change);
}

// A refresh token works once. Finding and erasing happen under one lock, so of two callers with
// the same token only one gets the user id.
std::optional<std::int64_t> platform_model::take_refresh_token(const std::string& token) {
  const std::string hash = sha256_hex(token);
  std::lock_guard<std::mutex> lock(mutex);
  auto it = refresh_tokens.find(hash);
  if (it == refresh_tokens.end()) return std::nullopt;
  const std::int64_t user_id = it->second;
  refresh_tokens.erase(it);
  model_change change;
  // The last flag marks a removal, so the token does not come back from the store on a restart.
  change.tokens.push_back({hash, user_id, true, true});
  record_locked(change);
  return user_id;
}

// Access tokens stay valid. The store gets one flag in place of a removal for each token.
void platform_model::revoke_refresh_tokens() {
  std::lock_guard<std::mutex> lock(mutex);
  refresh_tokens.clear();
  model_change change;
  change.refresh_tokens_revoked = true;
  record_locked(change);
}

// Works on a copy of the user, so the slow hash check runs without the mutex. When the plain
// password is held it is compared directly; otherwise, as for a user known only by its hash, the
// salted hash decides.
std::optional<user> platform_model::user_with_password(const std::string& login, const std::string& password) const {
  if (password.empty()) return std::nullopt;
  std::optional<user> found = user_by_login(login);
  if (!found) return std::nullopt;
  const bool matches = found->password.empty() ? password_matches(found->password_hash, password)
                                                : same_secret(found->password, password);
  if (!matches) return std::nullopt;
  return found;
}

// There is no index by login, so this walks the users; the match is case-sensitive.
std::optional<user> platform_model::user_by_login(const std::string& login) const {
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& [id, u] : users)
    if (u.login == login) return u;
  return std::nullopt;
}

std::optional<user> platform_model::find_user(std::int64_t id) const {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = users.find(id);
  if (it == users.end()) return std::nullopt;
  return it->second;
}

// Publishes no event, unlike add_folder, and does not check that the owner exists.
std::int64_t platform_model::add_root(const std::string& name, std::int64_t owner_id) {
  std::lock_guard<std::mutex> lock(mutex);
  folder f;
  f.id = next_id_locked();
  f.owner_id = owner_id;
  f.name = name;
  f.creation = f.modification = now_text();
  place_folder_locked(f, unplaced);
  record_folder_locked(folders[f.id] = f);
  return f.id;
}

// Parent id 0 is no folder of its own but the place above the roots, so the roots are its
// children.
std::vector<folder> platform_model::roots() const { return subfolders(0); }

// Returns 0 when the parent is unknown. The name is not checked here, so a caller that needs it
// unique must ask name_taken first.
std::int64_t platform_model::add_folder(std::int64_t parent_id, const std::string& name,
                                        std::int64_t owner_id) {
  std::int64_t id;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (folders.find(parent_id) == folders.end()) return 0;
    folder f;
    f.id = id = next_id_locked();
    f.parent_id = parent_id;
    f.owner_id = owner_id;
    f.name = name;
    f.creation = f.modification = now_text();
    place_folder_locked(f, unplaced);
    record_folder_locked(folders[f.id] = f);
  }
  // publish takes the mutex itself, so it must come after the block that held it. The values it
  // needs were copied out before.
  publish(event_types::add_dir, id, parent_id, owner_id, name);
  return id;
}

std::int64_t platform_model::add_file(std::int64_t parent_id, const std::string& name, content_ref content,
                                      std::int64_t owner_id, bool uploaded) {
  std::int64_t id;
  // The content goes to the store before the file that refers to it is recorded, so a recorded
  // file does not name content the store has yet to receive.
  keep_content(content);
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (folders.find(parent_id) == folders.end()) return 0;
    file f;
    f.id = id = next_id_locked();
    f.parent_id = parent_id;
    f.owner_id = owner_id;
    f.name = name;
    f.guid = "guid-" + std::to_string(f.id);
    f.creation = now_text();
    f.versions.push_back({1, std::move(content), f.creation, uploaded});
    // Must come before the move in the next line, since the index needs the parent and name.
    place_file_locked(f, unplaced, std::string());
    record_file_locked(files[f.id] = std::move(f));
  }
  publish(event_types::add_file, id, parent_id, owner_id, name);
  return id;
}

// Returns the new version's number, or 0 for an unknown file. Earlier versions are kept.
std::int64_t platform_model::add_version(std::int64_t file_id, content_ref content, std::int64_t author,
                                         bool uploaded) {
  std::int64_t number, parent, owner;
  std::string name;
  keep_content(content);
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = files.find(file_id);
    if (it == files.end()) return 0;
    // Numbers go on from the last version: after version 3 comes 4, and a file without versions
    // starts at 1.
    number = it->second.versions.empty() ? 1 : it->second.versions.back().number + 1;
    it->second.versions.push_back({number, std::move(content), now_text(), uploaded});
    record_file_locked(it->second);
    parent = it->second.parent_id;
    // Author 0 means not given; the event then names the file's owner. The changes below treat it
    // the same way.
    owner = author ? author : it->second.owner_id;
    name = it->second.name;
  }
  publish(event_types::mod_file, file_id, parent, owner, name);
  return number;
}

// A file has at most one lock: a second request fails, even from the user who holds it.
bool platform_model::lock_file(std::int64_t file_id, std::int64_t user_id, bool readable) {
  std::int64_t parent;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = files.find(file_id);
    if (it == files.end() || it->second.lock) return false;
    it->second.lock = file_lock{user_id, now_text(), readable, false};
    parent = it->second.parent_id;
    record_file_locked(it->second);
  }
  publish(event_types::lock, file_id, parent, user_id);
  return true;
}

bool platform_model::unlock_file(std::int64_t file_id) {
  std::int64_t parent, user_id;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = files.find(file_id);
    if (it == files.end() || !it->second.lock) return false;
    // Read before the reset, which destroys it: the event names the lock's holder. Who asks for
    // the unlock is not checked here.
    user_id = it->second.lock->user_id;
    it->second.lock.reset();
    parent = it->second.parent_id;
    record_file_locked(it->second);
  }
  publish(event_types::unlock, file_id, parent, user_id);
  return true;
}

// Takes a folder's or a file's id. Both kinds draw ids from one counter, so an id found among the
// folders cannot also be a file.
bool platform_model::set_rights(std::int64_t id, const rights& r) {
  std::int64_t parent;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto fo = folders.find(id);
    if (fo != folders.end()) {
      fo->second.access = r;
      parent = id;  // a rights event names the folder whose rights changed as its parent
      record_folder_locked(fo->second);
    } else {
      auto fi = files.find(id);
      if (fi == files.end()) return false;
      fi->second.access = r;
      parent = fi->second.parent_id;
      record_file_locked(fi->second);
    }
  }
  publish(event_types::mod_rights, id, parent, 0);
  return true;
}

// Returns a copy, usable without the lock but blind to later changes. Deleted folders are found
// too, so callers must look at the flag; find_file does the same.
std::optional<folder> platform_model::find_folder(std::int64_t id) const {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = folders.find(id);
  if (it == folders.end()) return std::nullopt;
  return it->second;
}

std::optional<file> platform_model::find_file(std::int64_t id) const {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = files.find(id);
  if (it == files.end()) return std::nullopt;
  return it->second;
}

std::vector<folder> platform_model::subfolders(std::int64_t parent_id) const {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<folder> out;
  auto children = child_folders.find(parent_id);
  if (children == child_folders.end()) return out;
  for (std::int64_t id : children->second) {
    const folder& f = folders.at(id);
    if (!f.deleted) out.push_back(f);
  }
  return out;
}

// Walks down from top one name at a time and ignores empty parts: "/a//b/" visits only a, then b.
// An empty path gives top itself, without a check that it exists. Names are case-sensitive, and a
// missing or deleted part gives no result.
std::optional<std::int64_t> platform_model::folder_at_path(std::int64_t top, const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex);
  std::int64_t at = top;
  for (std::size_t start = 0; start <= path.size();) {
    // The last part has no slash after it; min turns find's npos into the end of the path.
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view part(path.data() + start, slash - start);
    start = slash + 1;
    if (part.empty()) continue;
    std::optional<std::int64_t> next;
    if (auto children = child_folders.find(at); children != child_folders.end())
      for (std::int64_t id : children->second) {
        const folder& f = folders.at(id);
        if (!f.deleted && f.name == part) next = id;
      }
    if (!next) return std::nullopt;
    at = *next;
  }
  return at;
}

std::vector<file> platform_model::files_in(std::int64_t parent_id) const {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<file> out;
  auto children = child_files.find(parent_id);
  if (children == child_files.end()) return out;
  for (std::int64_t id : children->second) {
    const file& f = files.at(id);
    if (!f.deleted) out.push_back(f);
  }
  return out;
}

std::optional<file> platform_model::file_named(std::int64_t parent_id, const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex);
  if (const file* f = first_live_file_locked(parent_id, name, 0)) return *f;
  return std::nullopt;
}

// Deleted files are included, unlike in files_in.
std::vector<file> platform_model::every_file() const {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<file> out;
  for (const auto& [id, f] : files) out.push_back(f);
  return out;
}

// The id is taken and the event appended under one lock, which keeps the feed in id order, as
// events_after_locked's binary search needs. Readers are notified after the unlock, so they do not
// wake only to wait for the mutex.
std::int64_t platform_model::publish(int type, std::int64_t target_id, std::int64_t parent_id,
                                     std::int64_t author_id, const std::string& name) {
  std::int64_t id;
  {
    std::lock_guard<std::mutex> lock(mutex);
    id = next_event_id++;
    feed.push_back({id, type, target_id, parent_id, author_id, name});
    if (store) {
      model_change change;
      change.events.push_back(&feed.back());
      store->record(change);
    }
  }
  changed.notify_all();
  return id;
}

std::vector<event> platform_model::events_after_locked(std::int64_t cursor) const {
  // The feed is in id order: a reader far behind copies only what follows its cursor.
  auto from = std::upper_bound(feed.begin(), feed.end(), cursor,
                               [](std::int64_t c, const event& e) { return c < e.id; });
  // With ids 4, 5 and 6 and cursor 5, the copy starts at 6; a cursor at or past the last id gives
  // an empty list.
  return std::vector<event>(from, feed.end());
}

std::vector<event> platform_model::events_after(std::int64_t cursor) const {
  std::lock_guard<std::mutex> lock(mutex);
  return events_after_locked(cursor);
}

std::int64_t platform_model::last_event_id() const {
  std::lock_guard<std::mutex> lock(mutex);
  return feed.empty() ? 0 : feed.back().id;
}

// Waits up to wait_ms for an event past the cursor, and releases the mutex meanwhile so that
// publish can run. The condition is tested before sleeping, so events already there return at
// once. A timeout or wake_all without news gives an empty list.
std::vector<event> platform_model::wait_events(std::int64_t cursor, int wait_ms) const {
  std::unique_lock<std::mutex> lock(mutex);
  auto has_new = [&] { return woken || (!feed.empty() && feed.back().id > cursor); };
  ++waiters;
  changed.wait_for(lock, std::chrono::milliseconds(wait_ms), has_new);
  --waiters;
  return events_after_locked(cursor);
}

int platform_model::waiting_readers() const {
  std::lock_guard<std::mutex> lock(mutex);
  return waiters;
}

// Ends current waits and makes later ones return at once, until wait_again. The flag is set under
// the mutex, or a reader between its test and its sleep could miss the notice.
void platform_model::wake_all() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    woken = true;
  }
  changed.notify_all();
}

void platform_model::wait_again() {
  std::lock_guard<std::mutex> lock(mutex);
  woken = false;
}

// ---- tree changes ----

bool platform_model::set_flags(std::int64_t folder_id, std::int32_t flags) {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = folders.find(folder_id);
  if (it == folders.end() || it->second.deleted) return false;
  it->second.flags = flags;
  record_folder_locked(it->second);
  return true;
}

// Needs no index update, as folders are indexed by parent and id and not by name.
bool platform_model::rename_folder(std::int64_t folder_id, const std::string& name, std::int64_t author) {
  std::int64_t parent, owner;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = folders.find(folder_id);
    if (it == folders.end() || it->second.deleted) return false;
    if (name_taken_locked(it->second.parent_id, name, folder_id)) return false;
    it->second.name = name;
    it->second.modification = now_text();
    parent = it->second.parent_id;
    owner = it->second.owner_id;
    record_folder_locked(it->second);
  }
  publish(event_types::mod_dir, folder_id, parent, author ? author : owner, name);
  return true;
}

bool platform_model::move_folder(std::int64_t folder_id, std::int64_t parent_id, std::int64_t author) {
  std::int64_t owner;
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = folders.find(folder_id);
    auto target = folders.find(parent_id);
    if (it == folders.end() || it->second.deleted || target == folders.end() || target->second.deleted)
      return false;
    // Never below itself.
    for (std::int64_t at = parent_id; at != 0;) {
      // Climbs from the target to the top and refuses if it meets the folder itself. With 8 inside
      // 5, moving 5 into 8 checks 8, then 5, and stops; without this the branch would become a
      // loop cut off from the root.
      if (at == folder_id) return false;
      auto up = folders.find(at);
      at = up == folders.end() ? 0 : up->second.parent_id;
    }
    if (name_taken_locked(parent_id, it->second.name, folder_id)) return false;
    // Saved before it is overwritten, as the index update needs to know which parent to take the
    // folder from.
    const std::int64_t old_parent = it->second.parent_id;
    it->second.parent_id = parent_id;
    place_folder_locked(it->second, old_parent);
    record_folder_locked(it->second);
    owner = it->second.owner_id;
    name = it->second.name;
  }
  publish(event_types::mod_dir, folder_id, parent_id, author ? author : owner, name);
  return true;
}

// Moves, renames or does both at once; an empty name keeps the present one. A plain rename passes
// the current parent.
bool platform_model::move_file(std::int64_t file_id, std::int64_t parent_id, const std::string& name,
                               std::int64_t author) {
  std::int64_t owner;
  std::string now_name;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = files.find(file_id);
    auto target = folders.find(parent_id);
    if (it == files.end() || it->second.deleted || target == folders.end() || target->second.deleted) return false;
    if (name_taken_locked(parent_id, name.empty() ? it->second.name : name, file_id)) return false;
    const std::int64_t old_parent = it->second.parent_id;
    // A copy, not a reference: the name may change two lines on, and the old one is the key to
    // remove from the index.
    const std::string old_name = it->second.name;
    it->second.parent_id = parent_id;
    if (!name.empty()) it->second.name = name;
    place_file_locked(it->second, old_parent, old_name);
    record_file_locked(it->second);
    owner = it->second.owner_id;
    now_name = it->second.name;
  }
  publish(event_types::mod_file, file_id, parent_id, author ? author : owner, now_name);
  return true;
}

// Changes memory only: nothing is recorded or published by this call.
bool platform_model::set_preparing(std::int64_t file_id, bool preparing) {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = files.find(file_id);
  if (it == files.end()) return false;
  it->second.preparing = preparing;
  return true;
}

// Applies to the newest version only and, like set_preparing, is neither recorded nor published
// here.
bool platform_model::set_hash_pending(std::int64_t file_id, bool pending) {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = files.find(file_id);
  if (it == files.end() || it->second.versions.empty()) return false;
  it->second.versions.back().hash_pending = pending;
  return true;
}

// Takes a folder's or file's id, and an empty date leaves the old one. A file has no modification
// date of its own: it is that of its newest version. No event is published.
bool platform_model::set_dates(std::int64_t id, const std::string& creation, const std::string& modification) {
  std::lock_guard<std::mutex> lock(mutex);
  auto fo = folders.find(id);
  if (fo != folders.end() && !fo->second.deleted) {
    if (!creation.empty()) fo->second.creation = creation;
    if (!modification.empty()) fo->second.modification = modification;
    record_folder_locked(fo->second);
    return true;
  }
  auto fi = files.find(id);
  if (fi == files.end() || fi->second.deleted) return false;
  if (!creation.empty()) fi->second.creation = creation;
  if (!modification.empty() && !fi->second.versions.empty()) fi->second.versions.back().modification = modification;
  record_file_locked(fi->second);
  return true;
}

// Marks the file and keeps its versions, so restore_file can bring it back. With tell false the
// file still goes and the store still learns of it, but the feed stays silent.
bool platform_model::remove_file(std::int64_t file_id, std::int64_t author, bool tell) {
  std::int64_t parent, owner;
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = files.find(file_id);
    if (it == files.end() || it->second.deleted) return false;
    it->second.deleted = true;
    record_file_locked(it->second);
    parent = it->second.parent_id;
    owner = it->second.owner_id;
    name = it->second.name;
  }
  if (tell) publish(event_types::del_file, file_id, parent, author ? author : owner, name);
  return true;
}

// Brings back only a deleted file, with the given content as a further version on top of the old
// ones. Readers see it as an added file.
bool platform_model::restore_file(std::int64_t file_id, const std::string& content, std::int64_t author) {
  std::int64_t parent, owner;
  std::string name;
  const content_ref restored(content);
  keep_content(restored);
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = files.find(file_id);
    if (it == files.end() || !it->second.deleted) return false;
    it->second.deleted = false;
    const std::int64_t number = it->second.versions.empty() ? 1 : it->second.versions.back().number + 1;
    it->second.versions.push_back({number, restored, now_text(), false});
    record_file_locked(it->second);
    parent = it->second.parent_id;
    owner = it->second.owner_id;
    name = it->second.name;
  }
  publish(event_types::add_file, file_id, parent, author ? author : owner, name);
  return true;
}

// Deletes the whole subtree under one lock, so no reader sees it half gone. The feed gets a single
// event, for the top folder only.
bool platform_model::remove_folder(std::int64_t folder_id, std::int64_t author) {
  std::int64_t parent, owner;
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = folders.find(folder_id);
    if (it == folders.end() || it->second.deleted) return false;
    std::vector<std::int64_t> doomed{folder_id};
    model_change change;
    // The list grows as it is walked: with 8 in 5 and 9 in 8 it goes from {5} to {5, 8} to {5, 8,
    // 9}. An index is used because push_back may move the elements and break iterators.
    for (std::size_t i = 0; i < doomed.size(); ++i) {
      folder& gone = folders[doomed[i]];
      gone.deleted = true;
      change.folders.push_back(&gone);
      for (std::int64_t id : child_folders[doomed[i]])
        if (!folders.at(id).deleted) doomed.push_back(id);
      for (std::int64_t id : child_files[doomed[i]]) {
        file& f = files.at(id);
        if (f.deleted) continue;
        f.deleted = true;
        change.files.push_back(&f);
      }
    }
    // Folders and files of the subtree go to the store as one change, with pointers into the maps
    // that stay valid as nothing is erased.
    record_locked(change);
    parent = it->second.parent_id;
    owner = it->second.owner_id;
    name = it->second.name;
  }
  publish(event_types::del_dir, folder_id, parent, author ? author : owner, name);
  return true;
}

// Ignores case for A to Z only, so "Docs" finds "docs", while other bytes, such as those of
// accented UTF-8 letters, must match exactly. It takes no lock itself, as subfolders does.
std::optional<folder> platform_model::find_subfolder(std::int64_t parent_id, const std::string& name) const {
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  const std::string wanted = lower(name);
  for (const auto& f : subfolders(parent_id))
    if (lower(f.name) == wanted) return f;
  return std::nullopt;
}

// Looks at the newest version of files not deleted. Copying the references is cheap, as they share
// their holders, and it keeps each content alive if its file changes during the search.
std::optional<content_ref> platform_model::content_with_md5(const std::string& md5) const {
  std::vector<content_ref> live;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [id, f] : files)
      if (!f.deleted && !f.versions.empty()) live.push_back(f.versions.back().content);
  }
  // Hashed outside the lock: a first MD5 of a large content takes a while.
  for (const auto& c : live)
    if (c.md5() == md5) return c;
  return std::nullopt;
}

}  // namespace fakeplatform
