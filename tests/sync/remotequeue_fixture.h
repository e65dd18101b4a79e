#pragma once
// What the tests of the remote queue share: feed events as the reader makes them, the
// event-number rows of config.db, and two tasks of the double's account with the manager.
#include <QList>
#include <QSharedPointer>

#include <string>
#include <vector>

#include "../core/store_fixture.h"
#include "enginedriver.h"
#include "fs/appfolders.h"
#include "store/cachemanager.h"

namespace remotequeue {

inline RemoteEventEntity feed_event(qint64 id, quint32 type, qint64 object, qint64 parent) {
  RemoteEventEntity e(RemoteOriginPlatform);
  e.eventId = id;
  e.setType(type);
  e.setObjectId(object);
  e.setParentId(parent);
  e.setTaskId(1);  // what the feed's reader writes on every event
  return e;
}

// The batch as the feed's reader hands it over: pointers to events it keeps.
inline QList<RemoteEventEntity*> handed(QList<RemoteEventEntity>& batch) {
  QList<RemoteEventEntity*> out;
  for (auto& e : batch) out.append(&e);
  return out;
}

inline void store_number(qint64 id, int task, bool processed, int retryDays = 0, const std::string& date = "03/04/2024") {
  RemoteEventEntity e(RemoteOriginPlatform);
  e.eventId = id;
  e.setTaskId(task);
  e.setCancelled(processed);
  e.retryDays = retryDays;
  e.setDateText(date);
  cachemanager::getInstance()->addEventNumber(e, false);
}

// The event-number rows of config.db as "eventid/taskid/status".
inline std::vector<std::string> numbers() {
  std::vector<std::string> out;
  for (const auto& r :
       storetest::rows(config_db_path(), "SELECT eventid, taskid, status FROM eventnumber ORDER BY eventid, taskid"))
    out.push_back(r[0] + "/" + r[1] + "/" + r[2]);
  return out;
}

inline std::string row(qint64 event, int task, bool processed) {
  return std::to_string(event) + "/" + std::to_string(task) + (processed ? "/true" : "/false");
}

inline bool has_number(qint64 id, int task) {
  return !storetest::rows(config_db_path(), "SELECT status FROM eventnumber WHERE eventid = '" + std::to_string(id) +
                                                "' AND taskid = " + std::to_string(task))
              .empty();
}

// The status of the event's row for the task ("true" processed, "false"); empty without one.
inline std::string status_of(qint64 event, int task) {
  auto r = storetest::rows(config_db_path(), "SELECT status FROM eventnumber WHERE eventid=" + std::to_string(event) +
                                                 " AND taskid=" + std::to_string(task));
  return r.empty() ? "" : r[0][0];
}

inline std::vector<qint64> queued_ids(EventManager* em) {
  std::vector<qint64> out;
  for (const auto& e : em->remoteEvents()) out.push_back(e->eventId);
  return out;
}

// Two tasks over two folders of the double's account; "docs" of the second is in the cache.
struct two_tasks {
  two_tasks() {
    auto& m = d.model();
    a_root = m.add_folder(d.user_root(), "A", d.user_id());
    b_root = m.add_folder(d.user_root(), "B", d.user_id());
    docs = m.add_folder(b_root, "docs", d.user_id());
    a = d.add_task("/home/u/A", a_root);
    b = d.add_task("/home/u/B", b_root);
    d.add_remote_folder(b, docs, b_root, "docs");
    em = d.start_manager();
  }
  enginedriver::driver d;
  qint64 a_root = 0, b_root = 0, docs = 0;
  int a = 0, b = 0;
  EventManager* em = nullptr;
};

}  // namespace remotequeue
