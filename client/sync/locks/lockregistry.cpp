/*
 * Keeps one record for each locked path and backs those of other users with an open file whose
 * permission bits are lowered. Operations on the list take the registry's mutex, then work through
 * find_locked, open_handle and close_handle, which expect it to be held already. The two handle
 * helpers keep the record, the file's mode and the journal in step, in an order that lets the next
 * start undo an interrupted run. The instance pointer has a mutex of its own.
 */
#include "locks/lockregistry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "fs/appfolders.h"
#include "fs/pathqueries.h"
#include "oscompat/atomicwrite.h"
#include "runtime/applogger.h"

namespace {

std::mutex g_instance_mutex;
lockregistry* g_instance = nullptr;

// rawfile codes: read and write access, open existing; share none or read.
constexpr int kReadWrite = 2;
constexpr int kShareRead = 0;
constexpr int kShareNone = 5;
constexpr int kOpenExisting = 0;

constexpr mode_t kPermissionBits = 07777;

mode_t lowered_mode(int shareFlag) { return shareFlag ? 0000 : 0444; }

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// Asks existing() instead of get_instance(), so that a mere question does not create the registry
// and set off the journal's restoration.
int RegistryLockStates::lockState(const std::string& path) {
  lockregistry* registry = lockregistry::existing();
  return registry ? registry->get_lock_state(path) : lockregistry::unlocked;
}

void RegistryLockStates::toggleHandle(const std::string& path, bool close) {
  if (lockregistry* registry = lockregistry::existing()) registry->toggle_handle(path, close);
}

bool RegistryLockStates::removeLock(const std::string& path) {
  lockregistry* registry = lockregistry::existing();
  return registry ? registry->remove_lock(path) : true;
}

LockStates& lockregistry::lock_states() {
  static RegistryLockStates states;
  return states;
}

lockregistry* lockregistry::existing() {
  std::lock_guard<std::mutex> g(g_instance_mutex);
  return g_instance;
}

std::string lockregistry::journal_path() { return app_data_folder() + "lockedmodes.json"; }

lockregistry* lockregistry::get_instance() {
  std::lock_guard<std::mutex> g(g_instance_mutex);
  if (!g_instance) {
    // Has to come before the first lock: at this point the journal still describes the previous
    // run. Later it would list this run's open files, and restoring would undo their modes and
    // delete the list.
    restore_left_modes();
    g_instance = new lockregistry();
  }
  return g_instance;
}

void lockregistry::drop_instance() {
  std::lock_guard<std::mutex> g(g_instance_mutex);
  if (!g_instance) return;
  // The destructor takes the registry's own mutex while the instance mutex is held. Code holding
  // the registry's mutex must therefore not ask for the instance, or the two orders could
  // deadlock.
  delete g_instance;
  g_instance = nullptr;
}

lockregistry::~lockregistry() { release_all(); }

void lockregistry::restore_left_modes() {
  const std::string journal = journal_path();
  // A missing, empty or unparsable journal gives an empty array, so no file is touched.
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(read_all(journal)));
  for (const QJsonValue& v : doc.array()) {
    const QJsonObject o = v.toObject();
    const std::string path = o.value("path").toString().toStdString();
    const auto mode = static_cast<mode_t>(o.value("mode").toInt());
    const auto lowered = static_cast<mode_t>(o.value("lowered").toInt());
    struct stat st {};
    // Only a file still carrying the mode this program gave it; anything else was changed since.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & kPermissionBits) != lowered)
      continue;
    // The modes are stored as plain integers: 0640 appears as 416 and 0444 as 292. With those two
    // values, a file found at 0444 goes back to 0640, and one found at 0600 was skipped above.
    if (::chmod(path.c_str(), mode & kPermissionBits) == 0)
      log_info("[DBG] Droits du fichier verrouille restaures : " + path);
  }
  ::unlink(journal.c_str());
}

