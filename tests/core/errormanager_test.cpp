// Sync-error notices: merging per problem, retries, discards, the task and account actions
// and the report of too-long paths, with the real store, bus and threads.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fs/fileoperations.h"
#include "tasktreesdouble.h"
#include "filelayerdoubles.h"
#include "fs/pathqueries.h"
#include "runtime/corvaneexception.h"
#include "store/errormanager.h"
#include "runtime/msgdispatch.h"
#include "runtimedoubles.h"
#include "runtime/translations.h"
#include "oscompat/desktopopen.h"
#include "store/configurationmanager.h"
#include "enginedoubles.h"
#include "store_fixture.h"
#include "testenv.h"

namespace {

using record_ptr = msgdispatch::record_ptr;

// Plain copy of one error_notif_group record. The defaults stand for keys the record lacked, so a
// test can tell a missing value from a false one.
struct notice {
  unsigned id = 0;
  // A failed retry sends a record without this key, while a removal sends it with false; added
  // alone could not tell them apart.
  bool has_added = false;
  bool added = false;
  int type = -1;
  bool has_callbacks = false;
  bool retry_failed = false;
  std::string obj;
  std::string obj2;
  std::string folder_name;  // type 3
  std::uint64_t used = 0, quota = 0;
};

// Taking empties the group, so each call returns what was published since the last one. Tests also
// call it just to discard notices before the step they check.
std::vector<notice> take_notices() {
  std::vector<notice> out;
  for (auto& r : msgdispatch::instance()->take("error_notif_group")) {
    notice n;
    n.id = r->get<unsigned int>("error_notif_id");
    n.has_added = r->has_key("error_notif_added");
    if (n.has_added) n.added = r->get<bool>("error_notif_added");
    if (r->has_key("error_notif_type")) n.type = r->get<error_type::error_type>("error_notif_type");
    n.has_callbacks = r->has_key("error_notif_callbcks");
    n.retry_failed = r->has_key("error_notif_retry_success") && !r->get<bool>("error_notif_retry_success");
    // The value types behind the obj keys depend on the error type, so a key is read as a string
    // where it holds one. For path2long_at_init, obj2 is a list of strings, and the remote storage
    // error has its numbers in obj4 and obj5.
    if (r->has_key("error_notif_obj") && n.type != error_type::insufficient_remote_storage) {
      n.obj = r->get<std::string>("error_notif_obj");
    }
    if (r->has_key("error_notif_obj2") && n.type != error_type::path2long_at_init) {
      n.obj2 = r->get<std::string>("error_notif_obj2");
    }
    if (n.type == error_type::insufficient_remote_storage) {
      n.folder_name = r->get<std::string>("error_notif_obj3");
      n.used = r->get<std::uint64_t>("error_notif_obj4");
      n.quota = r->get<std::uint64_t>("error_notif_obj5");
    }
    out.push_back(n);
  }
  return out;
}

// Also empties the group, so the other notices are lost to a later take_notices(). Returns the
// callbacks of the last record that has them, or an empty error_callback when none does.
error_callback callbacks_of_last_added() {
  error_callback cb;
  for (auto& r : msgdispatch::instance()->take("error_notif_group")) {
    if (r->has_key("error_notif_callbcks")) cb = r->get<error_callback>("error_notif_callbcks");
  }
  return cb;
}

// What the hooks saw.
struct journal {
  // Hooks can be called from a retry thread while the test counts, so the lists are changed under
  // this lock.
  std::mutex m;
  std::vector<std::string> calls;
  std::vector<LocalEvent> local_events;
  std::vector<RemoteEventEntity> remote_events;
  void add(const std::string& c) {
    std::lock_guard<std::mutex> g(m);
    calls.push_back(c);
  }
  // Matches the whole entry, so the text must equal what the hook wrote, as in "rlfolder 1 10" for
  // task 1 and folder 10.
  int count(const std::string& c) {
    std::lock_guard<std::mutex> g(m);
    return static_cast<int>(std::count(calls.begin(), calls.end(), c));
  }
};

}  // namespace

