#include "transfer/filetransferthread.h"

#include <QDateTime>
#include <QFile>

#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "api/apimanager.h"
#include "api/ownaccount.h"
#include "fs/appfolders.h"
#include "fs/fileoperations.h"
#include "fs/folderlistsmanager.h"
#include "fs/lockstates.h"
#include "fs/linkguard.h"
#include "fs/namefilters.h"
#include "fs/namevalidator.h"
#include "fs/pathqueries.h"
#include "fs/rawfile.h"
#include "oscompat/threadid.h"
#include "records/enginecommands.h"
#include "runtime/applogger.h"
#include "runtime/corvaneexception.h"
#include "store/errormanager.h"
#include "runtime/filehelpers.h"
#include "runtime/longpaths.h"
#include "runtime/overlaystates.h"
#include "runtime/translations.h"
#include "store/cachemanager.h"
#include "transfer/transferguards.h"

namespace {

constexpr int kInfo = 2;
constexpr int kError = 4;
constexpr int kDownloadKey = 0;
constexpr int kUploadKey = 1;
constexpr int kInSync = 1;
constexpr int kSyncing = 2;
constexpr int kNotSynced = 4;
constexpr int kNotLocked = 1;

void log_line(const std::string& text, int level) { applogger::instance()->log(text, level, 0); }

// The overlay of a path that may no longer be a file: its state when it is one, else a
// refresh from what is on disk.
void settle(int task_id, const std::string& path, int state) {
  if (genericfilesystem::is_regular_file(path))
    overlay_states::setSyncState(task_id, path, state, true);
  else
    overlay_states::updatePath(task_id, path, true);
}

// "<stem> <conflict word> <dd.MM.yyyy hh.mm.ss><extension>" for a name of the same folder.
std::string conflict_name(const std::string& remote_name, const std::string& extension) {
  const std::size_t dot = remote_name.rfind('.');
  const std::string stem = dot == std::string::npos ? remote_name : remote_name.substr(0, dot);
  return stem + " " + get_message("CV_CONFLICT") + " " +
         QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh.mm.ss")).toStdString() + extension;
}

// The uploaded file's local dates sent to the platform; the platform's echo of that change is
// then not applied back to the local file.
// `modification` is the date the sent content had (the disk's now when not a date).
void send_local_dates(apifunctions& client, const LocalEvent& u, const FileInfoCustom& remote,
                      boost::posix_time::ptime modification = boost::posix_time::not_a_date_time) {
  const auto creation = genericfilesystem::creation_time(u.source);
  if (modification.is_not_a_date_time()) modification = genericfilesystem::last_write_time(u.source);
  if (client.set_file_dates(remote.id, creation, modification) == ApiResponse::ok)
    engine_commands::get().ignoreObject(static_cast<quint64>(remote.id), true);
}

// The platform holds what the last synchronisation recorded for this path, and the local file
// changed since (its size, its date by more than a second, or its content): the local side is
// the newer one, and the upload of its change follows.
bool local_side_is_newer(int task, const std::string& target, const FileInfoCustom& remote) {
  const std::unique_ptr<BaseFileInfo> node =
      folderlistsmanager::get_instance()->find_node_by_path(task, target, folderlistsmanager::local_tree);
  const auto* recorded = dynamic_cast<const FileInfoCustom*>(node.get());
  if (!recorded || recorded->hash.empty() || recorded->hash != remote.hash) return false;
  if (!genericfilesystem::is_regular_file(target)) return false;
  if (genericfilesystem::file_size(target) != recorded->size) return true;
  datetimevalue when = recorded->modification;
  const boost::posix_time::ptime disk = genericfilesystem::last_write_time(target), kept = when.time();
  if (!disk.is_special() && !kept.is_special() &&
      (disk > kept ? disk - kept : kept - disk) > boost::posix_time::seconds(1))
    return true;
  // A start's listing gives the tree the disk's size and date: a same-size change made while
  // the program was down shows only in the content.
  const std::string content = md5_file_hex(target);
  return !content.empty() && content != recorded->hash;
}

// The platform holds what the last synchronisation recorded for this path, and nothing is at the
// path any more, or a folder the user put in the file's place: the file was deleted here since,
// and that deletion follows. Downloaded, the file came back and the deletion, finding it, was
// dropped; into the folder, the download failed for good while it held the path the
// replacement's handling waits for.
bool deleted_here_since(int task, const std::string& target, const FileInfoCustom& remote) {
  const std::unique_ptr<BaseFileInfo> node =
      folderlistsmanager::get_instance()->find_node_by_path(task, target, folderlistsmanager::local_tree);
  const auto* recorded = dynamic_cast<const FileInfoCustom*>(node.get());
  if (!recorded || recorded->hash.empty() || recorded->hash != remote.hash) return false;
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISDIR(st.st_mode);
}

// An event another account caused (a restore from the bin, say) is never the echo of this
// client's upload: it comes after what was last synchronised, whatever its content.
bool caused_by_another_account(const RemoteEventEntity& e) {
  if (e.author.empty()) return false;
  const std::string own = own_account_id();
  return !own.empty() && e.author != own;
}

// The feed names a file that comes back from the platform's bin by its creation, under the id it
// had. Brought back by another account, it is that account's later act over the recorded content,
// not the echo of what was last synchronised: a local change made since meets it in the conflict
// test, which keeps both. Another account's move or identical version keeps the shortcut.
bool restored_by_another_account(const RemoteEventEntity& e) {
  return e.type == RemoteAddFile && e.origin == RemoteOriginPlatform && caused_by_another_account(e);
}

}  // namespace

