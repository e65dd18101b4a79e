// Handlers of the platform's control events. Every handler answers true: the outcome of a
// deletion, a command file or a clean-up is logged, never retried. The engine's database check
// is the one that may ask to be tried again.
#include "handlers/controlevents.h"
#include "handlers/eventworker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <list>
#include <memory>
#include <optional>
#include <vector>

#include "api/apimanager.h"
#include "handlers/commandfile.h"
#include "engineclock.h"
#include "events/eventmanager.h"
#include "trees/foldertrees.h"
#include "fs/appfolders.h"
#include "fs/fileinfo.h"
#include "fs/ntfsrights.h"
#include "fs/pathqueries.h"
#include "handlers/remotehandling.h"
#include "handlers/diagnosticreports.h"
#include "runtime/applogger.h"
#include "store/cachemanager.h"
#include "store/configurationmanager.h"
#include "store/synctype.h"
#include "usernotices.h"
#include "trees/taskmanager.h"
#include "oscompat/trash.h"
#include "oscompat/xdgpaths.h"

namespace controlevents {
namespace {

// Milliseconds, but hold() passes the value through engineclock::interval first, so the real sleep
// follows the engine's clock. handleRestart waits this long twice: once before ending the work and
// once inside restartProgram.
constexpr int kRestartHoldMs = 5000;

using remotehandling::with_event;

// Two sources of the account id are used. Reports, both reinits and the restart compare an event
// with this one, the API manager's; the other account checks use the configured id below. An empty
// id from either matches no event.
std::string platform_account() { return apimanager::instance()->get_account_infos().id; }
std::string configured_account() { return configurationmanager::getInstance()->getConfiguration().accountid; }

// Without an existing event manager the answer is false, so the restart handlers then pick the
// command file without the _service suffix.
bool service_mode() {
  EventManager* em = EventManager::existingInstance();
  return em && em->isServiceMode();
}

// Decimal text to a 64-bit id; false when it is not exactly one.
bool parse_id(const std::string& text, qint64& out) {
  if (text.empty()) return false;
  bool ok = false;
  // A failed conversion leaves 0 in out, which some handlers also use as a meaningful id, so test
  // the result before reading out.
  out = QString::fromStdString(text).toLongLong(&ok, 10);
  return ok;
}

// Before the program ends: the engine's other workers end their runs, then nothing is written
// any more (the next process owns the files).
void end_engine_work() {
  // The workers stop before the store closes, since a running worker could still need it. A full
  // reinit passes here twice, once directly and once through restartProgram, so both calls have to
  // bear being repeated.
  if (EventManager* em = EventManager::existingInstance()) em->stopWorkersForExit();
  cachemanager::getInstance()->close_for_exit();
}

// Sleeps on the calling thread, which handles nothing else meanwhile.
void hold(int ms) { QThread::msleep(static_cast<unsigned long>(engineclock::interval(ms))); }

// The local path of a folder of the task's local tree; empty when the tree does not know it,
// or when the names of the tree would lead outside the task's folder.
std::string local_folder_path(const synctask& task, qint64 folder_id) {
  const std::string found = foldertrees::get_instance()->get_local_folder_path(task.taskId, folder_id);
  if (found.empty()) return {};
  // Cleaning resolves ".." before the comparison: with a root of /data/sync, a found path of
  // /data/sync/../x becomes /data/x, fails is_inside, and the result is empty.
  const std::string clean = QDir::cleanPath(QString::fromStdString(found)).toStdString();
  const std::string root = QDir::cleanPath(QString::fromStdString(task.localFolder)).toStdString();
  return genericfilesystem::is_inside(root, clean, true) ? clean : std::string();
}

}  // namespace

// An event concerns an account when the account is its author or, unless authorOnly is set, when
// its object id is the account's number. With account "42", an event by "7" on object 42 matches
// only when authorOnly is false.
bool isAddressedTo(const RemoteEventEntity& event, const std::string& account, bool authorOnly) {
  // Without this test an unknown account would equal the empty author of an event that names none.
  if (account.empty()) return false;
  if (event.author == account) return true;
  // Forced uploads and reinits stop here because their object id names a file or a folder: a
  // number equal to the account's id would say nothing about the addressee.
  if (authorOnly) return false;
  qint64 id = 0;
  return parse_id(account, id) && event.objectId == id;
}

// Judges the folder twice, as written and with its links resolved, and accepts it only when
// neither form is refused. A link /data/x that leads to /etc is refused through its second form.
bool isDeletableTaskFolder(const std::string& folder) {
  if (folder.empty() || folder.front() != '/') return false;
  const QString clean = QDir::cleanPath(QString::fromStdString(folder));
  const QString canonical = QFileInfo(clean).canonicalFilePath();
  for (const QString& p : {clean, canonical}) {
    // canonicalFilePath is empty for a path that does not exist; the written form alone then
    // decides.
    if (p.isEmpty()) continue;
    if (p == QStringLiteral("/")) return false;
    // The slash added for the prefix test keeps it to whole path elements. With a home of /home/u,
    // both /home and /home/u are refused, while /home/u/Sync and /home/u2 pass this test.
    const QString home = QDir::cleanPath(QString::fromStdString(oscompat::home_dir()));
    // The home folder and every folder above it.
    if (home == p || home.startsWith(p + QChar('/'))) return false;
    // The system's own trees.
    static const char* const system[] = {"/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/libx32",
                                         "/opt", "/proc", "/root", "/run", "/sbin", "/srv", "/sys", "/usr",
                                         "/var", "/home", "/media", "/mnt", "/snap", "/tmp"};
    // Exact matches only: /mnt itself is refused, but /mnt/disk/sync passes, since user data may
    // well be kept below some of these.
    for (const char* s : system)
      if (p == QLatin1String(s)) return false;
    // For these trees everything below is refused as well: /usr/local/sync fails here, whereas
    // /opt/sync passes both loops.
    for (const char* s : {"/bin", "/boot", "/dev", "/etc", "/lib", "/proc", "/sbin", "/sys", "/usr"})
      if (p.startsWith(QLatin1String(s) + QChar('/'))) return false;
  }
  return true;
}

// Accepts a path only when the running task and the saved configuration agree on the root and the
// path lies inside it, both as written and through links. An empty path, which a failed lookup may
// give, is refused at once.
bool isInsideConfiguredTask(int task, const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  std::optional<synctask> running = TaskManager::getInstance()->findTask(task);
  if (!running) return false;
  const QString root = QDir::cleanPath(QString::fromStdString(running->localFolder));
  bool configured = false;
  // The id and the cleaned folder must match in the same configuration entry; a task whose
  // configured folder has changed since it started is refused.
  for (const taskconfig& t : configurationmanager::getInstance()->getConfiguration().tasks)
    configured = configured || (t.id == task && QDir::cleanPath(QString::fromStdString(t.local_folder)) == root);
  if (!configured) return false;
  const QString clean = QDir::cleanPath(QString::fromStdString(path));
  if (!genericfilesystem::is_inside(root.toStdString(), clean.toStdString(), false)) return false;
  // Through links too: what is read must lie in the task's folder as well.
  const QString realRoot = QFileInfo(root).canonicalFilePath();
  // Resolves links in the whole path: if /data/sync/l leads to /srv/x, the written path is inside
  // the root but the real one is not, and the answer is false.
  const QString real = QFileInfo(clean).canonicalFilePath();
  // An empty real path means that nothing exists there, so the check of the written path stands.
  // When the file exists, the root must resolve too, or the path is refused.
  return real.isEmpty() || (!realRoot.isEmpty() && genericfilesystem::is_inside(realRoot.toStdString(), real.toStdString(), false));
}

// The order matters: the engine's work ends before the command file is run, so that a successor
// does not share the files with this process. The call returns to its caller after the hold; it
// does not end the process by itself.
void restartProgram(const std::string& commandFile, int holdMs) {
  end_engine_work();
  commandfile::run(commandFile);
  // exit() only asks the event loop to leave and returns at once, hence the hold that follows on
  // this thread.
  if (QCoreApplication::instance()) QCoreApplication::exit(0);
  hold(holdMs);
}


}  // namespace controlevents

