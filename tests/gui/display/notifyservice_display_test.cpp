// Desktop notices handed to a notification service on the session bus: the recording service
// of the tests owns the name and journals every call with its time.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <thread>
#include <vector>

#include "engineclock.h"
#include "guitestsupport.h"
#include "main/menu/mainwindowcontroller.h"
#include "main/notifications/notification.h"
#include "main/notifications/notificationcontroller.h"
#include "main/notifications/notificationdialog.h"
#include "processspawn.h"
#include "main/programnotices.h"

namespace {

using guitest::pump_until;

constexpr int kDivisor = 5;  // one second per notice
const QString kService = QStringLiteral("org.freedesktop.Notifications");

// QJsonValue::toInt falls back to 0 for a number outside int, which millisecond times can be, so
// ids and times are read as double, exact for whole numbers up to 2^53. A missing field reads as
// 0.
qint64 integer(const QJsonValue& value) { return static_cast<qint64>(value.toDouble()); }

// Each test gets its own journal in a new directory, but Notification::instance() is one object
// for the whole process. The recorder is started by the tests themselves and not in SetUp, because
// one of them needs a phase in which nobody owns the service name.
class NotifyService : public ::testing::Test {
 protected:
  void SetUp() override {
    guitest::use_language("en");
    engineclock::testing::set_timer_divisor(kDivisor);
  }
  // Starts the recording service; true once it owns its name on the private bus.
  bool startRecorder() {
    // A failed spawn returns false at once. Otherwise the name is polled, since the child claims
    // it some time after spawn returns; a notice posted earlier would find no service. interface()
    // is null without a bus connection, and a failed query reads as false.
    recorder.pid = testenv::spawn(QUELT_NOTIFY_RECORDER, {journal});
    return recorder.pid > 0 && pump_until([] {
             QDBusConnectionInterface* names = QDBusConnection::sessionBus().interface();
             return names && names->isServiceRegistered(kService).value();
           });
  }
  // The divisor is shared by the whole process, so it goes back to 1 or later tests would run on
  // the shortened clock.
  void TearDown() override { engineclock::testing::set_timer_divisor(1); }

  std::vector<QJsonObject> calls() const {
    std::vector<QJsonObject> out;
    QFile in(QString::fromStdString(journal));
    // A journal that cannot be opened counts as no calls, so a count taken before the first entry
    // is 0 and not a failure.
    if (!in.open(QIODevice::ReadOnly)) return out;
    // The whole file is read again on every call, which lets the tests poll it. The piece after
    // the final newline is empty and skipped. A line caught half written parses to an empty
    // object, which matches no call name, and is read whole on a later poll.
    for (const QByteArray& line : in.readAll().split('\n'))
      if (!line.isEmpty()) out.push_back(QJsonDocument::fromJson(line).object());
    return out;
  }
  int count(const char* call) const {
    int n = 0;
    for (const QJsonObject& c : calls()) n += c.value("call").toString() == QLatin1String(call);
    return n;
  }