// Runs the real error_manager against doubles for the connection, the engine's queues and the tree
// operations. The doubles write what they were asked to do to the journal, while notices are read
// back from msgdispatch.
class ErrorNotifierTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Dropping the instances gives each test a new error_manager whose ids start at 0, which the
    // expected id lists rely on. It is created again on first use, normally by em() once the hooks
    // below are in place.
    configurationmanager::dropInstance();
    configurationmanager::getInstance();
    error_manager::destroy_instance();
    msgdispatch::destroy_instance();
    runtimetest::PlatformConnectionDouble& connection = runtimetest::platform_connection();
    // The expected web links start with this address, followed by #docs/ and a folder id.
    connection.onBaseUrl = [](const configuration&) { return std::string("https://h.test"); };
    // The connection and every transfer, paused and resumed together.
    connection.onPause = [this] { j.add("paused"); };
    connection.onResume = [this] { j.add("unpaused"); };
    connection.onDisconnect = [this](bool l) { j.add(l ? "logout" : "disconnect"); };
    engine.add_local = [this](const LocalEvent& e) {
      std::lock_guard<std::mutex> g(j.m);
      j.local_events.push_back(e);
    };
    engine.add_remote = [this](const RemoteEventEntity& e, bool dup) {
      std::lock_guard<std::mutex> g(j.m);
      j.remote_events.push_back(e);
      // Pushed directly, because j.add() would lock the mutex already held here and std::mutex is
      // not recursive.
      j.calls.push_back(dup ? "remote+dup" : "remote");
      return true;
    };
    // Hands the hooks over. The member is declared after engine, so it is released before engine
    // goes away even without the reset in TearDown.
    engine_handed = std::make_unique<commands_handed>(engine);
    trees_test::Answers h;
    h.remove_local_file = [this](int t, quint64 id) { j.add("rlfile " + std::to_string(t) + " " + std::to_string(id)); };
    h.remove_remote_file = [this](int t, quint64 id) {
      j.add("rrfile " + std::to_string(t) + " " + std::to_string(id));
      return true;
    };
    h.remove_local_folder = [this](int t, quint64 id) {
      // Id 666 makes the operation raise before anything is journalled, to test a report that is
      // cut short.
      if (id == 666) throw corvaneexception(5, "interrupted", "test");
      j.add("rlfolder " + std::to_string(t) + " " + std::to_string(id));
    };
    h.remove_remote_folder = [this](int t, quint64 id) { j.add("rrfolder " + std::to_string(t) + " " + std::to_string(id)); };
    h.remove_local_path = [this](int t, const std::string& p) { j.add("rlpath " + std::to_string(t) + " " + p); };
    h.delete_remote_path = [this](int t, const std::string& p, apifunctions*) {
      j.add("delremote " + std::to_string(t) + " " + p);
      return 0;
    };
    trees_test::hand(h);
  }
  void TearDown() override {
    // Goes first: it waits for retries still running, and these use the doubles and hooks that the
    // next lines take away.
    error_manager::destroy_instance();
    runtimetest::platform_connection().clear();
    engine_handed.reset();
    filelayer_test::handed_queries().reset();
    // The hook captures locals of the test that set it, so it must not stay behind.
    runtimetest::task_removal().onRemove = nullptr;
    configurationmanager::dropInstance();
    msgdispatch::destroy_instance();
    StoreTest::TearDown();
  }
  error_manager* em() { return error_manager::instance(); }
  journal j;
  commands_double engine;
  std::unique_ptr<commands_handed> engine_handed;
};