FileTransferThread::FileTransferThread(QObject* engine) : FileTransferThreadBase(engine) {}

FileTransferThread::~FileTransferThread() { retireAndWait(); }

bool FileTransferThread::setUploadTask(const QSharedPointer<LocalEvent>& event) {
  std::lock_guard<std::mutex> g(mutex);
  if (uploadSlot || downloadSlot) return false;
  uploadSlot = event;
  return true;
}

bool FileTransferThread::setDownloadTask(const QSharedPointer<RemoteEventEntity>& event) {
  std::lock_guard<std::mutex> g(mutex);
  if (uploadSlot || downloadSlot) return false;
  downloadSlot = event;
  return true;
}

QSharedPointer<LocalEvent> FileTransferThread::uploadTask() const {
  std::lock_guard<std::mutex> g(mutex);
  return uploadSlot;
}

QSharedPointer<RemoteEventEntity> FileTransferThread::downloadTask() const {
  std::lock_guard<std::mutex> g(mutex);
  return downloadSlot;
}

bool FileTransferThread::isBusy() const {
  std::lock_guard<std::mutex> g(mutex);
  return busy;
}

void FileTransferThread::clearTasks() {
  std::lock_guard<std::mutex> g(mutex);
  uploadSlot.reset();
  downloadSlot.reset();
  busy = false;
}

void FileTransferThread::interrupt() {
  std::lock_guard<std::mutex> g(mutex);
  if (downloadSlot) downloadSlot->setCancelled(true);
  // Only while a run is in progress: a request left behind would stop whatever thread the
  // system gives this id next.
  if (running) thread_interrupts::instance()->request(osThreadId, std::string());
}

bool FileTransferThread::lastRunWasDownload() const {
  std::lock_guard<std::mutex> g(mutex);
  return taskKind == 1;
}

bool FileTransferThread::lastRunSucceeded() const {
  std::lock_guard<std::mutex> g(mutex);
  return succeeded;
}

void FileTransferThread::afterLastRun() { dates.drain(); }

apifunctions FileTransferThread::takeApiClient() { return apimanager::instance()->get_api_client(); }

void FileTransferThread::runTask() {
  QSharedPointer<LocalEvent> upload;
  QSharedPointer<RemoteEventEntity> download;
  {
    std::lock_guard<std::mutex> g(mutex);
    busy = true;
    running = true;
    osThreadId = oscompat::current_thread_id();
    upload = uploadSlot;
    download = downloadSlot;
  }
  bool ran = false;
  quint8 kind = 0;
  bool ok = false;
  {
    // The transfer's store writes are durable before its end is published: the engine marks the
    // event done only then.
    storebatch written;
    try {
      if (upload) {
        ran = true;
        ok = runUpload(*upload);
      } else if (download) {
        ran = true;
        kind = 1;
        if (!download->cancelled) {
          ok = runDownload(*download);
          if (ok && download->changeId != 0)
            cachemanager::getInstance()->decrementEventCount(download->changeId, 1, true);
        }
      }
    } catch (const corvaneexception& e) {
      // Nothing may leave a thread's body; the engine books the task as failed.
      log_error("[FTT] Transfert interrompu par une erreur inattendue : " + std::to_string(e.code) + " - " + e.message);
      ok = false;
    } catch (const std::exception& e) {
      log_error(std::string("[FTT] Transfert interrompu par une erreur inattendue : ") + e.what());
      ok = false;
    }
  }
  std::lock_guard<std::mutex> g(mutex);
  if (ran) {
    taskKind = kind;
    succeeded = ok;
  }
  running = false;
  // An interruption filed after the transfer's last request is spent here.
  try {
    thread_interrupts::instance()->check();
  } catch (const corvaneexception&) {
  }
}

