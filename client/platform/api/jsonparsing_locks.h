#pragma once
// Reader of the lock list answer.
#include <memory>
#include <string>
#include <vector>

#include "fs/fileinfo.h"

namespace jsonparsing {

// [{"file", "owner_id", "owner", "readable", "writeable"}, ...]: one file record with its
// lock per well-formed element, in order; malformed elements are skipped, and an answer that
// is no array gives none.
std::vector<std::unique_ptr<FileInfoCustom>> get_lock_files(const std::string& body);

}  // namespace jsonparsing