using namespace controlevents;

// Two paths: a generated event without the report option only flushes the queue, with no account
// or consent check. Everything else must be addressed to the account and allowed by acceptReports
// before the logs are sent.
bool EventWorker::handleReportRequest(const QSharedPointer<RemoteEventEntity>& event) {
  const RemoteEventEntity& e = *event;
  // The program's own wake-up for queued reports; a generated requested report (the
  // monitoring client's) goes the platform's way, under the user's consent.
  if (e.origin == RemoteOriginGenerated && e.option != RemoteOptionReport) {
    diagnostic_reports::send_queued_reports();
    return true;
  }
  // Generated report requests pass through here too, so they must carry the account's id as author
  // or object to get any further.
  if (!isAddressedTo(e, platform_account(), false)) {
    log_info(with_event("[LclE] Evenement ignoré, pas concerné, %0", e));
    return true;
  }
  if (!configurationmanager::getInstance()->getConfiguration().acceptReports) {
    log_info(with_event("[LclE] Evenement ignoré, refus utilisateur, %0", e));
    return true;
  }
  // Options other than 0 and 1 still send, with an empty kind.
  const std::string kind = e.option == 0 ? "automatic" : e.option == 1 ? "requested" : "";
  const bool sent = diagnostic_reports::send_logs(false, kind, std::string());
  // Only an automatic report is closed this way, and it is closed after a failed sending as well,
  // with sent telling which it was.
  if (e.option == 0) diagnostic_reports::end_log_report(sent);
  return true;
}

