#include "store/storelog.h"

namespace storelog {

// Wired to the program logger once it is part of the core.
void error(const std::string&) {}
void info(const std::string&) {}
void debug(const std::string&) {}
void catalogue_error(const char*, const std::string&) {}

}  // namespace storelog
