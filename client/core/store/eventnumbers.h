#pragma once
// The event-number queue and its saver thread: once a second the saver takes the queue's
// current batch and saves it in one transaction; a batch that could not be saved is kept and
// tried again every second before any new batch is taken.

#include <mutex>

#include "store/cachedb_eventnumbers.h"

class eventnumberqueue {
 public:
  // The process-wide queue; the first call creates it (from the start-up thread, before the
  // saver starts).
  static eventnumberqueue* getInstance();
  // Frees the queue and its current batch.
  static void dropInstance();

  // Hands the current batch to the caller and installs a new empty one.
  eventnumberbatch* takeBatch();

 private:
  eventnumberqueue();
  ~eventnumberqueue();

  std::mutex lock_;
  eventnumberbatch* current_;
};

class eventnumbershandler {
 public:
  eventnumbershandler() = default;
  ~eventnumbershandler();
  eventnumbershandler(const eventnumbershandler&) = delete;
  eventnumbershandler& operator=(const eventnumbershandler&) = delete;

  // The saver thread's body: runs until the thread is interrupted (boost::thread::interrupt;
  // the program never does, tests do).
  void run();

 private:
  eventnumberbatch* held_ = nullptr;
};
