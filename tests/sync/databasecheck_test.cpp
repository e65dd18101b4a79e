// The engine's check of the folder cache, against the double and real store files: files
// without identity repaired one per event, then the root folders compared with the local table.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

#include "../core/store_fixture.h"
#include "accessroutes.h"
#include "enginedriver.h"
#include "handlers/eventworker.h"
#include "fs/appfolders.h"
#include "fs/fileinfo.h"
#include "store/cachemanager.h"
#include "store/synctype.h"
#include "trees/taskmanager.h"
#include "testenv.h"

namespace {

QSharedPointer<RemoteEventEntity> check_event(int task) {
  auto e = QSharedPointer<RemoteEventEntity>::create(RemoteOriginGenerated);
  e->setType(RemoteDatabaseCheck);
  e->setTaskId(task);
  return e;
}

// A row of the remote files table; an empty guid is the one an identity store of "" leaves
// (a new row without identity holds none at all, which the check does not look for).
void remote_row(int task, qint64 id, const QString& guid) {
  FileInfoCustom f;
  f.id = id;
  f.name = "f" + std::to_string(id);
  f.parent_id = TaskManager::getInstance()->findTask(task)->remoteRootId;
  f.guid = guid;
  ASSERT_TRUE(cachemanager::getInstance()->add_file(&f, task, false, true));
  if (guid.isEmpty()) {
    ASSERT_TRUE(cachemanager::getInstance()->setFilesGuid(id, QStringLiteral("")));
  }
}

void local_folder_row(int task, qint64 id, qint64 parent) {
  FolderInfoCustom f;
  f.id = id;
  f.parent_id = parent;
  f.name = "d" + std::to_string(id);
  ASSERT_TRUE(cachemanager::getInstance()->add_folder(&f, task, true, true, false));
}

// id -> guid of the remote files table.
std::map<std::string, std::string> remote_guids() {
  std::map<std::string, std::string> out;
  for (const auto& r : storetest::rows(folderscache_db_path(), "SELECT id, guid FROM RemoteFiles")) out[r[0]] = r[1];
  return out;
}

// The queued engine events of a type, as (object, parent, task).
std::vector<std::tuple<qint64, qint64, int>> queued(EventManager* em, quint32 type) {
  std::vector<std::tuple<qint64, qint64, int>> out;
  for (const auto& e : em->remoteEvents())
    if (e->type == type) out.emplace_back(e->objectId, e->parentId, e->taskId);
  std::sort(out.begin(), out.end());
  return out;
}

fakeplatform::fault answer(const std::string& path, const std::string& query, int status, const std::string& body,
                           bool replace) {
  fakeplatform::fault f;
  f.method = "GET";
  f.path = path;
  f.query = query;
  f.status = status;
  f.body = body;
  f.replace_body = replace;
  return f;
}

struct check_fixture {
  check_fixture() {
    task = d.add_task(testenv::make_temp_dir("cmf") + "/T", d.model().add_folder(d.user_root(), "T", d.user_id()));
    em = d.start_manager();
  }
  qint64 platform_file(const std::string& name) { return d.model().add_file(d.user_root(), name, "x", d.user_id()); }
  void versions_are(const std::vector<qint64>& ids) {
    std::string body = "[";
    for (qint64 id : ids) body += (body.size() > 1 ? "," : "") + std::string("{\"id\":") + std::to_string(id) + "}";
    d.platform().add_fault(answer("/api/file/{id}/versions", "", 0, body + "]", true));
  }
  enginedriver::driver d;
  int task = 0;
  EventManager* em = nullptr;
};

}  // namespace

TEST(DatabaseCheck, a_file_without_identity_gets_it_on_the_greatest_id_and_its_duplicates_go) {
  check_fixture f;
  const qint64 file = f.platform_file("a.txt");
  const std::string guid = f.d.model().find_file(file)->guid;
  const qint64 older = file - 7, unrelated = file + 100;
  remote_row(f.task, file, "");
  remote_row(f.task, older, "old");
  remote_row(f.task, unrelated, "other");
  f.versions_are({older, file});

  auto e = check_event(f.task);
  EXPECT_TRUE(EventWorker(false).handleDatabaseCheck(e));
  EXPECT_TRUE(e->cancelled);
  auto rows = remote_guids();
  EXPECT_EQ(rows[std::to_string(file)], guid);
  EXPECT_EQ(rows.count(std::to_string(older)), 0u);
  EXPECT_EQ(rows[std::to_string(unrelated)], "other");
  // The walk goes on with the next event, of the same task.
  EXPECT_EQ(queued(f.em, RemoteDatabaseCheck).size(), 1u);

  // A newer version's row is the one that keeps the identity; the row that lacked it goes.
  const qint64 second = f.platform_file("b.txt");
  const qint64 newer = second + 50;
  remote_row(f.task, second, "");
  remote_row(f.task, newer, "stale");
  f.versions_are({second, newer});
  EXPECT_TRUE(EventWorker(false).handleDatabaseCheck(check_event(f.task)));
  rows = remote_guids();
  EXPECT_EQ(rows[std::to_string(newer)], f.d.model().find_file(second)->guid);
  EXPECT_EQ(rows.count(std::to_string(second)), 0u);
  EXPECT_EQ(queued(f.em, RemoteDatabaseCheck).size(), 2u);
}

