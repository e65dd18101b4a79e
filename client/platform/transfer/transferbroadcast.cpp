/*
 * Keeps a list of running transfers and turns changes from producer threads into batched signals.
 * A producer call finds its entry through byPath, sets flags on it, marks it and asks for a flush;
 * update() later emits what the flags say and drops ended entries. The mutex guards entries,
 * byPath, marked and nextOrder together, since the last two containers hold iterators into the
 * list.
 */
#include "transfer/transferbroadcast.h"

#include <QMetaObject>
#include <QTimer>

#include <algorithm>

TransferBroadcast::TransferBroadcast() = default;

// Created on first use and never deleted, so the pointer stays valid during program exit. The
// thread of the first call becomes the one the flush runs on.
TransferBroadcast* TransferBroadcast::getInstance() {
  static TransferBroadcast* instance = new TransferBroadcast();
  return instance;
}

void TransferBroadcast::startDownload(const QString& path) { addTransfer(path, true); }

void TransferBroadcast::startUpload(const QString& path) { addTransfer(path, false); }

// The caller holds the mutex. front() needs no check for emptiness because update() removes a
// path's vector together with its last entry.
TransferBroadcast::Entries::iterator TransferBroadcast::firstOf(const QString& path) {
  auto h = byPath.constFind(path);
  return h == byPath.constEnd() ? entries.end() : h->front();
}

// emplace leaves an existing key alone, so an entry marked repeatedly between flushes is visited
// once, with its flags accumulated.
void TransferBroadcast::mark(Entries::iterator it) { marked.emplace(it->order, it); }

void TransferBroadcast::addTransfer(const QString& path, bool isDownload) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    TransferBroadcastEntry e;
    e.path = path;
    e.isDownload = isDownload;
    e.flags = flag_started;
    e.order = nextOrder++;
    auto it = entries.insert(entries.end(), e);
    byPath[path].push_back(it);
    mark(it);
  }
  scheduleUpdate();
}

void TransferBroadcast::setTransferSize(const QString& path, std::uint64_t size) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = firstOf(path);
    if (it == entries.end()) return;
    it->size = size;
    it->flags |= flag_size;
    mark(it);
  }
  scheduleUpdate();
}

void TransferBroadcast::addTransferProgress(const QString& path, std::uint64_t bytes) {
  bool marked_one = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto h = byPath.find(path);
    if (h == byPath.end()) return;
    for (Entries::iterator it : *h) {
      TransferBroadcastEntry& e = *it;
      e.sentBytes += bytes;
      if (e.sentBytes == e.size) {
        e.flags |= flag_ended;
        // Adding 1 to the size avoids a division by zero while it is still unknown. With size 999
        // and nothing announced yet, 9 bytes give 900 / 1000 = 0 and stay quiet; 10 bytes give 1
        // and are announced.
        marked_one = true;
      } else if ((e.sentBytes - e.lastNotified) * 100 / (e.size + 1) != 0) {
        // Progress is announced at most once per hundredth of the size.
        e.flags |= flag_updated;
        e.lastNotified = e.sentBytes;
        marked_one = true;
      }
      if (marked_one) {
        mark(it);
        break;
      }
    }
  }
  if (marked_one) scheduleUpdate();
}

void TransferBroadcast::endTransfer(const QString& path) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = firstOf(path);
    if (it == entries.end()) return;
    it->flags |= flag_ended;
    it->sentBytes = it->size;
    mark(it);
  }
  scheduleUpdate();
}

// Emits on the caller's thread with the mutex held, so a directly connected slot must not call
// back into a method that locks it. Flags stay untouched, so a pending flush may repeat a signal.
void TransferBroadcast::resendAll() {
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& e : entries) {
    emit transferStarted(e.path, e.isDownload);
    if (e.size != 0) {
      emit transferSizeDefined(e.path, e.size);
      if (e.sentBytes != 0) emit transferUpdated(e.path, e.sentBytes);
    }
  }
}

void TransferBroadcast::scheduleUpdate() {
  if (!pending.tryAcquire()) return;  // a flush is already on its way
  // The timer has to start on the broadcaster's thread: producers may have no event loop.
  QMetaObject::invokeMethod(
      this, [this] { QTimer::singleShot(10, this, &TransferBroadcast::update); }, Qt::QueuedConnection);
}

void TransferBroadcast::update() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [order, it] : marked) {
      TransferBroadcastEntry& e = *it;
      if (e.flags & flag_ended) {
        // Announced and ended within one flush: nobody ever saw it, so nothing is said.
        if (!(e.flags & flag_started)) emit transferEnded(e.path);
        // The path's vector is cleaned first, while the iterator and e.path are still valid. The
        // iterator left in marked is not used again before the clear below.
        auto h = byPath.find(e.path);
        h->erase(std::find(h->begin(), h->end(), it));
        if (h->empty()) byPath.erase(h);
        entries.erase(it);
        continue;
      }
      if (e.flags & flag_started) emit transferStarted(e.path, e.isDownload);
      if (e.flags & flag_size) emit transferSizeDefined(e.path, e.size);
      if (e.flags & flag_updated) emit transferUpdated(e.path, e.sentBytes);
      e.flags = 0;
    }
    marked.clear();
  }
  pending.release();
}
