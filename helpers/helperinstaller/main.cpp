// QueltHelperInstaller: puts the file-manager extensions in place for the program, one command
// word per run, and answers with its exit code.
#include <string>
#include <vector>

#include "installer.h"

int main(int argc, char** argv) {
  return helperinstaller::run_installer(std::vector<std::string>(argv + 1, argv + argc));
}
