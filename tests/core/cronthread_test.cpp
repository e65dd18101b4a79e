/*
 * Checks the scheduler with real threads and short intervals, given in microseconds, so 1000 is
 * one millisecond. A counting job writes to a state block that the test also holds, while the job
 * itself is handed to the scheduler. Tests wait for the destroyed flag before they compare run
 * counts, and read what is still stored through inspect, whose callback results are used as soon
 * as the call returns.
 */
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "runtime/cronthread.h"
#include "testenv.h"

namespace {

// Counters shared with a job: they outlive the test, as the scheduler thread does.
struct job_state {
  std::atomic<int> runs{0};
  std::atomic<bool> destroyed{false};
  // -1 means no run yet; run() writes the time while the value is negative, so later runs keep the
  // first one.
  std::atomic<long long> first_run_ms{-1};
};

class counting_task : public crontask {
 public:
  counting_task(std::shared_ptr<job_state> st, std::optional<std::uint64_t> interval_us, int runs,
                bool throws = false)
      : crontask(interval_us, runs), st_(std::move(st)), throws_(throws) {}
  // Tests wait on this flag to learn that the scheduler has let go of the job, so the run count is
  // final once it shows.
  ~counting_task() override { st_->destroyed = true; }
  void run() override {
    if (st_->first_run_ms < 0) {
      st_->first_run_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    }
    // Counted before the throw, so a failing run still counts: the {2, true} case must reach 2.
    ++st_->runs;
    if (throws_) throw std::runtime_error("job failed");
  }

