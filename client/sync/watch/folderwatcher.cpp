#include "watch/folderwatcher.h"
#include "fs/linkguard.h"
#include "fs/namefilters.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "engineclock.h"
#include "events/eventmanager.h"
#include "fs/fileinfo.h"
#include "oscompat/crossmove.h"
#include "fs/folderlistsmanager.h"
#include "fs/pathqueries.h"
#include "runtime/applogger.h"
#include "store/cachemanager.h"
#include "usernotices.h"

namespace {

constexpr int kForwardDelayMs = 2500;

// The tests' hold on every watcher's reads.
std::mutex g_reads_mutex;
std::condition_variable g_reads_changed;
bool g_reads_held = false;

bool skipped(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return (slash == std::string::npos ? path : path.substr(slash + 1)) == "desktop.ini";
}

std::string file_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path a file event's content is at now.
const std::string& content_path(const LocalEvent& e) { return e.type == LocalMove ? e.destination : e.source; }

bool carries_content(const LocalEvent& e) { return e.isFile && (e.type == LocalAdd || e.type == LocalMove); }

}  // namespace

FolderWatcher::FolderWatcher(qint32 taskId, QObject* parent)
    : QThread(parent), taskId(taskId), batchTaskId(taskId) {}

FolderWatcher::~FolderWatcher() { stop(); }

bool FolderWatcher::start(const QString& path) {
  rootPath = path;
  if (!rootPath.endsWith(QLatin1Char('/')) && !rootPath.endsWith(QLatin1Char('\\'))) rootPath += QLatin1Char('/');
  oscompat::tree_watcher::options opts;
  opts.skip_hidden_folders = true;  // hidden folders are never synchronised
  opts.report_closes = true;        // a file closed by its writer has settled
  watcher = std::make_unique<oscompat::tree_watcher>(opts);
  if (!watcher->open(path.toStdString())) {
    const int err = errno;
    if (err == ENOSPC) limitNotice(false);
    watcher.reset();
    return false;
  }
  stopping = false;
  // Folders left unwatched at the start: the start-up's comparison of the task follows.
  if (watcher->limit_reached()) {
    limitNoticed = true;
    limitNotice(true);
  }
  QThread::start(QThread::InheritPriority);
  return true;
}

void FolderWatcher::stop() {
  if (!watcher) return;
  stopping = true;
  watcher->stop();
  {
    std::lock_guard<std::mutex> g(g_reads_mutex);
    g_reads_changed.notify_all();
  }
  wait();
  std::lock_guard<std::mutex> ended(runningMutex);
  watcher.reset();
}

void FolderWatcher::holdReadsForTests(bool hold) {
  std::lock_guard<std::mutex> g(g_reads_mutex);
  g_reads_held = hold;
  g_reads_changed.notify_all();
}

QList<LocalEvent> FolderWatcher::pendingSnapshot() const {
  std::lock_guard<std::mutex> g(pendingMutex);
  QList<LocalEvent> out;
  for (const auto& e : pendingEvents) out.append(*e);
  return out;
}

bool FolderWatcher::reports(const std::function<bool(const LocalEvent&)>& pending) const {
  // In the order changes move through, so that one on its way is seen at one place or the next:
  // the kernel's queue, a read in hand, the pending list, a forwarding pass handing it on.
  if ((watcher && watcher->has_unread()) || batchInHand) return true;
  {
    std::lock_guard<std::mutex> g(pendingMutex);
    for (const auto& e : pendingEvents)
      if (pending(*e)) return true;
  }
  return handingOn > 0;
}

bool FolderWatcher::mayStillReport(const std::string& folder, bool into) const {
  return reports([&](const LocalEvent& e) {
    if (into)
      return e.type == LocalMove && (genericfilesystem::is_inside(folder, e.source, true) ||
                                     genericfilesystem::is_inside(folder, e.destination, true));
    return (e.type == LocalMove || e.type == LocalDelete) && genericfilesystem::is_inside(e.source, folder, true);
  });
}

bool FolderWatcher::holdsMoveOf(const std::string& folder) const {
  // A move not yet looked at may be the one that took the folder away.
  return reports(
      [&](const LocalEvent& e) { return e.type == LocalMove && genericfilesystem::is_inside(e.source, folder, true); });
}

bool FolderWatcher::holdsMove(const std::string& from, const std::string& to) const {
  std::lock_guard<std::mutex> g(pendingMutex);
  for (const auto& e : pendingEvents)
    if (e->type == LocalMove && e->source == from && e->destination == to) return true;
  return false;
}

