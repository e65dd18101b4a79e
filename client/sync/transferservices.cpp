/*
 * Routes each transfer call to a table of replaceable functions, which starts with defaults that
 * do nothing or keep simple state here. `install` and `reset` change the table under `g_mutex`;
 * the free functions call through a copy taken by `snapshot`.
 */
#include "transferservices.h"

#include <atomic>
#include <mutex>

namespace transferservices {
namespace {

// Ids start at 1 and go on counting after `reset`, which replaces the functions but not this
// counter or the flag below.
std::atomic<quint32> g_next_id{1};
std::atomic<bool> g_initialising{false};

table defaults() {
  table t;
  t.startDownload = [](const std::string&) {};
  t.startUpload = [](const std::string&) {};
  t.endTransfer = [](const std::string&) {};
  t.addQueuedTransfer = [](int, const std::string&, int) { return g_next_id.fetch_add(1); };
  t.finishTransfer = [](quint32) {};
  t.cancelTransfer = [](quint32) {};
  t.isPaused = [] { return false; };
  // Reads the flag that the default `setInitialising` writes, so the two entries belong together:
  // replacing just one separates the getter from its setter.
  t.isInitialising = [] { return g_initialising.load(); };
  t.setInitialising = [](bool v) { g_initialising.store(v); };
  t.setGeneratingEventsProgress = [](int) {};
  return t;
}

std::mutex g_mutex;
table& current() {
  static table t = defaults();
  return t;
}

// Copies the table under the lock and releases it before the caller runs an entry, so an entry may
// itself call `install` without a deadlock.
table snapshot() {
  std::lock_guard<std::mutex> g(g_mutex);
  return current();
}

}  // namespace

void install(const table& e) {
  std::lock_guard<std::mutex> g(g_mutex);
  table& t = current();
  if (e.startDownload) t.startDownload = e.startDownload;
  if (e.startUpload) t.startUpload = e.startUpload;
  if (e.endTransfer) t.endTransfer = e.endTransfer;
  if (e.addQueuedTransfer) t.addQueuedTransfer = e.addQueuedTransfer;
  if (e.finishTransfer) t.finishTransfer = e.finishTransfer;
  if (e.cancelTransfer) t.cancelTransfer = e.cancelTransfer;
  if (e.isPaused) t.isPaused = e.isPaused;
  if (e.isInitialising) t.isInitialising = e.isInitialising;
  if (e.setInitialising) t.setInitialising = e.setInitialising;
  if (e.setGeneratingEventsProgress) t.setGeneratingEventsProgress = e.setGeneratingEventsProgress;
}

void reset() {
  std::lock_guard<std::mutex> g(g_mutex);
  current() = defaults();
}

void startDownload(const std::string& path) { snapshot().startDownload(path); }
void startUpload(const std::string& path) { snapshot().startUpload(path); }
void endTransfer(const std::string& path) { snapshot().endTransfer(path); }
quint32 addQueuedTransfer(int task_id, const std::string& path, int dir) {
  return snapshot().addQueuedTransfer(task_id, path, dir);
}
void finishTransfer(quint32 id) { snapshot().finishTransfer(id); }
void cancelTransfer(quint32 id) { snapshot().cancelTransfer(id); }
bool isPaused() { return snapshot().isPaused(); }
bool isInitialising() { return snapshot().isInitialising(); }
void setInitialising(bool value) { snapshot().setInitialising(value); }
void setGeneratingEventsProgress(int percent) { snapshot().setGeneratingEventsProgress(percent); }

}  // namespace transferservices
