#pragma once
// The copy hook's question before a folder move ("m|<source>|<destination>"): "5" lets the
// file manager move it, "6" refuses, and a refusal tells the user why (TcpServer's
// folderMoveCanceled). In service mode, or without exactly two arguments, nothing is answered.
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <vector>

#include "store/configuration.h"

class TcpServer;

namespace move_requests {

void move(TcpServer& server, QIODevice& connection, const QStringList& arguments);

// Entries a recursive listing of the folder counts, its own "." and ".." and those of each
// sub-folder entered included; hidden entries are left out and links are not followed.
// Stops counting once past `limit`.
int countEntries(const QString& folder, int limit);

// Moves the folder to the destination as a plain rename: only a source under a task root,
// into an existing parent, never over an existing entry. False when refused or failed.
bool renameFolder(const std::vector<taskconfig>& tasks, const QString& source, const QString& destination);

}  // namespace move_requests
