#pragma once
// Pending operations: requests for work for a sync task or for the program (a diagnostic
// report upload, a partial synchronisation of folders), held by `PendingOperationRegistry`,
// which merges partial synchronisations of one task, refuses requests for a task being removed
// and tells the task removal whether work is still pending.
#include <QDateTime>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "events/rawevents.h"

class FileInfoCustom;

class eventbase : public eventcommonbase {
 public:
  virtual std::int32_t type() const = 0;
};

enum PendingOperationKind : std::int32_t {
  OperationUploadFile = 0,
  OperationUploadBugReport = 3,
  OperationPartialSync = 5,
};

// A file upload announced as a pending operation (nothing makes one yet).
class evuploadfile : public eventbase {
 public:
  evuploadfile(std::int32_t task, std::string path) : taskId(task), localPath(std::move(path)) {}
  std::int32_t task_id() const override { return taskId; }
  std::int32_t type() const override { return OperationUploadFile; }
  std::int32_t taskId;
  std::string localPath;
};

class evuploadbugreport : public eventbase {
 public:
  evuploadbugreport(std::string reason_, std::string text_) : reason(std::move(reason_)), text(std::move(text_)) {}
  std::int32_t task_id() const override { return 0; }
  std::int32_t type() const override { return OperationUploadBugReport; }
  std::string reason;
  std::string text;
};

class evpartialsync : public eventbase {
 public:
  explicit evpartialsync(std::int32_t task) : taskId(task) {}
  std::int32_t task_id() const override { return taskId; }
  std::int32_t type() const override { return OperationPartialSync; }
  std::vector<std::uint64_t> firstFolders;  // left empty by its makers
  std::int32_t taskId;
  std::vector<std::uint64_t> folders;  // the folders to synchronise
  QDateTime updated;                   // set by the registry
};

// A list of file records owned as one heap item.
class heapcontaineritem : public heapitembase {
 public:
  explicit heapcontaineritem(std::list<FileInfoCustom*>* list) : items(list) {}
  ~heapcontaineritem() override;
  heapcontaineritem(const heapcontaineritem&) = delete;
  heapcontaineritem& operator=(const heapcontaineritem&) = delete;
  std::list<FileInfoCustom*>* items;
};

class PendingOperationRegistry {
 public:
  // Created on first use; the start-up creates it before the engine threads run.
  static PendingOperationRegistry* getInstance();
  static void dropInstance();

  // Takes the operation: refused (deleted) for a task being removed, merged into a queued
  // partial synchronisation of the same task, else queued.
  void add(std::unique_ptr<eventbase> operation);
  // Queued work (reports aside) or running work of the task.
  bool hasTaskOperations(std::int32_t task_id, bool queued, bool running);
  // Asks the thread of a running upload of that path to stop; true when one was found.
  bool interruptUpload(const std::string& path);
  // Marks the task as being removed, drops its queued operations (cancelling their announced
  // transfers) and asks its running ones to stop; true when one was asked.
  bool taskDeleted(std::int32_t task_id);
  // Removes one removal mark of the task.
  void removeTask(std::int32_t task_id);
  // Takes every queued operation of that kind out of the queue, oldest first; the caller runs
  // them.
  std::vector<std::unique_ptr<eventbase>> takeQueued(std::int32_t kind);
  bool hasQueued(std::int32_t kind);

  // Runs fn on each queued operation under the queued lock (tests and later consumers).
  template <class Fn>
  void forEachQueued(Fn&& fn) {
    std::lock_guard<std::mutex> g(queuedMutex);
    for (const auto& op : queuedOperations) fn(*op);
  }

 private:
  PendingOperationRegistry() = default;
  struct running_entry {
    std::unique_ptr<eventbase> operation;
    std::uint32_t thread_id = 0;
  };
  struct transfer_entry {
    std::int32_t transfer_id = 0;
    const eventbase* operation = nullptr;
    std::string path;
  };
  // Lock order: queued, running, transfers, deleted.
  std::mutex queuedMutex;
  std::list<std::unique_ptr<eventbase>> queuedOperations;
  std::mutex runningMutex;
  std::list<running_entry> runningOperations;
  std::mutex transfersMutex;
  std::list<transfer_entry> transferEntries;
  std::mutex deletedMutex;
  std::list<std::int32_t> deletedTasks;
};
