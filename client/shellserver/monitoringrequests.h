#pragma once
// The service-monitoring client's requests: whether the process is the service ("s"), the
// work left ("si"), adding and removing tasks ("a", "rst"), the tasks and the platform's
// folders as JSON ("gst", "gdl"), a diagnostic report ("brr"), the service installer's path
// ("ds") and the update state ("dsu", "upd"). The peer check limits them to the user's own
// programs; every one runs on the server's thread and may wait for the platform.
#include <QIODevice>
#include <QString>
#include <QStringList>

class TcpServer;

namespace monitoring_requests {

void is_service(TcpServer& server, QIODevice& connection, const QStringList& arguments);
void work_left(TcpServer& server, QIODevice& connection, const QStringList& arguments);
void add_task(TcpServer& server, QIODevice& connection, const QStringList& arguments);
void remove_task(TcpServer& server, QIODevice& connection, const QStringList& arguments);
void tasks_json(TcpServer& server, QIODevice& connection, const QStringList& arguments);
void folders_json(TcpServer& server, QIODevice& connection, const QStringList& arguments);
void report(TcpServer& server, QIODevice& connection, const QStringList& arguments);
void installer_path(TcpServer& server, QIODevice& connection, const QStringList& arguments);
void update_path(TcpServer& server, QIODevice& connection, const QStringList& arguments);
void update_state(TcpServer& server, QIODevice& connection, const QStringList& arguments);

// The text as a JSON string, quotes included (RFC 8259: quote, backslash and control
// characters escaped).
QString json_string(const QString& text);

}  // namespace monitoring_requests
