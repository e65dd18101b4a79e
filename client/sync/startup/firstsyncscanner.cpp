/*
 * Compares a listed remote tree with the disk, folder by folder, and turns each difference into a
 * queued event, a move to the Trash or an updated record. The constructor fixes the root, the
 * direction and the deleted-files list; scan_folder then finds the disk path of a node and hands
 * it to the recursive scan. Each level lists the names on disk, strikes off those the platform
 * accounts for, and treats the rest as local only. The first scan also registers the task's root
 * and counts the folders for the progress figure. Flags for queued transfers and deletions build
 * up over the object's whole life.
 */
#include "startup/firstsyncscanner.h"

#include <QDateTime>
#include <QStandardPaths>

#include <boost/filesystem.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "events/eventmanager.h"
#include "trees/foldersmanip.h"
#include "trees/foldertrees.h"
#include "fs/fileoperations.h"
#include "fs/platformfeatures.h"
#include "fs/namefilters.h"
#include "fs/pathqueries.h"
#include "records/localevent.h"
#include "records/remoteevententity.h"
#include "startup/foldermarker.h"
#include "runtime/applogger.h"
#include "runtime/filehelpers.h"
#include "runtime/longpaths.h"
#include "runtime/translations.h"
#include "store/cachemanager.h"
#include "trees/taskmanager.h"
#include "transfer/connectionspeedmanager.h"

namespace fs = boost::filesystem;

namespace {

// The value 2, which initSyncPriority starts with, has no constant here and fails every test on
// these four. It therefore merges: a local-only file is uploaded, a remote-only one downloaded,
// and a file that differs gets a forced download without its local copy going to the Trash first.
constexpr int kRemote = 0, kLocal = 1, kImport = 3, kExport = 4;

bool removes_local_only(int priority) { return priority == kRemote || priority == kExport; }

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

void warn(const std::string& text) { log_warning(text.c_str()); }

// The status is that of the item itself, so a link whose target is gone still exists. A status
// that cannot be read counts as absent.
bool exists(const std::string& path) {
  boost::system::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

enum class presence { here, link, absent, unknown };

// What stands at the path, links not followed. Only "no such file" and "not a folder" say that
// nothing is there; any other error (rights, input/output, loop) says nothing at all.
presence presence_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return S_ISLNK(st.st_mode) ? presence::link : presence::here;
  // ENOTDIR matters when a file holds the name of a remote folder: with a file at a, looking up
  // a/b fails this way, so everything the platform has below a is seen as absent and can be
  // downloaded.
  return errno == ENOENT || errno == ENOTDIR ? presence::absent : presence::unknown;
}

// A file stands where a folder is looked for, or a folder where a file is.
bool other_kind_at(const std::string& path, bool folder_wanted) {
  // Both tests are strict: a link, socket or device is neither a regular file nor a folder, so it
  // never counts as the other kind, and neither does a path that cannot be read.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return folder_wanted ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode);
}

// An item the scan cannot judge, or a link: left alone on both sides.
void skip_item(const std::string& path, presence p) {
  if (p == presence::link)
    log_warning(("[DBG] Lien symbolique non synchronise, ignore : " + quoted(path)).c_str());
  else
    log_warning(("[DBG] Element illisible, ignore (rien n'est supprime) : " + quoted(path) + " : " +
                 std::strerror(errno))
                    .c_str());
}

bool is_hidden_name(const std::string& name) { return !name.empty() && name[0] == '.'; }

// The sub-folders and plain files of a folder, hidden items and links left out. False when the
// folder could not be read to its end.
bool list_names(const std::string& folder, std::vector<std::string>& dirs, std::vector<std::string>& files) {
  boost::system::error_code ec;
  // A folder that cannot be opened gives the end iterator with ec set, and a failing step ends the
  // loop the same way, so the final test of ec covers both. The lists may then be partly filled.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (is_hidden_name(name)) continue;
    // A separate error code keeps one unreadable entry from ending the whole listing. That entry
    // is just left out, so it is never taken for a local-only item.
    boost::system::error_code sec;
    const fs::file_status st = it->symlink_status(sec);
    if (sec) continue;
    if (fs::is_directory(st))
      dirs.push_back(name);
    else if (fs::is_regular_file(st))
      files.push_back(name);
  }
  return !ec;
}

