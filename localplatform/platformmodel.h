#pragma once
// The state of the platform: users, root spaces, folders and files with 64-bit ids, file
// versions and contents, locks, rights and the event feed. Routes read and change it; tests
// seed it and look at it. Every operation takes the model's mutex. It lives in memory; with a
// store attached, every change is also handed to the store, from which the next run restores it.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sharemodel.h"

namespace fakeplatform {

struct rights {
  bool can_read = true;
  bool can_download = true;
  bool can_write = true;
  bool can_edit = true;
  bool can_delete = true;
  bool can_share = true;
};

struct user {
  std::int64_t id = 0;
  std::string login;
  std::string password;       // as given; empty for a user restored from a store
  std::string token;          // likewise
  std::string name;
  std::int64_t root_id = 0;   // the user's own root folder
  std::string password_hash;  // salted, made when a store keeps the user
  std::string token_hash;     // SHA-256 of the token, under which it is looked up
};

struct folder {
  std::int64_t id = 0;
  std::int64_t parent_id = 0;  // 0 for a root
  std::int64_t owner_id = 0;
  std::string name;
  rights access;
  std::string modification;  // ISO text as the platform sends it
  std::string creation;
  bool deleted = false;
  // Where a top-level folder belongs: 2 corporate, 4 shared, 6 both (a user's own root).
  std::int32_t flags = 0;
};

// A version's bytes, held once and shared by every copy of the record that names them, so
// listings and lookups copy no content. The bytes never change once made; their MD5 and the
// MD5s of their 1 MiB blocks are computed on first use and kept.
class content_ref {
 public:
  content_ref();
  content_ref(std::string bytes);  // NOLINT: seeding code passes plain strings
  content_ref(const char* bytes);  // NOLINT
  // Bytes kept in a file, read on first use; their MD5 and size are known without reading.
  static content_ref in_file(std::string path, std::string md5, std::size_t size);
  // Bytes held in an unnamed file (the descriptor is taken over), read on first use.
  static content_ref in_descriptor(int fd, std::string md5, std::size_t size);
  const std::string& bytes() const;
  operator const std::string&() const { return bytes(); }  // NOLINT
  std::size_t size() const { return blob->stored() ? blob->file_size : blob->bytes.size(); }
  bool empty() const { return size() == 0; }
  const std::string& md5() const;
  const std::vector<std::string>& block_md5s() const;
  // The same bytes object (not merely equal bytes).
  bool shares(const content_ref& other) const { return blob == other.blob; }
  friend bool operator==(const content_ref& a, const content_ref& b) { return a.shares(b) || a.bytes() == b.bytes(); }
  friend bool operator!=(const content_ref& a, const content_ref& b) { return !(a == b); }
  friend bool operator==(const content_ref& a, const std::string& b) { return a.bytes() == b; }
  friend bool operator!=(const content_ref& a, const std::string& b) { return a.bytes() != b; }

 private:
  struct holder {
    explicit holder(std::string b) : bytes(std::move(b)) {}
    ~holder();
    holder(const holder&) = delete;
    holder& operator=(const holder&) = delete;
    bool stored() const { return !path.empty() || fd >= 0; }
    std::string bytes;  // written once: at construction, or from the file on first use
    std::string path;   // not empty: the bytes are in this file
    int fd = -1;        // not negative: the bytes are in this unnamed file
    std::size_t file_size = 0;
    std::once_flag load_once, md5_once, blocks_once;
    std::string md5;
    std::vector<std::string> blocks;
  };
  std::shared_ptr<holder> blob;
};

struct file_version {
  std::int64_t number = 0;
  content_ref content;
  std::string modification;
  bool uploaded = false;  // stored by an upload route (not seeded by a test)
  // The platform has not computed the hash yet: listings and version lists give "".
  bool hash_pending = false;
};

struct file_lock {
  std::int64_t user_id = 0;
  std::string since;
  bool readable = true;    // others may still download the file
  bool writeable = false;
};

struct file {
  std::int64_t id = 0;
  std::int64_t parent_id = 0;
  std::int64_t owner_id = 0;
  std::string name;
  std::string guid;
  rights access;
  std::vector<file_version> versions;  // last one is current
  std::optional<file_lock> lock;
  bool deleted = false;
  std::string creation;
  // The platform's cache server is still fetching the content: ranged downloads answer 409.
  bool preparing = false;
  const std::string& content() const;
  // The current version's bytes as a shared handle (empty when there is no version).
  content_ref current() const;
};

struct event {
  std::int64_t id = 0;
  int type = 0;
  std::int64_t target_id = 0;
  std::int64_t parent_id = 0;
  std::int64_t author_id = 0;
  std::string name;
};

// What one change of the model touched, as it stands after the change; the pointers are valid
// only during the store's call.
struct model_change {
  struct token {
    std::string hash;  // SHA-256 of the token
    std::int64_t user_id = 0;
    bool refresh = false;  // a refresh token (else an access token)
    bool removed = false;
  };
  std::vector<const user*> users;
  std::vector<const folder*> folders;
  std::vector<const file*> files;
  std::vector<const event*> events;
  std::vector<token> tokens;
  bool refresh_tokens_revoked = false;
  bool empty() const {
    return users.empty() && folders.empty() && files.empty() && events.empty() && tokens.empty() &&
           !refresh_tokens_revoked;
  }
};

// Everything a store kept, handed back to a model at start.
struct model_state {
  std::vector<user> users;
  std::vector<folder> folders;
  std::vector<file> files;
  std::vector<event> feed;  // in id order
  std::vector<model_change::token> tokens;
  std::vector<share_link> shares;
  std::vector<upload_link> upload_links;
  std::int64_t next_id = 0;  // at least this; the highest id kept + 1 otherwise
};

// Where a model that outlives its process keeps its changes.
class model_store {
 public:
  virtual ~model_store() = default;
  // Called outside the model's lock before a version holding the content is recorded; throws
  // when the content cannot be kept (the change is then not made).
  virtual void keep_content(const content_ref& content) = 0;
  // Called under the model's lock, in the order the changes are made.
  virtual void record(const model_change& change) = 0;
  // Every share and upload link, after a change of one of them (under the sharing side's lock).
  virtual void record_links(const std::vector<share_link>& shares, const std::vector<upload_link>& uploads) = 0;
};

class platform_model {
 public:
  // Ids start above 2^32 so that a 32-bit truncation anywhere shows up at once.
  static constexpr std::int64_t first_id = (std::int64_t(1) << 32) + 1;