void FolderWatcher::notice(const QString& text) const {
  log_warning(QStringLiteral("[FW] ") + text);
  user_notices::notify(QStringLiteral("Surveillance des dossiers"), text, QString());
}

void FolderWatcher::limitNotice(bool partly) {
  const QString what = partly ? QStringLiteral("n'est surveillee qu'en partie") : QStringLiteral("n'est pas surveillee");
  notice(QStringLiteral("La tache %1 (%2) %3 : la limite de %4 dossiers surveilles par utilisateur est atteinte. "
                        "Augmentez-la (par exemple \"sysctl fs.inotify.max_user_watches=524288\", et la meme "
                        "ligne fs.inotify.max_user_watches=524288 dans /etc/sysctl.conf pour la garder).")
             .arg(taskId)
             .arg(rootPath)
             .arg(what)
             .arg(oscompat::tree_watcher::watch_limit()));
}

bool FolderWatcher::handleOutcome(const oscompat::tree_watcher::outcome& o, bool& lost) {
  using status = oscompat::tree_watcher::status;
  if (o.state == status::stopped || stopping) return false;
  if (o.overflow) {
    notice(QStringLiteral("Trop de changements a la fois dans %1 : certains n'ont pas pu etre suivis, la tache %2 "
                          "est comparee entierement avec le disque.")
               .arg(rootPath)
               .arg(taskId));
    lost = true;
  }
  if (o.limit_reached) {
    // A folder that appeared could not be watched: what it holds was never reported.
    if (!limitNoticed) limitNotice(true);
    limitNoticed = true;
    lost = true;
  }
  if (o.state != status::failed) return true;
  // The watch ended: start it again once, from what is on disk now.
  if (!stopping && watcher->open(rootPath.toStdString())) {
    log_warning(QStringLiteral("[FW] Surveillance de %1 relancee").arg(rootPath));
    lost = true;
    return true;
  }
  notice(QStringLiteral("Le dossier %1 de la tache %2 n'est plus surveille : ses changements ne seront plus "
                        "synchronises jusqu'au prochain demarrage.")
             .arg(rootPath)
             .arg(taskId));
  return false;
}

void FolderWatcher::compareWithDisk() {
  // On this thread, with the watches already set up again: whatever changes from now on is
  // reported by them, and what the kernel queues meanwhile waits for the next read.
  if (EventManager* em = EventManager::existingInstance()) em->compareTaskWithDisk(taskId);
}

void FolderWatcher::run() {
  std::lock_guard<std::mutex> running(runningMutex);
  std::vector<oscompat::tree_watcher::change> changes;
  const auto wait_while_held = [this] {
    std::unique_lock<std::mutex> g(g_reads_mutex);
    g_reads_changed.wait(g, [this] { return !g_reads_held || stopping; });
  };
  for (;;) {
    wait_while_held();
    changes.clear();
    const oscompat::tree_watcher::outcome o = watcher->wait(changes, &batchInHand);
    if (changes.empty()) batchInHand = false;
    // A hold that began while this read was waiting holds what it brought too.
    wait_while_held();
    bool lost = false;
    bool goOn = true;
    try {
      if (!changes.empty()) {
        EventList batch;
        std::vector<std::string> closedPaths;
        qint64 closedDue = -1;
        parseBatch(changes, batch, closedPaths);
        {
          std::lock_guard<std::mutex> g(pendingMutex);
          pendingEvents.append(batch);
          removeDuplicates();
          if (pairMovesOn) pairMoves();
          closedDue = markClosed(closedPaths);
          batchInHand = false;
        }
        scheduleForwarding();
        // A file its writer closed goes as soon as it is old enough, not at the next pass.
        if (closedDue >= 0)
          scheduleForwardingIn(static_cast<int>(std::max<qint64>(0, closedDue - engineclock::epoch_ms())));
      }
      goOn = handleOutcome(o, lost);
    } catch (const std::exception& e) {
      batchInHand = false;
      // Nothing may end the watch: what this batch held is found again on disk.
      log_error(QStringLiteral("[FW] Erreur inattendue de la surveillance de %1 : %2")
                    .arg(rootPath, QString::fromUtf8(e.what())));
      goOn = o.state == oscompat::tree_watcher::status::changes && !stopping;
      lost = goOn;
    }
    if (lost && !stopping) {
      try {
        compareWithDisk();
      } catch (const std::exception& e) {
        log_error(QStringLiteral("[FW] Comparaison de la tache %1 avec le disque interrompue : %2")
                      .arg(taskId)
                      .arg(QString::fromUtf8(e.what())));
      }
    }
    if (!goOn) return;
  }
}

