/*
 * Answers the shell requests that reach the local server: the root folder, the state of a path,
 * the text of the context menu and the commands chosen in it. Paths are first resolved by the
 * server, which gives the path to use and its task; those that do not resolve are left out. The
 * ids that describeMenu writes come back as the first argument of cmd, so both rest on the same
 * enum. Links open through the server's dialogs, while locks are handed to the engine as local
 * events.
 */
#include "explorerrequests.h"

#include <QFileInfo>
#include <QMap>

#include "locks/lockregistry.h"
#include "records/enginecommands.h"
#include "records/localevent.h"
#include "runtime/applogger.h"
#include "runtime/translations.h"
#include "statemanager.h"
#include "store/cachemanager.h"
#include "store/synctype.h"
#include "tcpserver.h"
#include "trees/syncchanges.h"

namespace explorer_requests {
namespace {

// These values travel in the menu text, so a changed number must suit both describeMenu and cmd.
// LockedByOther is 0 and has no case in cmd, which makes it harmless as the result of a failed
// number conversion.
enum MenuCommand { LockedByOther = 0, Lock = 1, Unlock = 2, ShareLink = 3, UploadLink = 4, Sync = 5, Unsync = 6 };

// A label between single quotes: a quote inside it becomes U+2019.
QString quoted(QString label) {
  // The menu text marks both ends of a label with this quote, so one left inside could be taken
  // for the end.
  label.replace(QChar('\''), QChar(0x2019));
  return QLatin1Char('\'') + label + QLatin1Char('\'');
}

// Id 1 with the label Lock gives: choice 1 'Lock' icon lock_icon; and a disabled entry has the
// word disabled before icon.
QString choice(int id, const QString& label, const char* icon, bool disabled = false) {
  return QStringLiteral("choice ") + QString::number(id) + QLatin1Char(' ') + quoted(label) +
         (disabled ? QStringLiteral(" disabled") : QString()) + QStringLiteral(" icon ") + QLatin1String(icon) +
         QLatin1Char(';');
}

QString label(const char* key) { return translate_key(QLatin1String(key)); }

void log_action(const char* action, const QStringList& paths) {
  log_info(QStringLiteral("[CTX] action -> %1 '%2'").arg(QLatin1String(action), paths.join(QStringLiteral("', '"))));
}

// The upload-link dialog for one folder, when its path resolves under a task root.
void open_upload_link(const TcpServer& server, const QString& path) {
  // A path that does not resolve ends here silently; the log line is for a resolved path whose
  // dialog could not be opened.
  const QStringList kept = resolved_paths(server, QStringList{path});
  if (!kept.isEmpty() && !server.dialogs().openUploadLink(kept.front()))
    log_info(QStringLiteral("[SVR] Dialogue de lien de depot indisponible : '%1'").arg(kept.front()));
}

// Synchronise (7) or desynchronise (1) the existing folders of the list, each in its own task.
void apply_sync_type(const TcpServer& server, const QStringList& paths, bool synchronise) {
  // Grouped first because the change is applied to one task per call: folders of tasks 1, 1 and 2
  // make two calls, the first with two paths.
  QMap<int, QStringList> by_task;
  for (const QString& path : paths) {
    QString resolved;
    int task = 0;
    if (!server.resolveActionPath(path, resolved, task) || !QFileInfo(resolved).isDir()) continue;
    log_info((synchronise ? QStringLiteral("[CTX] Click droit > synchroniser '%1'")
                          : QStringLiteral("[CTX] Click droit > desynchroniser '%1'"))
                 .arg(resolved));
    by_task[task] << resolved;
  }
  for (auto it = by_task.cbegin(); it != by_task.cend(); ++it)
    apply_sync_type_to_paths(it.value(), synchronise ? Full : SyncSelf, it.key());
}

}  // namespace

// Keeps the order of the selection and drops what does not resolve. The task found is not passed
// on, so code that needs it, such as shellLock, resolves the paths itself.
QStringList resolved_paths(const TcpServer& server, const QStringList& paths) {
  QStringList out;
  for (const QString& path : paths) {
    QString resolved;
    int task = 0;
    if (server.resolveActionPath(path, resolved, task)) out << resolved;
  }
  return out;
}

void open_share_link(const TcpServer& server, const QStringList& paths) {
  const QStringList kept = resolved_paths(server, paths);
  if (!kept.isEmpty() && !server.dialogs().openShareLink(kept))
    log_info(QStringLiteral("[SVR] Dialogue de partage par lien indisponible : '%1'").arg(kept.join(QStringLiteral("', '"))));
}

// Works from the counts alone, and the entries do not exclude each other: two unlocked files and
// one locked by the user offer both the plural lock entry and the singular unlock entry.
QString describeMenu(const MenuCounts& counts) {
  QString out = QStringLiteral("separator;menu 'Quelt' icon logo_icon;");
  out += choice(ShareLink, label("CV_GUI_CONTEXTMENU_DLINK"), "dlink_icon");
  // Offered for a single folder and nothing else, since the dialog behind it takes one path.
  if (counts.folders == 1 && counts.files == 0)
    out += choice(UploadLink, label("CV_GUI_CONTEXTMENU_ULINK"), "ulink_icon");
  if (counts.unlockedFiles > 0)
    out += choice(Lock, label(counts.unlockedFiles == 1 ? "CV_GUI_CONTEXTMENU_LOCK_FILE" : "CV_GUI_CONTEXTMENU_LOCK_FILES"),
                  "lock_icon");
  if (counts.offerSync) out += choice(Sync, label("CV_GUI_CONTEXTMENU_SYNC"), "sync_icon");
  if (counts.offerUnsync) out += choice(Unsync, label("CV_GUI_CONTEXTMENU_UNSYNC"), "unsync_icon");
  if (counts.ownLockedFiles > 0)
    out += choice(Unlock,
                  label(counts.ownLockedFiles == 1 ? "CV_GUI_CONTEXTMENU_UNLOCK_FILE" : "CV_GUI_CONTEXTMENU_UNLOCK_FILES"),
                  "unlock_icon");
  // Shown for exactly one such file, because counts.owner keeps a single name, that of the last
  // one found.
  if (counts.otherLockedFiles == 1) {
    const QString text = counts.owner == "???"
                             ? label("CV_GUI_CONTEXTMENU_LOCKED_BY_SOMEONE_ELSE")
                             : label("CV_GUI_CONTEXTMENU_LOCKED_BY") + QLatin1Char(' ') + QString::fromStdString(counts.owner);
    out += choice(LockedByOther, text, "other_lock_icon", true);
  }
  out += QStringLiteral("end;separator;");
  return out;
}

void get_root(TcpServer& server, QIODevice& connection, const QStringList&) {
  if (server.tasks().empty()) {
    connection.write("\r\n");
    return;
  }
  // The first task's folder stands for the root, even when there are several tasks.
  TcpServer::writeText(connection, QString::fromStdString(server.tasks().front().local_folder));
}

void get_status(TcpServer& server, QIODevice& connection, const QStringList& arguments) {
  int sync = 0, lock = 0, task = 0;
  state_manager* store = state_manager::existing();
  // One path: more fields mean a path that was cut, and no state of another file is answered.
  const QString path = arguments.size() == 1 ? TcpServer::wirePath(arguments.front()) : QString();
  QString resolved;
  // The order matters: the store can be null and is tested before its use, and lookupState needs
  // the task and path that resolvePath fills in. Whichever test fails, the answer is the neutral
  // line below.
  if (!path.isEmpty() && store && server.resolvePath(path, resolved, task) &&
      store->lookupState(task, resolved.toStdString(), sync, lock)) {
    TcpServer::writeText(connection, QStringLiteral("%1 %2").arg(sync).arg(lock));
    return;
  }
  connection.write("0 0\r\n");
}

void get_menus(TcpServer& server, QIODevice& connection, const QStringList& arguments) {
  if (arguments.size() != 1) {
    connection.write("\r\n");
    return;
  }
  MenuCounts counts;
  cachemanager* caches = cachemanager::getInstance();
  for (const QString& asked : TcpServer::wirePaths(arguments.front())) {
    int task = 0;
    QString path;
    // A path in no task has no cache to ask: it adds nothing.
    if (!server.resolvePath(asked, path, task)) continue;
    // A file without a cached id goes on to the folder test, and a path that passes neither test
    // counts for nothing.
    if (QFileInfo(path).isFile() && caches->getFileIdByPath(path, task, true)) {
      ++counts.files;
      std::string owner;
      switch (lockregistry::get_instance()->get_lock_owner(path.toStdString(), owner)) {
        case lockregistry::unlocked: ++counts.unlockedFiles; break;
        case lockregistry::own: ++counts.ownLockedFiles; break;
        case lockregistry::other_user:
          ++counts.otherLockedFiles;
          counts.owner = owner;
          break;
        default: break;
      }
    } else if (caches->getFolderIdByPath(path, task, true)) {
      const int type = caches->getFolderSyncType(task, path);
      // One virtual folder empties the whole menu, whatever else is selected and already counted.
      if (type & SyncVirtual) {
        connection.write("\r\n");
        return;
      }
      ++counts.folders;
      // Every bit of Full must be set: a folder of type 7 offers to unsync, one of type 1 offers
      // to sync, and type 0 offers neither. A selection holding both kinds gets both entries.
      if ((type & Full) == Full) {
        counts.offerUnsync = true;
      } else if (type != 0) {
        counts.offerSync = true;
      }
    }
  }
  TcpServer::writeText(connection, describeMenu(counts));
}

void cmd(TcpServer& server, QIODevice&, const QStringList& arguments) {
  // The id and one selection: more fields mean a path that was cut, and nothing is done.
  if (arguments.size() != 2) return;
  const int id = arguments.at(0).toInt();  // not a number: 0, which does nothing
  // The paths are still as the shell sent them; each action below resolves them itself, so the log
  // lines written here show the unresolved selection.
  const QStringList paths = TcpServer::wirePaths(arguments.at(1));
  switch (id) {
    case Lock:
      log_action("lock", paths);
      shellLock(server, paths, true);
      break;
    case Unlock:
      log_action("unlock", paths);
      shellLock(server, paths, false);
      break;
    case ShareLink: {
      log_action("dlink", paths);
      open_share_link(server, paths);
      break;
    }
    case UploadLink:
      log_action("ulink", QStringList{paths.front()});
      open_upload_link(server, paths.front());
      break;
    case Sync: apply_sync_type(server, paths, true); break;
    case Unsync: apply_sync_type(server, paths, false); break;
    default: break;
  }
}

void upload_link(TcpServer& server, QIODevice&, const QStringList& arguments) {
  if (arguments.size() == 1) open_upload_link(server, TcpServer::wirePath(arguments.front()));
}

// Each path that resolves becomes an event of its own, so one bad path does not hold back the
// others. Returning means the events were handed over; no result of the lock is reported here.
void shellLock(const TcpServer& server, const QStringList& paths, bool lock) {
  for (const QString& path : paths) {
    QString resolved;
    int task = 0;
    if (!server.resolveActionPath(path, resolved, task)) continue;
    LocalEvent event(LocalOriginShellCommand);
    event.setType(lock ? LocalLock : LocalUnlock);
    event.setTaskId(task);
    event.setSource(resolved.toStdString());
    // False for a folder, and also for a path that no longer exists.
    event.isFile = QFileInfo(resolved).isFile();
    event.setUserRequested(true);
    log_info(QStringLiteral("[SVR] Nouvel evenement local, %1").arg(event.toString()));
    engine_commands::get().addLocalEvent(event);
  }
}

}  // namespace explorer_requests