// Works in three steps: the task folders go to the Trash, then all tasks leave the store and the
// task manager, then the user is told which folders moved and which stayed. A folder that could
// not be moved does not keep its task from being purged.
bool EventWorker::handleUserContentDeletion(const QSharedPointer<RemoteEventEntity>& event) {
  const RemoteEventEntity& e = *event;
  // Only the account's own id as the object: a matching author alone does not delete data.
  qint64 account = 0;
  // A configured id that is not a number ends the handler here, so nothing is deleted on a
  // doubtful identity.
  if (!parse_id(configured_account(), account) || e.objectId != account) {
    log_info("[NEvt] L'evenement de suppression du contenu local ne nous concerne pas.");
    return true;
  }
  log_info(with_event("[LclE] Utilisateur supprimé. corvane_nuke activé, Suppression des taches de synchro, %0", e));
  // Only the configured task roots, each to the Trash (restorable), never a system folder.
  QStringList configured;
  // Cleaned on both sides of the later comparison, so that /data/sync/ and /data/sync count as the
  // same folder.
  for (const taskconfig& t : configurationmanager::getInstance()->getConfiguration().tasks)
    configured << QDir::cleanPath(QString::fromStdString(t.local_folder));
  QStringList moved, kept;
  for (const synctask& t : TaskManager::getInstance()->getTasks()) {
    const QString folder = QString::fromStdString(t.localFolder);
    if (!configured.contains(QDir::cleanPath(folder)) || !isDeletableTaskFolder(t.localFolder)) {
      log_warning(QStringLiteral("[LclE] Dossier de tache non supprime (hors configuration ou dossier systeme) : ") +
                  folder);
      kept << folder;
      continue;
    }
    // A folder already gone enters neither list, so the notice does not mention it; its task is
    // still purged below.
    if (!QFileInfo::exists(folder)) continue;
    const int rc = oscompat::trash::move_to_trash(t.localFolder);
    if (rc == oscompat::trash::kOk) {
      moved << folder;
    } else {
      log_warning(QStringLiteral("[LclE] Impossible de placer le dossier de tache dans la corbeille (code %1) : %2")
                      .arg(rc)
                      .arg(folder));
      kept << folder;
    }
  }
  log_info(with_event("[LclE] Taches de synchro supprimées, %0", e));
  cachemanager* store = cachemanager::getInstance();
  // The list is read afresh on each turn because removeTask changes it. The loop ends only when
  // removeTask has really taken the first task out each time.
  for (;;) {
    const QList<synctask> tasks = TaskManager::getInstance()->getTasks();
    if (tasks.isEmpty()) break;
    const int id = tasks.first().taskId;
    store->delete_eventnumbers(id);
    store->deleteTask(id);
    store->deleteTaskSync(id);
    TaskManager::getInstance()->removeTask(id);
  }
  log_info(with_event("[LclE] Taches de synchro purgées, %0", e));
  QString text = QStringLiteral("Votre compte a demande la suppression du contenu local.");
  if (!moved.isEmpty()) text += QStringLiteral(" Dossiers places dans la corbeille : ") + moved.join(QStringLiteral(", "));
  if (!kept.isEmpty()) text += QStringLiteral(" Dossiers laisses en place : ") + kept.join(QStringLiteral(", "));
  user_notices::notify(QStringLiteral("QueltDadaz"), text, QString());
  return true;
}