TEST(DatabaseCheck, refused_or_deleted_files_leave_the_cache_other_failures_ask_for_a_retry) {
  check_fixture f;
  const int other_task = f.d.add_task(testenv::make_temp_dir("cmf2") + "/U", f.d.model().add_folder(f.d.user_root(), "U", f.d.user_id()));
  const qint64 file = f.platform_file("a.txt");
  // A row of another task than the event's: it leaves all the same, or every later check would
  // find it again.
  for (int status : {403, 404}) {
    remote_row(other_task, file, "");
    f.d.platform().add_fault(answer("/api/file/{id}", "_query=file.guid", status, "{}", true));
    auto e = check_event(f.task);
    EXPECT_TRUE(EventWorker(false).handleDatabaseCheck(e)) << status;
    EXPECT_TRUE(e->cancelled);
    EXPECT_TRUE(remote_guids().empty()) << status;
  }
  EXPECT_EQ(queued(f.em, RemoteDatabaseCheck).size(), 2u);

  // A failed identity request, an empty identity, a failed versions request: the row stays as it
  // was and the event is tried again; nothing new is queued.
  remote_row(f.task, file, "");
  const fakeplatform::fault failures[] = {
      answer("/api/file/{id}", "_query=file.guid", 500, "{}", true),
      answer("/api/file/{id}", "_query=file.guid", 0, "{\"guid\":\"\"}", true),
      answer("/api/file/{id}/versions", "", 500, "[]", true),
  };
  for (const auto& fault : failures) {
    f.d.platform().add_fault(fault);
    auto e = check_event(f.task);
    EXPECT_FALSE(EventWorker(false).handleDatabaseCheck(e)) << fault.path << " " << fault.status;
    EXPECT_FALSE(e->cancelled);
    EXPECT_EQ(remote_guids(), (std::map<std::string, std::string>{{std::to_string(file), ""}}));
  }
  EXPECT_EQ(queued(f.em, RemoteDatabaseCheck).size(), 2u);
}

TEST(DatabaseCheck, root_folders_missing_or_misplaced_in_the_local_table_get_folder_events) {
  enginedriver::driver d;
  fakeplatform::add_access_routes(d.platform());  // the root listing
  // A task over the whole private root: the root's sub-folders are its top folders.
  const qint64 root = d.user_root();
  const int task = d.add_task(testenv::make_temp_dir("cmf") + "/All", root);
  EventManager* em = d.start_manager();
  const qint64 placed = d.model().add_folder(root, "placed", d.user_id());
  const qint64 misplaced = d.model().add_folder(root, "misplaced", d.user_id());
  const qint64 missing = d.model().add_folder(root, "missing", d.user_id());
  local_folder_row(task, placed, root);
  local_folder_row(task, misplaced, placed);

  // Without the sub-folders bit on the root, nothing below it is looked at.
  const int folders_bit = SyncFolders;
  ASSERT_TRUE(cachemanager::getInstance()->disableFolderSyncType(task, root, &folders_bit));
  auto e = check_event(task);
  EXPECT_TRUE(EventWorker(false).handleDatabaseCheck(e));
  EXPECT_TRUE(e->cancelled);
  EXPECT_TRUE(em->remoteEvents().isEmpty());

  // A failed root listing checks nothing and still finishes the event.
  ASSERT_TRUE(cachemanager::getInstance()->enableFolderSyncType(task, root, &folders_bit));
  d.platform().add_fault(answer("/api/roots", "", 500, "", false));
  EXPECT_TRUE(EventWorker(false).handleDatabaseCheck(check_event(task)));
  EXPECT_TRUE(em->remoteEvents().isEmpty());

  e = check_event(task);
  EXPECT_TRUE(EventWorker(false).handleDatabaseCheck(e));
  EXPECT_TRUE(e->cancelled);
  using row = std::tuple<qint64, qint64, int>;
  EXPECT_EQ(queued(em, RemoteModDir), (std::vector<row>{{misplaced, root, task}}));
  EXPECT_EQ(queued(em, RemoteAddDir), (std::vector<row>{{missing, root, task}}));
  EXPECT_EQ(em->remoteEvents().size(), 2);
}