// Rewrites the whole journal from the records whose handle is open; the caller holds the mutex.
// With no such record the file is removed, so its presence means that modes may still be lowered.
void lockregistry::write_journal() {
  QJsonArray entries;
  for (const auto& r : locks) {
    if (!r->handle || !r->handle->is_open()) continue;
    QJsonObject o;
    o.insert("path", QString::fromStdString(r->path));
    o.insert("mode", static_cast<int>(r->savedMode));
    o.insert("lowered", static_cast<int>(r->loweredMode));
    entries.append(o);
  }
  const std::string journal = journal_path();
  if (entries.isEmpty()) {
    ::unlink(journal.c_str());
    return;
  }
  if (!oscompat::write_file_atomic(journal, QJsonDocument(entries).toJson(QJsonDocument::Compact).toStdString()))
    log_warning(QString::fromStdString("[DBG] Impossible d'ecrire la liste des fichiers verrouilles : " + journal));
}

// Compares the text exactly, so the caller passes a normalised path, with the mutex held.
lockrecord* lockregistry::find_locked(const std::string& normalised) {
  for (auto& r : locks)
    if (r->path == normalised) return r.get();
  return nullptr;
}

bool lockregistry::open_handle(lockrecord& record) {
  if (record.kind != OtherUser) return false;
  // An open handle is closed first so that the file's own mode is back before it is read below.
  // Otherwise a file of 0640 lowered to 0000 would have 0000 saved as its original mode.
  if (record.handle && record.handle->is_open() && !close_handle(record)) return false;
  auto file = std::make_unique<rawfile>();
  // The file is opened before its mode is lowered: permissions are checked at opening, and the
  // descriptor keeps its read and write access after fchmod.
  if (!file->open(genericfilesystem::to_native(record.path), kReadWrite, shareFlag ? kShareNone : kShareRead,
                  kOpenExisting))
    return false;
  struct stat st {};
  if (::fstat(file->handle, &st) != 0) return false;
  record.savedMode = st.st_mode & kPermissionBits;
  record.loweredMode = lowered_mode(shareFlag);
  // The record needs its handle and both modes before the journal is written, since write_journal
  // skips records without an open handle.
  record.handle = std::move(file);
  // The journal first: a crash right after the change still finds the mode to give back.
  write_journal();
  if (::fchmod(record.handle->handle, record.loweredMode) != 0)
    log_warning(QString::fromStdString("[DBG] Impossible de restreindre les droits du fichier verrouille : " + record.path));
  return true;
}

// Having nothing to close counts as success, so callers can use it on any record. The mode is
// given back through the descriptor, which has to happen before the close and works even if the
// file has been renamed.
bool lockregistry::close_handle(lockrecord& record) {
  if (record.kind != OtherUser || !record.handle || !record.handle->is_open()) return true;
  struct stat st {};
  // The mode comes back unless someone changed it meanwhile.
  if (::fstat(record.handle->handle, &st) == 0 && (st.st_mode & kPermissionBits) == record.loweredMode)
    ::fchmod(record.handle->handle, record.savedMode);
  // On failure the handle object stays in the record and the journal is not rewritten.
  if (!record.handle->close()) return false;
  record.handle.reset();
  // Written after the reset, so that this file's entry drops out.
  write_journal();
  return true;
}

int lockregistry::get_lock_state(const std::string& path) {
  std::string ignored;
  return get_lock_owner(path, ignored);
}

int lockregistry::get_lock_owner(const std::string& path, std::string& owner) {
  std::lock_guard<std::mutex> g(mutex);
  const lockrecord* r = find_locked(genericfilesystem::normalise(path));
  if (!r) return unlocked;
  if (r->kind == Own) return own;
  owner = r->owner;
  return other_user;
}