// Sends nothing itself: it finds the task that holds the file, checks the file's place and queues
// a local event for the upload. Each refusal is final, because the event is cancelled at the
// start.
bool EventWorker::handleForcedUpload(const QSharedPointer<RemoteEventEntity>& event) {
  RemoteEventEntity& e = *event;
  e.setCancelled(true);  // never tried again, whatever follows
  if (!isAddressedTo(e, configured_account(), true)) {
    log_info("[NEvt] L'evenement force d'upload de fichier ne nous concerne pas.");
    return true;
  }
  // Task 0 stands for a file the store does not know.
  const int task = cachemanager::getInstance()->getTaskIdOfFile(e.objectId);
  if (task == 0) {
    log_info("[DBG] Impossible de trouver la tache de synchronisation pour l'evenement d'upload force de fichier fiid=" +
             std::to_string(e.objectId));
    return true;
  }
  const std::string path = foldertrees::get_instance()->get_file_path(task, e.objectId, true);
  // The path comes from the tree's records, so it is checked against the disk and the
  // configuration before any content is queued for sending.
  if (!isInsideConfiguredTask(task, path)) {
    log_warning(QStringLiteral("[NEvt] Upload force refuse, fichier hors des dossiers de synchronisation : fiid=%1 "
                               "chemin=\"%2\"")
                    .arg(e.objectId)
                    .arg(QString::fromStdString(path)));
    return true;
  }
  LocalEvent upload(LocalOriginGenerated);
  upload.setTaskId(task);
  upload.setSource(path);
  upload.setType(LocalForcedAdd);
  // Put at the front of the local queue, ahead of the changes already waiting there.
  EventManager::getInstance()->pushFrontLocalEvent(upload);
  return true;
}

bool EventWorker::handleRightsCleanup(const QSharedPointer<RemoteEventEntity>& event) {
  const RemoteEventEntity& e = *event;
  const std::string account = configured_account();
  if (!isAddressedTo(e, account, false)) {
    log_info("[NEvt] L'evenement de nettoyage des droits ne nous concerne pas.");
    return true;
  }
  // The account's own id addresses the client, as 0 does: it is never taken for a folder.
  qint64 own = 0;
  // With account "42", object 0 or 42 cleans the full folder of each task; object 57 cleans only
  // folder 57, in the tasks whose local tree knows it.
  const bool whole = e.objectId == 0 || (parse_id(account, own) && e.objectId == own);
  for (const synctask& t : TaskManager::getInstance()->getTasks()) {
    const std::string path = whole ? t.localFolder : local_folder_path(t, e.objectId);
    // An empty path is a task that does not hold the folder, or a place outside its root; it is
    // skipped and the other tasks go on.
    if (!path.empty()) fenwa::ntfs::clean_rights(path);
  }
  return true;
}

