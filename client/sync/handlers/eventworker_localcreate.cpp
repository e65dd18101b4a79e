// Local creations: folders made on the platform at once, files prepared for upload.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <string>
#include <vector>

#include "api/apifunctions.h"
#include "api/apimanager.h"
#include "events/eventmanager.h"
#include "handlers/eventworker.h"
#include "trees/foldertrees.h"
#include "fs/fileoperations.h"
#include "fs/platformfeatures.h"
#include "fs/lockstates.h"
#include "fs/namefilters.h"
#include "fs/pathqueries.h"
#include "runtime/applogger.h"
#include "runtime/corvaneexception.h"
#include "runtime/overlaystates.h"
#include "store/configurationmanager.h"
#include "store/errormanager.h"
#include "store/overlaystatus.h"

namespace {

QString qpath(const std::string& p) { return QString::fromStdString(p); }

void overlay(const LocalEvent& e, int state) { overlay_states::setSyncState(e.taskId, e.source, state, true); }

// The text must hold a %1, which arg fills with the event's description. It is read as UTF-8
// because several messages contain accented letters.
void log_event(const char* text, const LocalEvent& e) { log_info(QString::fromUtf8(text).arg(e.toString())); }
void warn_event(const char* text, const LocalEvent& e) { log_warning(QString::fromUtf8(text).arg(e.toString())); }
void error_event(const char* text, const LocalEvent& e) { log_error(QString::fromUtf8(text).arg(e.toString())); }

// The first marker among the folder's files; empty when none. A user's name that merely holds
// ".fwd_cache" is no marker.
QString old_marker(const QString& folder) {
  // Hidden and System are asked for because a plain Files listing would leave out a hidden marker.
  // The listing is unsorted, so with several markers the one returned depends on the file system.
  const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
  for (const QString& n : names)
    if (marker_folder_id(n.toStdString()) > 0) return n;
  return QString();
}

}  // namespace

// Filters the event, repairs the path of a folder event that no longer matches the disk, then
// hands over by what is really there: a folder to createLocalFolder, a file to prepareLocalFile,
// anything else to finalLocalChecks. The choice rests on the disk, not on isFile. Some refusals
// mark the event exhausted and others only return false, so keep that difference when adding a
// case.
bool EventWorker::handleLocalCreate(const QSharedPointer<LocalEvent>& event) {
  apifunctions client = apimanager::instance()->get_api_client();
  LocalEvent& e = *event;
  std::string root;
  try {
    // A throw leaves root empty, so a failed lookup and a missing root both end in the test below.
    root = foldertrees::get_instance()->get_root_path(e.taskId);
  } catch (const corvaneexception&) {
  }
  if (root.empty()) {
    log_info("Impossible de trouver le gestionnaire du cache");
    return false;
  }
  if (is_ignored_path_in_strict(e.source, root, false)) {
    log_event("[LclE] Abandon evenement, chemin ignoré, %1", e);
    overlay_states::updatePath(e.taskId, e.source, true);
    e.markExhausted();
    return false;
  }
  if (is_temporary_file(e.source)) {
    log_event("[LclE] Abandon evenement, fichier temp MS Office, %1", e);
    e.markExhausted();
    return false;
  }
  // If the lookup throws, clash stays false and the creation goes on as though there were no
  // conflict.
  bool clash = false;
  try {
    clash = foldertrees::get_instance()->has_normalization_conflict(e.taskId, e.source);
  } catch (const corvaneexception&) {
  }
  if (clash) {
    error_event("[LclE] Erreur, element au nom identique (normalisation differente) existe deja, %1", e);
    overlay(e, OverlayOffline);
    return false;
  }
  // Only folder events whose path is not a directory right now need repair. The cleaned path is
  // tried first, then the parent is checked, then its subfolders are searched for the same name in
  // another case.
  if (!e.isFile && !QFileInfo(qpath(e.source)).isDir()) {
    const QString old = qpath(e.source);
    const QString cleaned = QDir::cleanPath(old);
    const QFileInfo parent(QFileInfo(old).absolutePath());
    if (QFileInfo(cleaned).isDir()) {
      // Later steps read the path from the event, so the correction must be stored there. For
      // example "/s/a/../b" becomes "/s/b".
      e.setSource(cleaned.toStdString());
      log_info(QStringLiteral("[LclE] Normalized folder path: %1 \u2192 %2").arg(old, cleaned));
    } else if (!parent.isDir()) {
      log_info(QStringLiteral("[LclE] Dropping folder CREATE event (parent doesn't exist): %1").arg(old));
      e.markExhausted();
      return false;
    } else {
      const QString wanted = QFileInfo(old).fileName();
      bool found = false;
      for (const QString& name :
           QDir(parent.absoluteFilePath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted)) {
        // An event for "Photos" matches "photos" on disk, and the event then takes the spelling
        // found on disk. The first match wins.
        if (name.compare(wanted, Qt::CaseInsensitive) != 0) continue;
        const QString candidate = parent.absoluteFilePath() + QLatin1Char('/') + name;
        if (!QFileInfo(candidate).isDir()) continue;
        e.setSource(candidate.toStdString());
        log_info(QStringLiteral("[LclE] Folder exists on disk, updating path: %1 \u2192 %2").arg(old, candidate));
        found = true;
        break;
      }
      // The path stays unchanged here. If there is still nothing at it, finalLocalChecks closes
      // the event.
      if (!found)
        log_info(QStringLiteral("[LclE] Folder CREATE event path not found in parent, but parent exists - allowing "
                                "through: %1")
                     .arg(old));
    }
  }
  // The flag tells "not a directory" apart from "could not be determined". When it is set, neither
  // creation method is tried.
  bool error = false;
  if (genericfilesystem::is_directory(e.source, &error) && !error) return createLocalFolder(event, client);
  if (!error && is_file_qt(e.source)) return prepareLocalFile(event, client);
  return finalLocalChecks(event);
}

