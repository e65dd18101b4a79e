/*
 * Builds the folder and file tree on disk and returns its relative paths in order of creation.
 * Folders come first, each below a parent with a smaller number, then the files are dealt out over
 * them in turn. Names, sizes and layout follow from the two counts alone, so equal counts give
 * equal trees. A failed step, including a top folder that already exists, prints the error and
 * exits with status 2.
 */
#include "benchtree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

tree make_tree(const std::string& parent, int folders, int files) {
  tree t;
  t.root = parent + "/Sync";
  ::mkdir(parent.c_str(), 0700);
  if (::mkdir(t.root.c_str(), 0700) != 0) {
    std::perror(t.root.c_str());
    std::exit(2);
  }
  // Folder i (from 1) hangs below folder (i - 1) / 8; folder 0 is the root.
  std::vector<std::string> rel(static_cast<size_t>(folders) + 1);
  for (int i = 1; i <= folders; ++i) {
    // Folders 1 to 8 land in the root and 9 to 16 in folder 1. The parent's index is smaller than
    // i, so it already exists.
    const std::string& up = rel[static_cast<size_t>((i - 1) / 8)];
    rel[static_cast<size_t>(i)] = (up.empty() ? "" : up + "/") + "Folder " + std::to_string(i);
    const std::string path = t.root + "/" + rel[static_cast<size_t>(i)];
    if (::mkdir(path.c_str(), 0700) != 0) {
      std::perror(path.c_str());
      std::exit(2);
    }
    t.folders.push_back(rel[static_cast<size_t>(i)]);
  }
  static const char* const kinds[] = {".docx", ".txt", ".jpg", ".pdf", ".xlsx", ".odt", ".png", ""};
  const std::string body(64, 'x');
  for (int n = 0; n < files; ++n) {
    // Spread over the folders (the root included), a few bytes each.
    const size_t folder = static_cast<size_t>(n % (folders + 1));
    std::string name = "Document " + std::to_string(n) + kinds[n % 8];
    const std::string r = rel[folder].empty() ? name : rel[folder] + "/" + name;
    const std::string path = t.root + "/" + r;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Sizes cycle from 0 to 63 bytes, within the 64-byte body; every 64th file is empty.
    if (fd < 0 || ::write(fd, body.data(), static_cast<size_t>(n % 64)) < 0) {
      std::perror(path.c_str());
      std::exit(2);
    }
    ::close(fd);
    t.files.push_back(r);
  }
  return t;
}

}  // namespace bench
