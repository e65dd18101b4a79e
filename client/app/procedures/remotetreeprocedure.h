#pragma once
// The frame shared by the procedures that work on one remote folder tree ("conflict",
// "junkfiles", "dltoroot"): their argument forms, the configuration and login checks, the
// listing of the whole tree, and the opening and closing lines.
#include <cstdint>
#include <optional>

#include "api/apifunctions.h"

// Argument forms after the word: nothing, "fix", a folder id, or "fix" then a folder id.
struct tree_arguments {
  bool fix = false;
  std::int64_t folder_id = 0;  // 0: the account's first root folder
};
// The arguments read from argv (argc counts argv[0] and the word); none when they are
// invalid. A folder id is a decimal number; text after it is ignored.
std::optional<tree_arguments> read_tree_arguments(int argc, char** argv);

// The object of one remote-tree procedure for its whole run: the platform client the frame
// fills after the login, and what the procedure does with the listed tree.
class remote_tree_procedure {
 public:
  virtual ~remote_tree_procedure() = default;

  // Lists the folder's whole tree with `client` and walks it; a listing failure is logged.
  void process_root(std::int64_t folder_id, bool fix);

  apifunctions client;

 protected:
  // The procedure's walk over the listed tree, which it may change; the tree is released
  // after it.
  virtual void walk(FolderInfoCustom& root, bool fix) = 0;
};

// Runs the frame: nothing at all for a wrong argument count; otherwise the header line, the
// checks, the login and the root step of `procedure`, then the closing line and its pause.
void run_remote_tree_procedure(int argc, char** argv, const char* header_key, remote_tree_procedure& procedure);