// Everything below a folder (sub-folders before their content), hidden items and links left out.
void list_below(const std::string& folder, std::vector<std::string>& out) {
  // Each level gives its files, then each sub-folder followed by its content: a file f and a
  // folder d holding g come out as f, d, d/g. Callers rely on a folder preceding what it holds.
  std::vector<std::string> dirs, files;
  list_names(folder, dirs, files);
  for (const std::string& f : files) out.push_back(folder + "/" + f);
  for (const std::string& d : dirs) {
    out.push_back(folder + "/" + d);
    list_below(folder + "/" + d, out);
  }
}

// Strikes a name off a disk listing once it has been dealt with. Whatever is still in the list
// after the pass over the platform's items is treated as local only, so a forgotten call means an
// upload or a move to the Trash. An absent name does no harm.
bool take_name(std::vector<std::string>& names, const std::string& name) {
  auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) return false;
  names.erase(it);
  return true;
}

// A type of 0 says nothing of the folder's selection: its listing is taken as complete.
bool lists_files(const FolderInfoCustom* f) { return f->sync_type == 0 || (f->sync_type & 4); }
// The bits are independent: type 4 lists files only, type 2 folders only, type 6 both. Where a
// kind is not listed, its absence from the remote node proves nothing, and scan leaves the
// local-only items of that kind alone.
bool lists_folders(const FolderInfoCustom* f) { return f->sync_type == 0 || (f->sync_type & 2); }

// The size test keeps a lone separator: /data// becomes /data, but / stays /.
std::string without_trailing_separator(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

// An unset value counts as off, so rights events are queued only when the feature is explicitly
// on.
bool rights_feature_on() {
  const std::optional<bool> rights = platform_features::rights();
  return rights.has_value() && *rights;
}

}  // namespace

QString firstsyncscanner::desktop_folder() {
  // Qt reads XDG_DESKTOP_DIR from user-dirs.dirs and falls back to ~/Desktop.
  return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

// names is built from the trimmed localRoot, which works because the class declares localRoot
// before names: members are initialised in declaration order.
firstsyncscanner::firstsyncscanner(int task, const std::string& localFolder)
    : taskId(task), localRoot(without_trailing_separator(localFolder)), names(localRoot) {
  const QString name = QStringLiteral("Fichiers supprimes par QueltDadaz_") +
                       QDateTime::currentDateTime().toString(QStringLiteral("hh_mm_ss__ddMMyyyy")) +
                       QStringLiteral(".txt");
  // Opening creates the file before anything has been deleted, which is why an empty list has to
  // be removed afterwards. If opening fails the scan still runs, and list_deleted only keeps the
  // flag.
  deletedList.setFileName(desktop_folder() + "/" + name);
  // Two scans in the same second share the name: the second adds to the first's list.
  if (!deletedList.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text))
    log_info("[DBG] Cannot write the backup file : " + deletedList.errorString().toStdString());
  initSyncPriority = TaskManager::getInstance()->getInitSyncPriorityByPath(localRoot);
}

firstsyncscanner::~firstsyncscanner() { deletedList.close(); }

void firstsyncscanner::remove_deleted_list() {
  deletedList.close();
  // A list another scan of the same second wrote into stays.
  if (deletedList.size() == 0) deletedList.remove();
}

// The flag is set before the file is checked, so something_deleted stays right without a list on
// the desktop. Flushing after each path leaves the list usable if the program stops midway.
void firstsyncscanner::list_deleted(const std::string& path) {
  somethingDeleted = true;
  if (!deletedList.isOpen()) return;
  deletedList.write(QByteArray::fromStdString(path + "\n"));
  deletedList.flush();
}

