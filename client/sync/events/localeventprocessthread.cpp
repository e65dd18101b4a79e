#include "events/localeventprocessthread.h"

#include <mutex>

#include <QFileInfo>

#include "api/accountinfos.h"
#include "api/apifunctions.h"
#include "api/apimanager.h"
#include "events/eventmanager.h"
#include "locks/pathlockmanager.h"
#include "handlers/eventworker.h"
#include "fs/folderlistsmanager.h"
#include "events/localeventfilter.h"
#include "runtime/applogger.h"
#include "store/cachemanager.h"
#include "trees/unsharedcopy.h"

LocalEventProcessThread::LocalEventProcessThread(QObject* parent) : QThread(parent), worker(new EventWorker(true, this)) {}

LocalEventProcessThread::~LocalEventProcessThread() { wait(); }

void LocalEventProcessThread::enqueue(const QSharedPointer<LocalEvent>& event) {
  std::unique_lock<std::mutex> g(pendingMutex);
  pendingEvents.append(event);
}

void LocalEventProcessThread::clearQueues() {
  {
    std::unique_lock<std::mutex> g(pendingMutex);
    pendingEvents.clear();
  }
  {
    std::unique_lock<std::mutex> g(failedMutex);
    failedEvents_.clear();
  }
  std::unique_lock<std::mutex> g(processedMutex);
  processedFileEvents_.clear();
}

int LocalEventProcessThread::pendingCount() const {
  std::unique_lock<std::mutex> g(pendingMutex);
  return pendingEvents.size();
}

int LocalEventProcessThread::failedCount() const {
  std::unique_lock<std::mutex> g(failedMutex);
  return failedEvents_.size();
}

int LocalEventProcessThread::processedCount() const {
  std::unique_lock<std::mutex> g(processedMutex);
  return processedFileEvents_.size();
}

LocalEventProcessThread::EventList LocalEventProcessThread::failedEvents() const {
  std::unique_lock<std::mutex> g(failedMutex);
  return unshared_copy(failedEvents_);
}

LocalEventProcessThread::EventList LocalEventProcessThread::processedFileEvents() const {
  std::unique_lock<std::mutex> g(processedMutex);
  return unshared_copy(processedFileEvents_);
}

QList<LocalEvent> LocalEventProcessThread::waitingCopies(const std::function<bool(const LocalEvent&)>& keep) const {
  QList<LocalEvent> out;
  const auto copy = [&](std::mutex& m, const EventList& list) {
    std::unique_lock<std::mutex> g(m);
    for (const auto& e : list)
      if (e && keep(*e)) out.append(*e);
  };
  // In the order an event goes: one taken from the pending list is in the failed list first.
  copy(pendingMutex, pendingEvents);
  copy(failedMutex, failedEvents_);
  return out;
}

bool LocalEventProcessThread::anyFailed(const std::function<bool(const LocalEvent&)>& test) const {
  std::unique_lock<std::mutex> g(failedMutex);
  for (const auto& e : failedEvents_)
    if (e && test(*e)) return true;
  return false;
}

void LocalEventProcessThread::changeInHand(const QSharedPointer<LocalEvent>& e,
                                           const std::function<void(LocalEvent&)>& change) {
  std::unique_lock<std::mutex> g(pendingMutex);
  change(*e);
}

void LocalEventProcessThread::insertGeneratedEvent(qint32 type, qint32 taskId, bool isFile,
                                                   const std::string& path, bool atFront) {
  auto e = QSharedPointer<LocalEvent>::create(LocalOriginWatcher);
  e->setType(type);
  e->setSource(path);
  e->setTaskId(taskId);
  e->isFile = isFile;
  std::unique_lock<std::mutex> g(pendingMutex);
  if (atFront)
    pendingEvents.prepend(e);
  else
    pendingEvents.append(e);
}

