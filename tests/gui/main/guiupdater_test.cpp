// The GUI updater's pass over the real bus, logger, error notifier, event manager, speed
// manager and configuration holder. The pass tests run each pass on the test's thread, so the
// signals reach their spies at once; the thread tests run the updater as the program does.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <list>
#include <memory>
#include <string>

#include "api/apimanager.h"
#include "events/eventmanager.h"
#include "guitestsupport.h"
#include "main/corvanemainwindow.h"
#include "main/guiupdater.h"
#include "records/localevent.h"
#include "runtime/applogger.h"
#include "runtime/msgdispatch.h"
#include "store/configurationmanager.h"
#include "store/errormanager.h"
#include "transfer/connectionspeedmanager.h"

namespace {

using record = genericcontainer<std::string>;

// Builds the fields the error notices share; the tests add the error_notif_obj values that belong
// to the type. The id 7 is what the signals must carry as their first argument.
std::unique_ptr<record> notice(error_type::error_type type) {
  auto r = std::make_unique<record>();
  r->set("error_notif_id", 7u);
  r->set("error_notif_added", true);
  r->set("error_notif_type", type);
  r->set("error_notif_callbcks", error_callback());
  return r;
}

// Goes through the real logger, whose records the updater then takes from the bus group gui_msgs.
void post_log(int kind, const std::string& text) { applogger::instance()->log(text, 2, kind); }

// The bus finds such a message by its key, so the tests choose what they ask for through the key
// alone.
void post_message(const std::string& key) {
  auto r = std::make_unique<record>();
  r->set(key, 1);
  msgdispatch::instance()->add_message(std::move(r));
}

// Posts a deadline as a bus message. It takes effect only in a pass, so a test runs one before it
// logs the transfers the deadline should govern.
void notifications_off_until(boost::posix_time::ptime until) {
  auto r = std::make_unique<record>();
  r->set("msg_dis_notifs", until);
  msgdispatch::instance()->add_message(std::move(r));
}

// Calls guiRefresh directly, so one call is one pass and the tests can count passes exactly. The
// member updater is new for each test, but the bus, the configuration and the managers are shared
// by the whole process, so what a test leaves there would reach the next one.
class GuiUpdaterPass : public ::testing::Test {
 protected:
  void SetUp() override {
    // A first pass with nothing to carry: the release counter leaves its start value.
    updater.guiRefresh();
  }
  // The passes make the event manager, and events queued in it would hold back the transfers of
  // the next test.
  void TearDown() override { EventManager::dropInstance(); }

  void pass(int times = 1) {
    for (int i = 0; i < times; ++i) updater.guiRefresh();
  }
  // Events wait in the engine's queue until the manager goes.
  void queue_events(int n) {
    for (int i = 0; i < n; ++i) {
      LocalEvent e(0);
      e.source = "/sync/file" + std::to_string(i);
      EventManager::getInstance()->addLocalEvent(e);
    }
    EventManager::getInstance()->calculateNumberEventList();
  }
  // Dropping the manager takes its queued events along, which stands for the engine having worked
  // through them. The next pass then finds none left.
  void finish_events() { EventManager::dropInstance(); }

  GuiUpdater updater;
};

}  // namespace

