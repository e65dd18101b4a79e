#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "enginedriver.h"
#include "platformcalls.h"
#include "records/enginehooks.h"
#include "taskmanager.h"

namespace {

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
  EXPECT_EQ(hooks::TaskManager::getTasks().size(), 2);  // the store sees the same list

  EXPECT_EQ(m->getInitSyncPriority(1), InitSyncLocal);
  EXPECT_EQ(m->getInitSyncPriority(5), InitSyncNone);
  EXPECT_EQ(m->getInitSyncPriorityByPath("/home/u/B"), InitSyncExport);
  EXPECT_EQ(m->getInitSyncPriorityByPath("/home/u/b"), InitSyncNone);
  EXPECT_EQ(m->getInitSyncPriorityText(2), "export");
  EXPECT_EQ(m->getInitSyncPriorityText(5), "");
  EXPECT_FALSE(m->isTaskReady(5));
  EXPECT_FALSE(m->isInitialSyncDone(5));
  EXPECT_TRUE(m->hasTaskPendingInitialSync());
  EXPECT_EQ(m->countInitialSyncDone(), 1);

  m->setInitialSyncState(false, 1);
  EXPECT_FALSE(m->isTaskReady(1));
  EXPECT_FALSE(m->isInitialSyncDone(1));
  m->setReady(1, true);
  EXPECT_TRUE(m->isTaskReady(1));
  m->setSyncPhase(1, 2);
  EXPECT_EQ(m->findTask(1)->syncPhase, 2);

  // Paths match byte for byte: letter case counts.
  EXPECT_FALSE(m->setTaskIdByPath("/home/u/a", 7));
  EXPECT_TRUE(m->setTaskIdByPath("/home/u/A", 7));
  EXPECT_TRUE(m->findTask(7).has_value());
  EXPECT_FALSE(m->findTask(1).has_value());

  m->removeTask(7);
  m->removeTask(42);  // unknown: nothing to remove, no failure
  ASSERT_EQ(m->getTasks().size(), 1);
  EXPECT_EQ(m->getTasks().front().taskId, 2);
  TaskManager::dropInstance();
  EXPECT_TRUE(hooks::TaskManager::getTasks().isEmpty());
}

TEST(TaskManager, directions_read_and_written_as_stored_texts) {
  struct row {
    const char* text;
    int value;
    const char* written;
  } rows[] = {{"none", 2, "none"},     {"remote", 0, "remote"}, {"local", 1, "local"},
              {"import", 3, "import"}, {"export", 4, "export"}, {"Remote", 2, "none"},
              {"", 2, "none"}};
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
        for (const synctask& t : m->getTasks()) (void)t.localFolder.size();
        (void)m->isTaskReady(3);
        (void)m->getInitSyncPriorityText(3);
      }
    });
  }
  for (int i = 0; i < 300; ++i) {
    m->addTask(task_of(i, 1000 + i, "/home/u/T" + std::to_string(i)));
    m->setInitialSyncState(i % 2 == 0, i);
    m->setTaskIdByPath("/home/u/T" + std::to_string(i), i);
    if (i % 3 == 0) m->removeTask(i);
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(m->getTasks().size(), 200);
  TaskManager::dropInstance();
}

// The task of a remote event that the folders cache cannot place, from the folder's path on
// the platform.
TEST(TaskManager, remote_event_task_from_the_cache_then_from_the_platform_path) {
  enginedriver::driver d;
  const int a = d.add_task("/home/u/A", 100);
  const int b = d.add_task("/home/u/B", 200);
  d.add_remote_folder(b, 55, 200, "known");

  std::vector<std::pair<qint64, qint64>> object_path_calls;
  std::string path_answer;
  int object_status = 0;
  platformcalls::table t;
  t.get_folder_path = [&](apifunctions&, qint64) { return path_answer; };
  t.get_object_path = [&](apifunctions&, qint64 root, qint64 object, bool is_file) {
    EXPECT_FALSE(is_file);
    object_path_calls.emplace_back(root, object);
    return object_status;
  };
  platformcalls::install(t);

  auto resolve = [&](qint64 parent, int& code) {
    auto ev = QSharedPointer<RemoteEventEntity>::create(RemoteOriginPlatform);
    ev->setParentId(parent);
    const bool ok = TaskManager::getInstance()->resolveTaskOfRemoteEvent(ev, code);
    return std::make_pair(ok, ev->taskId);
  };

  int code = 0;
  EXPECT_EQ(resolve(55, code), std::make_pair(true, b));  // the cache knows the folder
  EXPECT_TRUE(object_path_calls.empty());

  // Both roots are on the path: the task listed first decides, with its own root.
  path_answer = "/200/100/";
  code = 0;
  EXPECT_EQ(resolve(77, code), std::make_pair(true, a));
  ASSERT_EQ(object_path_calls.size(), 1u);
  EXPECT_EQ(object_path_calls[0], std::make_pair(qint64(100), qint64(77)));

  // The parent folder itself may be a task's root.
  path_answer = "/1/";
  EXPECT_EQ(resolve(200, code), std::make_pair(true, b));

  object_status = 2;
  path_answer = "/100/";
  code = 0;
  EXPECT_FALSE(resolve(77, code).first);
  EXPECT_EQ(code, 2);
  object_status = 0;

  struct row {
    const char* answer;
    int code;
  } failures[] = {{"404", 1}, {"403", 2}, {"401", 9}, {"no_connection", 10},
                  {"", 11},  // nothing readable: a failed lookup, told apart from "no task"
                  {"/1/2/", -1}};  // no task's root on the path: the code stays as it was
  for (const auto& f : failures) {
    path_answer = f.answer;
    code = -1;
    EXPECT_EQ(resolve(77, code), std::make_pair(false, 0)) << f.answer;
    EXPECT_EQ(code, f.code) << f.answer;
  }
}