// For an addition, the kind is read from the disk at the moment of queuing, so the item must still
// be in place. Only additions count as transfers; a queued deletion leaves transfersQueued alone.
// Without an event manager the event is dropped, yet the flag is still set.
void firstsyncscanner::queue_local(int type, const std::string& path) {
  LocalEvent e(LocalOriginGenerated);
  e.setType(type);
  e.setSource(path);
  e.setTaskId(taskId);
  e.fromScan = true;
  if (type == LocalAdd) {
    boost::system::error_code ec;
    e.isFile = fs::is_regular_file(fs::symlink_status(path, ec));
    transfersQueued = true;
  }
  if (EventManager* em = EventManager::existingInstance()) em->addScanLocalEvent(e);
}

void firstsyncscanner::queue_own_change(int type, const std::string& path) {
  LocalEvent e(LocalOriginOwnChange);
  e.setType(type);
  e.setSource(path);
  e.setTaskId(taskId);
  if (EventManager* em = EventManager::existingInstance()) em->addOwnChange(e);
}

void firstsyncscanner::queue_remote(quint32 type, qint64 objectId, qint64 parentId, bool forceDownload,
                                    quint8 origin) {
  RemoteEventEntity e(origin);
  e.setType(type);
  e.objectId = objectId;
  e.parentId = parentId;
  e.taskId = taskId;
  e.fromFirstSync = true;
  e.forceDownload = forceDownload;
  // A folder event counts as a transfer only with the generated origin. The one queued for a
  // virtual root already on disk carries the initial-sync origin and so does not make scan_folder
  // return true.
  if (type == RemoteAddFile || (type == RemoteAddDir && origin == RemoteOriginGenerated)) transfersQueued = true;
  if (EventManager* em = EventManager::existingInstance()) em->addDelayedRemoteEvent(e);
}

bool firstsyncscanner::to_trash(const std::string& path, bool announce) {
  // The announcement must come before the deletion, so that it is already known when the change
  // happens on disk.
  if (announce) queue_own_change(LocalDelete, path);
  if (delete_fle_or_folder(path, true, false)) return true;
  // The item is still there, so an equal event is built to withdraw the announcement; otherwise it
  // would stand for a deletion that never took place.
  if (announce) {
    LocalEvent e(LocalOriginOwnChange);
    e.setType(LocalDelete);
    e.setSource(path);
    e.setTaskId(taskId);
    if (EventManager* em = EventManager::existingInstance()) em->removeOwnChange(e);
  }
  return false;
}

void firstsyncscanner::report_progress() {
  if (folderTotal == 0) return;
  // Counts the folder now starting as done. With 8 folders the first call gives 100 / 8 = 12 and
  // the second 200 / 8 = 25, which is the first gain large enough to be reported at once.
  progressPercent = static_cast<int>((foldersDone * 100 + 100) / folderTotal);
  ++foldersDone;
  const qint64 elapsed = progressTimer.elapsed();
  const int gain = progressPercent - lastReportedPercent;
  // Slow scans report smaller steps: 25 points at any time, 10 after a minute without a report,
  // and any gain after ten minutes. Reaching 100 is reported whatever the gain.
  const bool report = (progressPercent >= 100 && lastReportedPercent < 100) || gain >= 25 ||
                      (elapsed > 60000 && gain >= 10) || (elapsed > 600000 && gain > 0);
  if (!report) return;
  lastReportedPercent = progressPercent;
  progressTimer.restart();
  applogger::instance()->log(get_message("CV_GUI_NEW_SYNC_STAGE_1") + " " + std::to_string(progressPercent) + "%",
                             2, guilogging::STATE_TEXT);
  ConnectionSpeedManager* speed = ConnectionSpeedManager::getInstance();
  speed->newSyncStage1Percent = static_cast<std::uint32_t>(progressPercent);
  emit speed->initProgressed();
}

// Pairs the two trees by name, top down. A local node without a remote namesake keeps its own ids,
// and nothing below it is visited.
void firstsyncscanner::copy_identity(FolderInfoCustom* local, FolderInfoCustom* remote) {
  local->id = remote->id;
  local->parent_id = remote->parent_id;
  local->sync_type = remote->sync_type;
  for (FolderInfoCustom* sl : local->folders) {
    if (!sl) continue;
    if (FolderInfoCustom* sr = foldersmanip::get_folder_by_name(remote, sl->name, false, false)) copy_identity(sl, sr);
  }
  for (FileInfoCustom* fl : local->files) {
    if (!fl) continue;
    if (FileInfoCustom* fr = foldersmanip::get_file_by_name(remote, fl->name, false, false)) {
      fl->id = fr->id;
      fl->parent_id = fr->parent_id;
    }
  }
}

