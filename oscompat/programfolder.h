#pragma once
// The folder of the running program's file: where the programs and libraries it starts lie.
#include <string>

namespace oscompat {

// Without a trailing "/"; the folder named by use_program_folder when there is one; "" when
// the program's file cannot be read.
std::string program_folder();
// The folder above it, where the installation lies, ending with "/"; "" when the program's
// folder is unknown or not an absolute path.
std::string installation_folder();
// Names another folder in its place (tests name the build's program folder); "" forgets it.
void use_program_folder(const std::string& folder);

}  // namespace oscompat
