#pragma once
// The store's log lines: one place that turns the store's texts into logger calls, so every
// statement function logs with the same kind and levels.
#include <string>

namespace storelog {

void error(const std::string& text);
void info(const std::string& text);
void debug(const std::string& text);

// The catalogue text of `key` with `arg` in place of its "%s", at ERROR.
void catalogue_error(const char* key, const std::string& arg);
// The catalogue text of `key` (no argument), at ERROR.
void catalogue_error(const char* key);
// The open failure of a database file (key CV2_OPEN_SQLITEFILE_ERROR or CV2_OPEN_CACHE_ERROR).
inline void open_failed(const char* key, const std::string& path) { catalogue_error(key, path); }

}  // namespace storelog
