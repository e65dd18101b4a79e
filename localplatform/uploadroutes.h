#pragma once
// Block upload routes of the test double: the file-state request (POST /api/sync/check, every
// state from 200 to 507), the block upload stream (PUT /api/sync/upload/{task}, authenticated by
// its "Token:" header), and the cancellation of a task (DELETE /api/sync/upload/{task}).
//
// The stream is read as it arrives and assembled on the file's current version: copy records
// take blocks of that version, add chunks land at their offsets, and the end marker makes the
// double check the size and MD5 the header announced before it stores the new file or version.
// A request that breaks off leaves its task holding the bytes it read, in the parse state it
// reached, so that the next request for the task continues the stream where it stopped and the
// state request answers 206 with that length. A malformed or mismatched stream answers 400 and
// drops its task.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fakeplatform.h"

namespace fakeplatform {

struct upload_task;

class upload_tasks {
 public:
  upload_tasks();
  ~upload_tasks();

  // Stream bytes the platform holds for the task; 0 when it has none.
  std::uint64_t held(const std::string& task) const;
  bool exists(const std::string& task) const;
  std::size_t count() const;
  // A request is feeding the task now.
  bool busy(const std::string& task) const;
  // Waits until the task holds at least n bytes, or until no request feeds it.
  bool wait_held(const std::string& task, std::uint64_t n, int timeout_ms = 20000) const;
  bool wait_idle(const std::string& task, int timeout_ms = 20000) const;
  // Files larger than this are refused with 507 by the state request.
  void set_quota(std::optional<std::uint64_t> bytes);

 private:
  friend struct upload_routes;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::string, std::shared_ptr<upload_task>> tasks;
  std::optional<std::uint64_t> quota;
};

// Installs the routes; the returned tasks let tests watch and seed what the double holds.
std::shared_ptr<upload_tasks> install_upload_routes(server& srv);

}  // namespace fakeplatform
