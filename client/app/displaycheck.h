#pragma once
// The windows need a display: started without one, Qt's default platform aborts the process
// with a core dump. The program says why in one line and ends instead.
#include <QtGlobal>

#include <string>

// The line that explains why no window can be opened here: neither DISPLAY nor WAYLAND_DISPLAY
// is set and no other Qt platform was chosen (QT_QPA_PLATFORM, "-platform"). Empty otherwise.
std::string missing_display_line(int argc, char** argv);

// While it lives, a display that Qt cannot open ends the process with that line and exit code
// 1 instead of Qt's abort; Qt's platform messages about it are dropped, others go on as before.
class display_failure_guard {
 public:
  display_failure_guard();
  ~display_failure_guard();
  display_failure_guard(const display_failure_guard&) = delete;
  display_failure_guard& operator=(const display_failure_guard&) = delete;

 private:
  QtMessageHandler previous;
};
