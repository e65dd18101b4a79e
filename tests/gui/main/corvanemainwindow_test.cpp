#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>

#include "../../core/logcapture.h"
#include "guitestsupport.h"
#include "initthread.h"
#include "main/corvanemainwindow.h"
#include "main/guiupdater.h"
#include "main/hubthreads.h"
#include "main/messagedialog.h"

namespace {

using guitest::pump_until;

// Runs f on the thread's own event loop and waits for it.
void onThread(QThread* thread, const std::function<void()>& f) {
  QObject context;
  QThread* home = QThread::currentThread();
  context.moveToThread(thread);
  QMetaObject::invokeMethod(
      &context,
      [&] {
        f();
        context.moveToThread(home);  // only its own thread may hand it back
      },
      Qt::BlockingQueuedConnection);
}

// The program's updater and initialisation thread with their passes and start-up left out:
// the same signals, emitted when the test says so.
class QuietUpdater : public GuiUpdater {
 protected:
  void run() override { exec(); }
};

class QuietInitThread : public InitThread {
 protected:
  void run() override { exec(); }
};

struct CountingFactory : HubThreadFactory {
  std::atomic<int> updaters{0};
  std::atomic<int> initThreads{0};
  QThread* lastUpdater = nullptr;
  QThread* lastInit = nullptr;
  QThread* createGuiUpdater() override {
    ++updaters;
    return lastUpdater = new QuietUpdater();
  }
  QThread* createInitThread() override {
    ++initThreads;
    return lastInit = new QuietInitThread();
  }
};

class Hub : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = std::make_unique<CountingFactory>();
    factory = made.get();
    setHubThreadFactory(std::move(made));
  }
  void TearDown() override {
    for (QThread* t : {factory->lastUpdater, factory->lastInit}) {
      if (!t) continue;
      t->quit();
      t->wait();
    }
    setHubThreadFactory(nullptr);
    for (QWidget* w : QApplication::topLevelWidgets()) w->deleteLater();
    guitest::pump();
  }

  // Emits the updater's state from its own thread.
  void reportState(connection_state::value state) {
    onThread(factory->lastUpdater, [&] { emit updater()->sendConnexionState(state); });
    guitest::pump();
  }
  GuiUpdater* updater() { return static_cast<GuiUpdater*>(factory->lastUpdater); }

  LogCapture log;
  CountingFactory* factory = nullptr;
};

TEST_F(Hub, StartRefreshStartsOneUpdaterWithEveryConnectionAndLogsItsSteps) {
  CorvaneMainWindow hub;
  EXPECT_EQ(hub.updater(), nullptr);
  testing::internal::CaptureStderr();
  hub.startRefresh();
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_EQ(warnings.find("QObject::connect"), std::string::npos) << warnings;
  hub.startRefresh();
  EXPECT_EQ(factory->updaters, 1);
  ASSERT_EQ(hub.updater(), factory->lastUpdater);
  EXPECT_TRUE(pump_until([&] { return hub.updater()->isRunning(); }));

  const std::string text = log.text();
  size_t at = 0;
  for (const char* line : {"[INFO]  : [DBG] Creation du Gui updater", "[INFO]  : [DBG] Gui updater ok",
                           "[INFO]  : [DEBUG] Signal connection result: SUCCESS", "[INFO]  : [DBG] Plein de connects ok",
                           "[INFO]  : [DBG] gui updater started"}) {
    SCOPED_TRACE(line);
    const size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << text;
    EXPECT_EQ(text.find(line, found + 1), std::string::npos) << "logged once";
    at = found;
  }
  EXPECT_EQ(text.find("Direct signal connection"), std::string::npos);
}

TEST_F(Hub, TheInitialisationThreadStartsOnceAtTheFirstStateOtherThanDisconnectMode) {
  for (connection_state::value first : {connection_state::connected, connection_state::disconnected,
                                        connection_state::paused, connection_state::no_task}) {
    SCOPED_TRACE(static_cast<int>(first));
    factory->initThreads = 0;
    CorvaneMainWindow hub;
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
    for (connection_state::value later : {connection_state::disconnected, connection_state::connected,
                                          connection_state::disconnect_mode})
      reportState(later);
    EXPECT_EQ(factory->initThreads, 1);

    factory->lastInit->quit();
    factory->lastInit->wait();
    factory->lastUpdater->quit();
    factory->lastUpdater->wait();
  }
}