// Marks the matching tasks for a new synchronisation and restarts the program. Object 0 means all
// configured tasks, any other value the tasks whose remote folder has that id.
bool EventWorker::handleReinit(const QSharedPointer<RemoteEventEntity>& event) {
  RemoteEventEntity& e = *event;
  if (!isAddressedTo(e, platform_account(), true)) {
    log_info(with_event("[NEvt] L'evenement de reinitialisation ne nous concerne pas, %0", e));
    return true;
  }
  // Paused before the store is changed. The pause is lifted only when no task matched; otherwise
  // the program ends with it still set.
  apimanager::instance()->set_paused(true);
  // Any other option keeps "none", and the matching tasks are still reset with that value.
  std::string direction = "none";
  if (e.option == RemoteOptionReinitRemote) direction = "remote";
  if (e.option == RemoteOptionReinitLocal) direction = "local";
  log_info("[DBG] Direction de la reinitialisation : " + direction);

  cachemanager* store = cachemanager::getInstance();
  // Starts as all stored rows; each configured task takes its own out, and what is left belongs to
  // no configured task. With rows 1, 2, 3 and tasks 1 and 3, row 2 remains and is deleted.
  QList<tasksyncentry> leftovers = store->getAllTaskSync();
  bool matched = false;
  for (const taskconfig& t : configurationmanager::getInstance()->getConfiguration().tasks) {
    for (int i = 0; i < leftovers.size(); ++i) {
      if (leftovers[i].taskid == t.id) {
        leftovers.removeAt(i);
        // Leaves the loop right after the removal, because the following entries have shifted by
        // one; one row is taken out per task.
        break;
      }
    }
    if (e.objectId == 0) {
      store->setTaskSync(t.id, false, direction);
      store->deleteAllCaches();
      store->deleteAllEventNumbers();
      matched = true;
    } else if (t.remote_folder_id == e.objectId) {
      store->setTaskSync(t.id, false, direction);
      e.setCancelled(true);
      // The task id and the cancelled mark must be set before updateEventNumber receives the
      // event, as they are part of what it is given.
      e.setTaskId(t.id);
      store->updateEventNumber(e);
      matched = true;
    }
  }
  if (!leftovers.isEmpty()) {
    log_info("[DBG] Il existe des reliquats de tache de synchronisation. Debut du nettoyage des bases de donnee...");
    // Done even when the event matches no task.
    for (const tasksyncentry& row : leftovers) store->deleteTaskSync(row.taskid);
  }
  // With no configured task at all, object 0 does not restart the program either.
  if (matched) {
    restartProgram(service_mode() ? "reboot_service.cmd" : "reboot.cmd", kRestartHoldMs);
    return true;
  }
  log_info("[DBG] Aucune tache de synchronisation sur foid=" + std::to_string(e.objectId));
  apimanager::instance()->set_paused(false);
  return true;
}

// Deletes both caches and the configuration database, then restarts, so the next process starts
// without them.
bool EventWorker::handleFullReinit(const QSharedPointer<RemoteEventEntity>& event) {
  const RemoteEventEntity& e = *event;
  if (!isAddressedTo(e, platform_account(), false)) {
    log_info(with_event("[NEvt] L'evenement de rechargement complet ne nous concerne pas, %0", e));
    return true;
  }
  // The workers stop and the store closes first, so that nothing recreates a file once it is gone.
  end_engine_work();
  for (const std::string& path : {statescache_db_path(), folderscache_db_path(), config_db_path()}) {
    // A database that is already missing counts as removed. Any other failure is logged and the
    // restart goes ahead with that file still in place.
    if (std::remove(path.c_str()) != 0 && errno != ENOENT)
      log_warning(QString::fromStdString("[DBG] Impossible de supprimer la base " + path));
  }
  restartProgram(service_mode() ? "fullreload_service.cmd" : "fullreload.cmd", kRestartHoldMs);
  return true;
}

// Records the event for the tasks, waits, then restarts. The records must be written first, since
// restartProgram closes the store.
bool EventWorker::handleRestart(const QSharedPointer<RemoteEventEntity>& event) {
  const RemoteEventEntity& e = *event;
  if (!isAddressedTo(e, platform_account(), false)) {
    log_info("[NEvt] L'evenement de redemarrage de QueltDadaz ne nous concerne pas.");
    return true;
  }
  for (const synctask& t : TaskManager::getInstance()->getTasks()) {
    // A task whose first synchronisation is not finished gets no record of this event.
    if (!t.initialSyncDone) continue;
    RemoteEventEntity done(RemoteOriginGenerated);
    done.eventId = e.eventId;
    done.setTaskId(t.taskId);
    done.setCancelled(true);
    cachemanager::getInstance()->addEventNumber(done, true);
  }
  // This first wait comes while the workers and the store are still open; the second, in
  // restartProgram, comes after they have ended.
  hold(kRestartHoldMs);
  restartProgram(service_mode() ? "reboot_service.cmd" : "reboot.cmd", kRestartHoldMs);
  return true;
}

