// The service-monitoring client's requests over real sockets, against the platform double,
// real configuration and cache files.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "monitoringrequests.h"
#include "records/remoteevententity.h"
#include "runtime/syshelpers.h"
#include "oscompat/xdgpaths.h"
#include "serverfixture.h"

using MonitoringTest = servertest::PlatformServerTest;

TEST(MonitoringJson, StringsEscapedPerRfc8259) {
  EXPECT_EQ(monitoring_requests::json_string(QString::fromUtf8("a\"b\\c\n\t\x01\xC3\xA9")).toStdString(),
            "\"a\\\"b\\\\c\\n\\t\\u0001\xC3\xA9\"");
}

TEST_F(MonitoringTest, SmallWordsAnswerAsTheMonitoringClientExpects) {
  start_both();
  EXPECT_EQ(ask("s\n").answer, "0\r\n");
  EXPECT_EQ(ask("si\n").answer, "");  // no argument: nothing
  EXPECT_EQ(ask("si|\n").answer, "0\r\n");
  const std::string dir = application_dir();
  // The expected path joins folder and name with exactly one slash, whether or not
  // application_dir() ends in one.
  EXPECT_EQ(ask("ds\n").answer, dir + (dir.back() == '/' ? "" : "/") + "FWServiceInstaller\r\n");
  // No update (or the service not installed): no path, no version.
  EXPECT_EQ(ask("dsu\n").answer, "\r\n");
  EXPECT_EQ(ask("upd\n").answer, "0|2.2.1\r\n");
  // Read on the server's request workers.
  updates.offer("C:\\Updates\\setup.exe", "3.0.0");
  // One backslash in the offered path is two on the wire: the literal here spells two for each one
  // that offer() was given.
  EXPECT_EQ(ask("dsu\n").answer, "C:\\\\Updates\\\\setup.exe\r\n");
  // The third field, the offered version, is there only while an update is available; without one
  // the line ends after the installed version.
  EXPECT_EQ(ask("upd\n").answer, "1|2.2.1|3.0.0\r\n");
  // Only the flag changes here, so both answers must follow it and not a path or version left from
  // the earlier offer.
  updates.available = false;
  EXPECT_EQ(ask("dsu\n").answer, "\r\n");
  EXPECT_EQ(ask("upd\n").answer, "0|2.2.1\r\n");
}

TEST_F(MonitoringTest, ReportRequestQueuesARequestedReportForTheAccount) {
  std::mutex m;
  std::vector<RemoteEventEntity> queued;
  // The hook may run on a server thread while the test thread reads the vector, so both sides take
  // the mutex.
  engine.push_front_remote = [&](const RemoteEventEntity& e) {
    std::lock_guard<std::mutex> lock(m);
    queued.emplace_back(e);
  };
  start_both();
  EXPECT_EQ(ask("brr|ignored\n").answer, "");
  // The first request has an extra argument and is still served. For the second the account id is
  // no number. Both answer with nothing, so the answers can't tell them apart; the count of one
  // event below does, and that event carries the valid account id.
  configurationmanager::getInstance()->setAccountId("not-a-number");
  EXPECT_EQ(ask("brr\n").answer, "");
  // The vector is read with no wait, so the report has to be queued before ask() returns.
  std::lock_guard<std::mutex> lock(m);
  ASSERT_EQ(queued.size(), 1u);
  const RemoteEventEntity& e = queued.front();
  EXPECT_EQ(e.type, static_cast<quint32>(RemoteReport));
  EXPECT_EQ(e.origin, RemoteOriginGenerated);
  EXPECT_EQ(e.option, static_cast<quint32>(RemoteOptionReport));
  EXPECT_EQ(e.objectId, user);
  EXPECT_EQ(e.parentId, user);
  EXPECT_EQ(e.eventId, 0);
}

