/*
 * Checks how the task manager keeps its list of tasks and how it finds the task a remote event
 * belongs to. The first three tests use records made by hand or plain texts: lookups by id and by
 * path, the stored texts of the sync direction, and changes made while other threads read. The
 * last one runs a driver against a fake platform, whose journal shows what requests a lookup cost.
 * The manager is one shared instance, so the tests that fill it by hand drop it at their end; a
 * task left behind would change the counts another test expects.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "enginedriver.h"
#include "records/enginecommands.h"
#include "trees/taskmanager.h"

namespace {

// Ready follows done, so a task whose initial sync is pending starts out not ready. By default the
// sync is done and no direction is set.
synctask task_of(int id, qint64 root, const std::string& folder, int priority = InitSyncNone, bool done = true) {
  synctask t;
  t.taskId = id;
  t.remoteRootId = root;
  t.localFolder = folder;
  t.initSyncPriority = priority;
  t.initialSyncDone = done;
  t.ready = done;
  return t;
}

}  // namespace

TEST(TaskManager, list_flags_and_defaults) {
  TaskManager* m = TaskManager::getInstance();
  m->addTask(task_of(1, 100, "/home/u/A", InitSyncLocal));
  m->addTask(task_of(9, 100, "/home/u/Other"));  // same remote root: ignored
  m->addTask(task_of(2, 200, "/home/u/B", InitSyncExport, false));
  ASSERT_EQ(m->getTasks().size(), 2);
  EXPECT_EQ(engine_commands::get().getTasks().size(), 2);  // the store sees the same list

  EXPECT_EQ(m->getInitSyncPriority(1), InitSyncLocal);
  EXPECT_EQ(m->getInitSyncPriority(5), InitSyncNone);
  EXPECT_EQ(m->getInitSyncPriorityByPath("/home/u/B"), InitSyncExport);
  EXPECT_EQ(m->getInitSyncPriorityByPath("/home/u/b"), InitSyncNone);
  EXPECT_EQ(m->getInitSyncPriorityText(2), "export");
  // An unknown id gives an empty text here, while priorityText answers "none" for a number it does
  // not know.
  EXPECT_EQ(m->getInitSyncPriorityText(5), "");
  EXPECT_FALSE(m->isTaskReady(5));
  EXPECT_FALSE(m->isInitialSyncDone(5));
  // Task 2 was added with its sync pending and task 1 with it done, hence a pending task and a
  // count of 1.
  EXPECT_TRUE(m->hasTaskPendingInitialSync());
  EXPECT_EQ(m->countInitialSyncDone(), 1);

  // Taking back the initial sync takes back ready as well, and ready can then be set again by
  // itself. The id comes second here but first in setReady.
  m->setInitialSyncState(false, 1);
  EXPECT_FALSE(m->isTaskReady(1));
  EXPECT_FALSE(m->isInitialSyncDone(1));
  m->setReady(1, true);
  EXPECT_TRUE(m->isTaskReady(1));
  m->setSyncPhase(1, 2);
  EXPECT_EQ(m->findTask(1)->syncPhase, 2);

  // Paths match byte for byte: letter case counts.
  EXPECT_FALSE(m->setTaskIdByPath("/home/u/a", 7));
  // The id is replaced on the same record: 7 now finds the task and 1 finds none.
  EXPECT_TRUE(m->setTaskIdByPath("/home/u/A", 7));
  EXPECT_TRUE(m->findTask(7).has_value());
  EXPECT_FALSE(m->findTask(1).has_value());

  m->removeTask(7);
  m->removeTask(42);  // unknown: nothing to remove, no failure
  ASSERT_EQ(m->getTasks().size(), 1);
  EXPECT_EQ(m->getTasks().front().taskId, 2);
  TaskManager::dropInstance();
  // Task 2 was still listed, so it is dropping the manager that empties the store's list.
  EXPECT_TRUE(engine_commands::get().getTasks().isEmpty());
}

TEST(TaskManager, directions_read_and_written_as_stored_texts) {
  struct row {
    const char* text;
    int value;
    const char* written;
  } rows[] = {{"none", 2, "none"},     {"remote", 0, "remote"}, {"local", 1, "local"},
              {"import", 3, "import"}, {"export", 4, "export"}, {"Remote", 2, "none"},
              {"", 2, "none"}};
  // Goes from text to number and back. The match is exact: "Remote" is not "remote", so it reads
  // as 2 and is written back as "none".
  for (const auto& r : rows) {
    EXPECT_EQ(TaskManager::priorityFromText(r.text), r.value) << r.text;
    EXPECT_EQ(TaskManager::priorityText(TaskManager::priorityFromText(r.text)), r.written) << r.text;
  }
  EXPECT_EQ(TaskManager::priorityText(17), "none");
}

TEST(TaskManager, list_may_change_while_other_threads_read_it) {
  TaskManager* m = TaskManager::getInstance();
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        // Reads a string inside the records, not just the list's size, while the main thread adds
        // and removes tasks.
        for (const synctask& t : m->getTasks()) (void)t.localFolder.size();
        (void)m->isTaskReady(3);
        (void)m->getInitSyncPriorityText(3);
      }
    });
  }
  // The roots 1000 + i all differ, so no add is ignored as a duplicate. The ids divisible by 3,
  // from 0 to 297, are removed again: 100 of 300, which leaves the 200 expected below.
  for (int i = 0; i < 300; ++i) {
    m->addTask(task_of(i, 1000 + i, "/home/u/T" + std::to_string(i)));
    m->setInitialSyncState(i % 2 == 0, i);
    m->setTaskIdByPath("/home/u/T" + std::to_string(i), i);
    if (i % 3 == 0) m->removeTask(i);
  }
  // The readers loop until this is set, so it has to come before the joins.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(m->getTasks().size(), 200);
  TaskManager::dropInstance();
}

// The task of a remote event that the folders cache cannot place, from the folder's path on
// the platform.
TEST(TaskManager, remote_event_task_from_the_cache_then_from_the_platform_path) {
  enginedriver::driver d;
  auto& m = d.model();
  const auto me = d.user_id();
  const qint64 a_root = m.add_folder(d.user_root(), "A", me);
  const qint64 inner_root = m.add_folder(a_root, "Inner", me);
  const qint64 leaf = m.add_folder(inner_root, "leaf", me);
  const qint64 b_root = m.add_folder(d.user_root(), "B", me);
  const qint64 docs = m.add_folder(b_root, "docs", me);
  const qint64 deep = m.add_folder(docs, "deep", me);
  const qint64 elsewhere = m.add_folder(m.add_root("Other", me), "x", me);
  const int a = d.add_task("/home/u/A", a_root);
  const int inner = d.add_task("/home/u/Inner", inner_root);
  const int b = d.add_task("/home/u/B", b_root);
  // Only docs is entered in the folders cache. Its child deep is left out, so placing it takes the
  // platform.
  d.add_remote_folder(b, docs, b_root, "docs");
  // Drops the requests of the setup, so that the journal holds only those of the lookups.
  d.platform().clear_journal();

  auto resolve = [&](qint64 parent, int& code) {
    auto ev = QSharedPointer<RemoteEventEntity>::create(RemoteOriginPlatform);
    ev->setParentId(parent);
    const bool ok = TaskManager::getInstance()->resolveTaskOfRemoteEvent(ev, code);
    return std::make_pair(ok, ev->taskId);
  };
  auto object_path_requests = [&] {
    std::vector<std::string> out;
    for (const auto& r : d.platform().journal())
      if (r.path == "/api/objectpath") out.push_back(r.query_param("root") + ">" + r.query_param("object_id"));
    return out;
  };

  int code = 0;
  EXPECT_EQ(resolve(docs, code), std::make_pair(true, b));  // the folders cache knows it
  EXPECT_TRUE(d.platform().journal().empty());
  EXPECT_EQ(resolve(deep, code), std::make_pair(true, b));
  // Inside two tasks' roots: the task listed first decides, asked with its own root.
  EXPECT_EQ(resolve(leaf, code), std::make_pair(true, a));
  // Two path requests for three lookups: docs cost none, and deep was asked with B's root at once,
  // not first with A's or Inner's.
  EXPECT_EQ(object_path_requests(),
            (std::vector<std::string>{std::to_string(b_root) + ">" + std::to_string(deep),
                                      std::to_string(a_root) + ">" + std::to_string(leaf)}));
  (void)inner;

  // A folder outside every task's root: no task, the code as it was.
  code = -1;
  EXPECT_EQ(resolve(elsewhere, code), std::make_pair(false, 0));
  EXPECT_EQ(code, -1);

  struct row {
    const char* route;
    int status;
    bool empty_body;
    int code;
  } failures[] = {{"/api/folder/{id}", 404, false, 1},  {"/api/folder/{id}", 403, false, 2},
                  {"/api/folder/{id}", 401, false, 9},  {"/api/folder/{id}", 500, false, 10},
                  {"/api/folder/{id}", 200, true, 11},  // nothing readable: a failed lookup, not "no task"
                  {"/api/objectpath", 403, false, 2}};
  for (const auto& f : failures) {
    fakeplatform::fault fault;
    fault.method = "GET";
    fault.path = f.route;
    fault.status = f.status;
    if (f.empty_body) {
      fault.body = "{}";
      fault.replace_body = true;
    }
    d.platform().add_fault(fault);
    // Set again for each row, so that a code left by the row before cannot pass for this one.
    code = -1;
    // The lookup of deep succeeded above and still reaches the platform here, so that success was
    // not kept in place of a new request.
    EXPECT_EQ(resolve(deep, code), std::make_pair(false, 0)) << f.route << " " << f.status;
    EXPECT_EQ(code, f.code) << f.route << " " << f.status;
  }
}
