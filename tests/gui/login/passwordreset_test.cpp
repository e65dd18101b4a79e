// The password dialog the hub shows when the engine asks for a new login: its answers on the
// message bus, the browser login its Accept starts, and the change of user.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "applicationmain.h"
#include "loginsupport.h"
#include "main/corvanemainwindow.h"
#include "runtime/msgdispatch.h"
#include "runtime/translations.h"
#include "setup/changepasswordmodal.h"
#include "store/cachemanager.h"
#include "store/configurationmanager.h"
#include "widgets/corvanebutton.h"
#include "widgets/corvanemessagebox.h"

namespace {

using guitest::pump_until;

template <class T>
std::vector<T*> shown() {
  std::vector<T*> out;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<T*>(w); d && d->isVisible()) out.push_back(d);
  return out;
}

// Runs `act` once, inside whatever modal loop runs, when `ready` holds.
void when(std::function<bool()> ready, std::function<void()> act) {
  auto* timer = new QTimer();
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, ready, act] {
    if (!ready()) return;
    timer->stop();
    timer->deleteLater();
    act();
  });
  timer->start();
}

ChangePasswordModal* the_dialog() {
  const auto dialogs = shown<ChangePasswordModal>();
  return dialogs.size() == 1 ? dialogs.front() : nullptr;
}

std::optional<std::string> stored_property(const std::string& name) {
  std::string value;
  bool found = false;
  if (!cachemanager::getInstance()->getProperty(name, value, found) || !found) return std::nullopt;
  return value;
}

class PasswordReset : public logintest::browser_login_fixture {
 protected:
  void SetUp() override {
    browser_login_fixture::SetUp();
    guitest::use_language("en");
    // The engine's stored login, which the platform refuses now.
    configurationmanager::getInstance()->setConnectionSettings(
        "127.0.0.1", server->port(), true, std::to_string(user_id), "ada", "stale-token", "", true, "",
        proxysettings(), false, true);
    msgdispatch::instance()->take_messages_with_key("msg_reset_passwd_resp");
  }

  // The engine's side: threads waiting in request_credentials, as a refused reconnection does.
  void ask(int threads) {
    for (int i = 0; i < threads; ++i)
      engines.emplace_back([this] {
        const int answer = businessmethods::request_credentials(60000) ? 1 : 0;
        std::lock_guard<std::mutex> lock(answers_mutex);
        answers.push_back(answer);
      });
  }
  // The updater's side: one hub call per request on the bus.
  void deliver_requests(int expected) {
    int taken = 0;
    ASSERT_TRUE(pump_until([&] {
      taken += static_cast<int>(msgdispatch::instance()->take_messages_with_key("msg_reset_passwd").size());
      return taken >= expected;
    }));
  }
  std::vector<int> join_engines() {
    for (auto& t : engines) t.join();
    engines.clear();
    std::lock_guard<std::mutex> lock(answers_mutex);
    std::vector<int> out(answers.begin(), answers.end());
    std::sort(out.begin(), out.end());
    return out;
  }

  void TearDown() override {
    // An assertion that ended the case early still answers the waiting threads.
    while (true) {
      {
        std::lock_guard<std::mutex> lock(answers_mutex);
        if (answers.size() >= engines.size()) break;
      }
      auto no = std::make_unique<genericcontainer<std::string>>();
      no->set<bool>("msg_reset_passwd_resp", false);
      msgdispatch::instance()->add_message(std::move(no));
      pump_until([] { return false; }, 200);
    }
    for (auto& t : engines) t.join();
    browser_login_fixture::TearDown();
  }

  guitest::NoEngineThreads threads;

  CorvaneMainWindow hub{threads};
  std::vector<std::thread> engines;
  std::mutex answers_mutex;
  std::vector<int> answers;
};

// The browser signs the user in: the dialog asks for no password, and its text says what Accept
// does, naming the platform and the button, the same in every language.
TEST_F(PasswordReset, TheBodyNamesThePlatformAndSaysWhatAcceptDoesInEveryLanguage) {
  for (const std::string& lang : translations::offered_languages()) {
    SCOPED_TRACE(lang);
    guitest::use_language(lang);
    ChangePasswordModal dialog(configurationmanager::getInstance());
    EXPECT_TRUE(dialog.findChildren<QLineEdit*>().isEmpty());
    EXPECT_TRUE(dialog.acceptButton()->isEnabled());
    QString body;
    for (QLabel* l : dialog.findChildren<QLabel*>(QStringLiteral("MessageBoxText")))
      if (l->wordWrap()) body = l->text();
    const QString accept = translate_key(QStringLiteral("CV_GUI_ACCEPT_BUTTON"));
    EXPECT_TRUE(body.contains(QStringLiteral("127.0.0.1"))) << body.toStdString();
    EXPECT_TRUE(body.contains(accept)) << body.toStdString();
    if (lang == "fr") {
      EXPECT_EQ(body, "Vous avez été déconnecté de la plateforme\n127.0.0.1.\nCliquez sur 'Accepter' pour vous "
                      "reconnecter dans votre navigateur.");
    }
    if (lang == "en") {
      EXPECT_EQ(body, "You have been signed out of the platform\n127.0.0.1.\nClick on 'Accept' to sign in again in "
                      "your browser.");
    }
  }
}

