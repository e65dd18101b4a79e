#pragma once
// Replaces a small file of the program's own in one step: written to a temporary file beside
// it (0600), flushed, then renamed over it.
#include <string>

namespace oscompat {

bool write_file_atomic(const std::string& path, const std::string& text);

}  // namespace oscompat
