#pragma once
// Stands in for a per-user URL-scheme key: a desktop entry that handles
// x-scheme-handler/<scheme> ($XDG_DATA_HOME/applications/queltdadaz-<scheme>.desktop), made the
// default handler of the scheme in $XDG_CONFIG_HOME/mimeapps.list, so that opening a
// "<scheme>://..." URL starts the program with the URL as its argument.
#include <string>

namespace oscompat::urlscheme {

// The desktop entry's file; empty for a scheme that is not [a-z][a-z0-9+.-]*.
std::string entry_path(const std::string& scheme);

// Writes the entry (atomically) and makes it the scheme's default; other lines of
// mimeapps.list are kept. `name` is the entry's Name, `program` the program file.
bool register_scheme(const std::string& scheme, const std::string& name, const std::string& program);

// The handler mimeapps.list names for the scheme; empty when none.
std::string default_handler(const std::string& scheme);

}  // namespace oscompat::urlscheme