void FolderWatcher::Pending::takeWriting(const Pending& later) {
  closed = later.closed;
  seen = later.seen;
  seenAt = later.seenAt;
}

void FolderWatcher::parseBatch(const std::vector<oscompat::tree_watcher::change>& changes, EventList& out,
                               std::vector<std::string>& closedPaths) const {
  using tw = oscompat::tree_watcher;
  const qint64 now = engineclock::epoch_ms();
  const std::string root = rootPath.toStdString();
  // Every event of one batch shares one id.
  const quint64 batchId = LocalEvent(LocalOriginWatcher).id;
  std::string renamedFrom;
  // Whether each file's last change in the batch was a close after write.
  std::unordered_map<std::string, bool> closedLast;
  for (const tw::change& c : changes) {
    const std::string path = root + c.name;
    if (c.action == tw::CLOSED) {
      closedLast[path] = true;
      continue;
    }
    if (c.action == tw::ADDED || c.action == tw::MODIFIED) closedLast[path] = false;
    if (skipped(path)) continue;
    // The copy of a move across file systems that this program makes (a download onto a task
    // folder on another file system): only its rename into place counts, as the creation of
    // the destination (below), which the move announced as an own change.
    if (oscompat::crossmove::is_own_temporary(file_name(path))) {
      if (c.action == tw::RENAMED_OLD_NAME) renamedFrom.clear();
      continue;
    }
    if ((c.action == tw::ADDED || c.action == tw::MODIFIED || c.action == tw::RENAMED_NEW_NAME) &&
        linkguard::refused(root, path)) {
      // A link is not synchronised; a rename that ends on one moves nothing the trees know.
      if (c.action == tw::RENAMED_NEW_NAME) renamedFrom.clear();
      continue;
    }
    auto e = QSharedPointer<Pending>::create(c.scanned ? LocalOriginWatcherContent : LocalOriginWatcher);
    e->setId(batchId);
    e->setTaskId(batchTaskId);
    e->timestamp = now;
    e->isFile = QFileInfo(QString::fromStdString(path)).isFile();
    switch (c.action) {
      case tw::ADDED:
        e->setType(LocalAdd);
        e->setSource(path);
        break;
      case tw::REMOVED:
        e->setType(LocalDelete);
        e->setSource(path);
        e->isFile = false;
        break;
      case tw::MODIFIED:
        if (!e->isFile) continue;
        e->setType(LocalAdd);
        e->setSource(path);
        break;
      case tw::RENAMED_OLD_NAME:
        renamedFrom = path;
        continue;
      case tw::RENAMED_NEW_NAME:
        if (renamedFrom.empty()) {
          // The old name was never seen: a creation.
          e->setType(LocalAdd);
          e->setSource(path);
          break;
        }
        e->setType(LocalMove);
        e->setSource(renamedFrom);
        e->setDestination(path);
        renamedFrom.clear();
        break;
      default:
        continue;
    }
    if (carries_content(*e)) {
      e->seen = genericfilesystem::stamp(content_path(*e));
      e->seenAt = now;
    }
    out.append(e);
  }
  for (const auto& kv : closedLast)
    if (kv.second) closedPaths.push_back(kv.first);
}

qint64 FolderWatcher::markClosed(const std::vector<std::string>& closedPaths) {
  if (closedPaths.empty()) return -1;
  const std::unordered_set<std::string> closed(closedPaths.begin(), closedPaths.end());
  qint64 due = -1;
  for (const auto& e : pendingEvents)
    if (carries_content(*e) && closed.count(content_path(*e))) {
      e->closed = true;
      due = std::max(due, e->timestamp + engineclock::interval(static_cast<int>(minEventAge)));
    }
  return due;
}

bool FolderWatcher::settled(Pending& e, qint64 now) const {
  if (!carries_content(e) || e.closed) return true;
  const genericfilesystem::file_stamp current = genericfilesystem::stamp(content_path(e));
  // Gone, or no longer a file: the handlers see to that.
  if (!current.file) return true;
  if (current != e.seen) {
    e.seen = current;
    e.seenAt = now;
    return false;
  }
  return static_cast<quint64>(now - e.seenAt) >= static_cast<quint64>(engineclock::interval(kForwardDelayMs));
}

