/*
 * Sends the dates request that ends an upload from a side thread, and keeps a process-wide record
 * of the paths whose request is still unanswered. send() records the path and fills the single
 * slot; loop() runs the request with the mutex released, unlocks the path, takes it off the record
 * and only then empties the slot. wake_ signals the changes of slot_ and ending_, while g_answered
 * wakes those who wait for a path.
 */
#include "transfer/uploaddates.h"

#include <pthread.h>

#include <set>

#include "records/enginecommands.h"
#include "runtime/applogger.h"

namespace {

std::mutex g_mutex;
std::condition_variable g_answered;
// A multiset, so a path noted twice needs two answers before wait_for() returns.
std::multiset<std::string> g_paths;

void note_out(const std::string& path) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_paths.insert(path);
}

void note_answered(const std::string& path) {
  std::lock_guard<std::mutex> g(g_mutex);
  const auto it = g_paths.find(path);
  if (it != g_paths.end()) g_paths.erase(it);
  g_answered.notify_all();
}

}  // namespace

namespace upload_dates {

int outstanding() {
  std::lock_guard<std::mutex> g(g_mutex);
  return static_cast<int>(g_paths.size());
}

void wait_for(const std::string& path) {
  std::unique_lock<std::mutex> g(g_mutex);
  g_answered.wait(g, [&] { return g_paths.find(path) == g_paths.end(); });
}

}  // namespace upload_dates

upload_dates_sender::~upload_dates_sender() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    ending_ = true;
    wake_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void upload_dates_sender::send(request r) {
  // Noted before the wait for the slot, so outstanding() and wait_for() already see a request held
  // up behind another.
  note_out(r.path);
  std::unique_lock<std::mutex> g(mutex_);
  wake_.wait(g, [this] { return !slot_; });
  slot_ = std::make_unique<request>(std::move(r));
  if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
  wake_.notify_all();
}

void upload_dates_sender::drain() {
  std::unique_lock<std::mutex> g(mutex_);
  wake_.wait(g, [this] { return !slot_; });
}

void upload_dates_sender::loop() {
  // Told apart from the pool's threads, whose name it would inherit.
  ::pthread_setname_np(::pthread_self(), "UploadDates");
  std::unique_lock<std::mutex> g(mutex_);
  for (;;) {
    wake_.wait(g, [this] { return slot_ || ending_; });
    // The slot is tested rather than ending_, so a request handed before the destructor is still
    // sent.
    if (!slot_) return;
    request& r = *slot_;
    g.unlock();
    try {
      // The platform's echo of this change is not applied back to the local file.
      if (r.client.set_file_dates(r.file_id, r.creation, r.modification) == ApiResponse::ok)
        engine_commands::get().ignoreObject(static_cast<quint64>(r.file_id), true);
    } catch (const std::exception& e) {
      applogger::instance()->log(std::string("[FTT] Envoi des dates interrompu : ") + e.what(), 4, 0);
    }
    path_locks::get().unlock(r.path);
    note_answered(r.path);
    g.lock();
    slot_.reset();
    wake_.notify_all();
  }
}