// Clears the way for a folder by deleting file records still held at its path or at a parent's
// path. True means the caller may go on, including when there was nothing to drop; false means it
// must stop before creating anything.
bool EventWorker::dropReplacedFiles(const LocalEvent& e, const std::string& folder) {
  foldertrees* trees = foldertrees::get_instance();
  std::string root;
  try {
    root = trees->get_root_path(e.taskId);
  } catch (const corvaneexception&) {
  }
  if (root.empty()) return true;
  // Filled from the folder upwards and read backwards below. With root "/s" and folder "/s/a/b",
  // "/s/a" is examined before "/s/a/b".
  std::vector<std::string> places;
  for (std::string p = folder; genericfilesystem::is_inside(root, p, false); p = genericfilesystem::parent_path(p))
    places.push_back(p);
  // From the top down: the trees know nothing below a file.
  for (auto it = places.rbegin(); it != places.rend(); ++it) {
    if (trees->get_id_by_path(e.taskId, *it, true, false, LocalTreeIndex) == 0) continue;
    // The tree knows a file here and the disk shows no directory, so no folder has replaced it and
    // the walk ends.
    if (!genericfilesystem::is_directory(*it)) return true;
    // Moved away, not deleted: its deletion follows its new place's upload.
    if (EventManager::getInstance()->isDeletionHeld(*it)) return false;
    log_info(QStringLiteral("[LclE] Fichier remplace par un dossier de son nom, supprime d'abord : \"%1\", %2")
                 .arg(qpath(*it), e.toString()));
    // The deletion is run at once rather than queued, so that it is over before the folder is
    // created. isFile is set by hand because the disk now shows a directory at this path.
    auto gone = QSharedPointer<LocalEvent>::create(LocalOriginGenerated);
    gone->setType(LocalDelete);
    gone->setTaskId(e.taskId);
    gone->setSource(*it);
    gone->isFile = true;
    // The handler's success is not enough: the record must also be gone from the local tree, or
    // the folder would be created beside it.
    if (!handleLocalDelete(gone) || trees->get_id_by_path(e.taskId, *it, true, false, LocalTreeIndex) != 0)
      return false;
  }
  return true;
}

