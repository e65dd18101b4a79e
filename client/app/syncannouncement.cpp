/*
 * Polls the engine's phase and, the first time it finds Sync, prints a line for each configured
 * task.
 */
#include "syncannouncement.h"

#include <cstdio>

#include "api/urljoin.h"
#include "events/eventmanager.h"
#include "store/configurationmanager.h"

sync_announcement::sync_announcement() {
  connect(&timer, &QTimer::timeout, this, &sync_announcement::check);
  timer.start(500);
}

void sync_announcement::check() {
  EventManager* engine = EventManager::existingInstance();
  if (!engine || engine->phase() != Sync) return;
  // Stopped only once Sync is seen, so the lines come once.
  timer.stop();
  const configuration config = configurationmanager::getInstance()->getConfiguration();
  for (const taskconfig& task : config.tasks)
    std::printf("Synchronising %s with %s\n", task.local_folder.c_str(), base_url(config).c_str());
  // Output to a pipe or file is buffered, and the lines could otherwise stay unseen for long.
  std::fflush(stdout);
}
