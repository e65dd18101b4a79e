#pragma once
// The one gate through which a name that comes from outside (the platform, a peer, a command
// line) becomes a local path. A name is one path element: not empty, not "." or "..", holding
// neither "/" nor NUL. The joined path must stay inside its root, also through links that
// already exist on the way.
#include <string>
#include <unordered_map>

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

// The same checks for the many names of one pass over a task's tree: the root is resolved
// once, and each existing folder on the way once (one lstat, from its parent's place), so the
// names of a folder already seen cost no system call. A walk trusts what it found for as long
// as it lives: make one per pass.
class walk {
 public:
  explicit walk(const std::string& root);

  // `folder` + "/" + name, where `folder` is the root or a folder below it.
  bool join_name(const std::string& folder, const std::string& name, std::string& out);
  bool join_relative(const std::string& relative, std::string& out);
  bool stays_inside(const std::string& path);

 private:
  // What was found of one existing folder below the root.
  struct place {
    std::string real;    // its path with links resolved; empty when that failed
    bool inside = false;  // its real path is the root's or below it
    bool below = false;   // its real path is below the root's, its parent's in the root's
  };
  const place* place_of(const std::string& folder);
  bool checked(const std::string& path);  // stays_inside for a path without trailing "/"

  std::string root_;       // without trailing "/"
  std::string real_root_;  // empty until the root exists
  std::unordered_map<std::string, place> places_;
  std::string folder_, joined_;  // room reused from one name to the next
  std::string last_folder_;      // the folder asked about last, and its place
  const place* last_place_ = nullptr;
};

}  // namespace namevalidator
