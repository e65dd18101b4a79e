#pragma once
// The platform model kept on disk: a folder holding an SQLite index of users, tokens (by
// their digests), folders, files with their versions and locks, the event feed and the share
// and upload links, beside a
// folder of contents named by their MD5, each written once. Every change of the model is
// written as it is made, so a platform started again on the folder answers as it did.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platformmodel.h"

struct sqlite3;

namespace fakeplatform {

class disk_store : public model_store {
 public:
  // Opens the index in the folder, making folder and index when missing. Throws when it cannot.
  explicit disk_store(const std::string& folder);
  ~disk_store() override;
  disk_store(const disk_store&) = delete;
  disk_store& operator=(const disk_store&) = delete;

  // Everything kept so far; contents are read from their files on first use.
  model_state load();
  void keep_content(const content_ref& content) override;
  void record(const model_change& change) override;
  void record_links(const std::vector<share_link>& shares, const std::vector<upload_link>& uploads) override;

  // Small settings of the platform kept beside the model (its port...).
  std::optional<std::string> setting(const std::string& name);
  void set_setting(const std::string& name, const std::string& value);

  std::string content_path(const std::string& md5) const;

 private:
  void exec(const char* sql);
  std::string base;  // the data folder
  sqlite3* db = nullptr;
  std::mutex mutex;
};

}  // namespace fakeplatform
