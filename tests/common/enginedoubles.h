/*
 * Forwards the engine's command and path lock interfaces to functions a test assigns, and installs
 * such a double for the length of a scope. A call on the handed service lands in an override,
 * which runs the matching function on the caller's thread. handed_while remembers the service
 * handed before and puts it back, so scopes must nest, and the double must outlive the scope that
 * hands it.
 */
#pragma once
// The engine as a test plays it for the lower libraries: each command does what the test set,
// or nothing (false, no task, no lock). Hand one with `handed_while`.
#include <functional>
#include <string>

#include "records/enginecommands.h"

class commands_double final : public EngineCommands, public EnginePathLocks {
 public:
  // No lock guards these functions, so set them before another thread can call the double.
  std::function<bool(int task)> post_sync_change;
  std::function<void(const LocalEvent&)> add_local;
  std::function<bool(const RemoteEventEntity&, bool check)> add_remote;
  std::function<void(const RemoteEventEntity&)> push_front_remote;
  std::function<void(const LocalEvent&)> add_own;
  std::function<void(const LocalEvent&)> remove_own;
  std::function<void(quint64 id, bool file)> ignore_object;
  std::function<void(qint64 id, const std::string& path)> own_upload;
  std::function<void(int count)> add_pending;
  std::function<void(int count)> remove_pending;
  std::function<QList<synctask>()> tasks;
  std::function<bool(const std::string& path, int key)> take_lock;
  std::function<void(const std::string& path)> release_lock;
  std::function<void(const std::string& path)> mark_synced;

  // Calling an empty std::function throws, so each override tests its own first.
  bool postSyncChangeEvent(int task) override { return post_sync_change ? post_sync_change(task) : false; }
  void addLocalEvent(const LocalEvent& e) override {
    if (add_local) add_local(e);
  }
  bool addRemoteEvent(const RemoteEventEntity& e, bool check) override { return add_remote ? add_remote(e, check) : false; }
  void pushFrontRemoteEvent(const RemoteEventEntity& e) override {
    if (push_front_remote) push_front_remote(e);
  }
  void addOwnChange(const LocalEvent& e) override {
    if (add_own) add_own(e);
  }
  void removeOwnChange(const LocalEvent& e) override {
    if (remove_own) remove_own(e);
  }
  void ignoreObject(quint64 id, bool file) override {
    if (ignore_object) ignore_object(id, file);
  }
  void noteOwnUpload(qint64 id, const std::string& path) override {
    if (own_upload) own_upload(id, path);
  }
  void addPendingDownloads(int n) override {
    if (add_pending) add_pending(n);
  }
  void removePendingDownloads(int n) override {
    if (remove_pending) remove_pending(n);
  }
  QList<synctask> getTasks() override { return tasks ? tasks() : QList<synctask>(); }
  // Without take_lock the caller is told that the path could not be locked.
  bool lock(const std::string& path, int key) override { return take_lock ? take_lock(path, key) : false; }
  void unlock(const std::string& path) override {
    if (release_lock) release_lock(path);
  }
  void markTimestampSynced(const std::string& path) override {
    if (mark_synced) mark_synced(path);
  }
};

// Hands a test's own service while it lives; then the one handed before (the engine's, in a
// test program that hands it), or none.
template <class Service, void (*Use)(Service*), void (*Withdraw)(Service*), Service* (*Handed)()>
class handed_while {
 public:
  // before_ is filled in the initialiser list, ahead of Use, or it would record mine itself. With
  // a service E handed and a test's A on top, before_ is E and the destructor hands E again; with
  // none before, it is null and A is withdrawn.
  explicit handed_while(Service& mine) : mine_(mine), before_(Handed()) { Use(&mine); }
  ~handed_while() {
    if (before_)
      Use(before_);
    else
      Withdraw(&mine_);
  }
  // A copy would put the earlier service back when it ended, while the original still lives.
  handed_while(const handed_while&) = delete;
  handed_while& operator=(const handed_while&) = delete;

 private:
  Service& mine_;
  Service* const before_;
};

using commands_handed =
    handed_while<EngineCommands, engine_commands::use, engine_commands::withdraw, engine_commands::handed>;
using locks_handed = handed_while<EnginePathLocks, path_locks::use, path_locks::withdraw, path_locks::handed>;

// Hands the double as both while it lives.
struct commands_double_handed {
  // One object serves as both interfaces; each member restores its own service.
  explicit commands_double_handed(commands_double& d) : commands(d), locks(d) {}
  commands_handed commands;
  locks_handed locks;
};
