/*
 * Answers the file-state request and turns an upload stream into a stored file or version. upload
 * reads the body in pieces of up to 64 KiB and feeds them to the task's parser; copy and chunk
 * records go through place into a string or an in-memory file, while an MD5 follows along. finish
 * then checks the result and gives it to the model. Requests and waiting tests share the map of
 * tasks, its mutex and its condition variable. The mutex is held while a piece is parsed, but not
 * during the body read or finish, where the busy flag keeps a second upload off the task.
 */
#include "uploadroutes.h"

#include <openssl/evp.h>
#include <rapidjson/document.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>

#include "blockroutes.h"
#include "routehelpers.h"
#include "treeroutes.h"

namespace fakeplatform {

namespace {

// Units of a copy record's block index: kind 0x02 counts in blocks of 1048576 bytes, kind 0x01 in
// blocks of 65536.
constexpr std::uint64_t kBlock = 1048576;
constexpr std::uint64_t kSubBlock = 65536;
// The double keeps a new version in memory whole.
constexpr std::uint64_t kMaxSize = std::uint64_t(2) << 30;
// From this size a new version stays in the unnamed file it was assembled in.
constexpr std::uint64_t kKeptInFile = std::uint64_t(16) << 20;
// Bytes gathered before they are written to the content's file.
constexpr std::size_t kStaged = std::size_t(1) << 20;

// Reads a big-endian number of at most 8 bytes; the caller makes sure that at + count bytes are
// there. The cast keeps bytes from 0x80 up from being sign-extended. The bytes 00 01 00 00 give
// 65536.
std::uint64_t load_be(const std::string& bytes, std::size_t at, int count) {
  std::uint64_t v = 0;
  for (int i = 0; i < count; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// Lowercase matters: finish compares the announced MD5 with the computed one as text.
std::string hex_of(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

// One upload task: the stream bytes read so far and the state of their parsing, so that a
// later request continues where an earlier one broke off.
struct upload_task {
  // A header is read as kind, new_head, name, new_tail or as kind, update_head, and both lead to
  // record. From there a copy comes back to record, a chunk does so through chunk_head and
  // chunk_data, and the end marker leads to done, which no byte may follow.
  enum phase { kind, new_head, name, new_tail, update_head, record, copy, chunk_head, chunk_data, done };

  std::int64_t user_id = 0;
  std::int64_t root_id = 0;
  // Counts the stream bytes fed, headers included, so it is the offset at which the sender resumes
  // and not an amount of file content.
  std::uint64_t received = 0;
  bool busy = false;

  phase at = kind;
  std::string field;  // bytes gathered for the current fixed-size item
  std::size_t need = 1;
  bool new_file = false;
  std::int64_t target = 0;  // parent folder (new file) or file (new version)
  std::string file_name;
  std::string md5;
  std::uint64_t size = 0;
  content_ref base;     // the current version the copies read from
  // The new content, assembled in place in an unnamed in-memory file: no page of this process is
  // touched for it, where filling fresh memory page by page costs more than the transfer itself
  // on a machine whose page faults are slow. A content smaller than one write is assembled in
  // `held` instead.
  int content = -1;
  std::string held;
  // Pieces that follow one another are gathered here and written to `content` in large writes:
  // a write per piece of the body made the system calls cost more than the bytes.
  std::string staged;
  std::uint64_t staged_at = 0;
  std::uint64_t written = 0;  // the bytes from the start written in order
  // While every piece came in order, the content's MD5 so far (the usual stream is read once).
  // Gathered bytes are added to it on another thread while the next ones arrive.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> running{nullptr, &EVP_MD_CTX_free};
  std::string hashed;  // the gathered bytes being added
  bool hash_failed = false;
  std::future<void> hashing;  // last: it ends before the bytes and the digest go
  // Sum of the lengths placed, compared with size at the end. It counts bytes and not positions,
  // so it is the MD5 check that notices pieces which overlap and leave a gap.
  std::uint64_t covered = 0;
  std::uint64_t chunk_at = 0;
  std::uint64_t chunk_left = 0;
  std::string error;

  upload_task() = default;
  ~upload_task() {
    // The hashing thread uses this object's digest and bytes, so it must end before they go.
    if (hashing.valid()) hashing.wait();
    if (content >= 0) ::close(content);
  }
  upload_task(const upload_task&) = delete;
  upload_task& operator=(const upload_task&) = delete;

  // Clears field, so whatever is still needed from it must be taken out before the call.
  void expect(phase p, std::size_t n) {
    at = p;
    need = n;
    field.clear();
  }

  // Parses the next bytes; false (with error set) when the stream is malformed.
  bool feed(const char* bytes, std::size_t n, platform_model& m) {
    // A body may split items anywhere: field keeps a partial item between calls, and item_done
    // runs when its last byte arrives. With need at 28 and 10 bytes in field, at most 18 more are
    // taken. Chunk data bypasses field and goes to place as it comes, so a long chunk is not
    // gathered first.
    std::size_t pos = 0;
    while (pos < n) {
      if (at == done) return fail("bytes after the end marker");
      if (at == chunk_data) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_left, n - pos));
        if (!place(chunk_at, bytes + pos, take)) return false;
        chunk_at += take;
        chunk_left -= take;
        covered += take;
        pos += take;
        if (chunk_left == 0) expect(record, 1);
        continue;
      }
      const std::size_t take = std::min(need - field.size(), n - pos);
      field.append(bytes + pos, take);
      pos += take;
      if (field.size() == need && !item_done(m)) return false;
    }
    return true;
  }

  bool fail(const std::string& why) {
    error = why;
    return false;
  }

  bool item_done(platform_model& m) {
    switch (at) {
      case kind:
        if (field[0] == 0x00) {
          new_file = true;
          expect(new_head, 8);
        } else if (field[0] == 0x01) {
          // File id (4 bytes), MD5 (16) and size (8).
          expect(update_head, 28);
        } else {
          return fail("unknown header kind");
        }
        return true;
      case new_head: {
        target = static_cast<std::int64_t>(load_be(field, 0, 4));
        const std::uint64_t length = load_be(field, 4, 4);
        if (length == 0 || length > 1024) return fail("bad name length");
        expect(name, static_cast<std::size_t>(length));
        return true;
      }
      case name:
        file_name = field;
        expect(new_tail, 24);
        return true;
      case new_tail:
        md5 = hex_of(field.substr(0, 16));
        size = load_be(field, 16, 8);
        return start_content(m);
      case update_head:
        target = static_cast<std::int64_t>(load_be(field, 0, 4));
        md5 = hex_of(field.substr(4, 16));
        size = load_be(field, 20, 8);
        return start_content(m);
      case record:
        switch (static_cast<unsigned char>(field[0])) {
          case 0x01:
          case 0x02: {
            const unsigned char k = static_cast<unsigned char>(field[0]);
            expect(copy, 12);
            // expect has cleared field, so the record's kind is put back in front: the copy case
            // needs it to choose the block size. need becomes 13, the kind plus 4 bytes of block
            // index and 8 of position, of which feed still has 12 to gather.
            field.assign(1, static_cast<char>(k));
            need = 13;
            return true;
          }
          case 0x00:
            // Eight bytes of offset in the new file, then four of length.
            expect(chunk_head, 12);
            return true;
          case 0xFF:
            expect(done, 0);
            return true;
          default:
            return fail("unknown record kind");
        }
      case copy: {
        const std::uint64_t unit = static_cast<unsigned char>(field[0]) == 0x02 ? kBlock : kSubBlock;
        const std::uint64_t from = load_be(field, 1, 4) * unit;
        const std::uint64_t position = load_be(field, 5, 8);
        const std::string& from_bytes = base.bytes();
        if (from >= from_bytes.size() || position >= size) return fail("copy outside the files");
        // The last block of either file may be short. With a base of 1500000 bytes, a new size of
        // 2000000 and 1 MiB block 1 copied to position 1048576, the base has 451424 bytes left and
        // the new file 951424, so 451424 are copied.
        const std::uint64_t length = std::min({unit, from_bytes.size() - from, size - position});
        if (!place(position, from_bytes.data() + from, static_cast<std::size_t>(length))) return false;
        covered += length;
        expect(record, 1);
        return true;
      }
      case chunk_head: {
        chunk_at = load_be(field, 0, 8);
        chunk_left = load_be(field, 8, 4);
        if (chunk_left == 0 || chunk_at + chunk_left > size) return fail("chunk outside the file");
        at = chunk_data;
        field.clear();
        return true;
      }
      default:
        return fail("parser state");
    }
  }

  // The header is read: the stream now builds `size` bytes, on the current version for a new one.
  bool start_content(platform_model& m) {
    if (size > kMaxSize) return fail("file too large for the double");
    if (new_file) {
      auto parent = live_folder(m, target == 0 ? root_id : target);
      if (!parent) return fail("no such parent");
      if (!parent->access.can_write) return fail("parent not writable");
      if (!valid_name(file_name)) return fail("invalid name");
      target = parent->id;
    } else {
      auto f = m.find_file(target);
      if (!f || f->deleted) return fail("no such file");
      base = f->current();
    }
    wait_hash();
    if (content >= 0) ::close(content);
    content = -1;
    staged.clear();
    held.clear();
    // Below 1 MiB the content is a plain string. From there on it is a file that gets its full
    // size now, so that pieces can be written at their offsets in whatever order they come.
    if (size < kStaged) {
      held.assign(static_cast<std::size_t>(size), '\0');
    } else {
      content = ::memfd_create("upload", MFD_CLOEXEC);
      if (content < 0 || ::ftruncate(content, static_cast<off_t>(size)) != 0) return fail("no room for the content");
    }
    written = 0;
    running.reset(EVP_MD_CTX_new());
    // Without a digest the upload still goes on; the MD5 is then worked out from the finished
    // content.
    if (running && EVP_DigestInit_ex(running.get(), EVP_md5(), nullptr) != 1) running.reset();
    expect(record, 1);
    return true;
  }

  // Writes a piece where it belongs; the running MD5 follows while the pieces come in order.
  bool place(std::uint64_t position, const char* bytes, std::size_t length) {
    if (content < 0) {
      add_in_order(position, bytes, length);
      std::memcpy(&held[static_cast<std::size_t>(position)], bytes, length);
      return true;
    }
    // A piece that does not continue the gathered bytes sends them out first, so that staged holds
    // one unbroken range starting at staged_at.
    if (!staged.empty() && position != staged_at + staged.size() && !flush()) return false;
    if (staged.empty() && length >= kStaged) {
      // A piece this large gains nothing from gathering. The hashing thread may still be using the
      // digest, so it has to end before this piece is added.
      wait_hash();
      add_in_order(position, bytes, length);
      return write_at(position, bytes, length);
    }
    while (length > 0) {
      if (staged.empty()) {
        staged_at = position;
        staged.reserve(kStaged);
      }
      // With 1000000 bytes gathered, a piece of 65536 gives 48576 to fill the buffer, which is
      // flushed; the other 16960 start the next one at the advanced position.
      const std::size_t take = std::min(length, kStaged - staged.size());
      staged.append(bytes, take);
      bytes += take;
      position += take;
      length -= take;
      if (staged.size() == kStaged && !flush()) return false;
    }
    return true;
  }

  // written is both the number of bytes hashed and the next position the digest can take. A piece
  // from elsewhere drops the digest for good, because MD5 needs the bytes in order. No hashing
  // thread may be running when this is called.
  void add_in_order(std::uint64_t position, const char* bytes, std::size_t length) {
    if (running && position == written && EVP_DigestUpdate(running.get(), bytes, length) == 1)
      written += length;
    else
      running.reset();
  }

  void wait_hash() {
    // get() leaves the future invalid, so a repeated call does not wait again. hash_failed is read
    // after the thread that sets it has ended.
    if (hashing.valid()) hashing.get();
    if (hash_failed) running.reset();
  }

  // Writes the gathered bytes where they belong; in order, they are added to the MD5 meanwhile.
  bool flush() {
    // One hashing thread at a time: the last one must be done before hashed is replaced and before
    // the digest is looked at.
    wait_hash();
    bool ok;
    if (running && staged_at == written) {
      // The swap gives the thread bytes that later appends to staged cannot touch, and gives
      // staged the old buffer to fill again. The thread and the write below both only read hashed.
      hashed.swap(staged);
      written += hashed.size();
      hashing = std::async(std::launch::async, [this] {
        if (EVP_DigestUpdate(running.get(), hashed.data(), hashed.size()) != 1) hash_failed = true;
      });
      ok = write_at(staged_at, hashed.data(), hashed.size());
    } else {
      running.reset();
      ok = write_at(staged_at, staged.data(), staged.size());
    }
    staged.clear();
    return ok;
  }

  bool write_at(std::uint64_t position, const char* bytes, std::size_t length) {
    for (std::size_t done = 0; done < length;) {
      // pwrite may take fewer bytes than asked, so the loop goes on after those it took.
      const ssize_t n = ::pwrite(content, bytes + done, length - done, static_cast<off_t>(position + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail("cannot hold the content");
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  std::string running_md5() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Finishing uses the digest up, so a second call gives an empty string, as does a digest
    // dropped on the way.
    if (!running || EVP_DigestFinal_ex(running.get(), digest, &length) != 1) return std::string();
    running.reset();
    return hex_of(std::string(reinterpret_cast<const char*>(digest), length));
  }

  // The stream is over: size and MD5 checked, then the file or version stored.
  response finish(platform_model& m) {
    // This is a body that ended by itself before the end marker; upload deals with a broken one
    // before it comes here.
    if (at != done) return error_answer(400, "stream incomplete");
    if (covered != size) return error_answer(400, "size mismatch");
    if (!staged.empty() && !flush()) return error_answer(500, error);
    wait_hash();
    std::string known = written == size ? running_md5() : std::string();
    // A small content goes back to memory: a descriptor kept per file would run out with many files.
    // Without the running MD5 (pieces out of order) the content is read back for it.
    content_ref made;
    if (content < 0) {
      made = content_ref(std::move(held));
    } else if (size < kKeptInFile) {
      std::string bytes(static_cast<std::size_t>(size), '\0');
      for (std::size_t got = 0; got < bytes.size();) {
        const ssize_t n = ::pread(content, &bytes[got], bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return error_answer(500, "content lost");
        got += static_cast<std::size_t>(n);
      }
      ::close(content);
      made = content_ref(std::move(bytes));
    } else {
      // The new content takes the descriptor over, and content becomes -1 below so that the
      // destructor does not close it.
      made = content_ref::in_descriptor(content, std::move(known), static_cast<std::size_t>(size));
    }
    content = -1;
    if (made.md5() != md5) return error_answer(400, "md5 mismatch");
    std::int64_t id = target;
    if (new_file) {
      // The folder may already hold this name although the stream announced a new file. The
      // content then becomes that file's next version, and its id is the one answered.
      auto existing = m.file_named(target, file_name);
      if (existing)
        m.add_version(existing->id, made, user_id, true);
      else
        id = m.add_file(target, file_name, made, user_id, true);
      if (existing) id = existing->id;
    } else {
      m.add_version(target, made, user_id, true);
    }
    return response::json(200, file_json(m, *m.find_file(id)));
  }
};

upload_tasks::upload_tasks() = default;
upload_tasks::~upload_tasks() = default;

std::uint64_t upload_tasks::held(const std::string& task) const {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = tasks.find(task);
  return it == tasks.end() ? 0 : it->second->received;
}

bool upload_tasks::exists(const std::string& task) const {
  std::lock_guard<std::mutex> lock(mutex);
  return tasks.count(task) > 0;
}

std::size_t upload_tasks::count() const {
  std::lock_guard<std::mutex> lock(mutex);
  return tasks.size();
}

bool upload_tasks::busy(const std::string& task) const {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = tasks.find(task);
  return it != tasks.end() && it->second->busy;
}

bool upload_tasks::wait_held(const std::string& task, std::uint64_t n, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex);
  // A finished or cancelled task has left the map and does not satisfy this, however many bytes it
  // had; unless its id is used again, the wait runs to its timeout and gives false.
  return changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    auto it = tasks.find(task);
    return it != tasks.end() && it->second->received >= n;
  });
}

bool upload_tasks::wait_idle(const std::string& task, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex);
  // A missing task counts as idle, since settle and cancel take tasks out of the map.
  return changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    auto it = tasks.find(task);
    return it == tasks.end() || !it->second->busy;
  });
}