  // Ids given from now on start at `id`; a test that needs ids below 2^32 (which a 32-bit
  // field can carry) seeds them so.
  void set_next_id(std::int64_t id);

  // Replaces the whole model with what a store kept.
  void restore(model_state state);
  // From now on every change is handed to the store as well (null: memory only). Users added
  // while a store is attached get a password hash.
  void set_store(model_store* store);

  // A user with its own root folder; returns the user's id.
  std::int64_t add_user(const std::string& login, const std::string& password,
                        const std::string& token, const std::string& name = "");
  // The user a token names: the user's own token or one the token route issued.
  std::optional<user> user_by_token(const std::string& token) const;
  // A token the platform issued to the user (an OAuth access token), accepted from now on.
  void add_issued_token(const std::string& token, std::int64_t user_id);
  // Refresh tokens: each is taken (and so used up) once.
  void add_refresh_token(const std::string& token, std::int64_t user_id);
  std::optional<std::int64_t> take_refresh_token(const std::string& token);
  void revoke_refresh_tokens();
  // The user of that login whose password this is.
  std::optional<user> user_with_password(const std::string& login, const std::string& password) const;
  std::optional<user> user_by_login(const std::string& login) const;
  std::optional<user> find_user(std::int64_t id) const;

  // A top-level folder that is not a user's own (shared or corporate space).
  std::int64_t add_root(const std::string& name, std::int64_t owner_id);
  std::vector<folder> roots() const;

  std::int64_t add_folder(std::int64_t parent_id, const std::string& name, std::int64_t owner_id);
  // `uploaded`: the content came through an upload route.
  std::int64_t add_file(std::int64_t parent_id, const std::string& name, content_ref content,
                        std::int64_t owner_id, bool uploaded = false);
  // A new version of the file with this content, published as the change of `author` (0: the
  // file's owner); returns its number (0 when no such file).
  std::int64_t add_version(std::int64_t file_id, content_ref content, std::int64_t author = 0,
                           bool uploaded = false);
  bool lock_file(std::int64_t file_id, std::int64_t user_id, bool readable = true);
  bool unlock_file(std::int64_t file_id);
  bool set_rights(std::int64_t id, const rights& r);
  bool set_preparing(std::int64_t file_id, bool preparing);
  // The hash of the file's current version is not known yet (see file_version).
  bool set_hash_pending(std::int64_t file_id, bool pending);

  std::optional<folder> find_folder(std::int64_t id) const;
  std::optional<file> find_file(std::int64_t id) const;
  std::vector<folder> subfolders(std::int64_t parent_id) const;
  // The live folder reached from `top` through the "/"-separated names of `path`, empty names
  // skipped; of two live folders of one name, the last in id order. None when a name is missing.
  std::optional<std::int64_t> folder_at_path(std::int64_t top, const std::string& path) const;
  std::vector<file> files_in(std::int64_t parent_id) const;
  // The first live file of that name in the folder (in id order), copying no other record.
  std::optional<file> file_named(std::int64_t parent_id, const std::string& name) const;
  // Every file, live or deleted.
  std::vector<file> every_file() const;

