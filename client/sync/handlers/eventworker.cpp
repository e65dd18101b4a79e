/*
 * Routes a local event to the handler of its type and answers for the types that have none; it
 * also holds the file age test. The handlers' answers are passed back unchanged.
 */
#include "handlers/eventworker.h"

#include <sys/stat.h>

#include <ctime>

#include "runtime/applogger.h"

EventWorker::EventWorker(bool markSyncing, QObject* parent) : QObject(parent), markSyncing(markSyncing) {}

EventWorker::~EventWorker() = default;

bool EventWorker::dispatchLocalEvent(const QSharedPointer<LocalEvent>& event) {
  log_info(QStringLiteral("[LclE] Traitement event, %1").arg(event->toString()));
  switch (event->type) {
    case LocalAdd:
    case LocalForcedAdd:
      return handleLocalCreate(event);
    case LocalDelete:
      return handleLocalDelete(event);
    case LocalMove:
      return handleLocalMove(event);
    case LocalLock:
      return handleLocalLock(event);
    case LocalUnlock:
      return handleLocalUnlock(event);
    case LocalModify:
      // True with the treated mark left alone is the answer that lets a modified file go on to
      // upload.
      log_info("[DBG] Evenement non gere evttype=LocalElementModified");
      return true;
    case LocalIgnoredAdd:
      log_info("[DBG] Evenement non gere evttype=LocalCreationIgnored");
      return true;
    case LocalIgnoredDelete:
      log_info("[DBG] Evenement non gere evttype=LocalDeletionIgnored");
      return true;
    default:
      log_info("[DBG] Evenement non gere evttype=Inconnu");
      return true;
  }
}

bool EventWorker::fileOlderThan(const std::string& path, int hours) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // The comparison is strict: with 2 hours, an age of 7200 s gives false and 7201 s true. A date
  // in the future gives a negative age, hence false.
  return static_cast<qint64>(std::time(nullptr)) - static_cast<qint64>(st.st_mtime) >
         static_cast<qint64>(hours) * 3600;
}
