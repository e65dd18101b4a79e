/*
 * Moves queued event numbers into the cache database, about one batch a second. The saver's loop
 * swaps the queue's current batch for an empty one under the queue's lock and saves the taken
 * batch after the lock is released. A batch that fails passes into held_, which the loop must
 * empty before it returns to the queue, so batches are saved in the order they were taken.
 */
#include "store/eventnumbers.h"


#include <boost/chrono.hpp>
#include <boost/thread/thread.hpp>

#include "runtime/applogger.h"
#include "runtime/translations.h"
#include "store/cachemanager.h"

namespace {
eventnumberqueue* g_queue = nullptr;
}

eventnumberqueue::eventnumberqueue() : current_(new eventnumberbatch) {}

eventnumberqueue::~eventnumberqueue() { delete current_; }

eventnumberqueue* eventnumberqueue::getInstance() {
  if (!g_queue) g_queue = new eventnumberqueue;
  return g_queue;
}

void eventnumberqueue::dropInstance() {
  delete g_queue;
  g_queue = nullptr;
}

eventnumberbatch* eventnumberqueue::takeBatch() {
  // Allocated before the lock is taken, so the lock covers just the pointer swap.
  auto* fresh = new eventnumberbatch;
  std::lock_guard<std::mutex> locker(lock_);
  eventnumberbatch* taken = current_;
  current_ = fresh;
  return taken;
}

eventnumbershandler::~eventnumbershandler() { delete held_; }

void eventnumbershandler::run() {
  for (;;) {
    if (held_) {
      if (!cachemanager::getInstance()->add_eventnumbers(held_)) {
        log_error(get_message("CV2_SAVE_EVENTNUMBERS_ERROR2"));
        boost::this_thread::sleep_for(boost::chrono::seconds(1));
        continue;
      }
      delete held_;
      held_ = nullptr;
    }
    eventnumberbatch* batch = eventnumberqueue::getInstance()->takeBatch();
    if (batch->isEmpty()) {
      delete batch;
    } else if (cachemanager::getInstance()->add_eventnumbers(batch)) {
      delete batch;
    } else {
      log_fatal(get_message("CV2_SAVE_EVENTNUMBERS_ERROR").c_str());
      held_ = batch;  // tried again first at the next pass
    }
    // Boost's sleep runs on the steady clock and is an interruption point.
    boost::this_thread::sleep_for(boost::chrono::seconds(1));
  }
}