bool lockregistry::add_lock(const std::string& path, int kind, const std::string& owner, bool requireHandle) {
  std::lock_guard<std::mutex> g(mutex);
  const std::string normalised = genericfilesystem::normalise(path);
  // A second lock is refused even when its kind or owner differs; to change either, the old record
  // has to be removed first.
  if (find_locked(normalised)) return false;
  auto record = std::make_unique<lockrecord>();
  record->path = normalised;
  record->kind = kind == OtherUser ? OtherUser : Own;
  record->owner = owner;
  // Listed before its handle opens, so that the journal written before the mode is lowered
  // holds it.
  locks.push_back(std::move(record));
  // The order of the tests matters: an own lock opens no file, and a failed open drops the record
  // only when the caller insisted on a handle. Otherwise toggle_handle can try again later.
  if (locks.back()->kind == OtherUser && !open_handle(*locks.back()) && requireHandle) {
    locks.pop_back();
    return false;
  }
  return true;
}

bool lockregistry::remove_lock(const std::string& path) {
  std::lock_guard<std::mutex> g(mutex);
  const std::string normalised = genericfilesystem::normalise(path);
  for (auto it = locks.begin(); it != locks.end(); ++it) {
    if ((*it)->path != normalised) continue;
    if (!close_handle(**it)) return false;
    locks.erase(it);
    return true;
  }
  return false;
}

void lockregistry::remove_locks_under(const std::string& folder) {
  std::lock_guard<std::mutex> g(mutex);
  for (auto it = locks.begin(); it != locks.end();) {
    if (genericfilesystem::is_inside(folder, (*it)->path, true)) {
      close_handle(**it);
      it = locks.erase(it);
    } else {
      ++it;
    }
  }
  // Needed besides the writes in close_handle: a record whose close failed has also left the list,
  // and its entry goes here.
  write_journal();
}

void lockregistry::move_locks_under(const std::string& oldFolder, const std::string& newFolder) {
  std::lock_guard<std::mutex> g(mutex);
  // Trailing slashes go so that the rest of a path starts with its own slash: moving "/a/b" to
  // "/x" turns "/a/b/c.txt" into "/x" plus "/c.txt".
  std::string from = genericfilesystem::normalise(oldFolder);
  while (from.size() > 1 && from.back() == '/') from.pop_back();
  std::string to = genericfilesystem::normalise(newFolder);
  while (to.size() > 1 && to.back() == '/') to.pop_back();
  for (auto& r : locks) {
    if (!genericfilesystem::is_inside(from, r->path, true)) continue;
    const bool kept = r->kind == OtherUser;
    if (kept) close_handle(*r);
    r->path = genericfilesystem::normalise(to + r->path.substr(from.size()));
    // Opens the new path, so the file must already be there; if not, the record stays without a
    // handle. A handle that was closed before the move is opened here too.
    if (kept) open_handle(*r);
  }
}

bool lockregistry::toggle_handle(const std::string& path, bool close) {
  std::lock_guard<std::mutex> g(mutex);
  lockrecord* r = find_locked(genericfilesystem::normalise(path));
  if (!r || r->kind != OtherUser) return false;
  return close ? close_handle(*r) : open_handle(*r);
}

// Results are dropped, so one file that fails does not keep the others from being switched.
void lockregistry::toggle_handles_under(const std::string& folder, bool close) {
  std::lock_guard<std::mutex> g(mutex);
  for (auto& r : locks) {
    if (r->kind != OtherUser || !genericfilesystem::is_inside(folder, r->path, true)) continue;
    if (close)
      close_handle(*r);
    else
      open_handle(*r);
  }
}

// Applies to handles opened from now on. Those already held keep their sharing and lowered mode
// until they are closed and reopened.
void lockregistry::set_share_mode(int flag) {
  std::lock_guard<std::mutex> g(mutex);
  shareFlag = flag;
}

int lockregistry::share_mode() {
  std::lock_guard<std::mutex> g(mutex);
  return shareFlag;
}

void lockregistry::release_all() {
  std::lock_guard<std::mutex> g(mutex);
  for (auto& r : locks) close_handle(*r);
  locks.clear();
  // The list is empty by now, so this deletes the journal.
  write_journal();
}