// Leaves out the folder itself, as scan reports progress once for each sub-folder and never for
// the root. Two sub-folders, one of them holding a third, give 3.
int firstsyncscanner::count_folders(const FolderInfoCustom* folder) {
  int n = 0;
  for (const FolderInfoCustom* sub : folder->folders)
    if (sub) n += 1 + count_folders(sub);
  return n;
}

// A platform folder whose name a file holds here, or a platform file whose name a folder holds,
// is brought down as to a free place, and the item here is judged as one the platform lacks:
// the download meets it and the folder keeps the name, the file going to a conflict name. An
// import would delete the platform's item by the path of the item here: it is left alone.
bool firstsyncscanner::clash_is_free_place(const std::string& path, bool folder_wanted) const {
  if (initSyncPriority == kImport || !other_kind_at(path, folder_wanted)) return false;
  log_info("[DBG] " + std::string(folder_wanted ? "Fichier local" : "Dossier local") +
           " au nom d'un element distant d'un autre type : " + quoted(path));
  return true;
}

bool firstsyncscanner::scan_folder(FolderInfoCustom* local, FolderInfoCustom* remote) {
  if (!progressTimer.isValid()) progressTimer.start();
  if (!local || !remote) return true;
  const std::string below = foldersmanip::get_path(local, 1);
  std::string folder = localRoot;
  // The leading character is dropped because the join expects a relative path: /A/B is passed as
  // A/B. A path of one character or none means the root itself.
  if (below.size() > 1 && !names.join_relative(below.substr(1), folder)) {
    warn("[DBG] Remote folder name refused: " + below);
    return transfersQueued;
  }
  scan(local, remote, folder);
  // The flag is never reset, so the answer also covers earlier calls on the same object.
  return transfersQueued;
}