void FileTransferThread::logUpload(const LocalEvent& u, const std::string& text, int level) const {
  log_line("[NEvt] fpath=\"" + u.source + "\" taid=" + std::to_string(u.taskId) + " evid=" + std::to_string(u.id) +
               " " + text + " (parentid=" + std::to_string(u.parentId) + ").",
           level);
}

void FileTransferThread::logDownload(const RemoteEventEntity& e, const std::string& name, const std::string& text,
                                     int level) const {
  log_line("[NEvt] fname=\"" + name + "\" objid=" + std::to_string(e.objectId) + " taid=" + std::to_string(e.taskId) +
               " evid=" + std::to_string(e.eventId) + " " + text + " (parentid=" + std::to_string(e.parentId) + ").",
           level);
}

bool FileTransferThread::runDownload(RemoteEventEntity& e) {
  e.resultCode = OutcomeNotStarted;
  apifunctions client = takeApiClient();
  auto* trees = folderlistsmanager::get_instance();
  const auto pending_done = [&e] {
    if (e.replaceLocalCopy) engine_commands::get().removePendingDownloads(1);
  };

  // The record the event's handling fetched serves this attempt only: a later one asks again,
  // as the file may have changed on the platform meanwhile.
  const std::shared_ptr<FileInfoCustom> handed = e.takeFileInfo();
  std::unique_ptr<FileInfoCustom> fetched;
  const FileInfoCustom* f = handed.get();
  if (!f) {
    fetched = client.get_latest_file_infos(e.objectId, true).first;
    f = fetched.get();
  }
  if (!f) {
    logDownload(e, e.fileName, "Impossible de récupérer les informations du fichier distant", kError);
    return false;
  }

  // A name from the platform becomes a local path only when it names one item of a folder.
  const auto refuse_name = [&](const std::string& folder) {
    logDownload(e, f->name, "Nom de fichier invalide localement, le fichier ne peut être téléchargé", kError);
    error_manager::instance()->add_invalid_remote_name_error(folder + "/" + f->name, e.taskId);
    e.showInTransfers = false;
    pending_done();
    return true;
  };
  if (!namevalidator::is_valid_name(f->name)) return refuse_name(e.localParentPath);

  // Nothing the platform names is written through a link anywhere below the task folder.
  std::string task_root;
  try {
    task_root = trees->get_root_path(e.taskId);
  } catch (const corvaneexception&) {
  }
  const auto refuse_link = [&](const std::string& path) {
    if (task_root.empty() || path.empty() || !linkguard::refused(task_root, path)) return false;
    logDownload(e, f->name, "Lien symbolique sur le chemin local : le fichier n'est pas telecharge.", kInfo);
    e.showInTransfers = false;
    pending_done();
    return true;
  };
  if (refuse_link(e.localPath) || refuse_link(e.localParentPath + "/" + f->name)) return true;

  if (e.replaceLocalCopy && genericfilesystem::exists(e.localPath)) {
    {
      rawfile probe;
      if (!probe.open(e.localPath, 2, 5, 0)) {
        // In use: wait for it, as many times as it takes.
        e.resetAttempts();
        return false;
      }
    }
    if (md5_file_hex(e.localPath) == f->hash) {
      pending_done();
      return true;
    }
    const LocalEvent own = own_change(e.taskId, e.localPath, LocalDelete);
    engine_commands::get().addOwnChange(own);
    if (!delete_fle_or_folder(e.localPath, true, false)) engine_commands::get().removeOwnChange(own);
  }

  std::string logged_name = f->name;
  const std::string variant = trees->find_normalization_variant_name(e.taskId, e.parentId, f->name);
  std::string variant_path;
  if (!variant.empty() && !e.localParentPath.empty() &&
      namevalidator::join_name(e.localParentPath, variant, variant_path)) {
    logDownload(e, variant,
                "Difference de normalisation : Le fichier local va être mis à jour depuis le fichier distant", kInfo);
    e.resultCode = OutcomeNormalisation;
    logged_name = variant;
    std::string conflict_path;
    const bool named = namevalidator::join_name(
        e.localParentPath, conflict_name(f->name, genericfilesystem::extension(variant_path)), conflict_path);
    engine_commands::get().addOwnChange(own_change(e.taskId, variant_path, LocalDelete));
    QThread::msleep(250);
    const QString pv = QString::fromStdString(variant_path);
    if (md5_file_hex(variant_path) == f->hash)
      QFile::remove(pv);
    else if (named)
      QFile::rename(pv, QString::fromStdString(conflict_path));
  }

  if (e.localParentPath.empty() || e.localPath.empty()) {
    e.resultCode = OutcomeNotFoundLocally;
    log_error("[FTT] Path vers le fichier introuvable. Impossible de telecharger le fichier.");
    return false;
  }

  std::string folder = trees->get_local_folder_path(e.taskId, f->parent_id);
  if (folder.empty()) folder = e.localParentPath;
  std::string target;
  if (!namevalidator::join_name(folder, f->name, target)) return refuse_name(folder);
  if (refuse_link(target)) return true;

  upload_dates::wait_for(target);
  path_lock_hold lock(target);
  if (!lock.take(kDownloadKey)) {
    e.resultCode = OutcomeNotStarted;
    return false;
  }

  if (is_ignored_file_strict(f->name)) {
    logDownload(e, f->name, "sync_filter a ignorer le fichier.", kInfo);
    overlay_states::updatePath(e.taskId, target, true);
    lock.release();
    e.showInTransfers = false;
    pending_done();
    return true;
  }

  if (f->lock && !f->lock->readable) {
    e.resultCode = OutcomeRemoteLocked;
    logDownload(e, f->name, "Le fichier distant est verrouillé, il sera télécharge lors de son déverrouillage.", kInfo);
    settle(e.taskId, target, kInSync);
    lock.release();
    pending_done();
    return true;
  }

  if (check_path_length(target)) {
    e.resultCode = OutcomePathTooLong;
    if (lock_states::state(target) != 1) lock_states::remove_lock(target);
    if (genericfilesystem::is_regular_file(target))
      overlay_states::setPathStates(e.taskId, target, kNotSynced, kNotLocked, true);
    else
      overlay_states::updatePath(e.taskId, target, true);
    error_manager::instance()->add_path2long_error(e.eventId, static_cast<std::uint64_t>(e.objectId),
                                                   static_cast<std::uint64_t>(e.parentId), true, target, e.taskId);
    logDownload(e, logged_name, "Le path excède la limitation de l'OS. Le fichier ne peut être téléchargé", kError);
    lock.release();
    e.showInTransfers = false;
    pending_done();
    return true;
  }

  if (!e.forceDownload && !e.replaceLocalCopy && !restored_by_another_account(e) &&
      local_side_is_newer(e.taskId, target, *f)) {
    logDownload(e, f->name,
                "Telechargement inutile : la plateforme n'a rien de plus recent que la derniere synchronisation, "
                "le fichier local modifie depuis sera envoye.",
                kInfo);
    overlay_states::updatePath(e.taskId, target, true);
    lock.release();
    e.showInTransfers = false;
    pending_done();
    return true;
  }

  if (!e.forceDownload && !e.replaceLocalCopy && e.resultCode != OutcomeNormalisation &&
      !caused_by_another_account(e) && deleted_here_since(e.taskId, target, *f)) {
    logDownload(e, f->name,
                "Telechargement inutile : la plateforme n'a rien de plus recent que la derniere synchronisation, "
                "la suppression locale faite depuis sera envoyee.",
                kInfo);
    lock.release();
    e.showInTransfers = false;
    pending_done();
    return true;
  }

  for (const std::string& volume : {e.localParentPath, downloads_temp_folder()}) {
    std::uint64_t free_bytes = 0;
    if (genericfilesystem::free_space(volume, free_bytes) && f->size >= free_bytes) {
      logDownload(e, f->name, "Espace disque local insuffisant pour télécharger le fichier.", kError);
      e.resultCode = OutcomeLocalSpace;
      error_manager::instance()->add_insufficient_local_storage_error();
      return false;
    }
  }

  overlay_states::setSyncState(e.taskId, target, kSyncing, true);
  logDownload(e, f->name, "Téléchargement du fichier distant vers le fichier local", kInfo);
  int r;
  try {
    r = client.download_file_by_blocks(target, *f, e.taskId, e.forceDownload, !e.showInTransfers);
  } catch (const corvaneexception& ex) {
    switch (ex.code) {
      case 8:
        e.resultCode = OutcomePathTooLong;
        logDownload(e, f->name,
                    "Lors du téléchargement, le fichier n'a pu être renommé car son chemin dépassait alors la limite "
                    "du système",
                    kInfo);
        settle(e.taskId, target, kNotSynced);
        return false;
      case 6:
        e.resultCode = OutcomeForbidden;
        logDownload(e, f->name, "Téléchargement du fichier interrompu. Droits insuffisants (403)", kInfo);
        settle(e.taskId, target, kNotSynced);
        e.showInTransfers = false;
        pending_done();
        return true;
      case 19:
        e.resultCode = OutcomeCacheBusy;
        logDownload(e, f->name,
                    "Téléchargement du fichier interrompu. Le téléchargement du fichier est déjà en cours sur le "
                    "serveur Torvimar, l'événement va être delayé",
                    kInfo);
        return false;
      default:
        e.resultCode = OutcomeInterrupted;
        logDownload(e, f->name, "Téléchargement du fichier interrompu.", kInfo);
        settle(e.taskId, target, kInSync);
        return false;
    }
  }

  if (r == apifunctions::download_done || r == apifunctions::download_not_needed) {
    trees->add_remote_file_to_lists(e.taskId, target, *f, &client);
    overlay_states::setSyncState(e.taskId, target, kInSync, true);
    lock.release();
    if (r == apifunctions::download_not_needed && e.type != RemoteModFile) e.showInTransfers = false;
    pending_done();
    return true;
  }
  if (genericfilesystem::is_directory(e.localParentPath)) {
    logDownload(e, f->name,
                "L'événement de téléchargement n'a pas pu être traité, il est replacé en file d'attente.", kInfo);
    lock.release();
    if (r == apifunctions::download_md5_mismatch) e.resultCode = OutcomeRetry;
    return false;
  }
  overlay_states::updatePath(e.taskId, target, true);
  return false;
}

