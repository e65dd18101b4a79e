/*
 * Holds links, directory entries, pictures and quotas in memory, with each public method taking
 * the one mutex for its whole body and returning copies, so callers never keep a reference into
 * the maps. Adding, updating or removing a link ends in record_locked, which passes the full set
 * of links to the store before the lock is released. Directory, pictures and quotas never reach
 * the store.
 */
#include "sharemodel.h"

#include <algorithm>
#include <cctype>

#include "platformmodel.h"

namespace fakeplatform {

namespace {

std::string lower(std::string s) {
  // std::tolower is undefined for negative values, so bytes above 0x7F must arrive as unsigned
  // char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

share_link share_model::add_share(share_link link) {
  std::lock_guard<std::mutex> lock(mutex);
  // Any id the caller set is overwritten. Shares and upload links draw from the same counter, so
  // with no restored links the first link gets id 4294967303 and, as a share without a key,
  // "s4294967303".
  link.id = next_id++;
  if (link.key.empty()) link.key = "s" + std::to_string(link.id);
  share_links[link.id] = link;
  record_locked();
  return link;
}

std::optional<share_link> share_model::find_share(std::uint64_t id) const {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = share_links.find(id);
  if (it == share_links.end()) return std::nullopt;
  return it->second;
}

bool share_model::remove_share(std::uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex);
  if (share_links.erase(id) == 0) return false;
  record_locked();
  return true;
}

std::vector<share_link> share_model::shares() const {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<share_link> out;
  for (const auto& [id, link] : share_links) out.push_back(link);
  return out;
}

upload_link share_model::add_upload_link(upload_link link) {
  std::lock_guard<std::mutex> lock(mutex);
  link.id = next_id++;
  if (link.key.empty()) link.key = "u" + std::to_string(link.id);
  upload_links[link.id] = link;
  record_locked();
  return link;
}

std::optional<upload_link> share_model::find_upload_link(std::uint64_t id) const {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = upload_links.find(id);
  if (it == upload_links.end()) return std::nullopt;
  return it->second;
}

bool share_model::update_upload_link(const upload_link& link) {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = upload_links.find(link.id);
  if (it == upload_links.end()) return false;
  // Replaces the whole record, owner and folder included, so callers should start from a copy that
  // find_upload_link returned.
  it->second = link;
  record_locked();
  return true;
}

bool share_model::remove_upload_link(std::uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex);
  if (upload_links.erase(id) == 0) return false;
  record_locked();
  return true;
}

// The caller must already hold the mutex, which is not recursive: locking here, or a store calling
// back into this model from record_links, would deadlock.
void share_model::record_locked() const {
  if (!store) return;
  std::vector<share_link> all_shares;
  std::vector<upload_link> all_uploads;
  for (const auto& [id, link] : share_links) all_shares.push_back(link);
  for (const auto& [id, link] : upload_links) all_uploads.push_back(link);
  store->record_links(all_shares, all_uploads);
}

void share_model::set_store(model_store* s) {
  std::lock_guard<std::mutex> lock(mutex);
  // Attaching a store writes nothing by itself; the links reach it at the next change.
  store = s;
}

void share_model::restore(std::vector<share_link> shares, std::vector<upload_link> uploads) {
  std::lock_guard<std::mutex> lock(mutex);
  share_links.clear();
  upload_links.clear();
  for (auto& link : shares) {
    // The counter only moves up: a restored id of 4294967310 makes the next new one 4294967311,
    // while lower ids leave it alone.
    next_id = std::max(next_id, link.id + 1);
    share_links[link.id] = std::move(link);
  }
  for (auto& link : uploads) {
    next_id = std::max(next_id, link.id + 1);
    upload_links[link.id] = std::move(link);
  }
}

void share_model::add_directory_entry(const directory_entry& entry) {
  std::lock_guard<std::mutex> lock(mutex);
  directory.push_back(entry);
}

std::vector<directory_entry> share_model::search(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex);
  const std::string needle = lower(text);
  std::vector<directory_entry> out;
  for (const auto& e : directory)
    for (const std::string* field : {&e.firstname, &e.lastname, &e.email})
      if (lower(*field).find(needle) != std::string::npos) {
        out.push_back(e);
        // Leaves just the field loop, so an entry matching in several fields is listed once. An
        // empty text matches every entry.
        break;
      }
  return out;
}

void share_model::set_picture(std::int64_t user_id, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mutex);
  pictures[user_id] = bytes;
}

std::optional<std::string> share_model::picture(std::int64_t user_id) const {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = pictures.find(user_id);
  if (it == pictures.end()) return std::nullopt;
  return it->second;
}

void share_model::set_quotas(const quota_limits& value) {
  std::lock_guard<std::mutex> lock(mutex);
  limits = value;
}

quota_limits share_model::quotas() const {
  std::lock_guard<std::mutex> lock(mutex);
  return limits;
}

}  // namespace fakeplatform