TEST_F(PasswordReset, EscapeAnswersFalseAndChangesNothing) {
  ask(1);
  deliver_requests(1);
  when([] { return the_dialog() != nullptr; }, [] { QTest::keyClick(the_dialog(), Qt::Key_Escape); });
  hub.askUsrPasswordReset();
  EXPECT_EQ(join_engines(), std::vector<int>{0});
  EXPECT_FALSE(stored_property("disconnectmode"));
  EXPECT_EQ(configurationmanager::getInstance()->getConfiguration().access_token, "stale-token");
  EXPECT_TRUE(oscompat::desktop_open_requests().empty());
  EXPECT_EQ(hub.passwordResetDialog(), nullptr);
}

TEST_F(PasswordReset, AcceptSignsInAgainAndOnlyTheSameAccountConnectedAnswersTrue) {
  ask(1);
  deliver_requests(1);
  fakeplatform::fault refused;
  refused.path = "/oauth2/token";
  refused.status = 400;
  refused.refuse = true;
  server->add_fault(refused);
  bool answeredEarly = true;
  QString errorShown;
  when([] { return the_dialog() != nullptr; }, [&] {
    ChangePasswordModal* d = the_dialog();
    QTest::keyClick(d, Qt::Key_Return);
    sign_in("refused-code");
    // The refused login shows its error; the dialog stays and nothing is answered yet.
    when([] { return the_dialog() && !the_dialog()->loginRunning(); }, [&] {
      ChangePasswordModal* dlg = the_dialog();
      errorShown = dlg->errorLine()->isVisible() ? dlg->errorLine()->text() : QString();
      {
        std::lock_guard<std::mutex> lock(answers_mutex);
        answeredEarly = !answers.empty();
      }
      oscompat::clear_desktop_open_requests();
      dlg->acceptButton()->setFocus();
      QTest::keyClick(dlg->acceptButton(), Qt::Key_Space);
      sign_in("good-code");
    });
  });
  hub.askUsrPasswordReset();
  EXPECT_EQ(errorShown, "Unknown error");
  EXPECT_FALSE(answeredEarly);
  EXPECT_EQ(join_engines(), std::vector<int>{1});
  // The engine goes on with the new login: client and stored tokens are the new ones.
  const std::string token = accounts.issued().back().first;
  EXPECT_EQ(configurationmanager::getInstance()->getConfiguration().access_token, token);
  EXPECT_EQ(apimanager::instance()->get_api_client().get_token(), token);
  EXPECT_EQ(apimanager::instance()->get_connection_state(), connection_state::no_task);
}

TEST_F(PasswordReset, TwoRequestsShareOneDialogAndGetOneAnswerEach) {
  ask(2);
  deliver_requests(2);
  int dialogsSeen = 0;
  when([] { return the_dialog() != nullptr; }, [&] {
    hub.askUsrPasswordReset();  // the second request, delivered while the first runs
    dialogsSeen = static_cast<int>(shown<ChangePasswordModal>().size());
    QTest::keyClick(the_dialog(), Qt::Key_Escape);
  });
  hub.askUsrPasswordReset();
  EXPECT_EQ(dialogsSeen, 1);
  EXPECT_EQ(join_engines(), (std::vector<int>{0, 0}));
  EXPECT_TRUE(msgdispatch::instance()->take_messages_with_key("msg_reset_passwd_resp").empty());
}

TEST_F(PasswordReset, ChangeUserCancelledKeepsTheDialogConfirmedStoresThePropertyAndQuits) {
  ask(1);
  deliver_requests(1);
  bool stillOpen = false;
  bool storedEarly = true;
  auto box = [] {
    const auto boxes = shown<CorvaneMessageBox>();
    return boxes.size() == 1 ? boxes.front() : nullptr;
  };
  when([] { return the_dialog() != nullptr; }, [&] {
    the_dialog()->changeUserButton()->setFocus();
    QTest::keyClick(the_dialog()->changeUserButton(), Qt::Key_Return);
  });
  // First the confirmation is cancelled, then, asked again, accepted.
  when([&] { return box() != nullptr; }, [&] {
    box()->buttons().front()->click();
    when([&] { return box() == nullptr && the_dialog(); }, [&] {
      stillOpen = the_dialog()->isVisible();
      storedEarly = stored_property("disconnectmode").has_value();
      when([&] { return box() != nullptr; }, [&] { box()->buttons().back()->click(); });
      QTest::keyClick(the_dialog()->changeUserButton(), Qt::Key_Space);
    });
  });
  QTimer::singleShot(0, &hub, &CorvaneMainWindow::askUsrPasswordReset);
  QTimer guard;  // never hangs the suite
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  guard.start(30000);
  EXPECT_EQ(QApplication::exec(), 0) << "the application was asked to quit";
  EXPECT_TRUE(stillOpen);
  EXPECT_FALSE(storedEarly);
  EXPECT_EQ(join_engines(), std::vector<int>{0});
  EXPECT_EQ(stored_property("disconnectmode"), std::optional<std::string>("true"));
  // The next start runs the first-run setup.
  EXPECT_TRUE(decide_disconnect_mode(configurationmanager::getInstance()->getConfiguration(), 0, nullptr));
}

}  // namespace
