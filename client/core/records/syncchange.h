#pragma once
// One pending change of the selective-sync selection: the record a row of the table Changes holds.
#include <QString>
#include <QtGlobal>

class syncchange {
 public:
  enum State : quint8 { Pending = 0, Running = 1, Finished = 2 };

  // Type flags: what to add, delete, and which sync-type bits to switch on or off.
  enum TypeFlag : quint32 {
    AddSelf = 0x1,
    AddFolders = 0x2,
    AddFiles = 0x4,
    AddRecursive = 0x8,
    DelSelf = 0x10,
    DelFolders = 0x20,
    DelFiles = 0x40,
    OnSelf = 0x100,
    OnFolders = 0x200,
    OnFiles = 0x400,
    OffSelf = 0x1000,
    OffFolders = 0x2000,
    OffFiles = 0x4000,
  };

  syncchange() = default;

  quint64 id() const { return id_; }
  // The sync task the change belongs to (column task_id); 0 until stored or read.
  qint32 task_id() const { return task_id_; }
  quint64 target_id() const { return target_id_; }
  quint64 parent_id() const { return parent_id_; }
  quint32 type() const { return type_; }
  qint32 event_count() const { return event_count_; }
  quint8 state() const { return state_; }

  void set_id(quint64 id) { id_ = id; }
  void set_task_id(qint32 id) { task_id_ = id; }
  void set_target_id(quint64 id) { target_id_ = id; }
  void set_parent_id(quint64 id) { parent_id_ = id; }
  // Only the low 16 bits are flags.
  void set_type(quint32 type) { type_ = type & 0xFFFFu; }
  void set_event_count(qint32 count) { event_count_ = count; }
  void set_state(quint8 state) { state_ = state; }

  // Short form: "add:SRDF del:SDF on:SDF off:SDF id:..12 target:....345 parent:...ROOT";
  // long form: "id=.. cible=.. parent=.." followed by the groups in words.
  QString to_string(bool short_form) const;

  // "[DBG] Sync change [<short text>] <message>", at ERROR when `error`, else at INFO.
  void log(const QString& message, bool error) const;

  // Works the change forward by its state: settles a finished one, starts a pending one
  // (queues its events, or settles it when there is nothing to wait for). `task` is the
  // task of the event that asked, used only when the change has none of its own. Defined by
  // the sync library, which alone can queue events; its callers link that library.
  void resolve(int task);

  // "Pending", "Running" or "Finished".
  static QString state_name(quint8 state);

 private:
  quint64 id_ = 0;
  qint32 task_id_ = 0;
  quint64 target_id_ = 0;
  quint64 parent_id_ = 0;
  quint32 type_ = 0;
  qint32 event_count_ = -1;  // -1: not started
  quint8 state_ = Pending;
};