void upload_tasks::set_quota(std::optional<std::uint64_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex);
  quota = bytes;
}

struct upload_routes {
  static response check(upload_tasks& tasks, const recorded_request& req, platform_model& m) {
    auto me = bearer_user(req, m);
    if (!me) return unauthorized();
    rapidjson::Document doc;
    doc.Parse(req.body.data(), req.body.size());
    if (doc.HasParseError() || !doc.IsObject()) return error_answer(400, "bad body");
    auto text = [&](const char* name) {
      auto it = doc.FindMember(name);
      return it != doc.MemberEnd() && it->value.IsString()
                 ? std::string(it->value.GetString(), it->value.GetStringLength())
                 : std::string();
    };
    std::int64_t parent_id = 0;
    std::uint64_t size = 0;
    try {
      parent_id = std::stoll(text("parentFolder"));
      size = std::stoull(text("size"));
    } catch (const std::exception&) {
      return error_answer(400, "bad numbers");
    }
    const std::string task = text("task");
    {
      std::lock_guard<std::mutex> lock(tasks.mutex);
      auto it = tasks.tasks.find(task);
      // Comes before the quota, name and folder checks: a task that already holds bytes is to be
      // resumed, whatever those would say.
      if (it != tasks.tasks.end() && it->second->received > 0)
        return response::json(206, "{\"task\":{\"length\":" + std::to_string(it->second->received) + "}}");
      if (tasks.quota && size > *tasks.quota) return error_answer(507, "insufficient storage");
    }
    const std::string name = text("name");
    if (!valid_name(name)) return error_answer(422, "invalid name");
    auto parent = live_folder(m, parent_id <= 0 ? me->root_id : parent_id);
    if (!parent) return error_answer(404, "no such parent");
    auto existing = m.file_named(parent->id, name);
    if (!existing) {
      if (!parent->access.can_write) return error_answer(403, "not writable");
      return error_answer(404, "no such file");
    }
    if (existing->lock && existing->lock->user_id != me->id) return error_answer(423, "locked");
    if (!existing->access.can_write) return error_answer(403, "not writable");
    const std::string file = file_json(m, *existing);
    const content_ref current = existing->current();
    if (current.md5() == text("md5")) return response::json(200, "{\"file\":" + file + "}");
    std::string hashes;
    for (const auto& h : current.block_md5s()) hashes += (hashes.empty() ? "\"" : ",\"") + h + "\"";
    // The block MD5s of the current version let the sender find the blocks it can name in copy
    // records.
    return response::json(210, "{\"file\":" + file + ",\"hashes\":[" + hashes + "]}");
  }