  const std::string journal = testenv::make_temp_dir("notify") + "/calls.jsonl";
  testenv::child_reaper recorder;
};

TEST_F(NotifyService, NoticesFromAWorkerReplaceEachOtherInTurnAndTheLastIsClosed) {
  ASSERT_TRUE(startRecorder());
  // Static, so that the address handed to use() stays valid after the test body ends.
  static ProgramUserNotices windows;
  user_notices::use(&windows);
  std::thread engine([] {
    user_notices::notify(QStringLiteral("Initialisation"), QStringLiteral("Initialisation terminée"));
    user_notices::notify(QStringLiteral("Synchronisation"), QStringLiteral("<b>a & b.txt</b>"));
    user_notices::notify(QStringLiteral("Démarrage"), QStringLiteral("Pré-synchronisation terminée"));
  });
  // This thread is blocked in join and pumps events only afterwards, so notify must return without
  // waiting for the GUI event loop; a blocking handover would hang here.
  engine.join();
  ASSERT_TRUE(pump_until([&] { return count("Notify") == 3 && count("CloseNotification") == 1; }, 30000));
  const std::vector<QJsonObject> seen = calls();
  // Exactly four entries: three Notify and one CloseNotification, so nothing is closed between the
  // notices.
  ASSERT_EQ(seen.size(), 4u);
  const QStringList summaries{"Initialisation", "Synchronisation", "Démarrage"};
  // In the notification protocol a replaces id of 0 means a new notice, so the first must carry 0.
  // If the service answers it with id 7, the second must carry 7, and so on down the loop.
  qint64 previousId = 0;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const QJsonObject& n = seen[i];
    EXPECT_EQ(n.value("call").toString(), QStringLiteral("Notify"));
    EXPECT_EQ(n.value("app").toString(), QStringLiteral("Quelt Dadaz"));
    EXPECT_EQ(n.value("summary").toString(), summaries[i]);
    EXPECT_EQ(integer(n.value("replaces")), previousId) << "each replaces the one before";
    // The timeout sent to the service is the full 5000 ms; the test's divisor does not shorten it.
    EXPECT_EQ(n.value("timeout").toInt(), 5000);
    EXPECT_TRUE(n.value("image").toString().endsWith(QStringLiteral("bytes"))) << "the logo travels as image data";
    if (i > 0) {
      // A lower bound with a fifth taken off for timer jitter: a show time of 5000 ms gives 5000 /
      // 5 * 8 / 10 = 800 ms between two notices.
      EXPECT_GE(integer(n.value("ms")) - integer(seen[i - 1].value("ms")),
                NotificationDialog::kShowMs / kDivisor * 8 / 10)
          << "one after another";
    }
    previousId = integer(n.value("id"));
  }
  EXPECT_EQ(seen[1].value("body").toString(), QStringLiteral("&lt;b&gt;a &amp; b.txt&lt;/b&gt;"))
      << "plain text reaches a service that reads markup escaped";
  EXPECT_EQ(seen[3].value("call").toString(), QStringLiteral("CloseNotification"));
  // After the loop previousId holds the id of the third notice, the one that must be closed.
  EXPECT_EQ(integer(seen[3].value("id")), previousId);
  NotificationDialog* window = Notification::instance()->notificationController()->dialog();
  EXPECT_TRUE(window->usesDesktopService());
  EXPECT_FALSE(window->isVisible()) << "the own window stays hidden";
}

TEST_F(NotifyService, ANoticePostedWhileAMainMenuIsOpenArrivesOnceItsControllerIsGone) {
  ASSERT_TRUE(startRecorder());
  auto window = std::make_unique<MainWindowController>();
  ASSERT_TRUE(pump_until([] { return Notification::instance()->displayBlocked(); }));
  Notification::post(QStringLiteral("Held"), QStringLiteral("until the menu closes"));
  ASSERT_TRUE(pump_until([] {
    NotificationController* c = Notification::instance()->notificationController();
    return c && c->dialog()->pendingCount() == 1;
  }));
  // One more round of events gives a notice that slipped past the block its chance to go out
  // before the count is checked.
  guitest::pump();
  EXPECT_EQ(count("Notify"), 0);

  // The widget is reached through the controller, so it has to be deleted before the controller is
  // reset.
  delete window->widget();
  window.reset();
  ASSERT_TRUE(pump_until([&] { return count("Notify") == 1; }));
  EXPECT_EQ(calls().front().value("summary").toString(), QStringLiteral("Held"));
}

TEST_F(NotifyService, AServiceStartedAfterACycleServesTheNextOne) {
  Notification::post(QStringLiteral("Before"), QStringLiteral("no service yet"));
  ASSERT_TRUE(pump_until([] {
    NotificationController* c = Notification::instance()->notificationController();
    return c && c->dialog()->isVisible();
  })) << "without a service the own window shows the notice";
  NotificationDialog* window = Notification::instance()->notificationController()->dialog();
  EXPECT_FALSE(window->usesDesktopService());
  // Both conditions mark the end of the cycle: the window is hidden and no notice is current. Only
  // then is the service started, so the second notice begins a new cycle and has to look for the
  // service afresh.
  ASSERT_TRUE(pump_until([&] { return !window->isVisible() && !window->current(); }));

  ASSERT_TRUE(startRecorder());
  Notification::post(QStringLiteral("After"), QStringLiteral("the service is up"));
  ASSERT_TRUE(pump_until([&] { return count("Notify") == 1; }));
  EXPECT_EQ(calls().front().value("summary").toString(), QStringLiteral("After"));
  // The same dialog object as in the first cycle, now answering differently: the choice between
  // service and own window is not fixed by the first notice.
  EXPECT_TRUE(window->usesDesktopService());
  EXPECT_FALSE(window->isVisible());
}

}  // namespace
