#pragma once
// The sharing side of the platform: share links (and the e-mails that sent them), upload links,
// the directory that the user search looks through, users' pictures, and the storage quotas.
// Its own mutex guards it; the platform model holds one, and hands it its store: the links are
// kept, the rest is the tests' seeding.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fakeplatform {

class model_store;

struct share_root {
  std::int64_t id = 0;
  int type = 0;  // 1 file, 0 folder
};

struct share_recipient {
  std::string email;
  std::string phone;
};

struct share_link {
  std::uint64_t id = 0;
  std::int64_t owner_id = 0;
  std::string name;
  std::string key;
  std::string password;
  std::string expiration_date;
  std::uint32_t flags = 0;
  std::vector<share_root> roots;
  // Set when the link was sent by e-mail.
  std::vector<share_recipient> recipients;
  std::string object;
  std::string content;
};

struct upload_link {
  std::uint64_t id = 0;
  std::int64_t owner_id = 0;
  std::int64_t folder_id = 0;
  std::string key;
  std::string expiration_date;
};

// One entry of the directory: a platform user (its id in decimal) or a contact (any id text,
// for example "externe_..." for an address outside the platform).
struct directory_entry {
  std::string id;
  std::string firstname;
  std::string lastname;
  std::string phone;
  std::string email;
};

// Limits of the storage; none means no limit.
struct quota_limits {
  std::optional<std::uint64_t> platform;
  std::map<std::int64_t, std::optional<std::uint64_t>> users;    // by user id
  std::map<std::int64_t, std::optional<std::uint64_t>> folders;  // by folder id
};

class share_model {
 public:
  // Ids start above 2^32, as the platform model's do.
  static constexpr std::uint64_t first_id = (std::uint64_t(1) << 32) + 7;

  // Stores the link under a new id, with a key made up when it has none; returns what it stored.
  share_link add_share(share_link link);
  std::optional<share_link> find_share(std::uint64_t id) const;
  bool remove_share(std::uint64_t id);
  std::vector<share_link> shares() const;

  upload_link add_upload_link(upload_link link);
  std::optional<upload_link> find_upload_link(std::uint64_t id) const;
  bool update_upload_link(const upload_link& link);
  bool remove_upload_link(std::uint64_t id);

  void add_directory_entry(const directory_entry& entry);
  // Entries whose first name, last name or e-mail holds the text (ASCII case ignored), in
  // the order they were added.
  std::vector<directory_entry> search(const std::string& text) const;

  void set_picture(std::int64_t user_id, const std::string& bytes);
  std::optional<std::string> picture(std::int64_t user_id) const;

  void set_quotas(const quota_limits& limits);
  quota_limits quotas() const;

  // Replaces the links with those a store kept; new ids follow theirs.
  void restore(std::vector<share_link> shares, std::vector<upload_link> uploads);
  // From now on each change of the links hands them all to the store (null: memory only).
  void set_store(model_store* store);

 private:
  void record_locked() const;

  mutable std::mutex mutex;
  model_store* store = nullptr;
  std::uint64_t next_id = first_id;
  std::map<std::uint64_t, share_link> share_links;
  std::map<std::uint64_t, upload_link> upload_links;
  std::vector<directory_entry> directory;
  std::map<std::int64_t, std::string> pictures;
  quota_limits limits;
};

}  // namespace fakeplatform
