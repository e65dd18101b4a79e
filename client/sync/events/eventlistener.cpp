#include "events/eventlistener.h"

#include <QList>

#include <mutex>

#include "api/apifunctions.h"
#include "api/apimanager.h"
#include "events/eventmanager.h"
#include "oscompat/threadid.h"
#include "runtime/applogger.h"
#include "runtime/corvaneexception.h"

EventListenerThread::EventListenerThread(QObject* parent) : QThread(parent) {}

void EventListenerThread::setCursor(qint64 value) {
  std::unique_lock<std::mutex> g(mutex);
  cursor_ = value;
}

qint64 EventListenerThread::cursor() const {
  std::unique_lock<std::mutex> g(mutex);
  return cursor_;
}

std::pair<int, std::string> EventListenerThread::lastResult() const {
  std::unique_lock<std::mutex> g(mutex);
  return {status, message};
}

void EventListenerThread::run() {
  qint64 from;
  {
    std::unique_lock<std::mutex> g(mutex);
    events.clear();
    status = 0;
    message.clear();
    from = cursor_;
  }
  if (from == 0) return;

  // The long poll holds no lock: the manager may read the counts meanwhile.
  std::uint64_t resume = 0;
  int answer = 0;
  std::string error;
  QList<RemoteEventEntity> fetched;
  {
    apifunctions client = apimanager::instance()->get_api_client();
    // The long poll ends at once when the program quits.
    client.api_client().set_interruptible(true);
    {
      std::unique_lock<std::mutex> g(mutex);
      // An interruption that came before the poll began would otherwise be missed.
      if (interrupted) return;
      osThreadId = oscompat::current_thread_id();
    }
    try {
      fetched = client.fetch_events(static_cast<std::uint64_t>(from), true, resume, answer, error, 0);
    } catch (const std::exception& e) {
      // A request that failed on the way (or was interrupted): no events, the cursor stays.
      answer = 0;
      error = e.what();
      fetched.clear();
      resume = 0;
    }
    {
      std::unique_lock<std::mutex> g(mutex);
      osThreadId = 0;
    }
    // An interruption filed after the request ended is spent here, not by a later thread.
    try {
      thread_interrupts::instance()->check();
    } catch (const corvaneexception&) {
    }
  }

  std::list<std::unique_ptr<RemoteEventEntity>> batch;
  for (const auto& e : fetched) batch.push_back(std::make_unique<RemoteEventEntity>(e));
  if (!batch.empty() && resume == 0) {
    const qint64 last = batch.back()->eventId;
    if (last >= from) from = last + 1;
  } else if (resume != apifunctions::resume_marker && static_cast<qint64>(resume) > from) {
    from = static_cast<qint64>(resume);
  } else {
    batch.clear();
  }

  QList<RemoteEventEntity*> handed;
  for (const auto& e : batch) handed.append(e.get());
  {
    std::unique_lock<std::mutex> g(mutex);
    cursor_ = from;
    status = answer;
    message = error;
  }
  // The manager is the thread's parent: it outlives every run.
  if (!handed.isEmpty())
    if (auto* em = qobject_cast<EventManager*>(parent())) em->addFetchedEvents(handed, true);
  std::unique_lock<std::mutex> g(mutex);
  events = std::move(batch);
}

void EventListenerThread::interrupt() {
  std::unique_lock<std::mutex> g(mutex);
  interrupted = true;
  if (osThreadId != 0) thread_interrupts::instance()->request(osThreadId, "fin du programme");
}

EventListener::EventListener(QObject* parent) : QObject(parent) {}

void EventListener::fetchEvents(QList<RemoteEventEntity>& out, quint64 firstId, bool blocking) {
  apifunctions client = apimanager::instance()->get_api_client();
  const std::uint64_t newest = client.get_latest_event_id();
  std::uint64_t resume = 0;
  int status = 0;
  std::string error;
  try {
    out.append(client.fetch_events(firstId, blocking, resume, status, error, newest));
  } catch (const std::exception& e) {
    // A request that failed on the way: what was fetched before it is lost with it.
    log_warning(QStringLiteral("[EVT] Recuperation des evenements interrompue : ") + QString::fromUtf8(e.what()));
  }
}
