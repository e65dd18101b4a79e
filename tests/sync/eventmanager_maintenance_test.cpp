#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCoreApplication>
#include <QTimer>

#include "../core/logcapture.h"
#include "handlers/commandfile.h"
#include "engineclock.h"
#include "../common/testenv.h"
#include "enginedriver.h"
#include "tasktreesdouble.h"
#include "synctest.h"

namespace {

constexpr int kDayMs = 86400000;

// Command files that only leave a mark: the number of arguments they were given.
std::string command_folder() {
  const std::string dir = testenv::make_temp_dir("program");
  testenv::write_file(dir + "/reboot.cmd", "echo \"$#\" > \"$(dirname \"$0\")/reboot.mark\"\n");
  testenv::write_file(dir + "/reboot_service.cmd", "echo \"$#\" > \"$(dirname \"$0\")/service.mark\"\n");
  commandfile::testing::set_folder(dir);
  return dir;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

QTimer* timer_of_interval(enginedriver::driver& d, int ms) {
  QTimer* found = nullptr;
  d.on_engine([&] {
    for (QTimer* t : d.manager()->findChildren<QTimer*>())
      if (t->interval() == engineclock::interval(ms)) found = t;
  });
  return found;
}

// A scan event of a task that does not run: it waits for ever, and presync does not wait for it.
LocalEvent waiting_event() {
  LocalEvent e(LocalOriginCacheComparison);
  e.setType(LocalAdd);
  e.setSource("/nowhere/x.txt");
  e.setTaskId(99);
  return e;
}

struct Maintenance : ::testing::Test {
  void TearDown() override { commandfile::testing::set_folder(""); }
};

}  // namespace

TEST_F(Maintenance, daily_restart_waits_for_empty_queues_then_runs_the_command_file_and_exits) {
  LogCapture log;
  const std::string dir = command_folder();
  enginedriver::options o;
  o.timer_divisor = 100000;  // a day in 864 ms
  enginedriver::driver d(o);
  d.add_task(testenv::make_temp_dir("task"), 100);
  EventManager* em = d.start_manager();
  QTimer* restart = timer_of_interval(d, kDayMs);
  ASSERT_NE(restart, nullptr);
  em->addScanLocalEvent(waiting_event());  // queued before the day is over
  d.presync();
  ASSERT_TRUE(d.wait_for_phase(Sync));

  // An event is waiting: the restart only looks again every 10 s.
  ASSERT_TRUE(testenv::wait_until([&] {
    bool waiting = false;
    d.on_engine([&] { waiting = restart->isActive() && restart->interval() == engineclock::interval(10000); });
    return waiting;
  }));
  EXPECT_FALSE(exists(dir + "/reboot.mark"));

  em->dropTaskScanEvents(99);
  QTimer guard;
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  guard.start(20000);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(dir + "/reboot.mark") == "0\n"; }));
  EXPECT_FALSE(exists(dir + "/service.mark"));
  EXPECT_TRUE(synctest::logged(log.text(), 2,
                               "[DBG] Redemarrage force de QueltDadaz. Raison : Plus de 24H d'activite."));
  // The workers were stopped before the exit: the engine starts none of them again.
  bool active = true;
  d.on_engine([&] { active = restart->isActive(); });
  EXPECT_FALSE(active);
}

TEST_F(Maintenance, service_mode_never_restarts_on_its_own_and_uses_its_own_command_file) {
  const std::string dir = command_folder();
  enginedriver::options o;
  o.timer_divisor = 100000;
  enginedriver::driver d(o);
  d.add_task(testenv::make_temp_dir("task"), 100);
  EventManager* em = d.start_manager();
  QTimer* restart = timer_of_interval(d, kDayMs);
  ASSERT_NE(restart, nullptr);
  em->setServiceMode(true);
  d.presync();
  ASSERT_TRUE(d.wait_for_phase(Sync));
  bool active = true;
  d.on_engine([&] { active = restart->isActive(); });
  EXPECT_FALSE(active);

  d.on_engine([&] {
    em->calculateNumberEventList();
    em->awakeTimeoutSlot();
  });
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(dir + "/service.mark") == "0\n"; }));
  EXPECT_FALSE(exists(dir + "/reboot.mark"));
  QCoreApplication::processEvents();  // the exit it asked for finds no loop running here
}

TEST(MarkerGuard, markers_are_restored_when_removed_by_hand_and_foreign_ones_deleted) {
  enginedriver::driver d;
  const std::string root = testenv::make_temp_dir("task");
  const int task = d.add_task(root, 100);
  EventManager* em = d.start_manager();
  ASSERT_EQ(::mkdir((root + "/docs").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root + "/other").c_str(), 0755), 0);
  // The local tree: "docs" is folder 12, "other" folder 40.
  trees_test::Answers h;
  h.get_id_by_path = [root](int, const std::string& path, bool, bool folder, int) -> qint64 {
    if (!folder) return 0;
    if (path == root + "/docs") return 12;
    if (path == root + "/other") return 40;
    return 0;
  };
  trees_test::hand(h);

  auto event = [&](LocalEventType type, const std::string& path) {
    LocalEvent e(LocalOriginWatcher);
    e.setType(type);
    e.setSource(path);
    e.setTaskId(task);
    return e;
  };
  const std::string own = root + "/docs/.12.fwd_cache";
  // Deleted by hand: it comes back.
  em->addLocalEvent(event(LocalDelete, own));
  EXPECT_TRUE(exists(own));

  // Copies where they do not belong go at once; the folder's own marker stays.
  struct copy {
    std::string path;
    bool kept;
  } copies[] = {
      {root + "/other/.12.fwd_cache", false},
      {root + "/docs/.120.fwd_cache", false},  // holds "12" but is not the marker of 12
      {root + "/new/.12.fwd_cache", false},    // a folder the tree does not know
      {root + "/other/.40.fwd_cache", true},
      {own, true},
  };
  ASSERT_EQ(::mkdir((root + "/new").c_str(), 0755), 0);
  for (const auto& c : copies) {
    ASSERT_TRUE(testenv::write_file(c.path, ""));
    em->addLocalEvent(event(LocalAdd, c.path));
    EXPECT_EQ(exists(c.path), c.kept) << c.path;
  }
  EXPECT_TRUE(em->localEvents().isEmpty());  // markers never reach the queue
  // The folder whose marker went is announced as an own change.
  bool announced = false;
  for (const auto& e : em->ownChangeEvents())
    announced = announced || (e->source == root + "/other" && e->type == LocalModify);
  EXPECT_TRUE(announced);

  // A removal the engine made itself is not undone.
  em->addLocalEvent(event(LocalDelete, root + "/other/.12.fwd_cache"));
  EXPECT_FALSE(exists(root + "/other/.12.fwd_cache"));
  trees_test::hand();
}
