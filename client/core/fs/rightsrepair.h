#pragma once
// When one of the program's own changes is refused although the program should be allowed,
// its mirrored deny entries have drifted from the platform's rights: the folder and each of
// its ancestors up to the task's root get them removed and the platform's rights written again.
#include <string>

namespace fenwa::ntfs {

// Lets the exceptions of apply_distant_rights through; the folders done before keep their
// new entries.
void resolve_w0m0d0(const std::string& folder);

}  // namespace fenwa::ntfs
