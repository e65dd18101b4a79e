/*
 * Runs a pretend transfer whose length and outcome a test decides through a shared script. A task
 * is set, runTask copies it, waits while the script holds it, then records the outcome in the
 * thread and, for a failed download, in the event. The script's lock is shared with the test, and
 * the thread has a lock of its own, which may be taken under the script's but not the other way
 * round.
 */
#include "testtransferthread.h"

#include <chrono>
#include <mutex>

void transferscript::set_hold(bool value) {
  std::lock_guard<std::mutex> g(m);
  hold = value;
  changed.notify_all();
}

// The outcome is read when a run stops waiting, so it also applies to a run already held.
void transferscript::set_outcome(bool success, int result_code) {
  std::lock_guard<std::mutex> g(m);
  succeed = success;
  failed_result_code = result_code;
}

// The permit is stored, so one given before a held run starts waiting still lets it through.
void transferscript::release_one() {
  std::lock_guard<std::mutex> g(m);
  ++permits;
  changed.notify_all();
}

int transferscript::started_runs() {
  std::lock_guard<std::mutex> g(m);
  return started;
}

int transferscript::finished_runs() {
  std::lock_guard<std::mutex> g(m);
  return finished;
}

std::vector<std::string> transferscript::run_paths() {
  std::lock_guard<std::mutex> g(m);
  return paths;
}

testtransferthread::testtransferthread(transferscript& s, QObject* parent) : FileTransferThreadBase(parent), script(s) {}

// Done here because a run uses this class's members and its runTask, which are gone once the base
// destructor runs.
testtransferthread::~testtransferthread() { retireAndWait(); }

bool testtransferthread::setDownloadTask(const QSharedPointer<RemoteEventEntity>& event) {
  std::unique_lock<std::mutex> g(mutex);
  // One task for both directions: it stays set after its run, and a new one is refused until
  // clearTasks.
  if (download || upload) return false;
  download = event;
  return true;
}

bool testtransferthread::setUploadTask(const QSharedPointer<LocalEvent>& event) {
  std::unique_lock<std::mutex> g(mutex);
  if (download || upload) return false;
  upload = event;
  return true;
}

void testtransferthread::clearTasks() {
  std::unique_lock<std::mutex> g(mutex);
  download.reset();
  upload.reset();
}

QSharedPointer<RemoteEventEntity> testtransferthread::downloadTask() const {
  std::unique_lock<std::mutex> g(mutex);
  return download;
}

QSharedPointer<LocalEvent> testtransferthread::uploadTask() const {
  std::unique_lock<std::mutex> g(mutex);
  return upload;
}

void testtransferthread::interrupt() {
  {
    std::unique_lock<std::mutex> g(mutex);
    interrupted = true;
  }
  // Taking the script's lock keeps the wake-up from falling between a run's check of the flag and
  // its sleep.
  std::lock_guard<std::mutex> g(script.m);
  script.changed.notify_all();
}

bool testtransferthread::isBusy() const {
  std::unique_lock<std::mutex> g(mutex);
  return busy;
}

bool testtransferthread::lastRunWasDownload() const {
  std::unique_lock<std::mutex> g(mutex);
  return wasDownload;
}

bool testtransferthread::lastRunSucceeded() const {
  std::unique_lock<std::mutex> g(mutex);
  return succeeded;
}

bool testtransferthread::wasInterrupted() const {
  std::unique_lock<std::mutex> g(mutex);
  return interrupted;
}

void testtransferthread::runTask() {
  QSharedPointer<RemoteEventEntity> d;
  QSharedPointer<LocalEvent> u;
  {
    std::unique_lock<std::mutex> g(mutex);
    busy = true;
    interrupted = false;
    d = download;
    u = upload;
    wasDownload = !d.isNull();
  }
  std::function<void()> first;
  {
    std::unique_lock<std::mutex> g(script.m);
    // Swapped out under the lock so that one run gets it, and called after unlocking so that it
    // may use the script's methods, which take the same lock.
    first.swap(script.on_run);
  }
  if (first) first();
  bool ok;
  int code;
  {
    std::unique_lock<std::mutex> g(script.m);
    ++script.started;
    script.paths.push_back(d ? d->localPath : (u ? u->source : std::string()));
    script.changed.notify_all();
    // A held transfer waits for the test (or an interruption); never longer than a minute.
    script.changed.wait_for(g, std::chrono::seconds(60),
                            [&] { return !script.hold || script.permits > 0 || wasInterrupted(); });
    // With two runs held and one permit, both wake: the first takes it to 0 and the other waits
    // on.
    if (script.hold && script.permits > 0 && !wasInterrupted()) --script.permits;
    ok = script.succeed && !wasInterrupted();
    code = script.failed_result_code;
  }
  if (d && !ok) d->resultCode = code;
  {
    std::unique_lock<std::mutex> g(mutex);
    succeeded = ok;
    busy = false;
  }
  // Counted last, so a test that sees the run finished also finds its outcome set.
  std::lock_guard<std::mutex> g(script.m);
  ++script.finished;
  script.changed.notify_all();
}
