/*
 * Decides whether a folder move may go ahead and deals with the refused ones. move() runs its
 * checks in order, from the lookup in the local tree through the platform's rights to a count on
 * disk, and the first that objects gives the reason. handleMoveCancel takes that reason: sync type
 * and permission refusals are gathered per reason in the aggregator, and handleMoveCancelList
 * shows them together, while a move out of the tasks or of a large folder is put to the user. If
 * the user agrees, renameFolder does the move that the file manager was refused.
 */
#include "moveveto.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <stdio.h>

#include <cstdint>
#include <string>

#include "api/apimanager.h"
#include "events/localeventfilter.h"
#include "fs/folderlistsmanager.h"
#include "runtime/applogger.h"
#include "runtime/modeflags.h"
#include "runtime/translations.h"
#include "tcpserver.h"

namespace move_requests {
namespace {

// Compared with countEntries, which adds 2 for each folder it enters. A flat folder with 18
// visible entries counts 20 and passes; with 19 it counts 21 and is refused.
constexpr int kLargeFolderEntries = 20;
constexpr int kAlert = 1;  // message dialog type
// Button bits, joined with "|": Cancel and Continue together give 6.
constexpr int kOk = 1, kCancel = 2, kContinue = 4;

// The platform id of the folder in the first task's local tree that knows it.
qint64 folder_id(const TcpServer& server, const QString& path, int& task_id) {
  // The first task that knows the path wins. `task_id` is written only on a hit, so a failed
  // lookup leaves the caller's value as it was.
  for (const taskconfig& task : server.tasks()) {
    const qint64 id = folderlistsmanager::get_instance()->get_id_by_path(task.id, path.toStdString(), false, true,
                                                                         folderlistsmanager::local_tree);
    if (id != 0) {
      task_id = task.id;
      return id;
    }
  }
  return 0;
}

// False when the platform says the folder may not be written: 403, or no write right. Any
// other outcome, failures included, lets the move go on.
bool may_write(apifunctions& client, qint64 id, const char* forbidden_log, const char* no_write_log) {
  // An id of 0 stands for a folder the local tree does not know; there is nothing to ask the
  // platform about.
  if (id == 0) return true;
  const folder_result folder = client.get_folder_infos(id, 0, ListFull);
  if (folder.second == ApiResponse::forbidden) {
    log_info(QStringLiteral("[DBG] foid=%1%2").arg(id).arg(QLatin1String(forbidden_log)));
    return false;
  }
  if (folder.second == ApiResponse::ok && folder.first && !folder.first->can_write) {
    log_info(QStringLiteral("[DBG] foid=%1%2").arg(id).arg(QLatin1String(no_write_log)));
    return false;
  }
  return true;
}

// `counted` is the running total handed down and back up, so the limit holds for the whole tree
// and not for each folder.
int count_into(const QString& folder, int limit, int counted) {
  counted += 2;  // "." and ".."
  // Hidden entries are missing because QDir::Hidden is not set; QDir::System adds broken links and
  // special files.
  const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
  for (const QFileInfo& entry : entries) {
    if (counted > limit) break;
    ++counted;
    // A link to a folder counts as one entry but is not entered, so a link back to a parent cannot
    // make this loop.
    if (entry.isDir() && !entry.isSymLink()) counted = count_into(entry.absoluteFilePath(), limit, counted);
  }
  return counted;
}

}  // namespace

int countEntries(const QString& folder, int limit) { return count_into(folder, limit, 0); }

void move(TcpServer& server, QIODevice& connection, const QStringList& arguments) {
  if (modes::service_mode() || arguments.size() != 2) return;
  const QString source = TcpServer::wirePath(arguments.at(0));
  const QString destination = TcpServer::wirePath(arguments.at(1));
  // The destination names the folder's new path, so tasks, ids and rights are checked on its
  // parent: for "/t/b/a" that is "/t/b".
  const QString parent = QFileInfo(QFileInfo(destination).absolutePath()).absoluteFilePath();
  // The answer is written before the signal, so a slot that runs at once finds the connection
  // already answered.
  const auto refuse = [&](int reason) {
    TcpServer::writeNumber(connection, 6);
    emit server.folderMoveCanceled(source, destination, reason);
  };

  QString resolvedSource;
  int sourceTask = 0;
  // Every folder move of the file manager is asked about: one outside the tasks is no event.
  if (!server.resolvePath(source, resolvedSource, sourceTask)) {
    TcpServer::writeNumber(connection, 5);
    return;
  }
  QString resolvedParent;
  int parentTask = 0;
  // A task's own folder counts as inside it: a folder may move to a task's top.
  const bool parentInTask = TcpServer::resolvePathIn(server.tasks(), parent, resolvedParent, parentTask, true);

  // The second lookup overwrites the first when it succeeds: moveTask ends as the destination's
  // task if its parent is known, else as the source's. Past the next check at least one id is set,
  // so moveTask is too.
  int moveTask = 0;
  const qint64 sourceId = folder_id(server, resolvedSource, moveTask);
  const qint64 destinationId = parentInTask ? folder_id(server, resolvedParent, moveTask) : 0;
  if (sourceId == 0 && destinationId == 0) {
    TcpServer::writeNumber(connection, 5);
    return;
  }
  // Needs no platform call of its own here, so it comes before the two permission checks.
  if (compare_move_sync_types(moveTask, resolvedSource, parentInTask ? resolvedParent : parent) == Cancel) {
    refuse(TcpServer::InvalidSyncType);
    return;
  }
  apifunctions client = apimanager::instance()->get_api_client();
  client.api_client().set_interruptible(true);  // a stop of the server ends the call
  if (!may_write(client, sourceId, " (403) droit insuffisant pour deplacer le dossier",
                 " (!write) droit insuffisant pour deplacer le dossier")) {
    refuse(TcpServer::SourcePermission);
    return;
  }
  if (!may_write(client, destinationId, " (403) droit insuffisant pour deplacer vers ce dossier",
                 " (!write) droit insuffisant pour deplacer vers le dossier")) {
    refuse(TcpServer::DestinationPermission);
    return;
  }
  // Comes after the source's rights, so a folder the user may not move is refused for that reason
  // and the user is not offered to move it out. The destination's check has passed without a call,
  // its id being 0.
  if (!parentInTask) {
    refuse(TcpServer::MoveOut);
    return;
  }
  // Last because it reads the disk; the limit ends the count soon after 20, however large the
  // folder is.
  if (countEntries(resolvedSource, kLargeFolderEntries) > kLargeFolderEntries) {
    refuse(TcpServer::LargeFolder);
    return;
  }
  TcpServer::writeNumber(connection, 5);
}

// Checks source and parent again, because the user may answer long after the question and the
// folders can have changed.
bool renameFolder(const std::vector<taskconfig>& tasks, const QString& source, const QString& destination) {
  QString resolved;
  int task = 0;
  const QFileInfo target(destination);
  if (!TcpServer::resolvePathIn(tasks, source, resolved, task) || !QFileInfo(resolved).isDir() ||
      !QFileInfo(target.absolutePath()).isDir())
    return false;
  // A rename does not copy: between two file systems the call fails and the result is false.
  const std::string from = resolved.toStdString();
  const std::string to = target.absoluteFilePath().toStdString();
  // Never over an existing entry, even one that appears meanwhile.
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace move_requests

void TcpServer::handleMoveCancel(const QString& source, const QString& destination, int reason) {
  switch (reason) {
    case InvalidSyncType:
    case SourcePermission:
    case DestinationPermission:
      // The move must be in the list before the trigger, since handleMoveCancelList shows only
      // what it finds there.
      moveAggregator_->lists[reason].append(Move{source, destination});
      moveAggregator_->trigger(reason);
      return;
    case MoveOut:
    case LargeFolder: break;
    default: return;
  }
  const QString text = translate_key(reason == MoveOut ? QStringLiteral("WARNING_FOLDER_MOVE_OUT")
                                                       : QStringLiteral("WARNING_LARGE_FOLDER_MOVE"));
  // The answer comes on the GUI thread, long after the copy hook was refused.
  const bool shown = dialogs_.showMessage(
      move_requests::kAlert, move_requests::kCancel | move_requests::kContinue, text, source,
      [tasks = tasks_, source, destination](int result) {
        // Runs after handleMoveCancel has returned, on its own copies of the paths and of the
        // tasks as they were when the question was asked. Any result but 1 leaves the folder where
        // it is.
        if (result != 1) {
          log_info(QStringLiteral("dplacement de '%1' vers '%2' annul").arg(source, destination));
        } else if (move_requests::renameFolder(tasks, source, destination)) {
          log_info(QStringLiteral("dplacement de '%1' vers '%2'").arg(source, destination));
        } else {
          log_info(QStringLiteral("impossible de dplacer '%1' vers '%2'").arg(source, destination));
        }
      });
  // Without a GUI nobody can be asked: the move stays refused.
  if (!shown) log_info(QStringLiteral("dplacement de '%1' vers '%2' annul").arg(source, destination));
}

void TcpServer::handleMoveCancelList(int reason) {
  const auto found = moveAggregator_->lists.find(reason);
  if (found == moveAggregator_->lists.end()) return;
  // Copied and cleared before the dialog opens, so moves refused from now on start a new list and
  // none is shown twice.
  const QList<Move> moves = found->second;
  found->second.clear();
  // Indexed by the reason's value, so the order must match the values of InvalidSyncType,
  // SourcePermission and DestinationPermission.
  static const char* const keys[] = {"WARNING_INVALID_SYNC_TYPE_MOVE", "WARNING_MOVE_SRC_PERMISSION",
                                     "WARNING_MOVE_DEST_PERMISSION"};
  if (moves.isEmpty() || reason < 0 || reason > 2) return;
  QStringList sources;
  for (const Move& m : moves) sources << m.source;
  // Three refused moves give one message with three source paths, one per line; it only informs,
  // so no callback is passed.
  dialogs_.showMessage(move_requests::kAlert, move_requests::kOk, translate_key(QLatin1String(keys[reason])),
                       sources.join(QLatin1Char('\n')), {});
}