// Handles one folder pair, with Y as its place on disk. The remote sub-folders come first, each
// with its whole subtree, then the remote files, then the names left in localFiles and localDirs.
// An early return leaves everything below Y untouched on both sides.
void firstsyncscanner::scan(FolderInfoCustom* L, FolderInfoCustom* R, const std::string& Y) {
  if (!progressTimer.isValid()) progressTimer.start();
  copy_identity(L, R);
  log_info("[DBG] Remote Folder path=" + quoted(Y));

  presence atY = presence_of(Y);
  // A file here where the platform has this folder: reached from the folder above, which said so.
  if (!firstCall && atY == presence::here && initSyncPriority != kImport && other_kind_at(Y, true))
    atY = presence::absent;
  // Only the task's root may be a link, since the user's chosen folder can be one. Further down a
  // link is skipped, which also keeps the walk from leaving the tree or going round in circles.
  if (atY == presence::unknown || (atY == presence::link && !firstCall)) {
    skip_item(Y, atY);
    return;
  }
  if (initSyncPriority == kImport && atY == presence::absent && !check_path_length(Y)) {
    queue_local(LocalDelete, Y);
    list_deleted(Y);
  }
  std::vector<std::string> localDirs, localFiles;
  // Listing an absent folder fails too, but there the empty lists are the truth: the walk goes on
  // so that the remote content is found missing and queued.
  if (!list_names(Y, localDirs, localFiles) && atY != presence::absent) {
    // A folder that cannot be listed says nothing of what it holds.
    skip_item(Y, presence::unknown);
    return;
  }

  // Cleared before the recursion, or each sub-folder would be registered as the task's root. It
  // stands after the early returns, so a root that could not be read does not use up the first
  // call. Until folderTotal is set, report_progress does nothing.
  if (firstCall) {
    TaskManager::getInstance()->setTaskIdByPath(localRoot, taskId);
    foldertrees::make_task_root(*L, R->id);
    cachemanager::getInstance()->add_folder(L, taskId, true, true, false);
    folderTotal = count_folders(R);
    firstCall = false;
  }

  for (FolderInfoCustom* SR : R->folders) {
    if (!SR) continue;
    report_progress();
    FolderInfoCustom* SL = foldersmanip::get_folder_by_name(L, SR->name, false, true);
    // Stands in for a missing local node so that the recursion has something to work on. It is
    // freed at the end of this turn of the loop, after the scan below has finished with it.
    std::unique_ptr<FolderInfoCustom> stand_in;
    if (!SL) {
      stand_in = std::make_unique<FolderInfoCustom>();
      stand_in->id = SR->id;
      stand_in->parent_id = SR->parent_id;
      stand_in->name = SR->name;
      SL = stand_in.get();
    } else if (SL->id == 0) {
      SL->id = SR->id;
    }
    std::string P;
    if (!names.join_name(Y, SR->name, P)) {
      warn("[DBG] Remote folder name refused in " + quoted(Y) + ": " + quoted(SR->name));
      continue;
    }
    presence atP = presence_of(P);
    // Only the presence changes: the clashing file's name stays in localFiles, so the loop over
    // the remaining files still decides what happens to it.
    if (atP == presence::here && clash_is_free_place(P, true)) atP = presence::absent;
    if (atP == presence::unknown || atP == presence::link) {
      skip_item(P, atP);
      take_name(localDirs, SR->name);
      continue;
    }
    const bool here = atP == presence::here;
    if (here) {
      // Both sides have this folder. Left in localDirs, it would be uploaded or sent to the Trash
      // as a local-only one at the end.
      take_name(localDirs, SR->name);
      if (rights_feature_on()) {
        if (is_virtual_root_id(SR->id))
          queue_remote(RemoteAddDir, SR->id, SR->id, false, RemoteOriginInitialSync);
        else if (!SR->can_write || !SR->can_edit)
          queue_remote(RemoteModRights, SR->id, SR->id, false, RemoteOriginGenerated);
      }
      foldermarker::keep(P, SR->id, taskId);
    } else if (initSyncPriority == kImport) {
      if (!check_path_length(P)) {
        queue_local(LocalDelete, P);
        list_deleted(P);
      }
      // The remote subtree is not visited: for an import, a folder missing here is settled as a
      // whole.
      continue;
    } else {
      // Queued before the recursion, so the event for a folder comes ahead of those for its
      // content.
      queue_remote(RemoteAddDir, SR->id, R->id, false, RemoteOriginGenerated);
    }

    // A folder whose files are not selected is not listed with them: its content on disk is
    // not judged against an empty listing.
    if (!SR->folders.empty() || !SR->files.empty() || !lists_files(SR)) {
      scan(SL, SR, P);
      continue;
    }
    if (here) {
      std::vector<std::string> entries;
      list_below(P, entries);
      for (const std::string& entry : entries) {
        if (is_ignored_path_self(entry, true)) continue;
        if (removes_local_only(initSyncPriority)) {
          // A folder comes before its content in entries, so once it is in the Trash the paths
          // below it are gone. The check passes over them, and the list names only the folder.
          if (exists(entry) && to_trash(entry, false)) list_deleted(entry);
        } else {
          queue_local(LocalAdd, entry);
        }
      }
      cachemanager::getInstance()->add_folder(SR, taskId, true, true, false);
    } else if (initSyncPriority == kImport) {
      if (!check_path_length(P)) {
        queue_local(LocalDelete, P);
        list_deleted(P);
      }
    } else {
      queue_remote(RemoteAddDir, SR->id, R->id, false, RemoteOriginGenerated);
    }
  }

  if (lists_files(R)) {
    for (FileInfoCustom* F : R->files) {
      if (!F || is_ignored_file(F->name)) continue;
      std::string P;
      if (!names.join_name(Y, F->name, P)) {
        warn("[DBG] Remote file name refused in " + quoted(Y) + ": " + quoted(F->name));
        continue;
      }
      presence atP = presence_of(P);
      if (atP == presence::here && clash_is_free_place(P, false)) atP = presence::absent;
      if (atP == presence::unknown || atP == presence::link) {
        skip_item(P, atP);
        take_name(localFiles, F->name);
        continue;
      }
      if (atP == presence::absent) {
        // Without the download right the missing file is passed over before the direction is
        // looked at, so an import does not take its absence for a deletion either.
        if (!F->can_download) continue;
        if (initSyncPriority == kImport) {
          if (!check_path_length(P)) {
            queue_local(LocalDelete, P);
            list_deleted(P);
          }
        } else {
          queue_remote(RemoteAddFile, F->id, R->id, false, RemoteOriginGenerated);
        }
        continue;
      }
      const std::string localHash = md5_file_hex(P);
      // No hash means the content could not be read. Comparing it would make the file look
      // changed, so it is struck off and left as it is.
      if (localHash.empty()) {
        skip_item(P, presence::unknown);
        take_name(localFiles, F->name);
        continue;
      }
      FileInfoCustom* FL = foldersmanip::get_file_by_name(L, F->name, false, true);
      const bool record = FL && F->parent;
      if (localHash != F->hash) {
        // The disk wins in these two directions: the local version is uploaded over the remote
        // one. In the others a download is forced and the record is filled from the disk.
        if (initSyncPriority == kLocal || initSyncPriority == kImport) {
          queue_local(LocalAdd, P);
          take_name(localFiles, F->name);
          continue;
        }
        if (!record) continue;
        FL->hash = localHash;
        FL->id = F->id;
        // Each node owns its lock, so the old one is freed and the remote one copied rather than
        // shared; a shared pointer would be deleted twice. No remote lock clears the local one.
        delete FL->lock;
        FL->lock = F->lock ? new lockinfo(*F->lock) : nullptr;
        FL->modification.set_time(genericfilesystem::last_write_time(P));
        FL->size = genericfilesystem::file_size(P);
        queue_remote(RemoteAddFile, F->id, R->id, true, RemoteOriginGenerated);
        take_name(localFiles, F->name);
        // The hash, time and size above are read from the file, so it can only go to the Trash
        // after them.
        if (removes_local_only(initSyncPriority) && to_trash(P, true)) list_deleted(P);
      } else if (record) {
        FL->hash = F->hash;
        FL->id = F->id;
        delete FL->lock;
        FL->lock = F->lock ? new lockinfo(*F->lock) : nullptr;
        FL->name = F->name;
        FL->size = F->size;
        // Equal content needs no transfer, only a record. The time still comes from the disk, as
        // the two sides can hold the same bytes with different times.
        FL->modification.set_time(genericfilesystem::last_write_time(P));
        take_name(localFiles, F->name);
      }
    }
    for (const std::string& name : localFiles) {
      // This name was read from the disk, so it is joined directly; only remote names have to pass
      // through the name check.
      const std::string P = Y + "/" + name;
      // What the filters ignore (the folder's desktop.ini, editor locks) is neither sent nor
      // removed.
      if (is_ignored_path_self(P, true)) continue;
      if (removes_local_only(initSyncPriority)) {
        if (to_trash(P, true)) list_deleted(P);
      } else {
        queue_local(LocalAdd, P);
      }
    }
  }

  if (lists_folders(R)) {
    for (const std::string& name : localDirs) {
      const std::string P = Y + "/" + name;
      std::vector<std::string> dirs, files;
      // The two lists are not used: the call only finds out whether the folder can be read before
      // it is uploaded or removed.
      if (!list_names(P, dirs, files)) {
        // What it holds is unknown: neither sent nor removed.
        skip_item(P, presence::unknown);
        continue;
      }
      if (removes_local_only(initSyncPriority)) {
        // The folder goes in one move with all it holds, so the deleted list gets a single line
        // for it.
        if (to_trash(P, true)) {
          log_info("[DBG] Folder deleted=" + quoted(P));
          list_deleted(P);
        }
      } else {
        // The folder is queued ahead of its entries, so that each addition follows the one for its
        // parent.
        queue_local(LocalAdd, P);
        std::vector<std::string> entries;
        list_below(P, entries);
        for (const std::string& entry : entries) queue_local(LocalAdd, entry);
      }
    }
  }
}