bool FileTransferThread::runUpload(LocalEvent& u) {
  apifunctions client = takeApiClient();
  upload_dates::wait_for(u.source);
  path_lock_hold lock(u.source);
  if (!lock.take(kUploadKey)) {
    log_info("[DBG] Impossible de locker le fichier pour l'upload. fina\"" + u.source + "\"");
    overlay_states::setSyncState(u.taskId, u.source, kNotSynced, true);
    return false;
  }

  if (u.taskId < 0 || u.type == LocalForcedAdd) {
    logUpload(u, "Force le re-upload du fichier", kInfo);
    std::unique_ptr<FileInfoCustom> remote;
    try {
      remote = client.create_remote_file_with_md5(u.source, u.parentId, true);
    } catch (const corvaneexception&) {
    }
    if (remote) {
      engine_commands::get().noteOwnUpload(remote->id, u.source);
      send_local_dates(client, u, *remote);
      logUpload(u, "Reupload du fichier realise avec succes", kInfo);
      return true;
    }
    // Left to the engine's retries: a re-upload that did not happen is not done.
    logUpload(u, "Impossible de reuploader le fichier", kError);
    return false;
  }

  auto* trees = folderlistsmanager::get_instance();
  try {
    // A link is never followed: not a byte of what it points at reaches the platform.
    const std::string task_root = trees->get_root_path(u.taskId);
    if (!task_root.empty() && linkguard::refused(task_root, u.source)) {
      logUpload(u, "Lien symbolique : le fichier n'est pas envoye.", kInfo);
      u.markExhausted();
      return true;
    }
  } catch (const corvaneexception&) {
  }
  overlay_states::setSyncState(u.taskId, u.source, kSyncing, true);
  logUpload(u, "Upload du fichier local vers le dossier distant.", kInfo);
  try {
    if (trees->has_normalization_conflict(u.taskId, u.source)) {
      logUpload(u,
                "L'element local ne sera pas synchronise car un element au nom identique mais avec une "
                "normalisation differente) est deja synchronise par l'application.",
                kInfo);
      overlay_states::setSyncState(u.taskId, u.source, kNotSynced, true);
      return true;
    }
  } catch (const corvaneexception&) {
    return false;
  }

  // The date of the content about to be read: a save made during the upload keeps the record
  // older than the disk, so the change is seen again.
  boost::posix_time::ptime content_time = genericfilesystem::last_write_time(u.source);
  std::unique_ptr<FileInfoCustom> remote;
  try {
    remote = client.upload_file_by_blocks(u.source, u.parentId, u.taskId, false, &content_time);
  } catch (const corvaneexception& ex) {
    switch (ex.code) {
      case 6:
        logUpload(u, "Le fichier n'a pas ete envoye a distance : droits insuffisants. (403)", kError);
        u.markExhausted();
        overlay_states::setSyncState(u.taskId, u.source, kNotSynced, true);
        error_manager::instance()->add_insufficient_remote_right_error(u.source, u.taskId);
        break;
      case 7:
        logUpload(u, "Le fichier n'a pas ete envoye a distance : droits insuffisants. (403) - Evenement drope", kError);
        u.markExhausted();
        overlay_states::setSyncState(u.taskId, u.source, kInSync, true);
        break;
      case 8:
        logUpload(u,
                  "Lors de l'upload, le fichier n'a pu etre renomme en conflit car son chemin depassait alors la "
                  "limite du systeme",
                  kError);
        u.markExhausted();
        lock_states::remove_lock(u.source);
        overlay_states::setPathStates(u.taskId, u.source, kNotSynced, kNotLocked, true);
        break;
      case 9:
        logUpload(u, "Le fichier local n'a pas ete envoye car le fichier distant est verrouille par quelqu'un d'autre.",
                  kError);
        overlay_states::setSyncState(u.taskId, u.source, kNotSynced, true);
        break;
      case 10:
        logUpload(u, "Le fichier local n'a pas ete envoye car un probleme d'espace/quota a ete rencontre", kError);
        error_manager::instance()->add_insufficient_remote_storage_error(
            u.source, static_cast<std::uint64_t>(u.parentId), genericfilesystem::file_size(u.source), u.taskId);
        overlay_states::setSyncState(u.taskId, u.source, kNotSynced, true);
        break;
      case 11:
        logUpload(u, "Le fichier local n'a pas ete envoye car il contient des caracteres invalides", kError);
        u.markExhausted();
        error_manager::instance()->add_invalid_remote_name_error(u.source, u.taskId);
        overlay_states::setSyncState(u.taskId, u.source, kNotSynced, true);
        break;
      case kIdBeyondStream:
        logUpload(u, "Le fichier local ne peut pas etre envoye : " + ex.message, kError);
        u.markExhausted();
        overlay_states::setSyncState(u.taskId, u.source, kNotSynced, true);
        break;
      case 5:
        logUpload(u, "Upload du fichier interrompu.", kError);
        overlay_states::updatePath(u.taskId, u.source, true);
        break;
      case 16:
        logUpload(u, "Upload du fichier interrompu car conflit detecte : raison=FileDeleted", kError);
        // The change made here is kept: sent again as a new file at the next try.
        if (client.keep_edit_over_remote_deletion(u.source, u.taskId))
          logUpload(u, "Le fichier distant a ete supprime : le fichier local sera envoye comme nouveau fichier.", kInfo);
        overlay_states::updatePath(u.taskId, u.source, true);
        break;
      case 17: {
        logUpload(u, "Upload du fichier interrompu car conflit detecte : raison=FileModified", kError);
        client.queue_remote_version(u.source, u.parentId, u.taskId);
        overlay_states::updatePath(u.taskId, u.source, true);
        break;
      }
      default:
        log_info("[NEvt] Upload interrompu pour une raison inconnue : " + std::to_string(ex.code) + " - " +
                 ex.message);
        overlay_states::updatePath(u.taskId, u.source, true);
        break;
    }
    return false;
  }

  if (remote) {
    engine_commands::get().noteOwnUpload(remote->id, u.source);
    upload_dates_sender::request dated{client, u.source, remote->id, genericfilesystem::creation_time(u.source),
                                       content_time};
    if (dated.modification.is_not_a_date_time()) dated.modification = genericfilesystem::last_write_time(u.source);
    trees->add_remote_file_to_lists(u.taskId, u.source, *remote, &client, content_time);
    overlay_states::setSyncState(u.taskId, u.source, kInSync, true);
    lock.hand_on();
    dates.send(std::move(dated));
    return true;
  }
  logUpload(u, "Impossible d'uploader le fichier - Remise en file d'attente", kError);
  lock.release();
  if (!genericfilesystem::is_regular_file(u.source)) overlay_states::updatePath(u.taskId, u.source, true);
  return false;
}
