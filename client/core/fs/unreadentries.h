#pragma once
// The entries a local listing found in a folder but could not read (a sub-folder the user may
// not open, or every entry of a folder that may be read but not searched). They are left out of
// the listing's records and must never be taken for items deleted. Each listing of a folder
// replaces what the last one left out there.
#include <string>
#include <vector>

namespace unreadentries {

// Records the names the listing of `folder` left out; none: it was read whole.
void set(const std::string& folder, std::vector<std::string> names);

// Whether the last listing of `folder` left `name` out unread.
bool left_out(const std::string& folder, const std::string& name);

}  // namespace unreadentries
