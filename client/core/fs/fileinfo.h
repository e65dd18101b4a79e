#pragma once
// File and folder records: what the program knows of one file or folder, from the platform, the
// folder caches or the local disk. A folder record owns its sub-folder and file records, so one
// record can hold a whole tree.
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/datetimevalue.h"

class FolderInfoCustom;

// The ids of the folders the platform does not have: -1 the user's root, -2 the space of the
// folders shared with the user, -3 the corporate space.
inline bool is_virtual_root_id(std::int64_t id) { return id == -1 || id == -2 || id == -3; }

class BaseFileInfo {
 public:
  BaseFileInfo() = default;
  BaseFileInfo(const BaseFileInfo&) = delete;
  BaseFileInfo& operator=(const BaseFileInfo&) = delete;

  // Creates the item at local_path; false when that fails.
  virtual bool createOnDisk() = 0;
  virtual ~BaseFileInfo() = default;

  std::string name;
  std::int64_t id = 0;         // 0: not known on the platform; -1, -2, -3: pseudo root folders
  std::int64_t parent_id = 0;
  FolderInfoCustom* parent = nullptr;  // back link only, never owning
  QString local_path;
  bool can_download = true;
  bool can_read = true;
  bool can_write = true;
  bool can_edit = true;
  bool can_delete = true;
  bool can_share = true;
  datetimevalue modification;
  QDateTime creation;
};

// The platform's lock on a file.
struct lockinfo {
  lockinfo() = default;
  lockinfo(std::string owner_id_, bool readable_, bool writeable_, std::string owner_)
      : owner_id(std::move(owner_id_)), owner(std::move(owner_)), readable(readable_), writeable(writeable_) {}

  std::string owner_id;  // account id of the holder
  std::string owner;     // the holder's name as shown
  bool readable = false;
  bool writeable = false;
};

class FileInfoCustom : public BaseFileInfo {
 public:
  FileInfoCustom() = default;
  // Creates the missing folders above local_path and the file itself (empty when missing; an
  // existing file keeps its content).
  bool createOnDisk() override;
  ~FileInfoCustom() override;

  QString guid;
  std::uint64_t size = 0;
  std::string hash;
  lockinfo* lock = nullptr;  // owned
};

class FolderInfoCustom : public BaseFileInfo {
 public:
  FolderInfoCustom() = default;
  // Creates the folder (with its missing parents), then its files, then its sub-folders; stops
  // at the first failure and leaves what it created.
  bool createOnDisk() override;
  ~FolderInfoCustom() override;

  std::int32_t flags = 0;
  std::int32_t nb_d_folders = 0;
  std::uint64_t size = 0;
  std::vector<FolderInfoCustom*> folders;  // owned
  std::vector<FileInfoCustom*> files;      // owned
  std::int32_t sync_type = 0;
  QString path;
  QString owner_id;
  // Set by a disk listing only: the platform id the folder's marker file names; 0 when it holds
  // none, -1 when it holds several.
  std::int64_t listed_marker = 0;
};