// Creates the folder on the platform first, then records it locally, since the marker needs the id
// that the platform returns. A zero folder_id means failure, and status then gives the reason.
bool EventWorker::createLocalFolder(const QSharedPointer<LocalEvent>& event, apifunctions& client) {
  LocalEvent& e = *event;
  foldertrees* trees = foldertrees::get_instance();
  // Never a folder beside a file of its name.
  if (!dropReplacedFiles(e, e.source)) return false;
  // Must be read before the remote creation, after which the folder could have an id in any case.
  // Zero later means that the folder is new to the platform.
  qint64 known = 0;
  try {
    known = trees->get_id_by_path(e.taskId, e.source, false, true, RemoteTreeIndex);
  } catch (const corvaneexception&) {
    known = 0;
  }
  const remotefolderresult made = trees->add_remote_folder_by_path(e.taskId, e.source, &client);
  if (made.folder_id == 0) {
    switch (made.status) {
      case 2: {
        warn_event("[LclE] Abandon evenement, droits insuffisants, %1", e);
        overlay(e, OverlayOffline);
        e.markExhausted();
        // The local folder is deleted only if the rights value is present and false, and the error
        // is recorded only if that deletion fails. With no value, neither happens.
        const std::optional<bool> rights = platform_features::rights();
        if (rights && !*rights && !delete_fle_or_folder(e.source, true, false))
          error_manager::instance()->add_insufficient_remote_right_error(e.source, e.taskId);
        return false;
      }
      case 3:
        warn_event("[LclE] Abandon evenement, dossier deja existant (casse differente), %1", e);
        e.markExhausted();
        return false;
      case 6:
        warn_event("[LclE] Abandon evenement, probleme de quota ou d'espace, %1", e);
        overlay(e, OverlayOffline);
        e.markExhausted();
        return false;
      case 7:
        warn_event("[LclE] Abandon evenement, caracteres invalides, %1", e);
        error_manager::instance()->add_invalid_remote_name_error(e.source, e.taskId);
        overlay(e, OverlayOffline);
        e.markExhausted();
        return false;
      // Unlike the quota and invalid name cases above, payment and token refusals do not mark the
      // event exhausted.
      case 8:
        warn_event("[LclE] Erreur, paiement requis, %1", e);
        overlay(e, OverlayOffline);
        return false;
      case 9:
        warn_event("[LclE] Erreur, token invalide, %1", e);
        overlay(e, OverlayOffline);
        return false;
      default: return finalLocalChecks(event);
    }
  }
  trees->add_local_folder_by_path(e.taskId, e.source, false);
  EventManager* em = EventManager::getInstance();
  // Dates are sent only for a new folder: with known at 0 they are set, with known at 42 the
  // platform's dates are left alone. ignoreObject is reached only if that call succeeded.
  if (known == 0 &&
      client.set_folder_dates(made.folder_id, genericfilesystem::creation_time(e.source),
                              genericfilesystem::last_write_time(e.source)) == ApiResponse::ok)
    em->ignoreObject(static_cast<quint64>(made.folder_id), false);
  overlay(e, OverlayChecked);

  // The folder's marker names its platform id, so that a move of the folder is recognised.
  const QString folder = qpath(e.source);
  // Writing the marker changes the folder itself, so the change is announced as our own before any
  // marker is touched.
  LocalEvent own(LocalOriginOwnChange);
  own.setTaskId(e.taskId);
  own.setSource(e.source);
  own.setType(LocalModify);
  em->addOwnChange(own);
  // Looked up before the new marker is created; afterwards the search could return the new one and
  // remove it.
  const QString stale = old_marker(folder);
  if (!stale.isEmpty()) em->removeCacheFile(folder + QDir::separator() + stale);
  // The id is carried by the file's name alone, so nothing is written. ReadWrite creates a missing
  // file and does not truncate an existing one.
  QFile marker(folder + QLatin1Char('/') + QString::fromStdString(marker_name(made.folder_id)));
  if (marker.open(QIODevice::ReadWrite)) marker.close();
  return true;
}