bool EventWorker::handlePause(const QSharedPointer<RemoteEventEntity>& event) {
  if (!isAddressedTo(*event, configured_account(), false)) {
    log_info("[NEvt] L'evenement de mise en pause ne nous concerne pas.");
    return true;
  }
  apimanager::instance()->set_paused(true);
  return true;
}

// Empties the download and upload temporary folders without removing the folders themselves. A
// refused folder or a file that cannot be deleted is logged and the rest goes on.
bool EventWorker::handleTempFilesDeletion(const QSharedPointer<RemoteEventEntity>& event) {
  if (!isAddressedTo(*event, configured_account(), false)) {
    log_info("[NEvt] L'evenement de suppression de fichiers temporaires ne nous concerne pas.");
    return true;
  }
  // Only the program's own temporary folders, and only their plain files.
  const QString privateRoot = QDir::cleanPath(QString::fromStdString(oscompat::app_temp_dir()));
  for (const std::string& folder : {downloads_temp_folder(), uploads_temp_folder()}) {
    const QString clean = QDir::cleanPath(QString::fromStdString(folder));
    const QString real = QFileInfo(clean).canonicalFilePath();
    // The folder must lie below the private root as written and, if it exists, after links are
    // resolved. The added slash keeps /tmp/app2 from passing as part of /tmp/app.
    if (privateRoot.isEmpty() || !clean.startsWith(privateRoot + QChar('/')) ||
        (!real.isEmpty() && !real.startsWith(QFileInfo(privateRoot).canonicalFilePath() + QChar('/')))) {
      log_warning(QStringLiteral("[NEvt] Dossier temporaire refuse : ") + clean);
      continue;
    }
    QDir dir(clean);
    const QString name = QFileInfo(clean).fileName();
    // Lists one level only, and without QDir::Hidden dot files are left out; a missing folder
    // gives an empty list.
    for (const QString& file : dir.entryList(QDir::Files, QDir::Unsorted)) {
      const QString path = dir.filePath(file);
      if (!QFile::remove(path))  // a link goes, never what it points at
        log_info(QStringLiteral("[NEvt] L'evenement de suppression de fichiers temporaires n'a pas pu supprimer le fichier ") +
                 name + QChar('/') + file);
    }
  }
  return true;
}

