/*
 * Relays the removal of a sync task to the handed object. A request made before use() is dropped,
 * so start-up must hand the object over first.
 */
#include "runtime/taskremoval.h"

#include "runtime/handedservice.h"

namespace task_removal {
namespace {
handed_service<SyncTaskRemoval> g_removal("the store and the local server need the task removal");
}  // namespace

void use(SyncTaskRemoval* removal) { g_removal.use(removal); }
SyncTaskRemoval* handed() { return g_removal.get(); }

void remove_sync_task(int task_id, const std::string& folder, bool persist) {
  if (SyncTaskRemoval* r = handed()) r->removeSyncTask(task_id, folder, persist);
}
}  // namespace task_removal
