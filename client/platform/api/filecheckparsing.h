#pragma once
// Readers of the answers of the file-state request and of the block upload: the file the
// platform describes, and the stream length an unfinished upload task holds.
#include <cstdint>
#include <memory>
#include <string>

#include "fs/fileinfo.h"

namespace jsonparsing {

// The object's member "file" when it is an object, else the object itself; none (logged)
// when the body is not a JSON object.
std::unique_ptr<FileInfoCustom> get_file_infos_from_file_check(const std::string& body);
// {"task": {"length": N}}: N; 0 when missing or not an unsigned 64-bit integer.
std::uint64_t get_task_length(const std::string& body);

}  // namespace jsonparsing
