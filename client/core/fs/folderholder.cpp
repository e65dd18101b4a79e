/*
 * Opens folders with read and write sharing but without delete sharing, and keeps the handles in a
 * list until they are released. hold and release normalise the path to get the key and work under
 * one mutex, so checking for a duplicate and adding the entry cannot be interleaved by another
 * thread.
 */
#include "fs/folderholder.h"

#include "fs/pathqueries.h"
#include "oscompat/sharedopen.h"

heldhandle::~heldhandle() {
  if (open) close_handle();
}

bool heldhandle::open_handle() {
  handle = oscompat::open_shared(path, oscompat::kAccessRead, oscompat::kShareRead | oscompat::kShareWrite,
                                 oscompat::disposition::open_existing, true);
  if (handle < 0) return false;
  open = true;
  return true;
}

bool heldhandle::close_handle() {
  // On failure `open` stays true and the handle is kept, so release leaves the entry registered
  // and can be called again; the destructor also makes another attempt.
  if (oscompat::close_shared(handle) != 0) return false;
  handle = -1;
  open = false;
  return true;
}

folderholder& folderholder::instance() {
  static folderholder holder;
  return holder;
}

bool folderholder::hold(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex);
  const std::string key = genericfilesystem::normalise(path);
  for (const auto& e : entries)
    if (e.second == key) return false;
  auto record = std::make_unique<heldhandle>(path);
  // A failed open drops the record here, so the list holds only records whose handle was opened.
  if (!record->open_handle()) return false;
  entries.emplace_back(std::move(record), key);
  return true;
}

bool folderholder::release(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex);
  const std::string key = genericfilesystem::normalise(path);
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->second != key) continue;
    if (!it->first->close_handle()) return false;
    entries.erase(it);
    return true;
  }
  return false;
}