// Path errors of types 2, 4 and 6: the outermost path wins, per task (type 6: over all tasks).
TEST_F(ErrorNotifierTest, PathErrorsMergeByTheTable) {
  // One report and the notices it must cause. The steps share one error_manager, so a row's
  // outcome depends on the rows above it.
  struct step {
    const char* kind;  // "name", "right", "case0", "case1"
    const char* path;
    int task;
    std::vector<int> removed;  // ids announced removed
    int added;                 // id announced added, -1 none
  };
  const std::vector<step> steps = {
      {"name", "/t/a", 1, {}, 0},
      {"name", "/t", 1, {0}, 1},         // the outer path replaces the inner one
      {"name", "/t/b", 1, {}, -1},       // already covered
      {"name", "/t", 1, {}, -1},         // same path
      {"name", "/t", 2, {}, 2},          // another task
      {"right", "/t", 1, {}, 3},         // another type
      {"right", "/t", 2, {}, -1},        // rights errors merge over all tasks
      {"right", "/t/deeper", 7, {}, -1}, // inside an entry of another task
      {"case0", "/T/A", 1, {}, 4},       // another type again
      {"case0", "/t/a", 1, {}, -1},      // equal ignoring case, flag 0: nothing
      {"case1", "/t/A", 1, {4}, 5},      // flag 1: the old entry is replaced
      {"case1", "/t", 1, {5}, 6},        // outer path
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.kind) + " " + s.path + " task " + std::to_string(s.task));
    const std::string kind = s.kind;
    if (kind == "name") em()->add_invalid_remote_name_error(s.path, s.task);
    if (kind == "right") em()->add_insufficient_remote_right_error(s.path, s.task);
    if (kind == "case0") em()->add_invalid_case_error(0, s.path, s.task);
    if (kind == "case1") em()->add_invalid_case_error(1, s.path, s.task);
    auto got = take_notices();
    std::vector<int> removed;
    int added = -1;
    for (const auto& n : got) {
      ASSERT_TRUE(n.has_added);
      if (n.added) {
        added = static_cast<int>(n.id);
        EXPECT_TRUE(n.has_callbacks);
        EXPECT_EQ(n.obj, s.path);
      } else {
        removed.push_back(static_cast<int>(n.id));
      }
    }
    EXPECT_EQ(removed, s.removed);
    // ids are handed out in order and never reused; a dropped report takes none
    EXPECT_EQ(added, s.added);
  }
  // 1 and 2 are the name errors of tasks 1 and 2, 3 the rights error for all tasks and 6 the last
  // letter-case error; 0, 4 and 5 were replaced.
  EXPECT_EQ(em()->error_ids(), (std::list<int>{1, 2, 3, 6}));
}

TEST_F(ErrorNotifierTest, LetterCaseReportsRemoveTheElementFirst) {
  // The remote report gives a path, and both sides are removed by path; the local one further down
  // gives folder id 12, and both sides are removed by id.
  em()->add_invalid_case_error_remote("/r/Doc", nullptr, 4);
  EXPECT_EQ(j.count("rlpath 4 /r/Doc"), 1);
  EXPECT_EQ(j.count("delremote 4 /r/Doc"), 1);
  em()->add_invalid_case_error_local("/r/Dir", 12, 4);
  EXPECT_EQ(j.count("rlfolder 4 12"), 1);
  EXPECT_EQ(j.count("rrfolder 4 12"), 1);
  EXPECT_EQ(take_notices().size(), 2u);
  // A tree operation that raises ends the report: no entry, no notice.
  em()->add_invalid_case_error_local("/r/Other", 666, 4);
  EXPECT_TRUE(take_notices().empty());
  EXPECT_EQ(em()->error_ids().size(), 2u);
}

// The arguments are an event id, the element's id, its parent's id, whether it is a file, the path
// and the task.
TEST_F(ErrorNotifierTest, PathTooLongMergesByElement) {
  // folder 10 (parent 1) with an error; a file in it is dropped
  em()->add_path2long_error(100, 10, 1, false, "/s/long", 1);
  EXPECT_EQ(j.count("rlfolder 1 10"), 1);
  EXPECT_EQ(j.count("rrfolder 1 10"), 1);
  auto n = take_notices();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].type, error_type::path2long);
  EXPECT_EQ(n[0].obj, "/s/long");
  EXPECT_EQ(n[0].obj2, "https://h.test/#docs/10");
  em()->add_path2long_error(101, 20, 10, true, "/s/long/f", 1);
  // The local file is removed although the report itself adds no entry: its parent, folder 10, is
  // already recorded.
  EXPECT_EQ(j.count("rlfile 1 20"), 1);
  EXPECT_TRUE(take_notices().empty());

  // in task 2: file 30 directly in folder 40, another file below folder 40's path
  em()->add_path2long_error(102, 30, 40, true, "/u/d/f", 2);
  em()->add_path2long_error(103, 31, 41, true, "/u/d/sub/g", 2);
  em()->add_path2long_error(104, 32, 50, true, "/v/other", 2);
  n = take_notices();
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[0].obj2, "https://h.test/#docs/40");  // a file links to its folder
  // The entry that must outlive the next report, as /v/other lies neither in folder 40 nor below
  // /u/d.
  const unsigned other_id = n[2].id;
  // the folder error removes the entry directly inside and the one below its path
  em()->add_path2long_error(105, 40, 5, false, "/u/d", 2);
  n = take_notices();
  ASSERT_EQ(n.size(), 3u);
  // Two removals come before the addition, for the files 30 and 31.
  EXPECT_FALSE(n[0].added);
  EXPECT_FALSE(n[1].added);
  EXPECT_TRUE(n[2].added);
  EXPECT_EQ(em()->error_ids().size(), 3u);  // task 1's folder, task 2's other file, the new folder
  EXPECT_NE(std::find(em()->error_ids().begin(), em()->error_ids().end(), static_cast<int>(other_id)),
            em()->error_ids().end());
  // the same element again replaces its entry
  em()->add_path2long_error(106, 40, 5, false, "/u/d", 2);
  n = take_notices();
  // Unlike a repeated name error, the repeat is announced again, as a removal and a new entry.
  ASSERT_EQ(n.size(), 2u);
  EXPECT_FALSE(n[0].added);
  EXPECT_TRUE(n[1].added);
}

