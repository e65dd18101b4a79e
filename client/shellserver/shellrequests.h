#pragma once
// The small requests of the local server that no extension sends today but whose answers are
// fixed: the lock-state query and the lock and unlock orders ("l"), the context menu's texts
// ("t"), a redraw of a path's overlay ("status_changed"), the share-link dialog ("d") and the
// request that does nothing ("i"). Paths that an order acts on must resolve under a task root.
#include <QIODevice>
#include <QStringList>

class TcpServer;

namespace shell_requests {

// "l|<path>|<kind>": kind 1 answers the lock-state line (when the path lies in a task and the
// service is not installed), then "1"; kinds 2 and 3 lock and unlock; anything else: nothing.
void lock(TcpServer& server, QIODevice& connection, const QStringList& arguments);
// "t": the twelve context-menu texts joined by "|".
void texts(TcpServer& server, QIODevice& connection, const QStringList& arguments);
// "status_changed|<path>": redraws the path and each folder above it; "OK", or "ERROR" alone.
void status_changed(TcpServer& server, QIODevice& connection, const QStringList& arguments);
// "d|<path>|...": the share-link dialog for the paths that resolve under a task root.
void share_link(TcpServer& server, QIODevice& connection, const QStringList& arguments);
// "i": nothing.
void nothing(TcpServer& server, QIODevice& connection, const QStringList& arguments);

}  // namespace shell_requests
