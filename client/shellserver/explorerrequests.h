#pragma once
// The file manager extensions' requests to the local server: "get_root", "get_status",
// "get_menus", "cmd" and the upload-link request "u", the context-menu description that
// "get_menus" answers, and the shell lock and unlock that "cmd" shares with the lock request.
//
// The context-menu description is one line of statements without blanks between them:
// "separator;", "menu '<label>' icon <icon>;", "choice <id> '<label>'[ disabled] icon <icon>;"
// and "end;". Labels have no escape, so a "'" inside one (an owner's name) is written as
// U+2019 and cannot end the label.
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <string>

class TcpServer;

namespace explorer_requests {

// What a selection holds, as "get_menus" counts it.
struct MenuCounts {
  int files = 0;
  int unlockedFiles = 0;
  int ownLockedFiles = 0;
  int otherLockedFiles = 0;
  int folders = 0;
  bool offerSync = false;    // a folder not fully synchronised
  bool offerUnsync = false;  // a fully synchronised folder
  std::string owner;         // of the last file locked by someone else
};

// The description of the counted selection, without its "\r\n".
QString describeMenu(const MenuCounts& counts);

void get_root(TcpServer& server, QIODevice& connection, const QStringList& arguments);
void get_status(TcpServer& server, QIODevice& connection, const QStringList& arguments);
void get_menus(TcpServer& server, QIODevice& connection, const QStringList& arguments);
void cmd(TcpServer& server, QIODevice& connection, const QStringList& arguments);
// "u": the upload-link dialog for the first path, when it resolves under a task root; no answer.
void upload_link(TcpServer& server, QIODevice& connection, const QStringList& arguments);

// The paths that resolve under a task root, written below its configured folder; the others
// are left out (and logged).
QStringList resolved_paths(const TcpServer& server, const QStringList& paths);
// The share-link dialog for the paths that resolve; without a GUI the request is only logged.
void open_share_link(const TcpServer& server, const QStringList& paths);

// Hands one lock (type 4) or unlock (type 5) event per path to the engine, for the paths that
// resolve under a task root; the others are left out.
void shellLock(const TcpServer& server, const QStringList& paths, bool lock);

}  // namespace explorer_requests
