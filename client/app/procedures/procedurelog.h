#pragma once
// The lines of the maintenance procedures: catalogue texts, filled and written to the program
// log only, never shown.
#include <cstdint>
#include <string>

#include "runtime/applogger.h"
#include "runtime/translations.h"

namespace procedures {

enum log_level { debug = 1, info = 2, warn = 3, error = 4 };

template <class... Args>
void log_key(log_level level, const std::string& key, const Args&... args) {
  applogger::instance()->log(get_message(key, args...), level, guilogging::LOG_ONLY);
}

// The closing line of every procedure, then its 2 s pause before the program ends.
void log_footer_and_wait();

// An id as the procedures write it: unsigned decimal.
std::string id_text(std::int64_t id);

}  // namespace procedures