TEST_F(MonitoringTest, AddTaskStoresItOrSaysWhyNot) {
  const int existing = add_task(home + "/Existing", own);
  ASSERT_NE(existing, 0);
  ::mkdir((home + "/Existing/inner").c_str(), 0755);
  ::mkdir((home + "/New").c_str(), 0755);
  start_both();
  // Four fields are taken after the "a". The first two rows send three and five and get "4"; the
  // others have the right count but a folder that can't become a task, and get "1".
  struct row {
    std::string line;
    std::string answer;
  } rows[] = {
      {"a|" + home + "/New|5|/Ada/New", "4\r\n"},
      {"a|" + home + "/New|5|/Ada/New|1|x", "4\r\n"},
      {"a|" + home + "/Existing/inner|5|/Ada/New|1", "1\r\n"},      // inside a task
      {"a|" + home + "/Existing/../Existing|5|/Ada/New|1", "1\r\n"},  // the task itself
      {"a|" + home + "|5|/Ada/New|1", "1\r\n"},                       // holds a task
      {"a|relative/New|5|/Ada/New|1", "1\r\n"},
      // The whole disk, the home folder and above, the system's folders: never a task.
      {"a|/|5|/Ada/New|1", "1\r\n"},
      {"a|" + oscompat::home_dir() + "|5|/Ada/New|1", "1\r\n"},
      {"a|" + oscompat::home_dir() + "/..|5|/Ada/New|1", "1\r\n"},
      {"a|/usr|5|/Ada/New|1", "1\r\n"},
      {"a|/etc/ssh|5|/Ada/New|1", "1\r\n"},
      {"a|/tmp|5|/Ada/New|1", "1\r\n"},
  };
  for (const row& r : rows) EXPECT_EQ(ask(r.line + "\n").answer, r.answer) << r.line;
  // None of the refused rows may leave a trace: the configuration still holds just the task stored
  // at the start.
  EXPECT_EQ(configurationmanager::getInstance()->getConfiguration().tasks.size(), 1u);

  // The folder is compared and stored in its cleaned form: "/./New/" is kept as "/New", as the
  // check of local_folder shows. The last field, 2, ends up as the task's priority in the cache.
  EXPECT_EQ(ask("a|" + home + "/./New/|123|/Ada/New|2\n").answer, "0\r\n");
  const auto tasks = configurationmanager::getInstance()->getConfiguration().tasks;
  ASSERT_EQ(tasks.size(), 2u);
  const taskconfig& added = tasks.back();
  EXPECT_EQ(added.local_folder, home + "/New");
  EXPECT_EQ(added.remote_folder_id, 123);
  EXPECT_EQ(added.sync_mode, TwoWays);
  EXPECT_EQ(added.override_mode, OverrideAuto);
  std::string priority;
  // It starts as the opposite of the expected value, so a lookup that leaves it untouched fails
  // the test.
  bool synced = true;
  ASSERT_EQ(cachemanager::getInstance()->getTaskSync(added.id, priority, synced), 1);
  EXPECT_EQ(priority, "2");
  EXPECT_FALSE(synced);
  // The server's own task list does not learn of it.
  int task = 0;
  EXPECT_FALSE(server->findTaskOfPath(QString::fromStdString(home + "/New/x"), task));
}

TEST_F(MonitoringTest, RemoveTaskActsOnlyOnAConfiguredTask) {
  const int id = add_task(home + "/Gone", own);
  // The row is stored up front so that the -1 at the end means the request deleted it, not that it
  // was missing from the start.
  ASSERT_TRUE(cachemanager::getInstance()->addTaskSync(id, "1", true));
  std::mutex m;
  std::vector<std::pair<int, std::string>> removed;
  runtimetest::task_removal().onRemove = ([&](int task, const std::string& folder, bool persist) {
    EXPECT_TRUE(persist);
    std::lock_guard<std::mutex> lock(m);
    removed.emplace_back(task, folder);
  });
  start_both();
  // "0" marks too few arguments: none here, one in the next request.
  EXPECT_EQ(ask("rst\n").answer, "0\r\n");
  EXPECT_EQ(ask("rst|" + std::to_string(id) + "\n").answer, "0\r\n");
  // "1" says only that the request was well formed. An id that is no number and an id no task has
  // get it too, so the recorded calls, not the answer, show whether something was removed.
  EXPECT_EQ(ask("rst|abc|x\n").answer, "1\r\n");
  EXPECT_EQ(ask("rst|" + std::to_string(id + 40) + "|" + home + "/Gone\n").answer, "1\r\n");
  {
    std::lock_guard<std::mutex> lock(m);
    EXPECT_TRUE(removed.empty());
  }
  // The configured folder is the one removed, whatever folder the request names.
  EXPECT_EQ(ask("rst|" + std::to_string(id) + "|/elsewhere\n").answer, "1\r\n");
  std::lock_guard<std::mutex> lock(m);
  ASSERT_EQ(removed.size(), 1u);
  // The request named "/elsewhere", yet the hook receives the folder from the configuration. A
  // client with an outdated path can't direct the removal to another folder.
  EXPECT_EQ(removed[0], std::make_pair(id, home + "/Gone"));
  std::string priority;
  bool synced = false;
  EXPECT_EQ(cachemanager::getInstance()->getTaskSync(id, priority, synced), -1);
}

TEST_F(MonitoringTest, TaskListAsJsonWithTheRemoteNames) {
  start_both();
  EXPECT_EQ(ask("gst\n").answer, "{ \"tasks\" :[]}\r\n");
  auto& m = platform->platform();
  const std::int64_t docs = m.add_folder(own, "Docs \"2024\"", user);
  const std::int64_t gone = m.add_folder(own, "Gone", user);
  const int first = add_task(home + "/Docs", docs);
  const int second = add_task(home + "/Old", gone);
  // The folder goes after its task was configured, so the task keeps a remote id that leads
  // nowhere. It must stay in the list with its id and a placeholder name instead of dropping out
  // or failing the whole answer.
  ASSERT_TRUE(m.remove_folder(gone));
  const std::string answer = ask("gst\n").answer;
  EXPECT_EQ(answer, "{ \"tasks\" :[{\"lfoldername\" : \"" + home + "/Docs\",\"lfolderid\" : " + std::to_string(first) +
                        ",\"rfoldername\" : \"Docs \\\"2024\\\"\",\"rfolderid\" : " + std::to_string(docs) +
                        "},{\"lfoldername\" : \"" + home + "/Old\",\"lfolderid\" : " + std::to_string(second) +
                        ",\"rfoldername\" : \"[Folder not found]\",\"rfolderid\" : " + std::to_string(gone) + "}]}\r\n");
  // The comparison above fixes the text byte by byte; parsing it as well shows that the spacing
  // and the escaped quotes form valid JSON. The closing line break is whitespace to the parser.
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(answer), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << answer;
  EXPECT_EQ(doc.object()["tasks"].toArray()[0].toObject()["rfoldername"].toString(), QStringLiteral("Docs \"2024\""));
  // The platform out of reach: the connection closes without a line.
  platform->stop();
  const loopback::exchange e = ask("gst\n");
  EXPECT_TRUE(e.closed);
  EXPECT_EQ(e.answer, "");
}