// Repairs at most one file without a GUID per call, then queues another check, so a chain of
// events works through them all. Only when none is found are the root folders compared. False asks
// for another try; a cancelled event is finished.
bool EventWorker::handleDatabaseCheck(const QSharedPointer<RemoteEventEntity>& event) {
  RemoteEventEntity& e = *event;
  cachemanager* store = cachemanager::getInstance();
  apifunctions client = apimanager::instance()->get_api_client();
  const int task = e.taskId;

  qint64 file = 0;
  if (store->getFileWithoutGuid(&file)) {
    log_info(QStringLiteral("[CMF] un fichier n'a pas de GUID, fichier:%1").arg(file));
    std::string guid;
    int status = 0;
    const bool known = client.get_file_guid(file, guid, status);
    // These two answers are taken as final: the file is not ours to read or no longer exists, so
    // its rows go. Other failures may pass and lead to a retry below.
    if (!known && (status == 403 || status == 404)) {
      log_info(QString::fromUtf8(status == 403 ? "[CMF] fichier non autorise, suppression de la BDD, fichier:%1"
                                               : "[CMF] fichier supprime, suppression de la BDD, fichier:%1")
                   .arg(file));
      e.setCancelled(true);
      // Every row of that id, whatever its task: a row left behind would be found by every later
      // check again.
      store->removeFiles({file}, false);
      // The next check is a new event, because this one is already cancelled.
      EventManager::postDatabaseCheckEvent(task);
      return true;
    }
    // An empty identity repairs nothing: stored, the file would be found again at once.
    if (!known || guid.empty()) {
      log_warning(QStringLiteral("[CMF] la requete de GUID a echoue, fichier:%1 code:%2").arg(file).arg(status));
      return false;
    }
    std::vector<std::int64_t> versions;
    if (!client.get_file_version_ids(file, versions, status)) {
      log_warning(QStringLiteral("[CMF] la requete de versions a echoue, fichier:%1 code:%2").arg(file).arg(status));
      return false;
    }
    // The highest id among the file and its versions is kept. For file 10 with versions 8, 10 and
    // 12, row 12 gets the GUID and rows 8 and 10 are removed.
    qint64 kept = file;
    for (std::int64_t v : versions) kept = std::max<qint64>(kept, v);
    const auto first = std::find(versions.begin(), versions.end(), kept);
    // The kept id must leave the list, or the removal below would delete the row that has just
    // received the GUID. It may be absent when the platform does not list the file itself.
    if (first != versions.end()) versions.erase(first);
    if (!store->setFilesGuid(kept, QString::fromStdString(guid))) {
      log_warning(QStringLiteral("[CMF] impossible de definir , fichier:%1").arg(kept));
      return false;
    }
    unsigned removed = 0;
    if (!store->removeFiles(QList<qint64>(versions.begin(), versions.end()), false, &removed)) {
      log_warning(QStringLiteral("[CMF] impossible de supprimer les doublons , fichier=%1").arg(kept));
      return false;
    }
    log_info(QStringLiteral("[CMF] entree BDD nettoyee , fichier:%1 doublons_supprimes:%2").arg(kept).arg(removed));
    EventManager::postDatabaseCheckEvent(task);
    e.setCancelled(true);
    return true;
  }

  log_info("[CMF] Consultation des dossiers racines");
  std::list<std::shared_ptr<FolderInfoCustom>> roots;
  // A failed request skips the comparison, and the event still ends as done: unlike the GUID
  // requests, it is not retried.
  if (client.get_roots(roots)) {
    for (const auto& root : roots) {
      if (!root || root->id == 0) {
        log_warning(QStringLiteral("[CMF] Dossier racine null détecté, ignoré"));
        continue;
      }
      // The root's type as the task stores it: without its sub-folders, nothing below is ours.
      if (!(store->getFolderSyncType(task, static_cast<qint64>(root->id)) & SyncFolders)) continue;
      // Only the folders directly under a root are compared, not what lies deeper.
      for (const FolderInfoCustom* folder : root->folders) {
        if (!folder || folder->id == 0) {
          log_warning(QStringLiteral("[CMF] Dossier distant null détecté, ignoré"));
          continue;
        }
        const QString name = QString::fromStdString(folder->name);
        // The pointer takes ownership of the row; null means that the task has no record of the
        // folder, which leads to a creation event instead of a move.
        std::unique_ptr<FolderInfoCustom> cached(store->get_folder(folder->id, task, true));
        if (cached) {
          // Only the parent is compared, so a differing name alone queues nothing.
          if (cached->parent_id == folder->parent_id) continue;
          log_info(QStringLiteral("[CMF] Un dossier racine est mal plac?, g?n?ration d'un ?v?nement de modification de "
                                  "dossier, dossier=%1 nom=\"%2\" ancien_parent=%3 nouveau_parent=%4")
                       .arg(folder->id)
                       .arg(name)
                       .arg(cached->parent_id)
                       .arg(folder->parent_id));
          // The store is not changed here; the queued event carries the new parent to its own
          // handler.
          EventManager::postModifyDirEvent(task, static_cast<quint64>(folder->id),
                                           static_cast<quint64>(folder->parent_id), 0, 0);
        } else {
          log_info(QStringLiteral("[CMF] Un dossier racine n'existe pas, g?n?ration d'un ?v?nement de cr?ation de "
                                  "dossier, dossier=%1 nom=\"%2\" parent=%3")
                       .arg(folder->id)
                       .arg(name)
                       .arg(folder->parent_id));
          EventManager::postAddDirEvent(task, static_cast<quint64>(folder->id), static_cast<quint64>(folder->parent_id),
                                        0, 0);
        }
      }
    }
  }
  e.setCancelled(true);
  return true;
}
