#pragma once
// Stands in for SHChangeNotify: nothing on the Linux desktop redraws overlay icons from such
// a call, so each notification is recorded, in order, in a process-wide sink that tests and
// diagnostics read (and in the test journal of testjournal.h). The sink keeps the most recent
// kSinkCapacity notifications.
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

struct change_notification {
  long event = 0;
  unsigned flags = 0;
  std::string item1;  // UTF-8; empty when the call had no item
  std::string item2;
};

// SHChangeNotify. Callable from any thread.
void change_notify(long event, unsigned flags, const std::string& item1 = {},
                   const std::string& item2 = {});

// The recorded notifications, oldest first.
std::vector<change_notification> recorded_notifications();
void clear_recorded_notifications();

}  // namespace oscompat::shell