TEST_F(Hub, AtQuitTheUpdaterEndsAndThenTheInitialisationThread) {
  CorvaneMainWindow hub;
  hub.startRefresh();
  reportState(connection_state::connected);
  ASSERT_NE(factory->lastInit, nullptr);
  ASSERT_TRUE(pump_until([&] { return factory->lastInit->isRunning() && factory->lastUpdater->isRunning(); }));
  // The initialisation thread's end releases what the updater reads: the updater goes first.
  std::atomic<int> ended{0}, updaterRank{0}, initRank{0};
  QObject::connect(factory->lastUpdater, &QThread::finished, [&] { updaterRank = ++ended; });
  QObject::connect(factory->lastInit, &QThread::finished, [&] { initRank = ++ended; });
  ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
  EXPECT_TRUE(factory->lastUpdater->isFinished());
  EXPECT_TRUE(factory->lastInit->isFinished());
  EXPECT_EQ(updaterRank, 1);
  EXPECT_EQ(initRank, 2);
}

TEST_F(Hub, SignalsOfEveryArgumentTypeReachTheHubOnTheGuiThreadInOrder) {
  CorvaneMainWindow hub;
  hub.startRefresh();
  reportState(connection_state::connected);
  ASSERT_NE(factory->lastInit, nullptr);
  auto* init = static_cast<InitThread*>(factory->lastInit);
  error_callback callbacks;
  callbacks.retry = std::make_shared<const std::function<void()>>([] {});
  log.text();  // what came before

  // Emitted on the two threads while the GUI thread runs no event: nothing may arrive yet.
  onThread(factory->lastUpdater, [&] {
    GuiUpdater* u = updater();
    emit u->notifyLock(QStringLiteral("lock one"));
    emit u->notifyTransfers(3u);
    emit u->notifyPathTooLongAtInit(QStringLiteral("/task"), {QStringLiteral("/task/a"), QStringLiteral("/task/b")});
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
  const std::vector<std::string> expected = {
      "[GUI] Notification : lock one",
      "[GUI] Transferts termines : 3",
      "[GUI] Chemins trop longs dans /task : /task/a, /task/b",
      "[GUI] Erreur signalee",
      "[DEBUG] notifyInvalidFileNameSlot called with path: /task/bad:name",
      "[GUI] Transfert termine : /task/done.txt",
      "[GUI] Fichiers supprimes a la reinitialisation : /home/u/Desktop/deleted.txt",
      "[GUI] Helper a installer",
      "[GUI] Actualites recues (14 caracteres)",
  };
  std::string text = log.text();
  for (const std::string& line : expected) EXPECT_EQ(text.find(line), std::string::npos) << line << " arrived early";

  guitest::pump();
  text = log.text();
  size_t at = 0;
  for (const std::string& line : expected) {
    SCOPED_TRACE(line);
    const size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << text;
    EXPECT_EQ(text.find(line, found + 1), std::string::npos) << "one run per emission";
    at = found;
  }
  // The invalid name goes to the main menu on a later pass; none is open.
  ASSERT_TRUE(pump_until([&] {
    return log.text().find("[DEBUG] MainMenuWidget not found, cannot add notification") != std::string::npos;
  }));

  // A text for the user comes up as an error message.
  onThread(factory->lastUpdater, [&] { emit updater()->sendErrorMessage(QStringLiteral("Quelque chose a echoue")); });
  EXPECT_TRUE(pump_until([] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<MessageDialog*>(w); d && d->isVisible()) return true;
    return false;
  }));
}

TEST_F(Hub, TheQuitSignalEndsTheEventLoop) {
  CorvaneMainWindow hub;
  hub.startRefresh();
  QTimer::singleShot(0, [&] { onThread(factory->lastUpdater, [&] { emit updater()->askAppToQuit(); }); });
  // Bounded: a hub that ignores the signal fails here instead of hanging.
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  watchdog.start(20000);
  EXPECT_EQ(QCoreApplication::exec(), 0);
}

}  // namespace
