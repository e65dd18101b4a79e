#pragma once
// One desktop client per user: the first instance holds a named mutex for its whole run (the
// kernel drops it with the process, however it ends); a later start finds it, hands over to
// the running instance and ends.
#include <string>
#include <vector>

#include "oscompat/namedmutex.h"

struct configuration;

// "Global\QueltDadaz" followed by the user's login name (the Explorer extensions test it too).
std::string single_instance_mutex_name();

// True when this process created the mutex (the first instance; `handle` keeps it). False
// when it already existed (`handle` is closed) or could not be made: another instance runs.
bool single_instance_mutex(oscompat::named_mutex& handle);

// The second start's part: knocks at the running instance with "b|" when the configuration
// is new or has no task; otherwise opens the task's folder, or the tasks' common parent
// folder (the first task's folder when their parents differ). The folder opened; empty when it
// knocked.
std::string second_instance_hand_over(const configuration& config, bool new_configuration);

// Sends "b|" to the running instance's local server, on the port it published. Silent when
// there is no port, no server, or the server is too slow: the connect and the write each have
// their bound.
constexpr int kHandOverConnectMs = 100;
constexpr int kHandOverWriteMs = 1500;
void hand_over_to_running_instance();

// The folder the second start opens for these task folders.
std::string second_instance_folder(const std::vector<std::string>& task_folders);