TEST_F(ErrorNotifierTest, LocalStoragePausesEveryTimeButKeepsOneEntry) {
  em()->add_insufficient_local_storage_error();
  em()->add_insufficient_local_storage_error();
  auto n = take_notices();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].type, error_type::insufficient_local_storage);
  EXPECT_TRUE(n[0].has_callbacks);
  EXPECT_EQ(j.count("paused"), 2);
  // The bus carries one pause message per report too; true means paused and false, after the
  // retry, resumed.
  auto msgs = msgdispatch::instance()->take_messages_with_key("msg_sync_paused");
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_TRUE(msgs.front()->get<bool>("msg_sync_paused"));

  // its retry resumes everything and removes the entry
  EXPECT_TRUE(em()->retry_error(static_cast<int>(n[0].id), true));
  EXPECT_EQ(j.count("unpaused"), 1);
  msgs = msgdispatch::instance()->take_messages_with_key("msg_sync_paused");
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_FALSE(msgs.front()->get<bool>("msg_sync_paused"));
  n = take_notices();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_FALSE(n[0].added);
  EXPECT_TRUE(em()->error_ids().empty());
}

TEST_F(ErrorNotifierTest, RemoteStorageMergesAndItsRetryQueuesTheFiles) {
  std::atomic<int> queries{0};
  filelayer_test::handed_queries().on_quota([&](std::optional<std::uint64_t>) {
    ++queries;
    quotainfo q;
    // A file of 200 does not fit: 900 + 200 = 1100 is above the quota of 1000.
    q.platform_used = 900;
    q.platform_quota = 1000;
    return std::optional<quotainfo>(q);
  });
  em()->add_insufficient_remote_storage_error("/s/a/one.bin", 7, 200, 1);
  em()->add_insufficient_remote_storage_error("/s/b/two.bin", 8, 200, 2);
  EXPECT_EQ(queries.load(), 1);  // the second failure is covered by the first entry
  auto n = take_notices();
  // The first report's addition, then for the second report the removal of that id and an addition
  // with a new one: the merged entry now stands for both files.
  ASSERT_EQ(n.size(), 3u);
  EXPECT_TRUE(n[0].added);
  EXPECT_FALSE(n[1].added);
  EXPECT_EQ(n[1].id, n[0].id);
  EXPECT_TRUE(n[2].added);
  EXPECT_NE(n[2].id, n[0].id);
  EXPECT_EQ(n[2].obj2, "");  // a web link only for a folder's quota
  EXPECT_EQ(n[2].used, 900u);
  EXPECT_EQ(n[2].quota, 1000u);
  ASSERT_EQ(em()->error_ids().size(), 1u);

  EXPECT_TRUE(em()->retry_error(static_cast<int>(n[2].id), true));
  ASSERT_EQ(j.local_events.size(), 2u);
  std::map<std::string, int> events;
  for (const auto& e : j.local_events) {
    EXPECT_EQ(e.origin, LocalOriginGenerated);
    EXPECT_EQ(e.type, LocalAdd);
    events[e.source] = e.taskId;
  }
  EXPECT_EQ(events, (std::map<std::string, int>{{"/s/a/one.bin", 1}, {"/s/b/two.bin", 2}}));
  EXPECT_TRUE(em()->error_ids().empty());  // removed even though the space is still short
}