// All notices are posted before a single pass, so this also shows that one pass empties the group
// and that the notices it ignores do not stop the others.
TEST_F(GuiUpdaterPass, every_error_notice_type_reaches_its_signal_with_its_values) {
  auto* bus = msgdispatch::instance();
  auto path2long = notice(error_type::path2long);
  // The type is spelled out because a bare literal would be deduced as a character pointer, not as
  // a std::string.
  path2long->set<std::string>("error_notif_obj", "/sync/long");
  path2long->set<std::string>("error_notif_obj2", "https://p/link");
  bus->post(std::move(path2long), "error_notif_group");
  auto at_init = notice(error_type::path2long_at_init);
  at_init->set<std::string>("error_notif_obj", "/sync");
  at_init->set("error_notif_obj2", std::list<std::string>{"/sync/a", "/sync/b"});
  bus->post(std::move(at_init), "error_notif_group");
  // The number of the type goes into the path, so a notice sent to the wrong signal shows in the
  // text. The checks below expect 2, 4 and 6, which ties this test to the values of the enum. The
  // accented letter checks that the path is read as UTF-8.
  for (auto type : {error_type::invalid_case, error_type::invalid_remote_name, error_type::insufficient_remote_right}) {
    auto n = notice(type);
    n->set<std::string>("error_notif_obj", "/sync/é" + std::to_string(type));
    bus->post(std::move(n), "error_notif_group");
  }
  auto storage = notice(error_type::insufficient_remote_storage);
  storage->set("error_notif_obj", remote_storage_error_type::user_quota);
  storage->set<std::string>("error_notif_obj2", "");
  storage->set<std::string>("error_notif_obj3", "Docs");
  // Both sizes are above 4,294,967,295, so a step that narrowed them to 32 bits would change the
  // values checked below.
  storage->set<std::uint64_t>("error_notif_obj4", 5000000000ull);
  storage->set<std::uint64_t>("error_notif_obj5", 6000000000ull);
  bus->post(std::move(storage), "error_notif_group");
  // Consumed without a signal: a removed notice, a retry result, an unknown type.
  auto removed = notice(error_type::invalid_case);
  removed->set("error_notif_added", false);
  bus->post(std::move(removed), "error_notif_group");
  auto retry = std::make_unique<record>();
  retry->set("error_notif_id", 7u);
  retry->set("error_notif_retry_success", false);
  bus->post(std::move(retry), "error_notif_group");
  bus->post(notice(static_cast<error_type::error_type>(7)), "error_notif_group");
  // The real notifier's notice of full local storage, with its pause message.
  error_manager::instance()->add_insufficient_local_storage_error();

  // The spies can be attached after the posts, since nothing is emitted until the pass runs.
  QSignalSpy tooLong(&updater, &GuiUpdater::notifyPathTooLongError);
  QSignalSpy atInit(&updater, &GuiUpdater::notifyPathTooLongAtInit);
  QSignalSpy invalidCase(&updater, &GuiUpdater::notifyInvalidCaseError);
  QSignalSpy invalidName(&updater, &GuiUpdater::notifyInvalidRemoteName);
  QSignalSpy right(&updater, &GuiUpdater::notifyInsufficientRemoteRight);
  QSignalSpy remote(&updater, &GuiUpdater::notifyInsufficientRemoteStorage);
  QSignalSpy local(&updater, &GuiUpdater::notifyInsufficientLocalStorage);
  pass();

  ASSERT_EQ(tooLong.count(), 1);
  EXPECT_EQ(tooLong[0][0].toUInt(), 7u);
  EXPECT_EQ(tooLong[0][1].toString(), "/sync/long");
  EXPECT_EQ(tooLong[0][2].toString(), "https://p/link");
  ASSERT_EQ(atInit.count(), 1);
  EXPECT_EQ(atInit[0][0].toString(), "/sync");
  EXPECT_EQ(atInit[0][1].toStringList(), QStringList({"/sync/a", "/sync/b"}));
  ASSERT_EQ(invalidCase.count(), 1);
  EXPECT_EQ(invalidCase[0][1].toString(), QString::fromUtf8("/sync/é2"));
  ASSERT_EQ(invalidName.count(), 1);
  EXPECT_EQ(invalidName[0][1].toString(), QString::fromUtf8("/sync/é4"));
  ASSERT_EQ(right.count(), 1);
  EXPECT_EQ(right[0][1].toString(), QString::fromUtf8("/sync/é6"));
  ASSERT_EQ(remote.count(), 1);
  EXPECT_EQ(remote[0][1].value<remote_storage_error_type::remote_storage_error_type>(),
            remote_storage_error_type::user_quota);
  EXPECT_EQ(remote[0][3].toString(), "Docs");
  EXPECT_EQ(remote[0][4].toULongLong(), 5000000000ull);
  EXPECT_EQ(remote[0][5].toULongLong(), 6000000000ull);
  ASSERT_EQ(local.count(), 1);
  // Everything named here is consumed.
  EXPECT_TRUE(bus->take("error_notif_group").empty());
  // The full local storage error also put a pause message on the bus, outside the notice group,
  // and the pass must have taken that too.
  EXPECT_TRUE(bus->take_messages_with_key("msg_sync_paused").empty());
  // The storage error was added to a process-wide manager, which is destroyed here so that the
  // error does not outlast the test.
  error_manager::destroy_instance();
}

