/*
 * Ends a procedure's log with the footer and a pause, and formats ids for its lines.
 */
#include "procedurelog.h"

#include <chrono>
#include <thread>

#include "runtime/conversions.h"

namespace procedures {

void log_footer_and_wait() {
  log_key(info, "CV2_PROCEDURE_FOOTER");
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::seconds(2));
}

// The cast makes a negative id print as a large number: -1 gives 18446744073709551615.
std::string id_text(std::int64_t id) { return uint64_to_string(static_cast<std::uint64_t>(id)); }

}  // namespace procedures
