#pragma once
// Stands in for the share check of a read-write open: on Linux such an open always succeeds,
// so a document an editor keeps open is recognised by the lock the editor holds on it.
#include <string>

namespace oscompat {

// True when another open of the file holds a lock on it: an flock (the program's other
// processes, and editors that use flock) or a POSIX or open-file-description record lock
// (editors that use fcntl). False for a file that cannot be opened.
bool file_lock_held(const std::string& path);

}  // namespace oscompat