// The kind of a record picks its signal: error text and lock notices have one each, while the
// state text reaches neither spy.
TEST_F(GuiUpdaterPass, log_records_reach_the_hub_by_kind_and_setting) {
  QSignalSpy errors(&updater, &GuiUpdater::sendErrorMessage);
  QSignalSpy locks(&updater, &GuiUpdater::notifyLock);
  post_log(guilogging::ERROR_TEXT, "boom");
  post_log(guilogging::LOCK_NOTICE, "locked by ada");
  post_log(guilogging::STATE_TEXT, "syncing");
  pass();
  ASSERT_EQ(errors.count(), 1);
  EXPECT_EQ(errors[0][0].toString(), "boom");
  ASSERT_EQ(locks.count(), 1);
  EXPECT_EQ(locks[0][0].toString(), "locked by ada");

  configurationmanager::getInstance()->setLocksNotifications(false);
  post_log(guilogging::LOCK_NOTICE, "locked again");
  pass();
  EXPECT_EQ(locks.count(), 1);
  // A lock notice that the setting silences is still taken off the bus, so it cannot come up later
  // when the setting is on again.
  EXPECT_TRUE(msgdispatch::instance()->take("gui_msgs").empty());
  // The configuration holder is shared, so the setting goes back on for the tests that follow.
  configurationmanager::getInstance()->setLocksNotifications(true);
}

// The record arrives in the first of these passes, the second and third stay silent, and the
// fourth emits: three passes after the arrival.
TEST_F(GuiUpdaterPass, a_finished_transfer_is_announced_three_passes_after_it_arrived) {
  QSignalSpy one(&updater, &GuiUpdater::notifyTransfer);
  post_log(guilogging::TRANSFER_DONE, "/sync/report.pdf");
  pass(3);
  EXPECT_EQ(one.count(), 0);
  pass();
  ASSERT_EQ(one.count(), 1);
  EXPECT_EQ(one[0][0].toString(), "/sync/report.pdf");
  // Four more passes are enough for a whole further release, so a path that was not cleared would
  // be announced again.
  pass(4);
  EXPECT_EQ(one.count(), 1);
}

// Does without the fixture, whose SetUp already uses up the first pass. Here the release counter
// still has its start value, so the transfer is announced without the wait of three passes.
TEST(GuiUpdaterFirstPass, records_of_the_very_first_pass_are_released_in_it) {
  GuiUpdater updater;
  QSignalSpy one(&updater, &GuiUpdater::notifyTransfer);
  post_log(guilogging::TRANSFER_DONE, "/sync/first.txt");
  updater.guiRefresh();
  EXPECT_EQ(one.count(), 1);
  // No fixture cleans up here, so the manager made by the pass is dropped by hand.
  EventManager::dropInstance();
}

// Transfers are held back for as long as events remain, then announced together by their number
// instead of one signal per path.
TEST_F(GuiUpdaterPass, transfers_finishing_while_events_remain_make_one_notice) {
  QSignalSpy one(&updater, &GuiUpdater::notifyTransfer);
  QSignalSpy many(&updater, &GuiUpdater::notifyTransfers);
  queue_events(2);
  for (const char* path : {"/sync/a", "/sync/b", "/sync/c"}) {
    post_log(guilogging::TRANSFER_DONE, path);
    pass();
  }
  // With the three passes of the loop this makes eight, well over the usual wait of three, so only
  // the remaining events can be what holds the notice back.
  pass(5);
  EXPECT_EQ(many.count() + one.count(), 0) << "events remain";
  finish_events();
  // The wait does not start anew once the events are gone: the very next pass gives the notice for
  // all three.
  pass();
  ASSERT_EQ(many.count(), 1);
  EXPECT_EQ(many[0][0].toUInt(), 3u);
  EXPECT_EQ(one.count(), 0);
}

