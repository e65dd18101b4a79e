#pragma once
// The process-wide start-up of the engine: the engine's singletons in a fixed order, the
// logging settings, the ordered start-up sequence run by the initialisation thread (settings,
// shell utilities, task folders, connection, platform checks, every task's registration and
// start, presync, background threads, the local server, periodic tasks) and the release of the
// engine's objects when that thread's loop ends.
//
// The start-up's waits (the pauses after a refused login, the pauses between platform retries)
// go through one clock that tests shorten; production timings are the ones written here.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

class apifunctions;
class accountinfos;
class configurationmanager;
class apimanager;
struct configuration;
struct serverconfig;
class PlatformFeatures;
class TcpServer;
class startup_gui;

namespace applicationinitialisation {

// Applies the logging settings of the configuration: its level, and its log file unless it
// logs to the console. Without one: level DEBUG and the default log file.
void configure_logging(const configuration* config);

// Creates the engine's process-wide objects, in order, and installs the engine's hooks; then
// the window-focus listener.
void create_singletons(startup_gui& gui);
// Destroys them, in order (the threads that run on their own are ended before, at quit).
void shutdown();

// At quit, before the process exits: the engine's threads end (the local server, the sync
// workers, the folder watchers, the periodic jobs, the event-number saver), so that none of
// them runs under the exit clean-up of the TLS library and of the statics. The objects stay
// until the initialisation thread's loop ends.
void stop_engine_threads();
// Then: the state publisher writes what it holds and ends, and the store writes nothing more.
void close_store_for_exit();

// The start-up sequence, which ends by starting the local server; true when the engine runs.
// `report` is set at entry and cleared when a failure was already shown to the user.
// A platform that was deactivated is shown in `gui`'s error dialog.
bool initialise(TcpServer& server, startup_gui& gui, bool& report);

// Makes sure the engine holds a working connection and the configuration knows the account;
// on true `client` is a copy of the connection's current client.
bool authenticate(const configuration& config, apifunctions& client, startup_gui& gui);

// The platform-version retry's acceptance rule: every answer but "no version header" (11).
bool account_check_should_retry(int answer_kind);
// Called after each attempt of the start-up retries: after a failed one it reconnects (asking
// for a new login when the platform refuses it) and refreshes the sequence's client and account.
void account_check_disconnect_callback(bool success, apimanager* manager, configurationmanager* holder,
                                       apifunctions& client, accountinfos& account);

// The platform's public configuration, kept from the start-up; null before it came.
const serverconfig* public_config();
// Its features as the lower libraries read them (no value and no depth limit before it came),
// handed by the composition root.
PlatformFeatures& public_features();

// The start-up clock. Every wait of the sequence goes through it.
namespace startupclock {
// Ends early once the start-up is stopped.
void sleep_ms(int ms);
// Tests: every wait becomes `ms` / `divisor` (1: as written).
void set_divisor(int divisor);
}  // namespace startupclock

// At quit: the start-up's waits end at once, its retries give up and the sequence starts
// nothing more (it returns false, with nothing to report), so the initialisation thread soon
// rests in its loop or ends. For good.
void stop_startup();
bool startup_stopped();
// Set once at quit: the start-up's own platform requests end on it.
const std::atomic<bool>& startup_stop_flag();

// Calls `call` until `stop` accepts its result, at most `max_attempts` times (0: no limit),
// sleeping `wait_ms` between two calls; after each call `attempt` (when given) learns whether
// it stopped the loop. The last result; the loop also ends once the start-up is stopped.
template <class Result>
Result retry_until_accepted(const std::function<Result()>& call, const std::function<bool(const Result&)>& stop,
                            int max_attempts, int wait_ms, const std::function<void(bool)>& attempt = {}) {
  Result result{};
  for (int done = 0;;) {
    result = call();  // an empty callable throws std::bad_function_call
    ++done;
    const bool stopped = stop(result);
    if (attempt) attempt(stopped);
    if (stopped || (max_attempts > 0 && done >= max_attempts) || startup_stopped()) return result;
    if (wait_ms > 0) startupclock::sleep_ms(wait_ms);
  }
}

// The same, stopping on a value: mode 1 stops when the result differs from `value`, mode 0
// when it equals it.
template <class Result>
Result retry_until_value(const std::function<Result()>& call, const Result& value, int mode, int max_attempts,
                         int wait_ms, const std::function<void(bool)>& attempt = {}) {
  return retry_until_accepted<Result>(
      call, [&](const Result& r) { return mode == 1 ? !(r == value) : r == value; }, max_attempts, wait_ms, attempt);
}

}  // namespace applicationinitialisation