void FolderWatcher::removeDuplicates() {
  // By hashed keys, in one pass each: thousands of files written at once made a walk of the
  // pending list per event cost more than the events. The first event of each kind is kept, in
  // its place, and takes the writing state of the latest one dropped.
  std::unordered_map<std::string, int> first;
  std::vector<int> latest(static_cast<std::size_t>(pendingEvents.size()), -1);  // by kept index
  std::vector<bool> drop(static_cast<std::size_t>(pendingEvents.size()), false);
  // The last kept event whose source or destination is each path.
  std::unordered_map<std::string, int> touched;
  const auto changedSince = [&touched](std::string path, int kept) {
    for (;;) {
      auto t = touched.find(path);
      if (t != touched.end() && t->second > kept) return true;
      const std::size_t slash = path.rfind('/');
      if (slash == std::string::npos || slash == 0) return false;
      path.resize(slash);
    }
  };
  for (int i = 0; i < pendingEvents.size(); ++i) {
    const Pending& e = *pendingEvents.at(i);
    std::string key = std::to_string(e.type) + (e.isFile ? "f:" : "d:");
    key += e.source;
    key += '\0';
    key += e.destination;
    auto [it, added] = first.emplace(std::move(key), i);
    // A repeat says nothing new only while nothing since the kept one changed what stands at
    // its path or a folder above it: a folder deleted, another moved onto its name and deleted
    // in turn is two deletions.
    if (!added && changedSince(e.source, it->second)) {
      it->second = i;
      added = true;
    }
    if (added) {
      touched[e.source] = i;
      if (!e.destination.empty()) touched[e.destination] = i;
      continue;
    }
    drop[static_cast<std::size_t>(i)] = true;
    latest[static_cast<std::size_t>(it->second)] = i;
  }
  // A write that reaches a file after it was moved in (a later batch) adds nothing: the move
  // of a file already sends its content under the new name. The first move to the path takes
  // every such write after it.
  std::unordered_map<std::string, int> movedTo;
  for (int i = 0; i < pendingEvents.size(); ++i) {
    if (drop[static_cast<std::size_t>(i)]) continue;
    const Pending& e = *pendingEvents.at(i);
    if (e.type == LocalMove && e.isFile) {
      movedTo.emplace(e.destination, i);
    } else if (e.type == LocalAdd) {
      auto m = movedTo.find(e.source);
      if (m == movedTo.end()) continue;
      drop[static_cast<std::size_t>(i)] = true;
      latest[static_cast<std::size_t>(m->second)] = i;
    }
  }
  // From the end: an event dropped beside a move has taken its own duplicates' state first.
  for (int i = pendingEvents.size() - 1; i >= 0; --i)
    if (latest[static_cast<std::size_t>(i)] >= 0)
      pendingEvents.at(i)->takeWriting(*pendingEvents.at(latest[static_cast<std::size_t>(i)]));
  int kept = 0;
  for (int i = 0; i < pendingEvents.size(); ++i)
    if (!drop[static_cast<std::size_t>(i)]) pendingEvents[kept++] = pendingEvents.at(i);
  pendingEvents.erase(pendingEvents.begin() + kept, pendingEvents.end());
}

void FolderWatcher::pairMoves() {
  cachemanager* cache = cachemanager::getInstance();
  for (int i = 0; i + 1 < pendingEvents.size(); ++i) {
    const auto del = pendingEvents.at(i);
    const auto add = pendingEvents.at(i + 1);
    if (del->type != LocalDelete || add->type != LocalAdd || marker_folder_id(del->source) > 0 || marker_folder_id(add->source) > 0) continue;
    const QString deleted = QString::fromStdString(del->source);
    const QString created = QString::fromStdString(add->source);
    if (add->isFile) {
      if (QFileInfo::exists(deleted)) continue;
      std::unique_ptr<FileInfoCustom> known(cache->getFileByPath(deleted, del->taskId, true));
      if (!known || known->name != file_name(add->source) ||
          static_cast<qint64>(known->size) != QFileInfo(created).size())
        continue;
    } else {
      const qint64 id =
          folderlistsmanager::get_instance()->get_id_by_path(
              del->taskId, del->source, false, true, folderlistsmanager::local_tree);
      // Only the exact marker name of a folder of this task's tree counts.
      if (id <= 0 || !QFileInfo(created + QLatin1Char('/') + QString::fromStdString(marker_name(id))).isFile()) continue;
      add->folderId = id;
    }
    add->setType(LocalMove);
    add->setDestination(add->source);
    add->setSource(del->source);
    pendingEvents.removeAt(i);
  }
}

void FolderWatcher::scheduleForwarding() { scheduleForwardingIn(kForwardDelayMs); }

void FolderWatcher::scheduleForwardingIn(int delayMs) {
  // The pass runs on the creator's thread, whose event loop owns this object.
  QMetaObject::invokeMethod(
      this, [this, delayMs] { engineclock::after(delayMs, this, [this] { forwardPending(); }); },
      Qt::QueuedConnection);
}

