#pragma once
// What the helper installer asks of a path before it moves, lists or registers anything.
#include <string>

namespace helperinstaller {

// Something is there under this name, a link counting as itself (not followed).
bool exists(const std::string& path);
// A folder, through links; false for "".
bool is_folder(const std::string& path);

}  // namespace helperinstaller
