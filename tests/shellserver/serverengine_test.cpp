// The local server beside the running engine: a folder move the user confirmed after the copy
// hook's question reaches the platform as the engine's own local move, and the monitoring
// client's count of work left is the engine manager's.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agreement.h"
#include "loopbackask.h"
#include "platformtask_fixture.h"
#include "serverservicesdouble.h"
#include "tcpserver.h"

namespace {

// The engine's task with the server asking about its folder, and the questions it shows.
struct server_beside_engine : platformtask::sync_task {
  server_beside_engine() : sync_task(platformtask::road(10)) {
    dialogs.message = [this](int, int, const QString&, const QString& details, std::function<void(int)> finished) {
      std::lock_guard<std::mutex> lock(m);
      questions.push_back(question{details, std::move(finished)});
      asked.notify_all();
    };
  }
  ~server_beside_engine() { server.reset(); }

  void start_server() {
    TcpServer::Options options;
    options.firstPort = testenv::free_loopback_port();
    options.publishPort = false;
    server = std::make_unique<TcpServer>(options, ServerServices{&updates, &dialogs});
    taskconfig config;
    config.id = task;
    config.local_folder = root;
    server->setTasks({config});
    ASSERT_TRUE(server->waitStarted(10000));
  }
  std::string ask(const std::string& line) { return loopback::ask(server->port(), line).answer; }

  struct question {
    QString details;
    std::function<void(int)> finished;
  };
  // The first question, once shown.
  bool wait_question(question& out) {
    std::unique_lock<std::mutex> lock(m);
    if (!asked.wait_for(lock, std::chrono::seconds(30), [&] { return !questions.empty(); })) return false;
    out = questions.front();
    return true;
  }

  std::mutex m;
  std::condition_variable asked;
  std::vector<question> questions;
  servertest::TestUpdates updates;
  servertest::TestDialogs dialogs;
  std::unique_ptr<TcpServer> server;
};

}  // namespace

// A folder too large to move without asking, moved within the task once the user says so: the
// engine sends one folder move, never a deletion and new uploads of its content.
TEST(ServerBesideEngine, a_confirmed_folder_move_reaches_the_platform_as_one_move) {
  server_beside_engine t;
  ASSERT_TRUE(t.d.enter_sync());
  ASSERT_EQ(::mkdir(t.at("Big").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(t.at("Dest").c_str(), 0755), 0);
  for (int i = 0; i < 19; ++i) ASSERT_TRUE(testenv::write_file(t.at("Big/f" + std::to_string(i)), std::to_string(i)));
  ASSERT_TRUE(agreement::agree(t.d, t.task));  // the folders and their files on the platform
  const std::size_t mark = t.d.platform().journal().size();
  qint64 big = 0;
  for (const auto& f : t.d.model().subfolders(t.remote_root))
    if (f.name == "Big") big = f.id;
  ASSERT_NE(big, 0);

  t.start_server();
  const std::string from = t.at("Big"), to = t.at("Dest/Big");
  EXPECT_EQ(t.ask("m|" + from + "|" + to + "\n"), "6\r\n");  // 19 files and the dot entries: asked first
  server_beside_engine::question q;
  ASSERT_TRUE(t.wait_question(q));
  EXPECT_EQ(q.details.toStdString(), from);
  EXPECT_TRUE(platformtask::exists(from)) << "refused until the user answers";
  q.finished(1);  // "continue"

  ASSERT_TRUE(testenv::wait_until([&] { return platformtask::exists(to + "/f18"); }));
  EXPECT_TRUE(agreement::agree(t.d, t.task));
  EXPECT_EQ(t.writes(mark), std::vector<std::string>{"PUT /api/folder/" + std::to_string(big)});
  bool under_dest = false;
  for (const auto& f : t.d.model().subfolders(t.remote_root))
    if (f.name == "Dest")
      for (const auto& sub : t.d.model().subfolders(f.id)) under_dest = under_dest || sub.id == big;
  EXPECT_TRUE(under_dest);
}

// "si": what the engine's manager still holds, as its counts last said, without the
// downloads it hides; nothing counted while the manager is still counting nothing.
TEST(ServerBesideEngine, work_left_is_the_managers_count_of_queued_events) {
  server_beside_engine t;
  EventManager* em = t.d.start_manager();
  t.start_server();
  EXPECT_EQ(t.ask("si|\n"), "0\r\n");
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    LocalEvent e(LocalOriginWatcher);
    e.setType(LocalAdd);
    e.setSource(t.at(name));
    e.isFile = true;
    em->addLocalEvent(e);
  }
  ASSERT_TRUE(testenv::wait_until([&] { return t.ask("si|\n") == "3\r\n"; })) << t.ask("si|\n");
  em->addPendingDownloads(2);
  EXPECT_EQ(t.ask("si|\n"), "1\r\n");
  em->addPendingDownloads(5);
  EXPECT_EQ(t.ask("si|\n"), "0\r\n") << "never below nothing";
}
