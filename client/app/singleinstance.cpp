/*
 * Tells by a named mutex whether this start is the first, and lets a later one either open a task
 * folder or send one line to the running instance over the loopback port read from the registry.
 */
#include "singleinstance.h"

#include "fs/pathqueries.h"
#include "fs/registryvalues.h"
#include "loopbackclient.h"
#include "oscompat/username.h"
#include "requestwords.h"
#include "runtime/syshelpers.h"
#include "store/configuration.h"

std::string single_instance_mutex_name() { return oscompat::program_instance_mutex_name(); }

bool single_instance_mutex(oscompat::named_mutex& handle) {
  bool existed = false;
  if (handle.create(single_instance_mutex_name(), false, &existed) != oscompat::named_mutex::ERROR_SUCCESS) {
    return false;
  }
  // Creation also succeeds on a name that exists, so the flag decides. Closing the handle keeps
  // this process from holding the name after the first instance ends.
  if (existed) {
    handle.close();
    return false;
  }
  return true;
}

// Only direct parents are compared: /a/x and /a/y give /a, but /a/x and /a/b/y give /a/x.
std::string second_instance_folder(const std::vector<std::string>& task_folders) {
  if (task_folders.empty()) return {};
  std::string reference;
  for (const std::string& folder : task_folders) {
    const std::string parent = genericfilesystem::parent_path(folder);
    if (reference.empty()) {
      reference = parent;
    } else if (parent != reference) {
      return task_folders.front();
    }
  }
  return reference.empty() ? task_folders.front() : reference;
}

std::string second_instance_hand_over(const configuration& config, bool new_configuration) {
  if (new_configuration || config.tasks.empty()) {
    hand_over_to_running_instance();
    return {};
  }
  std::vector<std::string> folders;
  for (const taskconfig& task : config.tasks) folders.push_back(task.local_folder);
  // A single task opens its own folder; second_instance_folder would give the parent.
  const std::string folder = folders.size() == 1 ? folders.front() : second_instance_folder(folders);
  open_local_path(folder);
  return folder;
}

void hand_over_to_running_instance() {
  std::uint32_t port = 0;
  // The range is tested before the cast to 16 bits, which would turn 65537 into port 1.
  if (!registry_read_port(port) || port == 0 || port > 65535) return;
  loopback::client client;
  if (!client.connect(static_cast<std::uint16_t>(port), kHandOverConnectMs).ok()) return;
  const std::string line = std::string(request_words::kBringToFront) + "|\n";
  client.send(line.data(), line.size(), kHandOverWriteMs);
}
