#pragma once
// QueltHelperInstaller's command line: one command word, its folders and its answer.
#include <string>
#include <vector>

namespace helperinstaller {

// The program: the log and the crash filter, the command word (the first argument, exact
// case), the folders derived from the program's own one, the command; the exit code.
int run_installer(const std::vector<std::string>& arguments);

}  // namespace helperinstaller