TEST_F(MonitoringTest, FolderListsAsJsonOrKo) {
  auto& m = platform->platform();
  const std::int64_t company = m.add_root("Company", user);
  const std::int64_t plans = m.add_folder(company, "Plans", user);
  m.add_folder(plans, "A", user);
  m.add_folder(plans, "B", user);
  const std::int64_t notes = m.add_folder(company, "No\"tes", user);
  accounts.set_roots(user, {company});
  start_both();
  // The same fragment serves both forms of the request: nested under its root for a plain "gdl",
  // alone when a folder is named. Deeper levels appear only as a number, so Plans shows 2 for A
  // and B without listing them.
  const std::string sub = "{\"name\": \"Plans\",\"nb_folders\": 2,\"id\": " + std::to_string(plans) +
                          "},{\"name\": \"No\\\"tes\",\"nb_folders\": 0,\"id\": " + std::to_string(notes) + "}";
  EXPECT_EQ(ask("gdl\n").answer,
            "{ \"dir\" :[{\"name\": \"Company\",\"id\": " + std::to_string(company) + ",\"subdirs\": [" + sub + "]}]}\r\n");
  EXPECT_EQ(ask("gdl|" + std::to_string(company) + "\n").answer, "{\"subdirs\": [" + sub + "]}\r\n");
  EXPECT_EQ(ask("gdl|" + std::to_string(notes) + "\n").answer, "{\"subdirs\": []}\r\n");
  // An id no folder has, a text that is no number, and a number too large for 32 bits.
  for (const std::string& id : {std::string("999999"), std::string("x"), std::string("99999999999")})
    EXPECT_EQ(ask("gdl|" + id + "\n").answer, "KO\r\n") << id;
  // No roots gives "KO", while an existing folder without subfolders, as notes above, gives an
  // empty list.
  accounts.set_roots(user, {});
  EXPECT_EQ(ask("gdl\n").answer, "KO\r\n");
  platform->stop();
  EXPECT_EQ(ask("gdl|" + std::to_string(company) + "\n").answer, "KO\r\n");
}

TEST_F(MonitoringTest, ARemovalThatWaitsForTheEngineIsBoundedAndHoldsUpNothing) {
  const int id = add_task(home + "/Gone", own);
  std::mutex m;
  std::condition_variable released;
  bool go = false, entered = false, left = false;
  runtimetest::task_removal().onRemove = ([&](int, const std::string&, bool) {
    std::unique_lock<std::mutex> lock(m);
    entered = true;
    // The flag is tested under the lock, so a release that comes before the wait begins isn't
    // lost.
    released.wait(lock, [&] { return go; });  // the engine still has work of the task
    left = true;
  });
  state_manager::instance()->addTask(servertest::kTaskA, rootA);
  ASSERT_TRUE(testenv::write_file(rootA + "/a.txt", "x"));
  state_manager::instance()->setPathStates(servertest::kTaskA, rootA + "/a.txt", 1, 1, false);
  TcpServer::Options options;
  // The server's bound of 500 ms is far below the 30000 ms the client allows, so the closed
  // connection below is the server's doing and not a client time-out.
  options.workerAnswerMs = 500;
  taskconfig a;
  a.id = servertest::kTaskA;
  a.local_folder = rootA;
  start({a}, options);
  // Past its bound the request is closed unanswered; the removal goes on.
  const loopback::exchange e = ask("rst|" + std::to_string(id) + "|" + home + "/Gone\n", 30000);
  EXPECT_TRUE(e.closed);
  EXPECT_EQ(e.answer, "");
  {
    std::lock_guard<std::mutex> lock(m);
    EXPECT_TRUE(entered);
  }
  EXPECT_EQ(ask("get_status|" + rootA + "/a.txt\n").answer, "1 1\r\n");
  // A stop does not wait for it beyond its own bound.
  EXPECT_FALSE(server->stop(0));
  {
    std::lock_guard<std::mutex> lock(m);
    go = true;
  }
  released.notify_all();
  // The hook uses this function's mutex, condition and flags by reference. The test must see it
  // get past its wait before those locals go out of scope.
  EXPECT_TRUE(testenv::wait_until([&] {
    std::lock_guard<std::mutex> lock(m);
    return left;
  }));
}