// The setting is applied when a record arrives, not when it is released, so a transfer already
// pending is still announced.
TEST_F(GuiUpdaterPass, notifications_off_drop_new_transfers_but_release_pending_ones) {
  QSignalSpy one(&updater, &GuiUpdater::notifyTransfer);
  QSignalSpy many(&updater, &GuiUpdater::notifyTransfers);
  post_log(guilogging::TRANSFER_DONE, "/sync/kept");
  pass();
  configurationmanager::getInstance()->setTransfersNotifications(false);
  post_log(guilogging::TRANSFER_DONE, "/sync/dropped");
  // The kept transfer arrived one pass earlier, so the third of these passes releases it. Had the
  // dropped one been counted too, notifyTransfers would have come with 2 instead of
  // notifyTransfer.
  pass(3);
  ASSERT_EQ(one.count(), 1);
  EXPECT_EQ(one[0][0].toString(), "/sync/kept");
  EXPECT_EQ(many.count(), 0);
  configurationmanager::getInstance()->setTransfersNotifications(true);
}

TEST_F(GuiUpdaterPass, a_notifications_off_deadline_drops_transfers_until_it_passed) {
  QSignalSpy one(&updater, &GuiUpdater::notifyTransfer);
  const auto now = boost::posix_time::microsec_clock::local_time();
  // A deadline an hour ahead cannot run out during the test, and the pass after it puts it in
  // force before the transfer is logged.
  notifications_off_until(now + boost::posix_time::hours(1));
  pass();
  post_log(guilogging::TRANSFER_DONE, "/sync/dropped");
  // A transfer that was kept would be announced in the fourth pass, so five are enough to show
  // that it was dropped and not just delayed.
  pass(5);
  EXPECT_EQ(one.count(), 0);

  // A deadline already passed is cleared by the next pass, which keeps its records.
  notifications_off_until(now - boost::posix_time::seconds(1));
  pass();
  post_log(guilogging::TRANSFER_DONE, "/sync/kept");
  // Four passes again: one in which the record arrives and three of waiting. Only the second path
  // comes out, so the one dropped earlier was not stored.
  pass(4);
  ASSERT_EQ(one.count(), 1);
  EXPECT_EQ(one[0][0].toString(), "/sync/kept");
}

// Each credential request waits for an answer of its own: one signal per request.
TEST_F(GuiUpdaterPass, quit_signals_once_per_pass_and_credentials_once_per_request) {
  QSignalSpy quit(&updater, &GuiUpdater::askAppToQuit);
  QSignalSpy credentials(&updater, &GuiUpdater::askUsrPasswordReset);
  // Both pairs are on the bus before the pass. The two close requests merge into one signal, as
  // one quit is enough, while the two password requests give two.
  post_message("msg_close_app");
  post_message("msg_close_app");
  post_message("msg_reset_passwd");
  post_message("msg_reset_passwd");
  pass();
  EXPECT_EQ(quit.count(), 1);
  EXPECT_EQ(credentials.count(), 2);
  // A further pass adds nothing, so the first one took all four messages, including the close
  // request that got no signal of its own.
  pass();
  EXPECT_EQ(quit.count(), 1);
  EXPECT_EQ(credentials.count(), 2);
  EXPECT_TRUE(msgdispatch::instance()->take_messages_with_key("msg_close_app").empty());
}

// The task_op_added flag picks the signal, and taskStopped also carries the persist flag.
TEST_F(GuiUpdaterPass, task_operations_reach_the_hub_as_added_or_stopped) {
  QSignalSpy added(&updater, &GuiUpdater::taskAdded);
  QSignalSpy stopped(&updater, &GuiUpdater::taskStopped);
  auto operation = [](int task, bool add, bool persist) {
    auto r = std::make_unique<record>();
    r->set("task_op_added", add);
    r->set("task_op_taskid", task);
    r->set("task_op_persist", persist);
    msgdispatch::instance()->post(std::move(r), "task_op_group");
  };
  operation(3, true, false);
  operation(4, false, true);
  // This record has neither a task id nor a persist flag. It is posted between two good ones to
  // show that it is skipped and that task 5 behind it still gets through.
  auto unreadable = std::make_unique<record>();
  unreadable->set("task_op_added", false);
  msgdispatch::instance()->post(std::move(unreadable), "task_op_group");
  operation(5, false, false);
  pass();
  ASSERT_EQ(added.count(), 1);
  EXPECT_EQ(added[0][0].toInt(), 3);
  ASSERT_EQ(stopped.count(), 2);
  // Comparing whole argument lists checks the task and its persist flag together, and in the order
  // the records were posted.
  EXPECT_EQ(stopped[0], (QList<QVariant>{4, true}));
  EXPECT_EQ(stopped[1], (QList<QVariant>{5, false}));
  pass();
  EXPECT_EQ(added.count() + stopped.count(), 3) << "each record is taken once";
}

