#pragma once
// Raw events: light records of one difference between two pictures of a folder (the tree
// comparison's output), or of a change the engine expects to see (the two ends of a file move
// it makes on disk itself). Receivers turn them into local events or match against them and
// then delete them. `eventcommonbase` is also the root of the pending operations
// (pendingoperations.h).
//
// `raweventqueues` holds the move pairs while their disk move runs and answers what the removal
// of a sync task asks before it deletes the task; `activeworkerslot` is the slot of a running
// sync worker that the same removal consults (none is ever registered).
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

// An owned heap item: the owner deletes it through this base.
class heapitembase {
 public:
  virtual ~heapitembase() = default;
};

class eventcommonbase {
 public:
  eventcommonbase() = default;
  eventcommonbase(const eventcommonbase&) = delete;
  eventcommonbase& operator=(const eventcommonbase&) = delete;
  virtual ~eventcommonbase() = default;
  virtual std::int32_t task_id() const = 0;

  std::mutex mutex;
  std::unique_ptr<heapitembase> attachment;  // raw events never set it
};

class raweventbase : public eventcommonbase {
 public:
  virtual std::int32_t type() const = 0;
};

// Kinds of raw local events.
enum RawEventType : std::int32_t {
  RawAdd = 0,          // on disk, not (or not so) in the local tree
  RawDelete = 2,       // in the local tree, no longer on disk
  RawMoveTarget = 13,  // where a file the engine moves on disk goes
  RawMoveSource = 14,  // where it leaves
};

class rawlocalevent : public raweventbase {
 public:
  rawlocalevent(std::string path_, std::int32_t type_, std::int32_t task)
      : kind(type_), path(std::move(path_)), taskId(task) {}
  std::int32_t task_id() const override { return taskId; }
  std::int32_t type() const override { return kind; }

  std::int32_t kind;
  std::int64_t id = 0;  // no producer sets it
  std::string path;
  std::int32_t taskId;
};

using raweventlist = std::list<std::unique_ptr<raweventbase>>;

class raweventqueues {
 public:
  // Created on first use (the start-up creates it before the engine threads run).
  static raweventqueues* get_instance();
  static void drop_instance();

  // Takes the event into the move list (kind 2).
  void hold(std::unique_ptr<raweventbase> event);
  // Destroys a held move event; nothing when the pointer is not held.
  void release(const raweventbase* event);
  // Marks the task as being removed and destroys its events of kinds 1 to 3; true when kind 4
  // holds work of the task (never filled: false).
  bool begin_task_removal(std::int32_t task_id);
  // Whether a selected kind (1 to 4) holds an event of the task, else, with a pending selector
  // set, whether the pending-operation registry holds queued or running work of the task.
  bool has_task_events(std::int32_t task_id, bool kind1, bool kind2, bool kind3, bool kind4,
                       bool pending_queued, bool pending_running);
  // Removes one removal mark of the task.
  void end_task_removal(std::int32_t task_id);

  // Held events of a kind (1 to 4) of the task (0: any task).
  std::size_t held_count(int kind, std::int32_t task_id = 0);

 private:
  raweventqueues() = default;
  static bool counts_for(const raweventbase& e, std::int32_t task_id);
  std::mutex storeMutex;
  std::mutex kindMutex[4];
  raweventlist heldEvents[4];
  std::mutex removedMutex;
  std::list<std::int32_t> removedTasks;
};

class activeworkerslot {
 public:
  static activeworkerslot* get_instance();
  // No worker is ever registered: 2, which a task removal treats as "nothing to wait for".
  int get_worker_state();
  void request_task_removal(const std::string& local_root);

 private:
  std::mutex mutex;
};
