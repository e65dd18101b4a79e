// Which remote events the selective synchronisation keeps: the sync type of the event's parent
// folder decides, and a file or folder moved out of what is synchronised becomes a deletion.
#include <QStringList>

#include "events/eventmanager.h"
#include "trees/foldertrees.h"
#include "events/localeventfilter.h"
#include "records/remoteevententity.h"
#include "runtime/applogger.h"
#include "store/cachemanager.h"
#include "store/synctype.h"

namespace {

// A change adds parts with the sync type's own bits (SyncSelf, SyncFolders, SyncFiles); removing a
// part has these separate bits, so one number tells both the part and the direction.
constexpr quint32 kRemoveFolders = 32;
constexpr quint32 kRemoveFiles = 64;

// The text must still hold exactly one place marker, which receives the event's description.
void log_event(const QString& text, const RemoteEventEntity& e) { log_info(text.arg(e.toLogText())); }

// Only the first marker is filled here; the second is left for log_event.
QString files_message(int parent_type) {
  return QStringLiteral("[FLTR] event filtre, le dossier parent de synchronise pas les fichiers (%1), %2")
      .arg(QString::fromStdString(sync_type_text(parent_type)));
}

// The change is stored before its event is posted, so whoever takes up the event can find it.
void record_change(const RemoteEventEntity& e, qint64 folder, qint64 parent, quint32 bits) {
  cachemanager::getInstance()->addSyncChange(e.taskId, static_cast<quint64>(folder), static_cast<quint64>(parent),
                                             bits);
  EventManager::postSyncChangeEvent(e.taskId);
}

// True drops the event. It is kept when the new parent synchronises files, or turned into a
// deletion when only the old parent did. The old parent comes from the cache, which must not have
// taken in the move yet.
bool filter_file_modification(RemoteEventEntity& e, int parent_type) {
  if (parent_type & SyncFiles) return false;
  cachemanager* cache = cachemanager::getInstance();
  const qint64 old_parent = cache->getFileParentId(e.objectId, e.taskId, false);
  if (old_parent == e.parentId || !(cache->getFolderSyncType(e.taskId, old_parent) & SyncFiles)) {
    log_event(files_message(parent_type), e);
    return true;
  }
  // Moved out of a folder that synchronises files into one that does not.
  e.setType(RemoteDelFile);
  // The deletion has to name the folder the file is leaving, since the event arrived with the new
  // one.
  e.setParentId(old_parent);
  log_event(QStringLiteral("[FLTR] Changement en evenement de suppression, deplacement vers dossier ne synchronisant "
                           "pas les fichiers, %1"),
            e);
  return false;
}

// True drops the event. An unmoved folder is judged by its own sync type, a moved one by its new
// parent's: the folder's type is adapted to a parent that synchronises, and leaving for one that
// does not becomes a deletion.
bool filter_folder_modification(RemoteEventEntity& e) {
  cachemanager* cache = cachemanager::getInstance();
  const qint64 folder = e.objectId;
  const qint64 old_parent = cache->getFolderParentId(folder, e.taskId, false);
  const qint64 new_parent = e.parentId;
  const int own = cache->getFolderSyncType(e.taskId, folder);
  if (old_parent == -2 && new_parent > 0) {
    log_event(QStringLiteral("[FLTR] event filtre, il s'agit d'un dossier partage, %1"), e);
    return true;
  }
  // A cached parent of -1 or -3 is compared as if it were 0: from -1 to 0 is no move, from -1 to
  // 12 is one. Otherwise the two ids are compared directly, so 5 to 5 is no move.
  const bool moved =
      (old_parent == -1 || old_parent == -3) ? new_parent != 0 : old_parent != new_parent;
  if (!moved) {
    if (own & SyncSelf) return false;
    log_event(QStringLiteral("[FLTR] event ignore, dossier non synchro, %1"), e);
    return true;
  }
  const int target = cache->getFolderSyncType(e.taskId, new_parent);
  // The new parent synchronises everything, so the folder gains whatever it lacks, in a single
  // change. A folder with only SyncSelf gets SyncFolders and SyncFiles, logged as "+dossiers,
  // +fichiers", and its event is kept.
  if ((target & 7) == 7) {
    quint32 bits = 0;
    QStringList words;
    if (!(own & SyncSelf)) {
      bits |= SyncSelf;
      words << QStringLiteral("+autosynchro");
      log_event(QStringLiteral("[FLTR] event ignore, dossier non synchro, %1"), e);
    }
    if (!(own & SyncFolders)) {
      bits |= SyncFolders;
      words << QStringLiteral("+dossiers");
    }
    if (!(own & SyncFiles)) {
      bits |= SyncFiles;
      words << QStringLiteral("+fichiers");
    }
    if (bits) {
      record_change(e, folder, new_parent, bits);
      // The second argument puts a marker back into the text, giving for example "(+fichiers),
      // %1", which log_event then fills.
      log_event(QStringLiteral("[FLTR] Ajout evenement de changement de synchro (%1), %2")
                    .arg(words.join(QStringLiteral(", ")), QStringLiteral("%1")),
                e);
    }
    // A folder that was not synchronised itself has nothing to move, so its event is dropped and
    // the recorded change stands in for it.
    return !(own & SyncSelf);
  }
  // The new parent takes folders but not files: the folder keeps or gains SyncSelf and loses its
  // other two parts. Each difference is a change of its own, so a folder that had all three parts
  // records two removals and its event is kept.
  if ((target & (SyncSelf | SyncFolders)) == (SyncSelf | SyncFolders) && !(target & SyncFiles)) {
    if (!(own & SyncSelf)) {
      log_event(QStringLiteral("[FLTR] Ajout evenement de changement de synchro (+autosynchro), %1"), e);
      record_change(e, folder, new_parent, SyncSelf);
      log_event(QStringLiteral("[FLTR] event ignore, dossier non synchro, %1"), e);
    }
    if (own & SyncFolders) {
      log_event(QStringLiteral("[FLTR] Ajout evenement de changement de synchro (-dossiers), deplacement vers dossier "
                               "partiellement synchronise, %1"),
                e);
      record_change(e, folder, new_parent, kRemoveFolders);
    }
    if (own & SyncFiles) {
      log_event(QStringLiteral("[FLTR] Ajout evenement de changement de synchro (-fichiers), deplacement vers dossier "
                               "partiellement synchronise, %1"),
                e);
      record_change(e, folder, new_parent, kRemoveFiles);
    }
    return !(own & SyncSelf);
  }
  // The new parent does not synchronise folders fully enough to receive this one; a folder with no
  // sync type of its own has nothing to delete.
  if (own == 0) {
    log_event(QStringLiteral("[FLTR] event ignore, dossier cible et nouveau dossier parent non synchro, %1"), e);
    return true;
  }
  log_event(QStringLiteral("[FLTR] Changement en evenement de suppression, deplacement vers dossier non synchronise, %1"),
            e);
  e.setType(RemoteDelDir);
  e.setParentId(old_parent);
  return false;
}

}  // namespace