// A finished and a cancelled transfer both count as ended, and a single pass must clear them while
// leaving the running one alone.
TEST_F(GuiUpdaterPass, ended_transfers_leave_the_speed_table_in_the_first_pass_that_sees_them) {
  ConnectionSpeedManager* speeds = ConnectionSpeedManager::getInstance();
  const auto done = speeds->startTransfer(1, "/sync/done", 10, transfer_upload);
  const auto cancelled = speeds->startTransfer(1, "/sync/cancelled", 10, transfer_download);
  const auto running = speeds->startTransfer(1, "/sync/running", 10, transfer_download);
  speeds->finishTransfer(done);
  speeds->cancelTransfer(cancelled);
  pass();
  const auto table = speeds->transfers();
  // The table's entries hold lists of transfers, so size() counts the lists, and front() reads the
  // first transfer of the one that is left.
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.begin()->second.front().transferId, running);
}

TEST_F(GuiUpdaterPass, every_pass_reports_the_connection_state_and_bad_records_are_skipped) {
  QSignalSpy state(&updater, &GuiUpdater::sendConnexionState);
  QSignalSpy errors(&updater, &GuiUpdater::sendErrorMessage);
  apimanager::instance()->enter_disconnect_mode();
  auto no_message = std::make_unique<record>();
  no_message->set("type", guilogging::ERROR_TEXT);
  msgdispatch::instance()->post(std::move(no_message), "gui_msgs");
  // Here the message is present, but the type is stored as a plain int, and the pass skips the
  // record for that.
  auto wrong_type = std::make_unique<record>();
  wrong_type->set("type", 4);
  wrong_type->set<std::string>("message", "int kind");
  msgdispatch::instance()->post(std::move(wrong_type), "gui_msgs");
  // Posted after the two bad records, so it is shown only if the pass carries on beyond them.
  post_log(guilogging::ERROR_TEXT, "still shown");
  // Two passes give two state signals although the state did not change, while the error text
  // comes once because its record is taken in the first.
  pass(2);
  ASSERT_EQ(state.count(), 2);
  EXPECT_EQ(state[0][0].value<connection_state::value>(), connection_state::disconnect_mode);
  EXPECT_EQ(state[1][0].value<connection_state::value>(), connection_state::disconnect_mode);
  ASSERT_EQ(errors.count(), 1);
  EXPECT_EQ(errors[0][0].toString(), "still shown");
}

// The updater as the program runs it: its own thread, the event manager made there, its
// signals received on the GUI thread, and a quit request that ends the event loop.
TEST(GuiUpdaterThread, the_hub_runs_it_and_quits_on_a_close_request) {
  guitest::NoEngineThreads threads;
  auto* hub = new CorvaneMainWindow(threads);
  hub->startRefresh();
  // A guarded pointer turns null when the thread object is deleted, which the last check relies
  // on; a plain pointer would dangle.
  QPointer<QThread> updater = hub->updater();
  ASSERT_FALSE(updater.isNull());
  hub->startRefresh();
  EXPECT_EQ(hub->updater(), updater.data()) << "one updater per hub";
  // The first pass makes the event manager.
  ASSERT_TRUE(guitest::pump_until([&] { return EventManager::existingInstance() != nullptr; }));
  // A QObject belongs to the thread that created it, so this shows that the pass ran on the
  // updater's own thread and not on the GUI thread.
  EXPECT_EQ(EventManager::existingInstance()->thread(), updater);

  // The timer fires once exec() runs, so the close request is posted with the loop already there
  // to be ended.
  QTimer::singleShot(0, [] { post_message("msg_close_app"); });
  bool timed_out = false;
  // Ends the loop after 60 seconds if the close request has no effect. The exit code 1 fails the
  // check on exec(), and the flag names the timeout as the cause.
  QTimer::singleShot(60000, [&] {
    timed_out = true;
    QCoreApplication::exit(1);
  });
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_FALSE(timed_out);
  // The quit stopped the updater's thread, and deleted it, before the application went.
  EXPECT_TRUE(updater.isNull());
}