  // The event feed: every change above publishes an event; readers wait for one after a cursor.
  std::int64_t publish(int type, std::int64_t target_id, std::int64_t parent_id,
                       std::int64_t author_id, const std::string& name = "");
  std::vector<event> events_after(std::int64_t cursor) const;
  std::int64_t last_event_id() const;
  // Waits until an event after cursor exists or wait_ms passed; returns the events found.
  std::vector<event> wait_events(std::int64_t cursor, int wait_ms) const;
  // Wakes every waiter (used when the server stops).
  void wake_all();
  // Long polls wait again (after a restart of the server that woke them).
  void wait_again();
  // How many readers wait_events holds at this moment.
  int waiting_readers() const;

  // Changes of the tree made through the file and folder routes; each publishes its event,
  // authored by the acting account (`author`; 0: the item's owner).
  // False when there is no such live item (or, for a move, no such live target folder), and
  // when another live item of the folder already bears the name the item would take there.
  bool set_flags(std::int64_t folder_id, std::int32_t flags);
  bool rename_folder(std::int64_t folder_id, const std::string& name, std::int64_t author = 0);
  bool move_folder(std::int64_t folder_id, std::int64_t parent_id, std::int64_t author = 0);
  // Moves the file into a live folder under a new name (empty: its own).
  bool move_file(std::int64_t file_id, std::int64_t parent_id, const std::string& name, std::int64_t author = 0);
  // Empty texts leave a date as it is.
  bool set_dates(std::int64_t id, const std::string& creation, const std::string& modification);
  // Marks the file, or the folder with everything below it, deleted.
  // With `tell` clear the feed is not told (a test publishes the deletion when it wants).
  bool remove_file(std::int64_t file_id, std::int64_t author = 0, bool tell = true);
  bool remove_folder(std::int64_t folder_id, std::int64_t author = 0);
  // Brings a deleted file back from the platform's bin, as a new version with this content;
  // publishes its creation. False when there is no such deleted file.
  bool restore_file(std::int64_t file_id, const std::string& content, std::int64_t author = 0);
  // Whether a live file or folder other than `except` bears exactly this name in the folder.
  bool name_taken(std::int64_t parent_id, const std::string& name, std::int64_t except = 0) const;
  // The live sub-folder whose name equals `name` when both are lower-cased (ASCII letters).
  std::optional<folder> find_subfolder(std::int64_t parent_id, const std::string& name) const;
  // The content of a live file's current version whose MD5 is `md5`, anywhere.
  std::optional<content_ref> content_with_md5(const std::string& md5) const;

  // Share links, upload links, the user directory, pictures and quotas.
  share_model& sharing() { return shares; }

 private:
  std::int64_t next_id_locked() { return next_id++; }
  // Hands the change to the store, when there is one.
  void record_locked(const model_change& change) const;
  void record_file_locked(const file& f) const;
  void record_folder_locked(const folder& f) const;
  void keep_content(const content_ref& content) const;
  static std::string now_text();
  // The children indexes follow every record's parent_id.
  void place_folder_locked(const folder& f, std::int64_t old_parent);
  // `old_name` is the file's name before a move (unused when it was unplaced).
  void place_file_locked(const file& f, std::int64_t old_parent, const std::string& old_name);
  static constexpr std::int64_t unplaced = -1;
  bool name_taken_locked(std::int64_t parent_id, const std::string& name, std::int64_t except) const;
  // The first live file of that name in the folder in id order, other than `except`.
  const file* first_live_file_locked(std::int64_t parent_id, const std::string& name, std::int64_t except) const;
  std::vector<event> events_after_locked(std::int64_t cursor) const;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool woken = false;
  mutable int waiters = 0;
  std::int64_t next_id = first_id;
  std::int64_t next_event_id = 1;
  model_store* store = nullptr;
  std::map<std::int64_t, user> users;
  // Users' own tokens and issued access tokens, by their SHA-256; refresh tokens likewise.
  std::map<std::string, std::int64_t> token_users;
  std::map<std::string, std::int64_t> refresh_tokens;
  std::map<std::int64_t, folder> folders;
  std::map<std::int64_t, file> files;
  // Each folder's children by id (roots under 0), live or deleted.
  std::map<std::int64_t, std::set<std::int64_t>> child_folders, child_files;
  // Each folder's files by name (live or deleted, in id order): a lookup by name no longer walks
  // a folder of many files.
  std::map<std::pair<std::int64_t, std::string>, std::set<std::int64_t>> file_names;
  std::vector<event> feed;
  share_model shares;
};

// Event types of the feed, as the client numbers them.
namespace event_types {
constexpr int add_file = 3, mod_file = 4, del_file = 5, add_dir = 6, mod_dir = 7, del_dir = 8,
              lock = 11, unlock = 12, mod_rights = 17;
}

}  // namespace fakeplatform
