#pragma once
// Readers of the quota answer and of the root folder list.
#include <string>

#include "fs/fshooks.h"

// The storage the platform, the user and a folder may use and use; an absent quota is no limit.
using quotainfo = hooks::apifunctions::quotas;

namespace jsonparsing {

// {"platform": {"quota", "used"}, "user": {...}, optionally "folder": {"quota", "used",
// "folder"}}, quotas null or unsigned; none when any part is missing or malformed.
std::optional<quotainfo> get_quota(const std::string& body);

}  // namespace jsonparsing