TEST_F(ErrorNotifierTest, FolderQuotaEntriesMergeByFolder) {
  filelayer_test::handed_queries().on_quota([](std::optional<std::uint64_t> id) {
    quotainfo q;
    q.platform_used = 1;
    // The folder quota leaves 50 of 100 free. A file of 10 gives 60 and is no error; a file of 60
    // gives 110 and is one.
    q.folder_used = 50;
    q.folder_quota = 100;
    if (id && *id == 9) q.folder_id = 90;  // the quota sits on an ancestor
    return std::optional<quotainfo>(q);
  });
  filelayer_test::handed_queries().on_folder_infos([](std::uint64_t id, int depth) {
    EXPECT_EQ(depth, 0);
    std::unique_ptr<FolderInfoCustom> info;
    // Folder 5 gets a null answer, so its name can't come from here and has to be taken from the
    // path: /q/in/deep/big gives deep.
    if (id == 90) {
      info = std::make_unique<FolderInfoCustom>();
      info->id = 90;
      info->name = "Shared";
    }
    return info;
  });
  // no quota exceeded: nothing recorded
  em()->add_insufficient_remote_storage_error("/q/in/small", 5, 10, 1);
  EXPECT_TRUE(take_notices().empty());
  // a folder quota without a folder id in the answer: the file's folder
  em()->add_insufficient_remote_storage_error("/q/in/deep/big", 5, 60, 1);
  auto n = take_notices();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].obj2, "https://h.test/#docs/5");
  EXPECT_EQ(n[0].folder_name, "deep");
  EXPECT_EQ(n[0].used, 50u);
  EXPECT_EQ(n[0].quota, 100u);
  // a file in another folder whose quota belongs to folder 90
  em()->add_insufficient_remote_storage_error("/q/top/big", 9, 60, 1);
  n = take_notices();
  ASSERT_EQ(n.size(), 1u);
  // Link and name belong to folder 90, which holds the quota, and not to folder 9, where the file
  // lies.
  EXPECT_EQ(n[0].obj2, "https://h.test/#docs/90");
  EXPECT_EQ(n[0].folder_name, "Shared");
  EXPECT_EQ(em()->error_ids().size(), 2u);
  // a failure in /q/in/deep is covered by the first entry (same folder id)
  em()->add_insufficient_remote_storage_error("/q/in/deep/other", 5, 60, 1);
  n = take_notices();
  // Again the removal and the addition of a merged entry, so the number of entries stays at 2.
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(em()->error_ids().size(), 2u);
}

TEST_F(ErrorNotifierTest, NoQuotaAnswerRecordsNothing) {
  // No on_quota handler is set here, so the usage is unknown: the report is dropped and does not
  // become an entry without figures.
  em()->add_insufficient_remote_storage_error("/s/a/one.bin", 7, 200, 1);
  EXPECT_TRUE(take_notices().empty());
  EXPECT_TRUE(em()->error_ids().empty());
}

