#pragma once
// Stands in for SHChangeNotify: each notification is recorded, in order, in a process-wide sink
// that tests and diagnostics read (and in the test journal of testjournal.h), and published to
// the user's other processes as one line of the file kPublishedFile in the private run-time
// folder, which the file-manager bridges watch to redraw what changed. The sink keeps the most
// recent kSinkCapacity notifications; the file is replaced by a new one once it passes
// kPublishedLimit bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace oscompat::shell {

inline constexpr long SHCNE_ATTRIBUTES = 0x800;
inline constexpr long SHCNE_ASSOCCHANGED = 0x8000000;
inline constexpr unsigned SHCNF_IDLIST = 0;
inline constexpr unsigned SHCNF_PATHW = 5;

inline constexpr std::size_t kSinkCapacity = 10000;
inline constexpr const char* kPublishedFile = "shellnotify";
inline constexpr std::size_t kPublishedLimit = 256 * 1024;

struct change_notification {
  long event = 0;
  unsigned flags = 0;
  std::string item1;  // UTF-8; empty when the call had no item
  std::string item2;
};

// SHChangeNotify. Callable from any thread.
void change_notify(long event, unsigned flags, const std::string& item1 = {},
                   const std::string& item2 = {});
// SHChangeNotify for each item in turn (no second item), published in one write: a path and
// the folders above it cost one opening of the published file instead of one each.
void change_notify_each(long event, unsigned flags, const std::vector<std::string>& items);

// The recorded notifications, oldest first.
std::vector<change_notification> recorded_notifications();
void clear_recorded_notifications();

// The published file of this user (empty when there is no run-time folder).
std::string published_path();

// Where a reader stands in the published file.
struct published_position {
  std::string file;  // the file's first line, which names it: a new file is read from its start
  std::uint64_t offset = 0;
};

// Reads the notifications published since `at` (complete lines only) and moves `at` past them.
// When the file was replaced since, `restarted` is set: notifications in between may be lost,
// so a reader refreshes everything. A first read (a position never used) does not count.
std::vector<change_notification> read_published(const std::string& path, published_position& at,
                                                bool& restarted);

}  // namespace oscompat::shell