namespace {

// Events one pass handles at most: the thread is started once per pass, and the pass's store
// writes are committed together.
constexpr int kEventsPerPass = 10;

QString type_wording(qint32 type) {
  switch (type) {
    case LocalAdd: return QStringLiteral("Fichier ou dossier cree");
    case LocalModify: return QStringLiteral("Fichier ou dossier modifie");
    case LocalDelete: return QStringLiteral("Fichier ou dossier supprime");
    case LocalMove: return QStringLiteral("Dossier renomme ou deplace");
    case LocalLock: return QStringLiteral("Fichier verrouille");
    case LocalUnlock: return QStringLiteral("Fichier deverrouille");
    default: return QStringLiteral("Evenement inconnu");
  }
}

// The platform does not answer at all (no connection, a time-out, a cut connection), answers
// that it is unavailable, or refuses the token (the login needs renewing): an event that failed
// meanwhile failed for no fault of its own. Empty when the connection is sound.
QString connection_fault() {
  switch (apimanager::instance()->get_api_client().check_token()) {
    case accountinfos::unavailable:
    case accountinfos::no_answer: return QStringLiteral("Plateforme injoignable");
    case accountinfos::invalid_token: return QStringLiteral("Token refuse par la plateforme");
    default: return {};
  }
}

void log_given_up(const LocalEvent& e) {
  log_info(QStringLiteral("[NEvt] Impossible de traiter l'event : \"%1\" type=%2")
               .arg(QString::fromStdString(e.source), type_wording(e.type)));
}

}  // namespace

void LocalEventProcessThread::giveBack(const QSharedPointer<LocalEvent>& e, int attemptsBefore, const QString& why) {
  // Nothing may end the thread: the event is given back for another attempt, which counts.
  log_error(QStringLiteral("[LclE] Erreur inattendue, evenement remis en file : %1 (%2)").arg(e->toString(), why));
  if (e->attempts == attemptsBefore) changeInHand(e, [](LocalEvent& in) { ++in.attempts; });
  // The handler's path locks would refuse its own retry.
  pathlockmanager::get_instance()->unlock_taken_by_this_thread(pathlockmanager::event_worker);
  std::unique_lock<std::mutex> g(failedMutex);
  failedEvents_.append(e);
}

