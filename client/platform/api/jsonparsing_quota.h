#pragma once
// Readers of the quota answer and of the root folder list.
#include <list>
#include <memory>
#include <string>

#include "fs/platformqueries.h"

namespace jsonparsing {

// {"platform": {"quota", "used"}, "user": {...}, optionally "folder": {"quota", "used",
// "folder"}}, quotas null or unsigned; none when any part is missing or malformed.
std::optional<quotainfo> get_quota(const std::string& body);

// Appends one record per root of a root list ([{"type", "id", "name", "content": {"folders"}}]):
// the private root with its id, the corporate space as -3, the shared space as -2, each with
// its first-level folders. A body that is no array adds nothing and gives true; a root without
// "type", or a private root without "id", empties the whole list and gives false.
bool get_roots(const std::string& body, std::list<std::shared_ptr<FolderInfoCustom>>& roots);

}  // namespace jsonparsing
