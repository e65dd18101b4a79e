#pragma once
// Results of the conflict tests that guard uploads and downloads, and of the file-state
// request that starts a block upload.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fs/fileinfo.h"

enum class ConflictKind : std::int32_t {
  NoConflict = 0,
  FileCreated = 1,          // a file the trees do not know as synchronised is on the overwritten side
  FileModified = 2,         // the overwritten side changed since the last synchronisation
  FileDeleted = 3,          // the overwritten side no longer has the file
  RemoteForbidden = 4,      // upload: the platform refused the remote file information
  TreeError = 6,            // a folder-tree lookup failed
  LocalHashMissing = 7,     // the local file's MD5 could not be computed
  VersionsUnavailable = 8,  // the remote file's versions could not be read
  TaskRoot = 9,             // upload: the path is the task's root folder
  RootUnknown = 10,         // upload: the task has no remote root id
  ParentUnknown = 11,       // upload: the remote file's parent id could not be read
  RemoteInfoError = 12,     // upload: the remote file information failed otherwise
  PaymentRequired = 13,     // upload: the platform wants payment
};

// The program exception's code of an upload whose target id the block upload stream cannot
// carry (its id fields have 32 bits): no attempt can succeed, the upload ends at once.
constexpr int kIdBeyondStream = 20;

struct conflictresult {
  conflictresult() = default;
  conflictresult(ConflictKind k, bool may_overwrite) : kind(k), ok(may_overwrite) {}

  ConflictKind kind = ConflictKind::NoConflict;
  bool ok = true;  // the transfer may overwrite the other side
  // Upload without a conflict: the platform's record of the file at that path, when the test
  // fetched one (its MD5 tells whether the platform holds the local content already).
  std::unique_ptr<FileInfoCustom> remote;
};

// What the platform holds of a file about to be uploaded.
struct file_check_result {
  // 0 this content, 1 part of this upload's stream, 2 other content (send a new version),
  // 3 no such file (send a new file), 4 permission denied, 5 locked by someone else,
  // 6 no room left, 7 a name the platform refuses.
  int state = 0;
  std::unique_ptr<FileInfoCustom> file;                 // states 0 and 2
  std::optional<std::vector<std::string>> hashes;       // state 2: the version's block MD5 list
  std::uint64_t length = 0;                             // state 1: stream bytes held
};
