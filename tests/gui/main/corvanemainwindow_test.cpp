/*
 * Drives a CorvaneMainWindow hub through the Hub fixture, whose factory counts the updater and
 * initialisation threads and keeps a pointer to the latest of each. startRefresh brings up the
 * updater, and the first state that is not disconnect mode brings up the initialisation thread, so
 * tests that report a state call startRefresh first. Signals emitted on those threads wait until
 * the test pumps events, then show up as boxes, toasts or log lines. Other tests follow both
 * threads to their end, at quit or when the hub is destroyed.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>

#include "hubfixture.h"
#include "oscompat/desktopopen.h"
#include "runtime/translations.h"

namespace {

using guitest::pump_until;
using namespace hubtest;

// The second startRefresh must find the updater already there, so the factory still counts one,
// and the log still holds one copy of the start-up lines.
TEST_F(Hub, StartRefreshStartsOneUpdaterWithEveryConnectionAndLogsItsSteps) {
  CorvaneMainWindow hub{threads};
  EXPECT_EQ(hub.updater(), nullptr);
  // Qt reports a failed connect only as a warning that begins with QObject::connect, not as an
  // error the caller must handle. Capturing stderr around startRefresh turns such a warning into a
  // test failure.
  testing::internal::CaptureStderr();
  hub.startRefresh();
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_EQ(warnings.find("QObject::connect"), std::string::npos) << warnings;
  hub.startRefresh();
  EXPECT_EQ(factory->updaters, 1);
  ASSERT_EQ(hub.updater(), factory->lastUpdater);
  EXPECT_TRUE(pump_until([&] { return hub.updater()->isRunning(); }));

  const std::string text = log.text();
  // Each search starts where the previous line was found, so the five lines must appear in this
  // order, not merely be present.
  size_t at = 0;
  for (const char* line : {"[INFO]  : [DBG] Creation du Gui updater", "[INFO]  : [DBG] Gui updater ok",
                           "[INFO]  : [DEBUG] Signal connection result: SUCCESS", "[INFO]  : [DBG] Plein de connects ok",
                           "[INFO]  : [DBG] gui updater started"}) {
    SCOPED_TRACE(line);
    const size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << text;
    // Starting at found + 1 steps past the hit itself, so any match is a second copy further down
    // the log.
    EXPECT_EQ(text.find(line, found + 1), std::string::npos) << "logged once";
    at = found;
  }
  EXPECT_EQ(text.find("Direct signal connection"), std::string::npos);
}

// The thread starts once per hub, so each of the four states gets a hub of its own.
TEST_F(Hub, TheInitialisationThreadStartsOnceAtTheFirstStateOtherThanDisconnectMode) {
  for (connection_state::value first : {connection_state::connected, connection_state::disconnected,
                                        connection_state::paused, connection_state::no_task}) {
    SCOPED_TRACE(static_cast<int>(first));
    // The factory belongs to the fixture and outlives the hub of each round, so its counter has to
    // go back to zero here.
    factory->initThreads = 0;
    CorvaneMainWindow hub{threads};
    hub.startRefresh();
    for (int i = 0; i < 3; ++i) reportState(connection_state::disconnect_mode);
    EXPECT_EQ(factory->initThreads, 0) << "disconnect mode starts no engine";
    EXPECT_EQ(hub.initialisation(), nullptr);

    testing::internal::CaptureStderr();
    reportState(first);
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(warnings.find("QObject::connect"), std::string::npos) << warnings;
    ASSERT_EQ(factory->initThreads, 1);
    ASSERT_NE(hub.initialisation(), nullptr);
    EXPECT_TRUE(pump_until([&] { return hub.initialisation()->isRunning(); }));
    // Neither another connected state nor a return to disconnect mode may start a second thread.
    for (connection_state::value later : {connection_state::disconnected, connection_state::connected,
                                          connection_state::disconnect_mode})
      reportState(later);
    EXPECT_EQ(factory->initThreads, 1);

    // quit() only asks a thread's event loop to return, and wait() blocks until the thread has
    // ended, so neither thread runs on into the next round.
    factory->lastInit->quit();
    factory->lastInit->wait();
    factory->lastUpdater->quit();
    factory->lastUpdater->wait();
  }
}

TEST_F(Hub, AtQuitTheUpdaterEndsAndThenTheInitialisationThread) {
  CorvaneMainWindow hub{threads};
  hub.startRefresh();
  reportState(connection_state::connected);
  ASSERT_NE(factory->lastInit, nullptr);
  // Both threads must be running before the quit, so that both still have a finished signal to
  // give.
  ASSERT_TRUE(pump_until([&] { return factory->lastInit->isRunning() && factory->lastUpdater->isRunning(); }));
  // The initialisation thread's end releases what the updater reads: the updater goes first.
  std::atomic<int> ended{0}, updaterRank{0}, initRank{0};
  // With no receiver object the lambda runs on the thread that emits, hence the atomics. The first
  // thread to end raises the counter from 0 to 1 and takes rank 1, the next takes rank 2, and a
  // rank left at 0 means no finished signal came.
  QObject::connect(factory->lastUpdater, &QThread::finished, [&] { updaterRank = ++ended; });
  QObject::connect(factory->lastInit, &QThread::finished, [&] { initRank = ++ended; });
  // Raising the signal by name runs the quit handling without a real event loop. The direct
  // connection makes the call return only after the emission, so the ranks can be read at once.
  ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
  EXPECT_EQ(updaterRank, 1);
  EXPECT_EQ(initRank, 2);
  // Both ended, so both are deleted; none starts again.
  EXPECT_TRUE(factory->lastUpdater.isNull());
  EXPECT_TRUE(factory->lastInit.isNull());
  EXPECT_EQ(hub.updater(), nullptr);
  EXPECT_EQ(hub.initialisation(), nullptr);
  hub.startRefresh();
  // The state goes straight to the slot, as no updater is left to emit one.
  hub.getConnexionState(connection_state::connected);
  EXPECT_EQ(factory->updaters, 1);
  EXPECT_EQ(factory->initThreads, 1);
}

// A hub that goes ends and deletes the threads it started.
TEST_F(Hub, AHubThatGoesEndsAndDeletesItsThreads) {
  {
    // The hub dies at the end of this inner scope, while the fixture's guarded pointers live on
    // and turn null once the threads are deleted.
    CorvaneMainWindow hub{threads};
    hub.startRefresh();
    reportState(connection_state::connected);
    ASSERT_TRUE(pump_until([&] { return factory->lastInit && factory->lastInit->isRunning(); }));
  }
  EXPECT_TRUE(factory->lastUpdater.isNull());
  EXPECT_TRUE(factory->lastInit.isNull());
}

// Queued signals carry copies of their arguments, which works only for types Qt's meta-object
// system knows. Emitting lists, enums, 64-bit sizes and callbacks across threads therefore checks
// the types along with the connections.
TEST_F(Hub, SignalsOfEveryArgumentTypeReachTheHubOnTheGuiThreadInOrder) {
  CorvaneMainWindow hub{threads};
  hub.startRefresh();
  reportState(connection_state::connected);
  ASSERT_NE(factory->lastInit, nullptr);
  auto* init = static_cast<InitThread*>(factory->lastInit.data());
  error_callback callbacks;
  callbacks.retry = std::make_shared<const std::function<void()>>([] {});
  log.text();  // what came before
  // Cancel for the path-too-long box and the helper question; OK for the deleted files.
  BoxAnswerer answerer({QStringLiteral("cancelBtn"), QStringLiteral("okBtn"), QStringLiteral("cancelBtn")});
  // With spawning off, the request to open the deleted file's path can be read back below without
  // starting a program.
  oscompat::set_desktop_open_spawning(false);

  // Emitted on the two threads while the GUI thread runs no event: nothing may arrive yet.
  onThread(factory->lastUpdater, [&] {
    GuiUpdater* u = updater();
    emit u->notifyLock(QStringLiteral("lock one"));
    emit u->notifyTransfers(3u);
    emit u->notifyPathTooLongAtInit(QStringLiteral("/task"), {QStringLiteral("/task/a"), QStringLiteral("/task/b")});
    // 10 << 33 is 85,899,345,920, more than 32 bits can hold, so the sizes need 64-bit arguments.
    emit u->notifyInsufficientRemoteStorage(7u, remote_storage_error_type::user_quota, QStringLiteral("link"),
                                            QStringLiteral("folder"), 10ull << 33, 11ull << 33, callbacks);
    emit u->notifyInvalidRemoteName(8u, QStringLiteral("/task/bad:name"), callbacks);
    emit u->notifyTransfer(QStringLiteral("/task/done.txt"));
  });
  onThread(factory->lastInit, [&] {
    emit init->deletedFileAfterInit(std::string("/home/u/Desktop/deleted.txt"));
    emit init->helperInstallationNeeded(true);
    emit init->platformNoticesReceived(QStringLiteral("{\"notices\":[]}"));
  });
  // Each reached its slot, in the order of emission: the boxes one after the other, the toasts
  // in their queue, the notices and the invalid name in the log.
  EXPECT_TRUE(answerer.texts.empty());
  EXPECT_TRUE(hub.pendingToasts().empty() && hub.shownToasts().empty());
  // Nine signals went out: three become boxes, four become toasts, and the invalid name and the
  // notices go to the log. The condition peeks at the log because its text is read again after the
  // wait.
  ASSERT_TRUE(pump_until([&] {
    return answerer.texts.size() == 3 && hub.shownToasts().size() == 4 &&
           log.peek().find("[DEBUG] MainMenuWidget not found, cannot add notification") != std::string::npos;
  }));
  EXPECT_TRUE(answerer.texts[0].contains(QStringLiteral("\"/task\"")));
  EXPECT_EQ(answerer.texts[1], translate_key(QStringLiteral("CV_GUI_NEW_SYNC_ELEMENT_DELETED")));
  EXPECT_EQ(answerer.texts[2],
            QString::fromStdString(get_message("CV_GUI_HELPER_INSTALLATION_NEEDED", get_message("MSGBOX_OK"))));
  EXPECT_EQ(answerer.mostOpen, 1);
  std::vector<int> kinds;
  for (const CorvaneNotification* t : hub.shownToasts()) kinds.push_back(t->kind());
  // The kinds follow the emissions: the lock, the three transfers, the full remote storage, then
  // the single transfer.
  EXPECT_EQ(kinds, (std::vector<int>{CorvaneNotification::FreeText, CorvaneNotification::FilesUpdated,
                                     CorvaneNotification::GenericError, CorvaneNotification::FileUpdated}));
  const std::string text = log.text();
  for (const char* line : {"[DEBUG] notifyInvalidFileNameSlot called with path: /task/bad:name",
                           "[NEWS] Aucune slide a afficher", "[NEWS] Reponse brute : {\"notices\":[]}"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  // The deleted files' list opened once its box closed.
  EXPECT_EQ(oscompat::desktop_open_requests(), std::vector<std::string>{"/home/u/Desktop/deleted.txt"});

  // A text for the user comes up as an error message.
  onThread(factory->lastUpdater, [&] { emit updater()->sendErrorMessage(QStringLiteral("Quelque chose a echoue")); });
  EXPECT_TRUE(pump_until([&] { return answerer.texts.size() == 4; }));
  EXPECT_EQ(answerer.texts.back(), QStringLiteral("Quelque chose a echoue"));
}


TEST_F(Hub, TheQuitSignalEndsTheEventLoop) {
  CorvaneMainWindow hub{threads};
  hub.startRefresh();
  // A zero timer fires only once exec() is running, so the quit signal cannot arrive before there
  // is a loop to end.
  QTimer::singleShot(0, [&] { onThread(factory->lastUpdater, [&] { emit updater()->askAppToQuit(); }); });
  // Bounded: a hub that ignores the signal fails here instead of hanging.
  QTimer watchdog;
  watchdog.setSingleShot(true);
  // Code 99 sets a timeout apart from the 0 of a normal quit.
  QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  watchdog.start(20000);
  EXPECT_EQ(QCoreApplication::exec(), 0);
}

}  // namespace
