#pragma once
// The tree the file benchmarks walk: `files` small files spread evenly over `folders` folders
// (an eight-way tree, about five levels deep), made once per program below a scratch folder.
#include <string>
#include <vector>

namespace bench {

struct tree {
  std::string root;                    // the tree's top folder
  std::vector<std::string> folders;    // every folder below the root, relative, parents first
  std::vector<std::string> files;      // every file, relative to the root
};

// Builds the tree below `parent` (created when missing).
tree make_tree(const std::string& parent, int folders = 5000, int files = 100000);

}  // namespace bench
