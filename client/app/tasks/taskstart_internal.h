#pragma once
// What the steps of a task start share.
#include <boost/timer/timer.hpp>

#include <string>

#include "runtime/applogger.h"
#include "store/configuration.h"

namespace applicationinitialisation {

// A log line at a level (1 DEBUG ... 5 FATAL) and GUI kind (guilogging).
inline void logline(int level, const std::string& text, int kind = guilogging::LOG_ONLY) {
  applogger::instance()->log(text, level, kind);
}

// A processor timer's report: " %ws wall, %us user + %ss system = %ts CPU (%p%)" and a line end.
inline std::string cpu_report(const boost::timer::cpu_timer& timer) { return timer.format(6); }

// Stores the watcher type in the task record and in the configuration (saved).
void store_watcher_type(taskconfig& task, FileWatcherType type);

// What a failed start undoes: the watcher (when asked), the folder hold, the overlay store's
// entry of the task.
void undo_task_registrations(const taskconfig& task, bool stop_watcher);

}  // namespace applicationinitialisation