// Does not upload: it makes sure the parent folder exists on both sides and stores its id in the
// event. Where no upload is wanted, the event is marked treated and true is still returned.
bool EventWorker::prepareLocalFile(const QSharedPointer<LocalEvent>& event, apifunctions& client) {
  LocalEvent& e = *event;
  foldertrees* trees = foldertrees::get_instance();
  const QFileInfo info(qpath(e.source));
  if (info.suffix() == QStringLiteral("pst")) {
    QDateTime changed;
    if (trees->get_remote_modification_date(e.taskId, e.source, changed)) {
      changed = changed.toUTC();
      // 86400 seconds are 24 hours. A remote version 23 hours old gives 82800 and the event is
      // skipped; at 25 hours, 90000 lets it through. A remote date in the future gives a negative
      // number and is skipped too.
      if (changed.secsTo(QDateTime::currentDateTimeUtc()) < 86400) {
        log_info(QStringLiteral("[LclE] Event ignore, la derniere version du fichier .pst date de moins de 24h (%1), %2")
                     .arg(changed.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")), e.toString()));
        e.setTreated(true);
        return true;
      }
    }
  }
  std::string document;
  // Every path in this block returns, so the code after it runs for lock files only.
  if (!locked_document_of(e.source, document, false)) {
    const std::string parent = info.absolutePath().toStdString();
    if (!dropReplacedFiles(e, parent)) return false;
    const remotefolderresult made = trees->add_remote_folder_by_path(e.taskId, parent, &client);
    // A valid folder id is mapped to 0, so whatever status accompanies a success cannot select an
    // error case.
    switch (made.folder_id == 0 ? made.status : 0) {
      case 2:
        warn_event("[LclE] Abandon evenement, droits insuffisants, %1", e);
        overlay(e, OverlayOffline);
        error_manager::instance()->add_insufficient_remote_right_error(e.source, e.taskId);
        e.markExhausted();
        return false;
      // Here the refusal concerns the parent, so the error is recorded on the parent's path while
      // the overlay goes on the file.
      case 3:
        warn_event("[LclE] Erreur, dossier parent deja existant (casse differente), %1", e);
        overlay(e, OverlayOffline);
        error_manager::instance()->add_invalid_case_error_remote(parent, &client, e.taskId);
        return false;
      case 6:
        warn_event("[LclE] Erreur, probleme de quota ou d'espace, %1", e);
        error_manager::instance()->add_insufficient_remote_storage_error(
            e.source, static_cast<std::uint64_t>(e.parentId), static_cast<std::uint64_t>(info.size()), e.taskId);
        overlay(e, OverlayOffline);
        return false;
      case 7:
        warn_event("[LclE] Erreur, caracteres invalides, %1", e);
        error_manager::instance()->add_invalid_remote_name_error(parent, e.taskId);
        overlay(e, OverlayOffline);
        return false;
      case 8:
        warn_event("[LclE] Erreur, paiement requis, %1", e);
        overlay(e, OverlayOffline);
        return false;
      case 9:
        warn_event("[LclE] Erreur, token invalide, %1", e);
        overlay(e, OverlayOffline);
        return false;
      default: break;
    }
    // The default case lets both success and unlisted statuses through; this test separates them.
    if (made.folder_id == 0) {
      warn_event("[LclE] Erreur, impossible de créer le dossier parent, %1", e);
      return false;
    }
    if (!trees->add_local_folder_by_path(e.taskId, parent, false)) {
      error_event("[LclE] Erreur, impossible de créer le dossier parent en BDD, %1", e);
      return false;
    }
    e.setParentId(made.folder_id);
    if (markSyncing) overlay(e, OverlaySyncing);
    return true;
  }
  // An editor lock file: never uploaded, it locks or unlocks the document it protects.
  overlay_states::updatePath(e.taskId, e.source, true);
  if (configurationmanager::getInstance()->getConfiguration().autoLock && !document.empty()) {
    const bool exists = QFileInfo::exists(qpath(e.source));
    const int state = lock_states::state(e.source);
    // Stays at -1 when neither condition holds, and then no order is sent. The age of the lock
    // file is asked for only when the file exists.
    int type = -1;
    if (state == 1 && (!exists || !fileOlderThan(e.source, 24)))
      type = LocalLock;
    else if (state == 2 && exists && fileOlderThan(e.source, 24))
      type = LocalUnlock;
    if (type >= 0) {
      // The order names the protected document, not the lock file, and goes to the front of the
      // queue, ahead of events already waiting.
      LocalEvent order(LocalOriginGenerated);
      order.setTaskId(e.taskId);
      order.setSource(document);
      order.setType(type);
      order.userRequested = false;
      order.isFile = true;
      EventManager::getInstance()->pushFrontLocalEvent(order);
    }
  }
  e.setTreated(true);
  return true;
}

// Last stop for events that could not be handled as a folder or a file. It always returns false;
// the treated flag is what separates a closed event from an unknown error.
bool EventWorker::finalLocalChecks(const QSharedPointer<LocalEvent>& event) {
  LocalEvent& e = *event;
  const QFileInfo info(qpath(e.source));
  // exists() follows links and is false for a link whose target is missing. The isSymLink test
  // keeps such a link from being taken for a vanished entry.
  if (!info.exists() && !info.isSymLink()) {
    e.setTreated(true);
    return false;
  }
  if (qpath(e.source).endsWith(QStringLiteral(".lnk"))) {
    error_event("[LclE] Abandon evenement, raccourci non valide, %1", e);
    overlay(e, OverlayOffline);
    e.setTreated(true);
    return false;
  }
  error_event("[LclE] Erreur inconnue, %1", e);
  return false;
}
