/*
 * Keeps three independent one-way switches as atomics, so that threads can read them without a
 * lock; no function here turns one off again.
 */
#include "runtime/modeflags.h"

#include <atomic>

namespace modes {
namespace {
std::atomic<bool> g_service{false};
std::atomic<bool> g_disconnect{false};
std::atomic<bool> g_sudo{false};
}  // namespace

bool service_mode() { return g_service.load(); }
void set_service_mode() { g_service = true; }
bool disconnect_mode() { return g_disconnect.load(); }
void set_disconnect_mode() { g_disconnect = true; }
bool sudo_mode() { return g_sudo.load(); }
void set_sudo_mode() { g_sudo = true; }

}  // namespace modes