  static response upload(upload_tasks& tasks, const recorded_request& req, platform_model& m, body_reader& body) {
    auto me = m.user_by_token(req.header("Token"));
    if (!me) return unauthorized();
    const std::string id = req.params.at("task");
    std::shared_ptr<upload_task> task;
    {
      std::lock_guard<std::mutex> lock(tasks.mutex);
      // Makes an empty slot for an unknown id. A task left by a broken request is found here with
      // its parse state, and this body is taken to start at stream offset received.
      auto& slot = tasks.tasks[id];
      if (!slot) {
        slot = std::make_shared<upload_task>();
        slot->user_id = me->id;
        slot->root_id = me->root_id;
      }
      if (slot->busy) return error_answer(409, "task busy");
      slot->busy = true;
      task = slot;
    }
    // Ends this request's hold on the task; keep leaves it in the map for a resume. The comparison
    // with task spares a new one started under the same id after a cancel.
    auto settle = [&](bool keep) {
      {
        std::lock_guard<std::mutex> lock(tasks.mutex);
        task->busy = false;
        auto it = tasks.tasks.find(id);
        if (!keep && it != tasks.tasks.end() && it->second == task) tasks.tasks.erase(it);
      }
      tasks.changed.notify_all();
    };
    std::string buffer(65536, '\0');
    for (;;) {
      // Read without the mutex, so that a slow sender does not hold up the other requests and the
      // waiting tests.
      const std::size_t n = body.read(&buffer[0], buffer.size());
      if (n == 0) break;
      bool ok;
      {
        // The parse state and received change together under the mutex, so the length that check
        // reports matches the point the parser reached.
        std::lock_guard<std::mutex> lock(tasks.mutex);
        ok = task->feed(buffer.data(), n, m);
        task->received += n;
      }
      tasks.changed.notify_all();
      if (!ok) {
        settle(false);
        return error_answer(400, task->error);
      }
    }
    // If the connection broke only after the end marker, the stream is complete and goes on to
    // finish.
    if (body.broken() && task->at != upload_task::done) {
      settle(true);
      return error_answer(500, "broken");
    }
    response r = task->finish(m);
    settle(false);
    return r;
  }

  static response cancel(upload_tasks& tasks, const recorded_request& req, platform_model& m) {
    if (!bearer_user(req, m)) return unauthorized();
    {
      std::lock_guard<std::mutex> lock(tasks.mutex);
      if (tasks.tasks.erase(req.params.at("task")) == 0) return error_answer(404, "no such task");
    }
    tasks.changed.notify_all();
    return response::json(204, "");
  }
};

std::shared_ptr<upload_tasks> install_upload_routes(server& srv) {
  // The handlers share ownership, so the tasks live on when the caller drops the returned pointer.
  auto tasks = std::make_shared<upload_tasks>();
  srv.add_route("POST", "/api/sync/check", [tasks](const recorded_request& req, platform_model& m) {
    return upload_routes::check(*tasks, req, m);
  });
  srv.add_stream_route("PUT", "/api/sync/upload/{task}",
                       [tasks](const recorded_request& req, platform_model& m, body_reader& body) {
                         return upload_routes::upload(*tasks, req, m, body);
                       });
  srv.add_route("DELETE", "/api/sync/upload/{task}", [tasks](const recorded_request& req, platform_model& m) {
    return upload_routes::cancel(*tasks, req, m);
  });
  return tasks;
}

}  // namespace fakeplatform
