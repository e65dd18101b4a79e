#pragma once
// A task of the engine tests on the double's folder "Sync" of the driver's user, with its empty
// local folder in the test HOME and the double's block and upload routes, so that the engine's
// own transfer threads can run against it. Ids stay below 2^31: the feed's reader takes object
// ids in 32 bits. The engine log is printed when the test failed.
#include <gtest/gtest.h>

#include <QSharedPointer>

#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "../core/logcapture.h"
#include "../core/store_fixture.h"
#include "blockroutes.h"
#include "enginedriver.h"
#include "fs/appfolders.h"
#include "records/remoteevententity.h"
#include "testenv.h"
#include "uploadroutes.h"
#include "watch/folderwatcher.h"

namespace platformtask {

// The engine's own transfer threads, its timers this many times faster.
inline enginedriver::options road(int divisor) {
  enginedriver::options o;
  o.real_transfers = true;
  o.timer_divisor = divisor;
  return o;
}

// A remote event of the task as the handlers get it: the platform's when it has a number, else
// the engine's own.
inline QSharedPointer<RemoteEventEntity> remote_event(int task, quint32 type, qint64 object, qint64 parent,
                                                      qint64 id = 0) {
  auto e = QSharedPointer<RemoteEventEntity>::create(id ? RemoteOriginPlatform : RemoteOriginGenerated);
  e->eventId = id;
  e->setType(type);
  e->setObjectId(object);
  e->setParentId(parent);
  e->setTaskId(task);
  return e;
}

struct sync_task {
  // `synced`: the task's initial synchronisation is done (else its start runs the first sync,
  // in the direction `priority`).
  explicit sync_task(enginedriver::options o = {}, bool synced = true, const std::string& priority = "none") : d(o) {
    d.model().set_next_id(1000);
    fakeplatform::add_block_routes(d.platform());
    fakeplatform::install_upload_routes(d.platform());
    root = testenv::make_temp_dir("task") + "/Sync";
    ::mkdir(root.c_str(), 0755);
    remote_root = d.model().add_folder(d.user_root(), "Sync", d.user_id());
    task = d.add_task(root, remote_root, priority, synced);
  }
  ~sync_task() {
    if (::testing::Test::HasFailure()) std::cerr << "--- engine log ---\n" << log.peek();
  }
  std::string at(const std::string& relative) const { return root + "/" + relative; }
  // The calls that changed something on the platform from the journal's entry `from` on, as
  // "<method> <path>".
  std::vector<std::string> writes(std::size_t from = 0) {
    std::vector<std::string> out;
    const auto journal = d.platform().journal();
    for (std::size_t i = from; i < journal.size(); ++i)
      if (journal[i].method != "GET" && journal[i].method != "HEAD") out.push_back(journal[i].method + " " + journal[i].path);
    return out;
  }
  bool logged(const std::string& needle) const { return log.peek().find(needle) != std::string::npos; }
  // The engine holds no work any more.
  bool idle() {
    bool none = false;
    d.on_engine([&] { none = d.manager()->pendingWork().isEmpty(); });
    return none;
  }
  // The platform's feed so far (the set-up's) was handled by an earlier run.
  void feed_seen() {
    RemoteEventEntity seen(RemoteOriginPlatform);
    seen.eventId = d.model().last_event_id();
    seen.setTaskId(task);
    seen.setCancelled(true);
    ASSERT_TRUE(cachemanager::getInstance()->addEventNumber(seen, false));
  }

  LogCapture log;
  enginedriver::driver d;
  std::string root;
  qint64 remote_root = 0;
  int task = 0;
};

// A task with its sub-folder "In" in both trees and on disk, and the handlers' events for it.
struct remote_task : sync_task {
  explicit remote_task(enginedriver::options o = {}) : sync_task(o) { in = d.add_folder(task, "In"); }
  QSharedPointer<RemoteEventEntity> event(quint32 type, qint64 object, qint64 parent, qint64 id = 0) {
    return remote_event(task, type, object, parent, id);
  }
  // A platform file already synchronised: on disk with the platform's bytes, in both trees.
  qint64 synced_file(qint64 folder, const std::string& relative, const std::string& bytes) {
    return d.add_synced_file(task, folder, relative, bytes);
  }

  qint64 in = 0;
};

inline bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Every watcher's reads held while the object lives (and let go however the test ends).
struct held_reads {
  held_reads() { FolderWatcher::holdReadsForTests(true); }
  ~held_reads() { release(); }
  void release() { FolderWatcher::holdReadsForTests(false); }
};

// The stored status of the event's number for the task ("true": processed); empty when none.
inline std::string status_of(qint64 event, int task) {
  auto r = storetest::rows(config_db_path(), "SELECT status FROM eventnumber WHERE eventid=" + std::to_string(event) +
                                                 " AND taskid=" + std::to_string(task));
  return r.empty() ? "" : r[0][0];
}

}  // namespace platformtask
