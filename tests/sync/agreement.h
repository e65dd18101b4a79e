#pragma once
// The agreement check that ends every engine test: once the engine is idle, the task folder on
// disk, the double's model of the task's remote folder, both folder trees in the engine's
// memory and their rows in folderscache.db hold the same items (path, kind, size, MD5, platform
// id), each tree's index by id holds exactly its nodes, and nothing is left over (a temporary transfer file in the task folder, a file in the
// program's temporary folders, a marker naming another folder, a content the engine uploaded
// twice in a row).
//
//   EXPECT_TRUE(agreement::agree(t.d, t.task));
//   EXPECT_TRUE(agreement::agree(t.d, t.task, agreement::expected().apart("Part/f.txt", "why")));
//
// Idle: the engine reports no pending work (queues, held and delayed events, the event threads'
// lists, transfers, the watcher's records, partial synchronisations), and its last long poll of
// the feed asked for an event after the last one the double published. The check compares once
// idle and compares again while the sides disagree, until they agree or the time-out passes;
// its failure names each path, each field that differs and every side's value, or the work
// still pending.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "enginedriver.h"
#include "taskstate.h"

namespace agreement {

// Outcomes the engine's rules make on purpose, each with its reason. Each must be seen: an
// expected difference that does not show fails the check too.
class expected {
 public:
  // The path and everything below it differ between the sides; they are left out.
  expected& apart(const std::string& path, const std::string& reason);
  // Every path whose last name `name_apart` takes differs between the sides, with what lies
  // below it (names the engine never synchronises wherever they end up).
  expected& apart_names(std::function<bool(const std::string& name)> name_apart, const std::string& reason);
  // Events whose attempts are used up wait in the retry list: the engine counts as idle.
  expected& parked(const std::string& reason);
  // The engine asks the feed no more: idle does not wait for its long poll.
  expected& feed_stopped(const std::string& reason);
  // A file of the temporary folders ("Downloads/1006") may be left: a killed run's transfer
  // that no later run takes up (the start's purge of week-old transfer files removes it).
  expected& left_by_kill(const std::string& temp_file);
  // The file went up again with the content the platform held: a forced upload sends the whole
  // file whatever the platform holds.
  expected& sent_again(const std::string& path, const std::string& reason);
  // Spellings of one name in one folder (its Unicode compositions): the engine synchronises one
  // of them and leaves the others on this side alone. Those that differ are left out; one of
  // them must agree.
  expected& spellings(const std::vector<std::string>& paths, const std::string& reason);

  struct item {
    std::string path;
    std::string reason;
  };
  std::vector<item> apart_paths;
  std::function<bool(const std::string&)> names_apart;
  std::vector<std::string> killed_leftovers;
  std::vector<item> sent_again_paths;
  std::vector<std::vector<std::string>> spelling_groups;
  bool parked_events = false;
  bool feed_stopped_for_good = false;
};

struct subject {
  std::string root;  // the task folder
  fakeplatform::server* platform = nullptr;
  std::int64_t remote_root = 0;
  std::string temp_folder;  // the program's temporary folder (Uploads, Downloads below it)
  // The engine's state of the task now; none when it cannot be asked.
  std::function<std::optional<enginehost::task_state>()> state;
};

::testing::AssertionResult agree(const subject& s, const expected& e = {}, int timeout_ms = 90000);
// The driver's engine, for its task.
::testing::AssertionResult agree(enginedriver::driver& d, int task, const expected& e = {}, int timeout_ms = 90000);

}  // namespace agreement