 private:
  std::shared_ptr<job_state> st_;
  bool throws_;
};

long long steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TEST(CronThread, CountedJobsRunTheirCountAndAreDestroyed) {
  cronthread cron;
  ASSERT_TRUE(cron.start());
  struct {
    int runs;
    bool throws;
  } cases[] = {{1, false}, {3, false}, {2, true}};
  std::vector<std::shared_ptr<job_state>> states;
  for (const auto& c : cases) {
    auto st = std::make_shared<job_state>();
    states.push_back(st);
    cron.add_task(std::make_unique<counting_task>(st, 1000, c.runs, c.throws));
  }
  for (std::size_t i = 0; i < states.size(); ++i) {
    ASSERT_TRUE(testenv::wait_until([&] { return states[i]->destroyed.load(); }, 30000)) << i;
    EXPECT_EQ(states[i]->runs, cases[i].runs) << i;
  }
  bool empty = false;
  ASSERT_TRUE(cron.inspect([&](const auto& tasks) { empty = tasks.empty(); }));
  EXPECT_TRUE(empty);
}

TEST(CronThread, FirstRunComesOneIntervalAfterAdding) {
  cronthread cron;
  ASSERT_TRUE(cron.start());
  auto st = std::make_shared<job_state>();
  long long added = steady_ms();
  cron.add_task(std::make_unique<counting_task>(st, 600000, 1));
  ASSERT_TRUE(testenv::wait_until([&] { return st->destroyed.load(); }, 30000));
  // The interval is 600 ms; 590 leaves some slack, as both readings are cut to whole milliseconds
  // and the scheduler may measure by another clock.
  EXPECT_GE(st->first_run_ms - added, 590);
}

TEST(CronThread, LongAndIntervalLessJobsWaitWhileOthersRun) {
  cronthread cron;
  ASSERT_TRUE(cron.start());
  auto hours = std::make_shared<job_state>();
  auto never = std::make_shared<job_state>();
  auto ticker = std::make_shared<job_state>();
  auto before = boost::posix_time::microsec_clock::local_time();
  // The job without interval is added first yet must be listed last, so the list order comes from
  // the due times and not from insertion.
  cron.add_task(std::make_unique<counting_task>(never, std::nullopt, 0));
  // 10800000000 microseconds are 10800 seconds, or 3 hours, too large a number for 32 bits. A run
  // count of 0 sets no limit.
  cron.add_task(std::make_unique<counting_task>(hours, 10800000000ull, 0));
  cron.add_task(std::make_unique<counting_task>(ticker, 1000, 4));
  auto after = boost::posix_time::microsec_clock::local_time();
  ASSERT_TRUE(testenv::wait_until([&] { return ticker->destroyed.load(); }, 30000));
  EXPECT_EQ(ticker->runs, 4);
  EXPECT_EQ(hours->runs, 0);
  EXPECT_EQ(never->runs, 0);
  std::vector<boost::posix_time::ptime> dues;
  std::vector<bool> has_interval;
  ASSERT_TRUE(cron.inspect([&](const auto& tasks) {
    for (const auto& t : tasks) {
      dues.push_back(t->next_due());
      has_interval.push_back(t->interval() != nullptr);
    }
  }));
  ASSERT_EQ(dues.size(), 2u);
  // The 3-hour job first, due 3 hours after it was added; the job without interval last.
  EXPECT_GE(dues[0], before + boost::posix_time::hours(3));
  EXPECT_LE(dues[0], after + boost::posix_time::hours(3));
  EXPECT_TRUE(has_interval[0]);
  EXPECT_TRUE(dues[1].is_not_a_date_time());
  EXPECT_FALSE(has_interval[1]);
}

TEST(CronThread, StartsOnceAndStoresNothingBeforeStart) {
  cronthread cron;
  auto st = std::make_shared<job_state>();
  cron.add_task(std::make_unique<counting_task>(st, 1000, 1));
  EXPECT_TRUE(st->destroyed);  // not stored: destroyed at once
  EXPECT_EQ(st->runs, 0);
  EXPECT_FALSE(cron.inspect([](const auto&) {}));
  cron.add_task(nullptr);
  ASSERT_TRUE(cron.start());
  EXPECT_FALSE(cron.start());
  cron.add_task(nullptr);
  // Starts at a wrong value, so that the 0 below proves the callback ran.
  std::size_t n = 99;
  ASSERT_TRUE(cron.inspect([&](const auto& tasks) { n = tasks.size(); }));
  EXPECT_EQ(n, 0u);
}

TEST(CronThread, InstanceIsProcessWide) {
  cronthread* a = cronthread::instance();
  EXPECT_EQ(a, cronthread::instance());
  cronthread::destroy_instance();
  // The new address is not compared with a, as the allocator may hand out the same one again.
  EXPECT_NE(cronthread::instance(), nullptr);
  cronthread::destroy_instance();
}

TEST(CronThread, StopWaitsForTheRunningJobAndNothingRunsAfterIt) {
  struct blocking_task : crontask {
    std::atomic<bool>& stop_called;
    std::atomic<int>& runs;
    std::atomic<bool>& ended;
    blocking_task(std::atomic<bool>& s, std::atomic<int>& r, std::atomic<bool>& e)
        : crontask(1000, 0), stop_called(s), runs(r), ended(e) {}
    void run() override {
      ++runs;
      ended = false;
      // Held until the stop is under way, so the stop meets a job in progress.
      testenv::wait_until([&] { return stop_called.load(); }, 30000);
      ended = true;
    }
  };
  // Declared before cron, so they outlive it: the job holds references to them.
  std::atomic<bool> stop_called{false}, ended{false};
  std::atomic<int> runs{0};
  cronthread cron;
  ASSERT_TRUE(cron.start());
  cron.add_task(std::make_unique<blocking_task>(stop_called, runs, ended));
  ASSERT_TRUE(testenv::wait_until([&] { return runs.load() > 0; }, 30000));
  // Set before stop(), since the job waits for this flag and stop() waits for the job; in the
  // other order stop() would block until the job's own wait runs out.
  stop_called = true;
  cron.stop();
  EXPECT_TRUE(ended.load());
  // Read after stop() has returned, as the job may have run again between the flag and the stop.
  const int at_stop = runs.load();
  cron.stop();  // a second stop is harmless
  bool stored = false;
  // Stopping keeps the unfinished job in the list, and inspect still answers.
  ASSERT_TRUE(cron.inspect([&](const auto& tasks) { stored = tasks.size() == 1; }));
  EXPECT_TRUE(stored);
  EXPECT_EQ(runs.load(), at_stop);
}