TEST_F(ErrorNotifierTest, PathTooLongRetryQueuesTheRemoteEvent) {
  // result is what retry_error returns, and queued tells whether a remote event follows. Code 0
  // gives both; code 1 ends the retry as done without an event; code 11 is a failure that keeps
  // the entry.
  struct scenario {
    bool is_file;
    int code;
    bool result;
    bool queued;
  };
  for (const auto& s : std::vector<scenario>{{true, 0, true, true},
                                             {false, 0, true, true},
                                             {true, 11, false, false},
                                             {false, 1, true, false}}) {
    SCOPED_TRACE(std::to_string(s.is_file) + " code " + std::to_string(s.code));
    j.remote_events.clear();
    auto answer = [s](std::uint64_t) {
      parent_answer a;
      a.code = s.code;
      if (s.code == 0) a.parent_id = 77;
      return a;
    };
    filelayer_test::handed_queries().on_file_parent(answer);
    filelayer_test::handed_queries().on_folder_parent(answer);
    em()->add_path2long_error(500, 60, 61, s.is_file, "/p/x", 3);
    auto n = take_notices();
    ASSERT_FALSE(n.empty());
    // The addition is the last notice, whatever an earlier round's discard may have left before
    // it.
    const int id = static_cast<int>(n.back().id);
    EXPECT_EQ(em()->retry_error(id, true), s.result);
    n = take_notices();
    ASSERT_EQ(n.size(), 1u);
    if (s.result) {
      EXPECT_FALSE(n[0].added);
      EXPECT_TRUE(em()->error_ids().empty());
    } else {
      EXPECT_TRUE(n[0].retry_failed);
      EXPECT_FALSE(n[0].has_added);
      EXPECT_EQ(em()->error_ids().size(), 1u);
      // The failed retry kept the entry; dropping it here lets the next round start with an empty
      // list.
      em()->discard_error(id, false);
    }
    ASSERT_EQ(j.remote_events.size(), s.queued ? 1u : 0u);
    if (s.queued) {
      const auto& e = j.remote_events[0];
      EXPECT_EQ(e.origin, RemoteOriginGenerated);
      EXPECT_EQ(e.eventId, 500);
      EXPECT_EQ(e.objectId, 60);
      EXPECT_EQ(e.taskId, 3);
      if (s.is_file) {
        EXPECT_EQ(e.type, RemoteAddFile);
        // The parent comes from the query's answer, 77, and not from the report, which gave 61.
        EXPECT_EQ(e.parentId, 77);
      } else {
        EXPECT_EQ(e.type, RemoteFolderPartialSync);
        EXPECT_EQ(e.option, PartialSyncNotRecursive);
      }
    }
  }
  EXPECT_EQ(j.count("remote+dup"), 0);
}

TEST_F(ErrorNotifierTest, RetryCallableRunsOnItsOwnThreadOnceAtATime) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> asked{0};
  filelayer_test::handed_queries().on_file_parent([&](std::uint64_t) {
    // Counted before the wait, so the test can see that the request is under way and blocked.
    ++asked;
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return release; });
    parent_answer a;
    a.code = 0;
    a.parent_id = 1;
    return a;
  });
  em()->add_path2long_error(1, 2, 3, true, "/p/y", 1);
  error_callback cb = callbacks_of_last_added();
  ASSERT_TRUE(cb.retry);
  EXPECT_FALSE(cb.discard);
  (*cb.retry)();  // returns at once: the request runs on a thread of its own
  ASSERT_TRUE(testenv::wait_until([&] { return asked.load() == 1; }));
  EXPECT_FALSE(em()->retry_error(em()->error_ids().front(), true));  // the first one still runs
  // Drops whatever the refused retry announced, so that the next check sees the repeated report
  // alone.
  take_notices();
  // The same element reported again while its retry runs changes nothing.
  em()->add_path2long_error(1, 2, 3, true, "/p/y", 1);
  EXPECT_TRUE(take_notices().empty());
  EXPECT_EQ(em()->error_ids().size(), 1u);
  {
    std::lock_guard<std::mutex> l(m);
    release = true;
  }
  cv.notify_all();
  // Once released, the blocked request answers code 0 and the entry is removed on the retry's
  // thread, so the test has to wait for it.
  ASSERT_TRUE(testenv::wait_until([&] { return em()->error_ids().empty(); }));
  EXPECT_EQ(asked.load(), 1);
}

TEST_F(ErrorNotifierTest, ShutdownWaitsForRunningRetries) {
  std::promise<void> entered;
  std::promise<void> gate;
  // Shared, so the handler can hold its own copy of the future and wait on it from a const call
  // operator.
  auto gate_future = gate.get_future().share();
  filelayer_test::handed_queries().on_file_parent([&, gate_future](std::uint64_t) {
    entered.set_value();
    gate_future.wait();
    return parent_answer{11, std::nullopt};
  });
  em()->add_path2long_error(1, 2, 3, true, "/p/z", 1);
  error_callback cb = callbacks_of_last_added();
  (*cb.retry)();
  entered.get_future().wait();
  std::atomic<bool> destroyed{false};
  // On its own thread because destroy_instance() blocks until the retry has ended, and the retry
  // ends when this test opens the gate.
  std::thread shutdown([&] {
    error_manager::destroy_instance();
    destroyed = true;
  });
  // destroy_instance must still be waiting while the retry runs
  EXPECT_FALSE(testenv::wait_until([&] { return destroyed.load(); }, 300));
  // Must come before join(), which would otherwise wait forever. The check above is an EXPECT
  // because an ASSERT would return early, and destroying a thread that was not joined ends the
  // process.
  gate.set_value();
  shutdown.join();
  EXPECT_TRUE(destroyed.load());
  // a callable kept after shutdown does nothing (and nothing is created)
  (*cb.retry)();
  auto keep = cb;
  cb = error_callback();
  EXPECT_TRUE(keep.retry);
}

