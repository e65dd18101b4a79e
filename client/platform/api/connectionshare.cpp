#include "api/connectionshare.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace {

struct connection_share {
  CURLSH* handle = nullptr;
  std::uint64_t generation = 0;
  // One lock per kind of data, as libcurl asks: a share handed on may still be reached from
  // the thread that left it, through an easy handle that outlived that thread.
  std::mutex locks[CURL_LOCK_DATA_LAST];
};

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<connection_share*>(user)->locks[data].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user) { static_cast<connection_share*>(user)->locks[data].unlock(); }

// Shares that ended threads left, and retired ones that easy handles still hold.
struct share_pool {
  std::mutex mutex;
  std::atomic<std::uint64_t> generation{1};
  std::vector<connection_share*> idle;
  std::vector<connection_share*> retired;
};

// Never destroyed: threads hand their share back as they end, which may be after the statics.
share_pool& pool() {
  static auto* p = new share_pool;
  return *p;
}

// Enough for the transfer pool's threads; a share beyond is closed.
constexpr std::size_t kMaxIdleShares = 16;

connection_share* make_share(std::uint64_t generation) {
  auto* s = new connection_share;
  s->generation = generation;
  s->handle = curl_share_init();
  if (!s->handle) {
    delete s;
    return nullptr;
  }
  curl_share_setopt(s->handle, CURLSHOPT_USERDATA, s);
  curl_share_setopt(s->handle, CURLSHOPT_LOCKFUNC, &lock_share);
  curl_share_setopt(s->handle, CURLSHOPT_UNLOCKFUNC, &unlock_share);
  curl_share_setopt(s->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(s->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(s->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  return s;
}

// Frees the retired shares no easy handle holds any more (libcurl refuses the others).
void sweep_retired_locked(share_pool& p) {
  for (auto it = p.retired.begin(); it != p.retired.end();) {
    if (curl_share_cleanup((*it)->handle) == CURLSHE_OK) {
      delete *it;
      it = p.retired.erase(it);
    } else {
      ++it;
    }
  }
}

void give_back(connection_share* s) {
  if (!s) return;
  share_pool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (s->generation == p.generation.load() && p.idle.size() < kMaxIdleShares)
    p.idle.push_back(s);
  else
    p.retired.push_back(s);
  sweep_retired_locked(p);
}

struct thread_share {
  connection_share* share = nullptr;
  ~thread_share() { give_back(share); }
};

thread_local thread_share thread_slot;

}  // namespace

CURLSH* thread_connection_share() {
  share_pool& p = pool();
  const std::uint64_t generation = p.generation.load();
  connection_share*& mine = thread_slot.share;
  if (mine && mine->generation == generation) return mine->handle;
  std::lock_guard<std::mutex> lock(p.mutex);
  if (mine) p.retired.push_back(mine);
  mine = nullptr;
  while (!mine && !p.idle.empty()) {
    connection_share* s = p.idle.back();
    p.idle.pop_back();
    if (s->generation == generation)
      mine = s;
    else
      p.retired.push_back(s);
  }
  if (!mine) mine = make_share(generation);
  sweep_retired_locked(p);
  return mine ? mine->handle : nullptr;
}

void retire_connection_shares() {
  share_pool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  ++p.generation;
  for (connection_share* s : p.idle) p.retired.push_back(s);
  p.idle.clear();
  sweep_retired_locked(p);
}
