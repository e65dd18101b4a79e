// The context-menu library, run by the file manager's test host, against the running server:
// names that hold the protocol's separators, a "%" or a line break reach their actions whole.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "oscompat/namedmutex.h"
#include "oscompat/username.h"
#include "processspawn.h"
#include "serverfixture.h"

namespace {

using servertest::kTaskA;

class ExtensionWire : public servertest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // The program runs for this user: its lock is held.
    ASSERT_EQ(lock.create(oscompat::program_instance_mutex_name(), false), 0);
    ASSERT_EQ(host({"regsvr32", std::string(QUELT_BIN_DIR) + "/QueltContextMenu.dll"}), "0x00000000\n");
    dialogs.shareLink = [this](const QStringList& paths) {
      std::lock_guard<std::mutex> guard(m);
      shared = paths;
    };
    dialogs.uploadLink = [this](const QString& folder) {
      std::lock_guard<std::mutex> guard(m);
      uploaded = folder;
    };
  }

  static std::string host(const std::vector<std::string>& args) {
    const testenv::run_result r = testenv::run(QUELT_EXPLORER_HOST, args);
    if (!r.finished || r.status != 0) return "host status " + std::to_string(r.status) + ": " + r.output;
    return r.output;
  }
  // Clicks the menu's command at `offset` for the selection of task A's names.
  std::string click(int offset, const std::vector<std::string>& names) {
    std::vector<std::string> args = {"invoke", std::to_string(offset)};
    for (const std::string& n : names) args.push_back(rootA + "/" + n);
    return host(args);
  }
  QStringList paths(const std::vector<std::string>& names) const {
    QStringList out;
    for (const std::string& n : names) out << QString::fromStdString(rootA + "/" + n);
    return out;
  }

  oscompat::named_mutex lock;
  std::mutex m;
  QStringList shared;
  QString uploaded;
};

}  // namespace

TEST_F(ExtensionWire, ActionsReachExactlyTheSelectedNamesWhateverTheyHold) {
  cached_folder(-7, "", 0, -1);
  const std::vector<std::string> decoys = {"report", "x", "a", "b", "line", "break", "100", "F", "1", "2"};
  const std::vector<std::string> files = {"report;x", "report|x", "100%", "a%3Bb", "line\nbreak"};
  std::int64_t id = 100;
  for (const std::string& name : decoys) cached_file(id++, name);
  for (const std::string& name : files) cached_file(id++, name);
  cached_folder(10, "F;1", -7, 1);
  cached_folder(11, "F|2", -7, 1);
  cached_folder(12, "F", -7, 1);
  cached_folder(13, "1", -7, 1);
  cached_folder(14, "drop;box|\n%7C", -7, 1);
  start_both();

  // Share by link (the first entry), then lock (the second) of the five files. The library
  // does not wait for the program's work: the test does.
  EXPECT_NE(click(0, files).find("invoke 0x00000000"), std::string::npos);
  EXPECT_NE(click(1, files).find("invoke 0x00000000"), std::string::npos);
  EXPECT_TRUE(testenv::wait_until([&] { return taken_events().size() >= files.size(); }));
  {
    std::lock_guard<std::mutex> guard(m);
    EXPECT_EQ(shared, paths(files));
  }
  QStringList locked;
  for (const LocalEvent& e : taken_events()) {
    EXPECT_EQ(e.type, LocalLock);
    locked << QString::fromStdString(e.source);
  }
  EXPECT_EQ(locked, paths(files));

  // One folder: share, upload link, synchronise.
  EXPECT_NE(click(1, {"drop;box|\n%7C"}).find("invoke 0x00000000"), std::string::npos);
  EXPECT_TRUE(testenv::wait_until([&] {
    std::lock_guard<std::mutex> guard(m);
    return !uploaded.isEmpty();
  }));
  {
    std::lock_guard<std::mutex> guard(m);
    EXPECT_EQ(uploaded, paths({"drop;box|\n%7C"}).front());
  }
  // Two folders: share, synchronise.
  EXPECT_NE(click(1, {"F;1", "F|2"}).find("invoke 0x00000000"), std::string::npos);
  cachemanager* caches = cachemanager::getInstance();
  for (const char* name : {"F;1", "F|2"})
    EXPECT_TRUE(testenv::wait_until(
        [&] { return caches->getFolderSyncType(kTaskA, QString::fromStdString(rootA + "/" + name)) == 7; }))
        << name;
  for (const char* name : {"F", "1", "drop;box|\n%7C"})
    EXPECT_EQ(caches->getFolderSyncType(kTaskA, QString::fromStdString(rootA + "/" + name)), 1) << name;
}

TEST_F(ExtensionWire, ARequestWhosePathsWereCutIsRefused) {
  // What an unescaped "|" makes of one path: more fields than the request has.
  cached_folder(-7, "", 0, -1);
  cached_file(100, "report");
  state_manager::instance()->addTask(kTaskA, rootA);
  state_manager::instance()->setPathStates(kTaskA, rootA + "/report", 1, 1, false);
  start_both();
  EXPECT_EQ(ask("get_status|" + rootA + "/report\n").answer, "1 1\r\n");
  EXPECT_EQ(ask("get_status|" + rootA + "/report|x\n").answer, "0 0\r\n");
  EXPECT_EQ(ask("cmd|1|" + rootA + "/report|x\n").answer, "");
  EXPECT_EQ(ask("u|" + rootA + "/report|x\n").answer, "");
  EXPECT_TRUE(taken_events().empty());
  std::lock_guard<std::mutex> guard(m);
  EXPECT_TRUE(uploaded.isEmpty());
}