TEST_F(ErrorNotifierTest, DiscardCallableAndDiscardOfUnknownIds) {
  em()->add_insufficient_remote_right_error("/w/file", 1);
  error_callback cb = callbacks_of_last_added();
  ASSERT_TRUE(cb.discard);
  // The reverse of a path2long error: it can be discarded but not retried.
  EXPECT_FALSE(cb.retry);
  error_callback copy = cb;
  EXPECT_EQ(copy.discard.get(), cb.discard.get());  // copies share the callable
  (*copy.discard)();
  auto n = take_notices();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_FALSE(n[0].added);
  em()->discard_error(12345, true);
  EXPECT_TRUE(take_notices().empty());
  EXPECT_FALSE(em()->retry_error(12345, true));
  EXPECT_TRUE(take_notices().empty());
  // types 2, 4 and 6 can't be retried
  em()->add_invalid_remote_name_error("/w/x", 1);
  const int id = em()->error_ids().front();
  take_notices();
  // Refused outright, so not even the notice of a failed retry is sent.
  EXPECT_FALSE(em()->retry_error(id, true));
  EXPECT_TRUE(take_notices().empty());
}

TEST_F(ErrorNotifierTest, TooLongPathsAtStartAreOnlyAnnounced) {
  em()->add_invalid_remote_name_error("/a", 1);
  em()->notify_path2long_at_init("/task", {"/task/p1", "/task/p2"});
  // The raw records are read here because take_notices() leaves out the list in obj2.
  auto recs = msgdispatch::instance()->take("error_notif_group");
  ASSERT_EQ(recs.size(), 2u);
  const auto& r = recs.back();
  // The announcement uses up id 1 though it is not stored, so the next error gets 2.
  EXPECT_EQ(r->get<unsigned int>("error_notif_id"), 1u);
  EXPECT_EQ(r->get<error_type::error_type>("error_notif_type"), error_type::path2long_at_init);
  EXPECT_FALSE(r->has_key("error_notif_callbcks"));
  EXPECT_EQ(r->get<std::string>("error_notif_obj"), "/task");
  EXPECT_EQ(r->get<std::list<std::string>>("error_notif_obj2"), (std::list<std::string>{"/task/p1", "/task/p2"}));
  EXPECT_EQ(em()->error_ids(), (std::list<int>{0}));
  em()->add_invalid_remote_name_error("/b", 1);
  EXPECT_EQ(em()->error_ids(), (std::list<int>{0, 2}));
}

TEST_F(ErrorNotifierTest, TaskFolderErrorRemovesTheTaskAndTellsTheUser) {
  translations::instance()->load_for_locale("en_GB");
  // Carries the hook's arguments to this thread. It can be set once, so a second removal would
  // throw.
  std::promise<std::tuple<int, std::string, bool>> removed;
  runtimetest::task_removal().onRemove = ([&](int id, const std::string& folder, bool persist) {
    removed.set_value({id, folder, persist});
  });
  msgdispatch::instance()->take("gui_msgs");
  em()->post_task_folder_error(1, "/home/u/Sync", 3);
  auto f = removed.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(f.get(), std::make_tuple(3, std::string("/home/u/Sync"), true));
  const std::string expected = get_message("CV_GUI_TASK_REMOTE_FOLDER_DELETED", "/home/u/Sync");
  // Makes sure a real text was loaded, as the search below would also succeed if both sides showed
  // the bare key.
  ASSERT_NE(expected, "CV_GUI_TASK_REMOTE_FOLDER_DELETED");
  std::vector<std::string> texts;
  ASSERT_TRUE(testenv::wait_until([&] {
    // take() empties the group, so the texts of earlier polls are kept and searched as well.
    for (auto& r : msgdispatch::instance()->take("gui_msgs")) texts.push_back(r->get<std::string>("message"));
    return std::find(texts.begin(), texts.end(), expected) != texts.end();
  }));
  // Replaced before the second error, as the first hook would set the finished promise again.
  runtimetest::task_removal().onRemove = ([](int, const std::string&, bool) {});
  em()->on_task_folder_error(4, "/x", 0);
  texts.clear();
  for (auto& r : msgdispatch::instance()->take("gui_msgs")) texts.push_back(r->get<std::string>("message"));
  EXPECT_NE(std::find(texts.begin(), texts.end(), get_message("CV_GUI_TASK_REMOTE_FOLDER_PERMISSION_DENIED", "/x")),
            texts.end());
}

