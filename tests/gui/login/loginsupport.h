#pragma once
// What the browser-login tests share: the platform double with its account and token routes
// and the user "ada", desktop openings recorded instead of run, and the platform's side of a
// sign-in (a code for the page's challenge, handed over on the loopback port as the second
// instance does).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QUrl>
#include <QUrlQuery>

#include <string>
#include <vector>

#include "../../platform/platformtestsupport.h"
#include "accountroutes.h"
#include "api/apimanager.h"
#include "api/messagedialogs.h"
#include "api/oauth.h"
#include "guitestsupport.h"
#include "main/messagedialog.h"
#include "oscompat/desktopopen.h"
#include "store/configuration.h"

namespace logintest {

inline std::vector<MessageDialog*> shown_dialogs() {
  std::vector<MessageDialog*> out;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<MessageDialog*>(w); d && d->isVisible()) out.push_back(d);
  return out;
}

// Writes the bytes to the login's hand-over port and, as the second instance does, waits for
// the login to close the connection (the events pumped meanwhile), then closes.
inline bool hand_over(const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(OAuth::handover_port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  if (ok)
    guitest::pump_until([fd] {
      pollfd p{fd, POLLIN, 0};
      char byte;
      return ::poll(&p, 1, 0) > 0 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
    }, 10000);
  ::close(fd);
  return ok;
}

class browser_login_fixture : public platform_fixture {
 protected:
  void SetUp() override {
    platform_fixture::SetUp();
    accounts.install(*server);
    server->set_version("7.1.2039");
    user_id = server->platform().add_user("ada", "pw", "tok-ada", "Lovelace");
    oscompat::set_desktop_open_spawning(false);
    oscompat::clear_desktop_open_requests();
    message_dialogs::use(&program_message_dialogs());
    QApplication::setQuitOnLastWindowClosed(false);  // as the program's own application object
    record.apiHost = "127.0.0.1";
    record.port = server->port();
  }
  void TearDown() override {
    for (MessageDialog* d : shown_dialogs()) d->close();
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    apimanager::destroy();
    platform_fixture::TearDown();
  }

  // The authorize page the login opened last, once one was opened.
  QUrl authorize_url() {
    guitest::pump_until([] { return !oscompat::desktop_open_requests().empty(); });
    const auto opened = oscompat::desktop_open_requests();
    return opened.empty() ? QUrl() : QUrl(QString::fromStdString(opened.back()));
  }
  // Plays the platform's side after the user signed in: a code for the page's challenge,
  // handed over on the loopback port with the page's state, as the forwarder sends the redirect.
  void sign_in(const std::string& code = "code-42") { sign_in_as(user_id, code); }
  void sign_in_as(std::int64_t user, const std::string& code) {
    const QUrl page = authorize_url();
    ASSERT_TRUE(page.isValid());
    accounts.add_code(code, QUrlQuery(page).queryItemValue("code_challenge").toStdString(), user);
    ASSERT_TRUE(guitest::pump_until([&] { return hand_over(handover_text(page, code) + "trailing bytes"); }));
  }
  // What the forwarder sends for the redirect of `page` with `code`, its zero byte included.
  static std::string handover_text(const QUrl& page, const std::string& code) {
    return code + "&state=" + QUrlQuery(page).queryItemValue("state").toStdString() + std::string(1, '\0');
  }
  std::size_t requests_to(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& q : server->journal()) n += q.path == path;
    return n;
  }

  fakeplatform::account_service accounts;
  std::int64_t user_id = 0;
  configuration record;
};

}  // namespace logintest