// True means the event is to be dropped, false that it goes on. The event may be changed in place,
// type and parent included, so the caller must read its type again afterwards.
bool filterRemoteEvent(const QSharedPointer<RemoteEventEntity>& event) {
  RemoteEventEntity& e = *event;
  // Events with this bit set pass without any test of sync types.
  if (e.syntheticMark & 1) return false;
  switch (e.type) {
    case RemoteAddFile:
    case RemoteDelFile:
    case RemoteLock:
    case RemoteUnlock: {
      const int parent = cachemanager::getInstance()->getFolderSyncType(e.taskId, e.parentId);
      if (parent & SyncFiles) return false;
      log_event(files_message(parent), e);
      return true;
    }
    case RemoteAddDir:
    case RemoteDelDir: {
      const int parent = cachemanager::getInstance()->getFolderSyncType(e.taskId, e.parentId);
      // Folders directly under parent 0 are kept whatever type the cache gives for it; file events
      // have no such exception.
      if ((parent & SyncFolders) || e.parentId == 0) return false;
      log_event(QStringLiteral("[FLTR] event filtre, le dossier parent de synchronise pas les dossiers (%1), %2")
                    .arg(QString::fromStdString(sync_type_text(parent))),
                e);
      return true;
    }
    case RemoteModFile:
      return filter_file_modification(e, cachemanager::getInstance()->getFolderSyncType(e.taskId, e.parentId));
    case RemoteModDir: return filter_folder_modification(e);
    default: return false;
  }
}