void FolderWatcher::forwardPending() {
  const qint64 now = engineclock::epoch_ms();
  EventList ready;
  bool left = false;
  {
    std::lock_guard<std::mutex> g(pendingMutex);
    // The paths of events that stay: what comes later on the same path waits behind them.
    std::unordered_set<std::string> held;
    for (int i = 0; i < pendingEvents.size();) {
      const auto& e = pendingEvents.at(i);
      bool stays = static_cast<quint64>(now - e->timestamp) <
                       static_cast<quint64>(engineclock::interval(static_cast<int>(minEventAge))) ||
                   held.count(e->source) || (!e->destination.empty() && held.count(e->destination));
      if (!stays && !settled(*e, now)) {
        stays = true;
        if (!e->heldLogged)
          log_info(QStringLiteral("[FW] Fichier en cours d'ecriture, en attente de sa fin : ") +
                   QString::fromStdString(content_path(*e)));
        e->heldLogged = true;
      }
      if (stays) {
        held.insert(e->source);
        if (!e->destination.empty()) held.insert(e->destination);
        ++i;
        continue;
      }
      ready.append(e);
      pendingEvents.removeAt(i);
    }
    left = !pendingEvents.isEmpty();
    // Counted before they leave the list, so that they are never out of sight.
    if (!ready.isEmpty()) ++handingOn;
  }
  // An event still too young (a pass that came early) gets a pass of its own, never waits for
  // the next change.
  if (left) scheduleForwarding();
  if (ready.isEmpty()) return;
  struct handed {
    std::atomic<int>& n;
    ~handed() { --n; }
  } counted{handingOn};
  EventManager* em = EventManager::getInstance();
  for (const auto& e : ready) {
    log_info(QStringLiteral("[FW] Nouvel evenement local, ") + e->toString());
    em->addLocalEvent(*e);
  }
}

// --- registry ------------------------------------------------------------------------------------

namespace {
std::mutex g_registry_mutex;
FolderWatcherRegistry* g_registry = nullptr;
}  // namespace

FolderWatcherRegistry* FolderWatcherRegistry::getInstance() {
  std::lock_guard<std::mutex> g(g_registry_mutex);
  if (!g_registry) g_registry = new FolderWatcherRegistry();
  return g_registry;
}

bool FolderWatcherRegistry::startWatcher(qint32 taskId, const std::string& path) {
  auto* w = new FolderWatcher(taskId);
  if (!w->start(QString::fromStdString(path))) {
    delete w;
    return false;
  }
  FolderWatcher* old = nullptr;
  {
    std::lock_guard<std::mutex> g(mutex);
    auto it = watchers.find(taskId);
    if (it != watchers.end()) old = it->second;
    watchers[taskId] = w;
  }
  delete old;
  return true;
}

void FolderWatcherRegistry::stopWatcher(qint32 taskId) {
  FolderWatcher* w = nullptr;
  {
    std::lock_guard<std::mutex> g(mutex);
    auto it = watchers.find(taskId);
    if (it == watchers.end()) return;
    w = it->second;
    watchers.erase(it);
  }
  delete w;
}

void FolderWatcherRegistry::dropInstance() {
  FolderWatcherRegistry* r;
  {
    std::lock_guard<std::mutex> g(g_registry_mutex);
    r = g_registry;
    g_registry = nullptr;
  }
  if (!r) return;
  for (auto& kv : r->watchers) delete kv.second;
  delete r;
}

bool FolderWatcherRegistry::mayStillReport(qint32 taskId, const std::string& folder, bool into) const {
  // Under the registry's lock: the watcher is not freed meanwhile.
  std::lock_guard<std::mutex> g(mutex);
  auto it = watchers.find(taskId);
  return it != watchers.end() && it->second->mayStillReport(folder, into);
}

bool FolderWatcherRegistry::holdsMoveOf(qint32 taskId, const std::string& folder) const {
  std::lock_guard<std::mutex> g(mutex);
  auto it = watchers.find(taskId);
  return it != watchers.end() && it->second->holdsMoveOf(folder);
}

bool FolderWatcherRegistry::holdsMove(qint32 taskId, const std::string& from, const std::string& to) const {
  std::lock_guard<std::mutex> g(mutex);
  auto it = watchers.find(taskId);
  return it != watchers.end() && it->second->holdsMove(from, to);
}

FolderWatcher* FolderWatcherRegistry::watcher(qint32 taskId) const {
  std::lock_guard<std::mutex> g(mutex);
  auto it = watchers.find(taskId);
  return it == watchers.end() ? nullptr : it->second;
}
