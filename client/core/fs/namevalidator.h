#pragma once
// The one gate through which a name that comes from outside (the platform, a peer, a command
// line) becomes a local path. A name is one path element: not empty, not "." or "..", holding
// neither "/" nor NUL. The joined path must stay inside its root, also through links that
// already exist on the way.
#include <string>

namespace namevalidator {

// Whether `name` may name one item inside a local folder.
bool is_valid_name(const std::string& name);

// root + "/" + name when the name is valid and the result stays inside root; false otherwise
// (out is then left unchanged).
bool join_name(const std::string& root, const std::string& name, std::string& out);

// The same for a relative path of several names separated by "/" (each element must be a valid
// name; no leading "/", no empty element).
bool join_relative(const std::string& root, const std::string& relative, std::string& out);

// Whether `path` lies strictly inside `root`, judged on the folders that exist (links
// resolved) and, below them, on the text.
bool stays_inside(const std::string& root, const std::string& path);

}  // namespace namevalidator
