#include "prescan.h"

#include <QUrl>

#include <cstring>

#include "api/oauth.h"
#include "loopbackclient.h"

namespace {
constexpr char kRedirectPrefix[] = "fw-drive://oauth";
constexpr int kForwardWaitMs = 3000;
// The login names the user of this end of the connection before it reads: the end stays open
// until the login has closed it, or this long.
constexpr int kLoginCloseWaitMs = 10000;
}  // namespace

void forward_oauth_redirect(const char* url) {
  QString query = QUrl(QString::fromUtf8(url), QUrl::TolerantMode).query(QUrl::FullyDecoded);
  query.remove(QStringLiteral("code="));
  QByteArray message = query.toUtf8();
  message.append('\0');
  loopback::client login;
  const loopback::outcome connected = login.connect(OAuth::handover_port, kForwardWaitMs);
  if (!connected.ok()) {
    qWarning("[OAUTH] Failed to connect to main instance: %s", connected.describe().c_str());
    return;
  }
  if (login.send(message.constData(), static_cast<std::size_t>(message.size()), kForwardWaitMs).ok()) {
    login.wait_closed(kLoginCloseWaitMs);
  }
}

bool prescan_arguments(int argc, char** argv, int& mode) {
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strncmp(arg, kRedirectPrefix, sizeof kRedirectPrefix - 1) == 0) {
      forward_oauth_redirect(arg);
      return true;
    }
    if (std::strcmp(arg, "service") == 0) mode = run_as_service;
    // "-test" opens a console on Windows; here the standard streams already are one.
  }
  return false;
}
