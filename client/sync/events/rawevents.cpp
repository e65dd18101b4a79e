/*
 * Holds raw events in four lists, one per kind, each with its own mutex, and answers what a task's
 * removal asks about them. Move events enter by hold and leave by release, or are destroyed when
 * begin_task_removal clears their task. has_task_events extends the question to the pending
 * operations.
 */
#include "events/rawevents.h"

#include "events/pendingoperations.h"

namespace {
std::mutex instance_mutex;
raweventqueues* store_instance = nullptr;
}  // namespace

raweventqueues* raweventqueues::get_instance() {
  std::lock_guard<std::mutex> g(instance_mutex);
  if (!store_instance) store_instance = new raweventqueues();
  return store_instance;
}

void raweventqueues::drop_instance() {
  std::lock_guard<std::mutex> g(instance_mutex);
  delete store_instance;
  store_instance = nullptr;
}

void raweventqueues::hold(std::unique_ptr<raweventbase> event) {
  if (!event) return;
  std::lock_guard<std::mutex> g(kindMutex[1]);
  // Kinds are numbered from 1 and the arrays from 0, so index 1 is kind 2.
  heldEvents[1].push_back(std::move(event));
}

// Compares addresses only and never reads through the argument, so the event may already have been
// destroyed by begin_task_removal.
void raweventqueues::release(const raweventbase* event) {
  std::lock_guard<std::mutex> g(kindMutex[1]);
  for (auto it = heldEvents[1].begin(); it != heldEvents[1].end(); ++it) {
    if (it->get() == event) {
      heldEvents[1].erase(it);
      return;
    }
  }
}

// Events of types 15, 19 and 20 never make a task look busy, even when they carry its id.
bool raweventqueues::counts_for(const raweventbase& e, std::int32_t task_id) {
  const std::int32_t t = e.type();
  return e.task_id() == task_id && t != 15 && t != 19 && t != 20;
}

bool raweventqueues::begin_task_removal(std::int32_t task_id) {
  // The kind locks are taken in ascending order, as in has_task_events; another order in either
  // could deadlock.
  std::lock_guard<std::mutex> k1(kindMutex[0]);
  std::lock_guard<std::mutex> k2(kindMutex[1]);
  std::lock_guard<std::mutex> k3(kindMutex[2]);
  std::lock_guard<std::mutex> k4(kindMutex[3]);
  std::lock_guard<std::mutex> r(removedMutex);
  removedTasks.push_back(task_id);
  // Indexes 0 to 2 are kinds 1 to 3. The id alone decides here, so types that counts_for leaves
  // out are destroyed too. Kind 4 is only looked at.
  for (int kind = 0; kind < 3; ++kind)
    heldEvents[kind].remove_if([task_id](const std::unique_ptr<raweventbase>& e) { return e->task_id() == task_id; });
  for (const auto& e : heldEvents[3])
    if (counts_for(*e, task_id)) return true;
  return false;
}

bool raweventqueues::has_task_events(std::int32_t task_id, bool kind1, bool kind2, bool kind3, bool kind4,
                                     bool pending_queued, bool pending_running) {
  std::lock_guard<std::mutex> s(storeMutex);
  std::lock_guard<std::mutex> k1(kindMutex[0]);
  std::lock_guard<std::mutex> k2(kindMutex[1]);
  std::lock_guard<std::mutex> k3(kindMutex[2]);
  std::lock_guard<std::mutex> k4(kindMutex[3]);
  const bool selected[4] = {kind1, kind2, kind3, kind4};
  for (int kind = 0; kind < 4; ++kind) {
    if (!selected[kind]) continue;
    for (const auto& e : heldEvents[kind])
      if (counts_for(*e, task_id)) return true;
  }
  // The registry takes its own locks while all the locks above are still held, so code holding a
  // registry lock must not call into these queues.
  if (pending_queued || pending_running)
    return PendingOperationRegistry::getInstance()->hasTaskOperations(task_id, pending_queued, pending_running);
  return false;
}

void raweventqueues::end_task_removal(std::int32_t task_id) {
  std::lock_guard<std::mutex> r(removedMutex);
  for (auto it = removedTasks.begin(); it != removedTasks.end(); ++it) {
    if (*it == task_id) {
      removedTasks.erase(it);
      return;
    }
  }
}

// Counts every type, unlike counts_for. A kind outside 1 to 4 gives 0 instead of reading past the
// arrays.
std::size_t raweventqueues::held_count(int kind, std::int32_t task_id) {
  if (kind < 1 || kind > 4) return 0;
  std::lock_guard<std::mutex> g(kindMutex[kind - 1]);
  std::size_t n = 0;
  for (const auto& e : heldEvents[kind - 1])
    if (task_id == 0 || e->task_id() == task_id) ++n;
  return n;
}

activeworkerslot* activeworkerslot::get_instance() {
  // Built once on first call, even with several threads calling, and kept until the program ends,
  // so its pointer stays valid meanwhile.
  static activeworkerslot slot;
  return &slot;
}

int activeworkerslot::get_worker_state() {
  std::lock_guard<std::mutex> g(mutex);
  return 2;
}

// Nothing is recorded: get_worker_state answers 2 before and after a request.
void activeworkerslot::request_task_removal(const std::string&) { std::lock_guard<std::mutex> g(mutex); }