TEST_F(ErrorNotifierTest, ReportOfTooLongPathsIsPrivateAndNeverFollowsALink) {
  oscompat::set_desktop_open_spawning(false);
  oscompat::clear_desktop_open_requests();
  const std::string report = temp_folder_path() + "rapport.txt";
  // something planted in the report's place is replaced, never written through
  const std::string victim = testenv::make_temp_dir("victim") + "/keep.txt";
  ASSERT_TRUE(testenv::write_file(victim, "untouched"));
  ::unlink(report.c_str());
  ASSERT_EQ(::symlink(victim.c_str(), report.c_str()), 0);
  EXPECT_TRUE(em()->open_path2long_report({"/a/very/long", "/b"}));
  EXPECT_EQ(testenv::read_file(victim), "untouched");
  EXPECT_EQ(testenv::read_file(report), "/a/very/long\r\n/b\r\n");
  // lstat looks at the entry itself; stat would follow a link and see a regular file in both
  // cases.
  struct stat st {};
  ASSERT_EQ(::lstat(report.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(oscompat::desktop_open_requests(), (std::vector<std::string>{report}));
  // a second report replaces the first
  EXPECT_TRUE(em()->open_path2long_report({"/c"}));
  EXPECT_EQ(testenv::read_file(report), "/c\r\n");
}

TEST_F(ErrorNotifierTest, DeletedUserContentRemovesTasksAndTheirFolders) {
  const std::string one = testenv::make_temp_dir("one");
  const std::string two = testenv::make_temp_dir("two");
  ASSERT_TRUE(testenv::write_file(one + "/f.txt", "1"));
  // A subfolder with a file shows that the folder is deleted with its whole content and not just
  // when empty.
  ASSERT_TRUE(create_directory(two + "/sub"));
  ASSERT_TRUE(testenv::write_file(two + "/sub/g.txt", "2"));
  configuration c;
  c.apiHost = "h.test";
  store_->saveConfiguration(c);
  taskconfig t;
  t.local_folder = one;
  t.remote_folder_id = 1;
  ASSERT_GT(store_->addTask(t), 0);
  // The manager must load the first task from the store before its copy is extended by the second,
  // otherwise saving that copy would lose the first.
  configurationmanager::getInstance()->reload();
  c = configurationmanager::getInstance()->getConfiguration();
  t.local_folder = two;
  t.remote_folder_id = 2;
  c.tasks.push_back(t);
  ASSERT_TRUE(store_->saveConfiguration(c));
  configurationmanager::getInstance()->reload();
  ASSERT_EQ(configurationmanager::getInstance()->getConfiguration().tasks.size(), 2u);

  std::vector<std::string> removed;
  runtimetest::task_removal().onRemove = ([&](int, const std::string& folder, bool persist) {
    EXPECT_TRUE(persist);
    removed.push_back(folder);
  });
  em()->handle_user_content_deleted();
  EXPECT_EQ(removed, (std::vector<std::string>{one, two}));
  EXPECT_EQ(j.count("disconnect"), 1);
  EXPECT_EQ(j.count("logout"), 0);
  // The hook just records, so the folders can have been deleted by handle_user_content_deleted()
  // alone.
  EXPECT_FALSE(genericfilesystem::exists(one));
  EXPECT_FALSE(genericfilesystem::exists(two));
  auto msgs = msgdispatch::instance()->take_messages_with_key("msg_close_app");
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs.front()->get<int>("msg_close_app"), 1);
}
