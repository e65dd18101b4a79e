#include "tasks/taskwatchers.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <functional>
#include <mutex>

#include "watch/folderwatcher.h"

namespace taskwatchers {
namespace {

std::mutex g_mutex;  // guards g_thread and g_context
QThread* g_thread = nullptr;
QObject* g_context = nullptr;  // lives on g_thread
// Held by a call while it runs on the watchers' thread. Qt's blocking call orders its return
// through its own semaphore, which the race checker cannot see: the caller takes this lock after
// the return, so what the call did (a watcher stopped, freed) is ordered before what the caller
// does next (the store dropped, the process ending) in a form it does see.
std::mutex g_call_mutex;

// Runs fn on the watchers' thread (made on first use) and waits for it.
void run_there(const std::function<void()>& fn) {
  QObject* context = nullptr;
  {
    std::lock_guard<std::mutex> g(g_mutex);
    if (!g_thread) {
      g_thread = new QThread();
      g_thread->setObjectName(QStringLiteral("folderwatchers"));
      g_context = new QObject();
      g_context->moveToThread(g_thread);
      g_thread->start();
    }
    context = g_context;
  }
  if (QThread::currentThread() == context->thread()) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(
      context,
      [&fn] {
        std::lock_guard<std::mutex> g(g_call_mutex);
        fn();
      },
      Qt::BlockingQueuedConnection);
  std::lock_guard<std::mutex> ordered(g_call_mutex);
}

}  // namespace

bool start(int task_id, const std::string& folder) {
  bool started = false;
  run_there([&] { started = FolderWatcherRegistry::getInstance()->startWatcher(task_id, folder); });
  return started;
}

void stop(int task_id) {
  {
    std::lock_guard<std::mutex> g(g_mutex);
    if (!g_thread) return;
  }
  run_there([task_id] { FolderWatcherRegistry::getInstance()->stopWatcher(task_id); });
}

void shutdown() {
  QThread* thread = nullptr;
  QObject* context = nullptr;
  {
    std::lock_guard<std::mutex> g(g_mutex);
    if (!g_thread) {
      FolderWatcherRegistry::dropInstance();
      return;
    }
  }
  run_there([] { FolderWatcherRegistry::dropInstance(); });
  {
    std::lock_guard<std::mutex> g(g_mutex);
    thread = g_thread;
    context = g_context;
    g_thread = nullptr;
    g_context = nullptr;
  }
  thread->quit();
  thread->wait();
  delete context;  // its thread has ended
  delete thread;
}

}  // namespace taskwatchers
