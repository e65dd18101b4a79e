#include "prescan.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpSocket>
#include <QUrl>

#include <cstring>

#include "api/oauth.h"

namespace {
constexpr char kRedirectPrefix[] = "fw-drive://oauth";
constexpr int kForwardWaitMs = 3000;
// The login names the user of this end of the connection before it reads: the end stays open
// until the login has closed it, or this long.
constexpr int kLoginCloseWaitMs = 10000;
}  // namespace

void forward_oauth_redirect(int argc, char** argv, const char* url) {
  // The socket needs an application object.
  QCoreApplication app(argc, argv);
  QTcpSocket socket;
  QString query = QUrl(QString::fromUtf8(url), QUrl::TolerantMode).query(QUrl::FullyDecoded);
  query.remove(QStringLiteral("code="));
  QByteArray message = query.toUtf8();
  message.append('\0');
  socket.connectToHost(QHostAddress(QHostAddress::LocalHost), OAuth::handover_port);
  if (socket.waitForConnected(kForwardWaitMs)) {
    socket.write(message);
  } else {
    qWarning("[OAUTH] Failed to connect to main instance: %s", qUtf8Printable(socket.errorString()));
  }
  socket.flush();
  socket.waitForBytesWritten(kForwardWaitMs);
  if (socket.state() == QAbstractSocket::ConnectedState) socket.waitForDisconnected(kLoginCloseWaitMs);
  socket.disconnectFromHost();
}

bool prescan_arguments(int argc, char** argv, int& mode) {
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strncmp(arg, kRedirectPrefix, sizeof kRedirectPrefix - 1) == 0) {
      forward_oauth_redirect(argc, argv, arg);
      return true;
    }
    if (std::strcmp(arg, "service") == 0) mode = run_as_service;
    // "-test" opens a console on Windows; here the standard streams already are one.
  }
  return false;
}
