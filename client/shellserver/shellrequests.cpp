/*
 * Answers small requests that arrive at the local server already split into arguments. Each
 * handler has the same signature, keeps no state between calls, and turns wire arguments into
 * paths with TcpServer::wirePath before using them. Replies go straight to the connection, while
 * lock, unlock and share-link orders are handed to explorer_requests and write nothing here.
 */
#include "shellrequests.h"

#include "explorerrequests.h"
#include "fs/shellnotifications.h"
#include "locks/lockregistry.h"
#include "runtime/applogger.h"
#include "runtime/syshelpers.h"
#include "runtime/translations.h"
#include "tcpserver.h"

namespace shell_requests {
namespace {

constexpr const char* kServiceName = "QueltDadaz";

// The lock-state line of a file: 4 free, 2 locked by this account, 3 by another user (named).
QString lock_state_line(const QString& path) {
  std::string owner;
  // The owner's name is sent only for other_user, so "anna" gives "3|anna"; any result other than
  // the two named cases counts as free.
  switch (lockregistry::get_instance()->get_lock_owner(path.toStdString(), owner)) {
    case lockregistry::own: return QStringLiteral("2|");
    case lockregistry::other_user: return QStringLiteral("3|") + QString::fromStdString(owner);
    default: return QStringLiteral("4|");
  }
}

}  // namespace

void lock(TcpServer& server, QIODevice& connection, const QStringList& arguments) {
  if (arguments.size() != 2) return;
  bool number = false;
  const int kind = arguments.at(1).toInt(&number);
  // Text that is not an integer ends the request without a reply, as does a wrong argument count.
  if (!number) return;
  const QString path = TcpServer::wirePath(arguments.at(0));
  switch (kind) {
    case 1: {
      bool installed = false;
      // Both the call's result and the flag must be true, so a failed query counts as not
      // installed and the state line can still be sent.
      const bool service = service_is_installed(kServiceName, installed) && installed;
      QString resolved;
      int task = 0;
      if (!service && server.resolvePath(path, resolved, task)) {
        TcpServer::writeText(connection, lock_state_line(resolved));
        log_debug(QString::fromStdString(get_message("CV2_CONTEXTMENU_REQUEST", path.toStdString())));
      }
      // Written even when no state line was, so a kind 1 request gets at least this answer.
      TcpServer::writeNumber(connection, 1);
      break;
    }
    // The kind itself is no path: only the first argument is ordered.
    case 2: explorer_requests::shellLock(server, QStringList{path}, true); break;
    case 3: explorer_requests::shellLock(server, QStringList{path}, false); break;
    default: break;
  }
}

void texts(TcpServer&, QIODevice& connection, const QStringList&) {
  // Only the texts are sent, not their keys, so a text is known by its position alone: reordering
  // this list changes the answer's meaning.
  static const char* const keys[] = {
      "CV_GUI_CONTEXTMENU_LOCKED_BY",          "CV_GUI_CONTEXTMENU_LOCK_FILES",
      "CV_GUI_CONTEXTMENU_LOCK_FILE",          "CV_GUI_CONTEXTMENU_LOCK_DESCRIPTION",
      "CV_GUI_CONTEXTMENU_UNLOCK_FILES",       "CV_GUI_CONTEXTMENU_UNLOCK_FILE",
      "CV_GUI_CONTEXTMENU_UNLOCK_DESCRIPTION", "CV_GUI_CONTEXTMENU_DLINK",
      "CV_GUI_CONTEXTMENU_DLINK_DESCRIPTION",  "CV_GUI_CONTEXTMENU_ULINK",
      "CV_GUI_CONTEXTMENU_ULINK_DESCRIPTION",  "CV_GUI_CONTEXTMENU_LOCKED_BY_SOMEONE_ELSE",
  };
  QStringList out;
  for (const char* key : keys) out << translate_key(QLatin1String(key));
  TcpServer::writeText(connection, out.join(QLatin1Char('|')));
}

void status_changed(TcpServer& server, QIODevice& connection, const QStringList& arguments) {
  if (arguments.isEmpty()) {
    TcpServer::writeText(connection, QStringLiteral("ERROR"));
    return;
  }
  const QString path = TcpServer::wirePath(arguments.front());
  log_info(QStringLiteral("[TCP] Status changed notification for: %1").arg(path));
  QString resolved;
  int task = 0;
  // A path that does not resolve is not redrawn, yet the answer is still "OK"; "ERROR" means only
  // that no argument came.
  if (server.resolveActionPath(path, resolved, task)) refresh_explorer_path(resolved.toStdString());
  TcpServer::writeText(connection, QStringLiteral("OK"));
}

void share_link(TcpServer& server, QIODevice&, const QStringList& arguments) {
  QStringList paths;
  // Order and duplicates are kept, and with no arguments an empty list is passed on.
  for (const QString& argument : arguments) paths << TcpServer::wirePath(argument);
  explorer_requests::open_share_link(server, paths);
}

void nothing(TcpServer&, QIODevice&, const QStringList&) {}

}  // namespace shell_requests
