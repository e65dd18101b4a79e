#pragma once
// What a running engine holds of one task, for the agreement checks of the tests: the work it
// still has, both folder trees as the registry holds them, and both trees as folderscache.db
// holds them. The engine's small program hands it over as one line of JSON, so a test can look
// into an engine that runs in another process.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FolderInfoCustom;

namespace enginehost {

// One file or folder of a tree, by its path below the task root ("a/b.txt").
struct tree_entry {
  std::string path;
  bool folder = false;
  std::int64_t id = 0;
  std::uint64_t size = 0;  // files
  std::string md5;         // files
  int sync_type = 0;       // folders
};

struct task_state {
  bool known = false;                // the engine has the task
  std::vector<std::string> pending;  // "<list>: <count>"; empty when the engine is idle
  std::vector<tree_entry> local_tree, remote_tree;  // the registry's trees
  std::vector<tree_entry> local_rows, remote_rows;  // folderscache.db's trees
  std::vector<std::string> index_faults;            // where the trees' indexes differ from them
};

// The task's recorded tree (local or remote), with its files, as folderscache.db holds it; null
// for a task TaskManager does not know.
std::unique_ptr<FolderInfoCustom> read_tree(int task_id, bool local);

// Reads the state of the task; on the engine thread (the manager's).
task_state read_task_state(int task_id);
// Only whether the engine has the task and its pending work, without the trees: cheap enough
// to ask often without the asking showing in the engine's memory.
task_state read_task_pending(int task_id);

std::string to_json(const task_state& state);
std::optional<task_state> task_state_from_json(const std::string& text);

}  // namespace enginehost
