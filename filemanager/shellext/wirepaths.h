#pragma once
// Paths on the local protocol's wire. A request separates its fields with "|" and the paths of
// a selection with ";", and ends at a line feed; Linux allows all three (and a carriage
// return) in a name. Inside a path exactly "%", ";", "|", CR and LF travel as "%25", "%3B",
// "%7C", "%0D" and "%0A"; every other byte as it is, so a path without them is unchanged on
// the wire. The extensions' client encodes, the program's server decodes.
#include <string>
#include <vector>

namespace wirepaths {

std::string encode(const std::string& path);
// Reads back exactly the five escapes (hexadecimal digits in either case); any other "%"
// stays as it came.
std::string decode(const std::string& field);

// The paths encoded and joined by ";", and a field split on ";" with each path decoded.
std::string join(const std::vector<std::string>& paths);
std::vector<std::string> split(const std::string& field);

}  // namespace wirepaths