void LocalEventProcessThread::run() {
  // An event whose attempts failed for want of a platform (unreachable, or the token refused):
  // dropping it would lose the change. It waits, its attempts whole again, until the engine is
  // connected again. False when the connection is sound.
  auto park_for_reconnection = [this](const QSharedPointer<LocalEvent>& e) {
    const QString fault = connection_fault();
    if (fault.isEmpty()) return false;
    log_info(QStringLiteral("[LclE] %1, evenement remis en attente de la reconnexion, %2").arg(fault, e->toString()));
    apimanager::instance()->disconnect();
    changeInHand(e, [](LocalEvent& in) { in.resetState(); });
    return true;
  };
  // The lists are changed under their mutexes, so the counts read meanwhile are never torn.
  auto take_head = [this](const QSharedPointer<LocalEvent>& e) {
    std::unique_lock<std::mutex> g(pendingMutex);
    const int at = pendingEvents.indexOf(e);
    if (at >= 0) pendingEvents.removeAt(at);
  };
  // The manager is the thread's parent: it outlives every run.
  auto* manager = qobject_cast<EventManager*>(parent());
  if (!manager) manager = EventManager::getInstance();
  // The pass's store writes are durable together before its end is published (its handled files
  // go on to the uploads only then).
  storebatch written;
  int handled = 0;  // the manager hands the first event; the pass draws the others itself
  // A stop asked of the thread ends its pass after the current event.
  while (!isInterruptionRequested()) {
    QSharedPointer<LocalEvent> e;
    {
      std::unique_lock<std::mutex> g(pendingMutex);
      if (pendingEvents.isEmpty()) {
        // The next event is drawn as a new pass would be fed it, once this one is through; an
        // event given back ends the pass, so its retry takes its place in the queue as before.
        if (handled >= kEventsPerPass || failedCount() > 0) return;
        // Taken and listed under the pending list's mutex: one asking what waits finds it in
        // the manager's queue or here, never in neither.
        e = manager->takeNextLocalEvent();
        if (!e) return;
        pendingEvents.append(e);
      }
      e = pendingEvents.first();
    }
    ++handled;
    if (!e) {
      take_head(e);
      continue;
    }
    const bool creation = e->type == LocalAdd || e->type == LocalForcedAdd;
    if (e->attempts >= e->maxAttempts) {
      if (!e->treated && park_for_reconnection(e)) {
        take_head(e);
        std::unique_lock<std::mutex> g(failedMutex);
        failedEvents_.append(e);
        continue;
      }
      log_given_up(*e);
      if (creation) manager->settleCreation(e->source, false);
      take_head(e);
      continue;
    }
    const int attemptsBefore = e->attempts;
    // The handler's own copy: others read the event in hand meanwhile.
    QSharedPointer<LocalEvent> work;
    try {
      const FilterVerdict verdict = filterLocalEvent(e);
      if (verdict == Wait) {
        // Back into the queue with the failed ones, behind the creation it waits for; no attempt
        // is counted.
        take_head(e);
        std::unique_lock<std::mutex> g(failedMutex);
        failedEvents_.append(e);
        continue;
      }
      if (verdict == Cancel) revertLocalEvent(e);
      if (verdict != Process) {
        changeInHand(e, [](LocalEvent& in) { in.setTreated(true); });
        if (creation) manager->settleCreation(e->source, true);
        take_head(e);
        continue;
      }
      if (e->type == LocalMove && e->folderId == 0) {
        const qint64 id = folderlistsmanager::get_instance()->get_id_by_path(
            e->taskId, e->source, false, true, folderlistsmanager::local_tree);
        // A folder the trees no longer know at its old place (the platform's deletion of it was
        // handled first) goes to the move handler all the same: it sends the folder again with
        // its content, where a creation would send the folder alone. A file the trees know there
        // is a file's move whose new place became a folder before the watcher looked.
        const bool unknownFolder =
            !e->isFile && id == 0 && QFileInfo(QString::fromStdString(e->destination)).isDir() &&
            folderlistsmanager::get_instance()->get_id_by_path(e->taskId, e->source, true, false,
                                                               folderlistsmanager::local_tree) == 0;
        if ((e->isFile || id == 0) && !unknownFolder) {
          // Split into a creation of the new path and a deletion of the old one. The deletion
          // waits until the creation is settled (uploaded, or nothing to upload), so a failed
          // upload never leaves the platform without the file.
          changeInHand(e, [](LocalEvent& in) { in.setTreated(true); });
          take_head(e);
          auto deletion = QSharedPointer<LocalEvent>::create(LocalOriginWatcher);
          deletion->setType(LocalDelete);
          deletion->setSource(e->source);
          deletion->setTaskId(e->taskId);
          deletion->isFile = true;
          manager->holdDeletionUntilSettled(e->destination, deletion);
          insertGeneratedEvent(LocalAdd, e->taskId, true, e->destination, true);
          continue;
        }
        changeInHand(e, [id](LocalEvent& in) { in.folderId = id; });
      }
      changeInHand(e, [](LocalEvent& in) {
        if (in.type == LocalMove) in.setSource(in.destination);
        ++in.attempts;
      });
      work = QSharedPointer<LocalEvent>::create(*e);
      const bool done = worker->dispatchLocalEvent(work);
      changeInHand(e, [&work](LocalEvent& in) { in = *work; });
      work.reset();
      if (done) {
        log_info(QStringLiteral("[LclE] Event local traite, %1").arg(e->toString()));
        if ((e->type == LocalAdd || e->type == LocalModify || e->type == LocalForcedAdd) && !e->treated &&
            !QFileInfo(QString::fromStdString(e->source)).isDir()) {
          std::unique_lock<std::mutex> g(processedMutex);
          processedFileEvents_.append(e);
        } else if (creation) {
          manager->settleCreation(e->source, true);
        }
      } else {
        log_info(QStringLiteral("[LclE] Echec traitement event local (marque comme \"%1\"), %2")
                     .arg(e->treated ? QStringLiteral("traite") : QStringLiteral("non traite"), e->toString()));
        log_given_up(*e);
        if (creation && e->treated) manager->settleCreation(e->source, false);
        // Its last attempt failed for want of a platform: it waits for the reconnection now,
        // as the platform may answer again before the event is drawn next.
        if (!e->treated && e->attempts >= e->maxAttempts) park_for_reconnection(e);
        std::unique_lock<std::mutex> g(failedMutex);
        failedEvents_.append(e);
      }
    } catch (const std::exception& ex) {
      if (work) changeInHand(e, [&work](LocalEvent& in) { in = *work; });
      giveBack(e, attemptsBefore, QString::fromUtf8(ex.what()));
    } catch (...) {
      if (work) changeInHand(e, [&work](LocalEvent& in) { in = *work; });
      giveBack(e, attemptsBefore, QStringLiteral("exception inconnue"));
    }
    take_head(e);
  }
}
