/*
 * Runs HTTP requests through one libcurl multi handle. Preparing a request builds a transfer
 * record, sets up an easy handle and gives back an id; perform_all then drives the prepared
 * transfers and blocks, and take_response hands out each result once by its id. Records move from
 * the running list to the finished list, and their easy handles return to a small idle pool.
 * Settings and callbacks are applied while preparing, so a change reaches later requests only. The
 * remaining functions take answers apart and keep the certificate store that TLS contexts share.
 */
#include "api/httptransport.h"

#include "api/transferstop.h"

#include "api/connectionshare.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <QRegularExpression>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <regex>

#include "fs/pathqueries.h"
#include "fs/rawfile.h"
#include "runtime/applogger.h"
#include "runtime/conversions.h"
#include "runtime/filehelpers.h"

// The embedded CA bundle lives in this static library; Qt needs it registered by hand.
static void init_platform_resources() {
  // Q_INIT_RESOURCE cannot be used inside a namespace, which is why this wrapper stands outside of
  // them. The once flag lets several threads arrive here first.
  static std::once_flag once;
  std::call_once(once, [] { Q_INIT_RESOURCE(platform_ca); });
}

namespace {

// rawfile codes: access 0 read / 1 write; share 5 none; disposition 0 open existing,
// 3 create always; seek origins 0 start / 1 current / 2 end.
bool open_for_reading(rawfile& f, const std::string& path) {
  f.init();
  return f.open(path, 0, 5, 0);
}
// Creating replaces an existing file at once, before the request is sent, so a transfer that fails
// later does not bring the old content back.
bool open_for_writing(rawfile& f, const std::string& path) {
  f.init();
  return f.open(path, 1, 5, 3);
}

// A short write counts as a failure.
bool write_all(rawfile& f, const char* bytes, std::uint64_t count) {
  std::uint64_t written = 0;
  return f.write(bytes, count, &written) && written == count;
}

// Guards both paths below. It may be taken while the trust store's mutex is held
// (shared_trust_store reads the bundle that way), so the trust store's mutex must not be taken
// while holding this one.
std::mutex ca_path_mutex;
std::string ca_path = ":/ca-bundle.crt";
// A PEM file of authorities trusted beside the bundle; empty for none.
std::string trusted_file;

// Default callbacks: their data pointer is the transfer itself.

constexpr curl_off_t kReserveAtMost = 64 * 1024 * 1024;

// Collects the answer in memory, or in the buffer of a download file that is written out whenever
// it is full. Returning anything but the number of bytes received makes libcurl fail the transfer,
// which is how a failed disk write is reported. The HTTP status is not looked at, so the body of
// an error answer goes to the file as well.
size_t default_write(char* bytes, size_t size, size_t count, void* data) {
  auto* t = static_cast<http_transfer*>(data);
  if (!t || !bytes) return 0;
  const size_t total = size * count;
  if (total == 0) return 0;
  if (!t->file || !t->file->download) {
    if (t->answer.empty() && t->easy) {
      // Grown by doubling, a 10 MiB answer would take 16 MiB; take what it announces.
      curl_off_t announced = -1;
      if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
          announced > 0 && announced <= kReserveAtMost)
        t->answer.reserve(static_cast<std::size_t>(announced));
    }
    t->answer.append(bytes, total);
    return total;
  }
  transfer_file& tf = *t->file;
  // A big block skips the buffer, but only when nothing is waiting in it; otherwise the new bytes
  // would land in the file ahead of older ones.
  if (total > transfer_file::buffer_capacity && tf.buffer_pos == transfer_file::buffer_empty) {
    return write_all(*tf.file, bytes, total) ? total : 0;
  }
  size_t taken = 0;
  while (taken < total) {
    // For a download, buffer_empty means nothing is waiting, and position 0 means buffer_count
    // bytes are still to be written. collect_finished relies on this for the last, partly filled
    // buffer.
    if (tf.buffer_pos == transfer_file::buffer_empty) {
      tf.buffer_pos = 0;
      tf.buffer_count = 0;
    }
    size_t room = transfer_file::buffer_capacity - tf.buffer_count;
    // If 10 bytes are free and 16 arrive, 10 fill the buffer, which is written out, and the next
    // round puts the other 6 at its start.
    size_t n = std::min(room, total - taken);
    std::memcpy(tf.buffer.data() + tf.buffer_count, bytes + taken, n);
    tf.buffer_count += static_cast<std::uint32_t>(n);
    taken += n;
    if (tf.buffer_count == transfer_file::buffer_capacity) {
      if (!write_all(*tf.file, tf.buffer.data(), tf.buffer_count)) return 0;
      tf.buffer_pos = transfer_file::buffer_empty;
      tf.buffer_count = 0;
    }
  }
  return taken;
}

// Refills the buffer from the file; false on a failing read (the end of the file included).
bool refill(transfer_file& tf) {
  std::uint64_t got = 0;
  if (!tf.file->read(tf.buffer.data(), transfer_file::buffer_capacity, &got)) return false;
  tf.buffer_pos = 0;
  tf.buffer_count = static_cast<std::uint32_t>(got);
  return true;
}

// Supplies the request body from the upload file or from memory. CURL_READFUNC_ABORT ends the
// request with CURLE_ABORTED_BY_CALLBACK, which take_response reports as state 2. A request with
// neither source, such as a streamed one without a read callback of its own, ends up there too.
size_t default_read(char* dest, size_t size, size_t count, void* data) {
  auto* t = static_cast<http_transfer*>(data);
  if (!t || !dest) return CURL_READFUNC_ABORT;
  const size_t wanted = size * count;
  if (wanted == 0) return 0;
  if (t->file && t->file->upload) {
    transfer_file& tf = *t->file;
    // A large request is read straight into libcurl's memory, but only with an empty buffer, since
    // buffered bytes come earlier in the file.
    if (wanted > transfer_file::buffer_capacity && tf.buffer_pos == transfer_file::buffer_empty) {
      std::uint64_t got = 0;
      if (!tf.file->read(dest, std::min<std::uint64_t>(wanted, UINT32_MAX), &got)) return CURL_READFUNC_ABORT;
      return static_cast<size_t>(got);
    }
    size_t copied = 0;
    while (copied < wanted) {
      if (tf.buffer_pos == transfer_file::buffer_empty) {
        if (!refill(tf)) return CURL_READFUNC_ABORT;
      }
      size_t avail = tf.buffer_count - tf.buffer_pos;
      if (avail == 0) {
        // A buffer that was not filled completely marks the end of the file. It is deliberately
        // not set to buffer_empty: the next call finds nothing available, copies nothing and
        // returns 0, which libcurl takes as the end of the body. With a capacity of 8 and a file
        // of 11 bytes, the refills give 8 and 3, and the 3 are the last.
        if (tf.buffer_count < transfer_file::buffer_capacity) break;  // short buffer used up
        tf.buffer_pos = transfer_file::buffer_empty;
        continue;
      }
      size_t n = std::min(avail, wanted - copied);
      std::memcpy(dest + copied, tf.buffer.data() + tf.buffer_pos, n);
      tf.buffer_pos += static_cast<std::uint32_t>(n);
      copied += n;
      if (tf.buffer_pos == tf.buffer_count) {
        if (tf.buffer_count < transfer_file::buffer_capacity) break;  // short refill: end here
        tf.buffer_pos = transfer_file::buffer_empty;
      }
    }
    return copied;
  }
  if (t->body) {
    // At the end of the body this gives 0, libcurl's sign that no more data follows.
    size_t n = std::min<size_t>(wanted, t->body_size - t->read_pos);
    std::memcpy(dest, t->body->data() + t->read_pos, n);
    t->read_pos += static_cast<std::uint32_t>(n);
    return n;
  }
  return CURL_READFUNC_ABORT;
}

// libcurl calls this when a body has to be sent again, for example after a proxy asked for
// authentication. CANTSEEK lets libcurl look for another way, while FAIL ends the request. What
// was received into a download file cannot be rewound.
int default_seek(void* data, curl_off_t offset, int origin) {
  auto* t = static_cast<http_transfer*>(data);
  if (!t) return CURL_SEEKFUNC_FAIL;
  if (t->file && t->file->download) return CURL_SEEKFUNC_CANTSEEK;
  if (t->file && t->file->upload) {
    transfer_file& tf = *t->file;
    const auto size = static_cast<curl_off_t>(tf.file_size);
    int raw_origin = 0;
    curl_off_t target = offset;
    if (origin == SEEK_SET) {
      if (offset < 0 || offset >= size) return CURL_SEEKFUNC_CANTSEEK;
    } else if (origin == SEEK_CUR) {
      // The file is ahead of what libcurl has seen by the unread part of the buffer. With 100
      // bytes buffered and 30 handed out, an offset of 0 must move the file back by 70.
      if (tf.buffer_pos != transfer_file::buffer_empty)
        target -= static_cast<curl_off_t>(tf.buffer_count - tf.buffer_pos);
      raw_origin = 1;
    } else if (origin == SEEK_END) {
      if (offset > 0 || size < -offset) return CURL_SEEKFUNC_CANTSEEK;
      raw_origin = 2;
    } else {
      return CURL_SEEKFUNC_CANTSEEK;
    }
    // The buffered bytes belong to the old position, so they are dropped before the file moves and
    // the next read refills from the new place.
    tf.buffer_pos = transfer_file::buffer_empty;
    tf.buffer_count = 0;
    return tf.file->seek(target, raw_origin) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_CANTSEEK;
  }
  if (t->body) {
    const auto size = static_cast<curl_off_t>(t->body_size);
    curl_off_t pos;
    if (origin == SEEK_SET) {
      if (offset < 0 || offset >= size) return CURL_SEEKFUNC_CANTSEEK;
      pos = offset;
    } else if (origin == SEEK_CUR) {
      pos = static_cast<curl_off_t>(t->read_pos) + offset;
      if (pos < 0 || pos >= size) return CURL_SEEKFUNC_CANTSEEK;
    } else if (origin == SEEK_END) {
      if (offset > 0 || -offset > size) return CURL_SEEKFUNC_CANTSEEK;
      pos = size + offset;
    } else {
      return CURL_SEEKFUNC_CANTSEEK;
    }
    // The checks above keep the position between 0 and body_size, so default_read's subtraction
    // cannot go below zero.
    t->read_pos = static_cast<std::uint32_t>(pos);
    return CURL_SEEKFUNC_OK;
  }
  return CURL_SEEKFUNC_FAIL;
}

int default_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return 0; }

constexpr std::uint64_t kLowSpeedLimit = 1024;  // bytes per second

// The steady clock is not moved by changes of the system time, which would otherwise distort the
// measured speed.
std::int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Calls the caller's progress function, then checks the transfer's speed over its active
// time only: libcurl's own check would count a transfer held in the function (paused, or
// throttled under 1 KiB/s) as a stalled network and time it out.
// The calling thread's stop (transferstop.h).
thread_local const std::atomic<bool>* t_stop_flag = nullptr;

// Set for every transfer; the caller's own progress function runs inside it. A result other than 0
// makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, and collect_finished then sorts
// out whether a timeout, the thread's stop or the caller was the reason.
int guarded_progress(void* data, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  if (t_stop_flag && t_stop_flag->load()) return 1;
  auto* t = static_cast<http_transfer*>(data);
  const std::int64_t before = monotonic_ns();
  const int rc = t->progress_fn ? t->progress_fn(t->progress_data, dltotal, dlnow, ultotal, ulnow) : 0;
  const std::int64_t after = monotonic_ns();
  t->held_ns += after - before;
  if (rc != 0 || t->low_speed_time <= 0) return rc;
  // Time spent in the caller's function is taken out: 50 seconds on the clock with 20 of them held
  // count as 30 active ones. Waiting for the server does count.
  const std::int64_t active = after - t->held_ns;
  const std::uint64_t moved = static_cast<std::uint64_t>(dlnow) + static_cast<std::uint64_t>(ulnow);
  // The first call only sets the starting point, as there is no window to measure yet.
  if (!t->low_speed_started) {
    t->low_speed_started = true;
    t->check_start_ns = active;
    t->check_start_bytes = moved;
    return 0;
  }
  const std::int64_t window_ns = active - t->check_start_ns;
  if (window_ns < std::int64_t(t->low_speed_time) * 1000000000) return 0;
  const double seconds = static_cast<double>(window_ns) / 1e9;
  // The average over the window decides. With a low_speed_time of 30 and a window of 30 seconds
  // the limit is 30720 bytes: 20000 bytes end the transfer, 40000 start a new window from here.
  if (static_cast<double>(moved - t->check_start_bytes) < kLowSpeedLimit * seconds) {
    t->low_speed_timed_out = true;
    return 1;
  }
  t->check_start_ns = active;
  t->check_start_bytes = moved;
  return 0;
}

// Stores each header line without its line end. The empty line that closes a header block is
// dropped, so the blocks of several answers follow each other directly; final_header_block
// separates them by their status lines.
size_t default_header(char* bytes, size_t size, size_t count, void* data) {
  auto* t = static_cast<http_transfer*>(data);
  if (!t || !bytes) return 0;
  const size_t total = size * count;
  std::string line(bytes, total);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!line.empty()) t->header_lines.push_back(std::move(line));
  return total;
}

}  // namespace

// ---- records ----

transfer_file::transfer_file() : file(std::make_unique<rawfile>()), buffer(buffer_capacity) {}
transfer_file::~transfer_file() {
  if (file) file->close();
}

// The header list belongs to the record because libcurl does not copy it. A handle that was given
// back to the pool has been set to null here before, so it is not cleaned up twice.
http_transfer::~http_transfer() {
  if (header_list) curl_slist_free_all(header_list);
  if (easy) curl_easy_cleanup(easy);
}

// ---- settings ----

http_transport::http_transport() { copy_settings(nullptr); }

http_transport::http_transport(const http_transport& other) { copy_settings(&other); }

http_transport& http_transport::operator=(const http_transport& other) {
  if (this == &other) return *this;
  copy_settings(&other);
  return *this;
}

http_transport::~http_transport() {
  // Order matters to libcurl: easy handles leave the multi handle first, are then cleaned up with
  // their records, and the multi handle goes last. Finished transfers have left it already.
  for (CURL* h : idle_handles) curl_easy_cleanup(h);
  idle_handles.clear();
  for (auto& t : running) {
    if (multi && t->easy) curl_multi_remove_handle(multi, t->easy);
  }
  running.clear();
  finished.clear();
  if (multi) curl_multi_cleanup(multi);
  multi = nullptr;
}

// Prepared transfers are moved to the finished list in state 3, so take_response still finds them
// by their ids.
void http_transport::release_multi() {
  if (!multi) return;
  // Transfers prepared on the old handle cannot run any more: they end as failures.
  for (auto& t : running) {
    curl_multi_remove_handle(multi, t->easy);
    t->state = 3;
    finished.push_back(std::move(t));
  }
  running.clear();
  curl_multi_cleanup(multi);
  multi = nullptr;
}

// Takes over the settings alone. Transfers, pooled handles and callbacks are not copied: a copy
// begins without them, and an assignment leaves the target's callbacks as they were.
void http_transport::copy_settings(const http_transport* source) {
  release_multi();
  next_id = 0;
  if (source) {
    proxy_host = source->proxy_host;
    proxy_port = source->proxy_port;
    proxy_type = source->proxy_type;
    proxy_user = source->proxy_user;
    proxy_password = source->proxy_password;
    keepalive = source->keepalive;
    keepalive_idle = source->keepalive_idle;
    keepalive_interval = source->keepalive_interval;
    user_agent = source->user_agent;
    adaptive_timeout = source->adaptive_timeout;
    timeout = source->timeout;
    timeout_step = source->timeout_step;
    timeout_max = source->timeout_max;
    compression = source->compression;
  } else {
    proxy_host.clear();
    proxy_port = 0;
    proxy_type = 1;
    proxy_user.clear();
    proxy_password.clear();
    keepalive = false;
    keepalive_idle = keepalive_interval = 0;
    user_agent.clear();
    adaptive_timeout = false;
    timeout = timeout_step = timeout_max = 0;
    compression = false;
  }
}

void http_transport::set_proxy(const std::string& host, int port, int type, const std::string& user,
                               const std::string& password) {
  // An incomplete proxy is ignored and the one set before stays; clear_proxy is the way to get rid
  // of it.
  if (host.empty() || port == 0) return;
  proxy_host = host;
  proxy_port = port;
  proxy_type = type;
  proxy_user = user;
  proxy_password = password;
}

void http_transport::clear_proxy() {
  proxy_host.clear();
  proxy_user.clear();
  proxy_password.clear();
  proxy_port = 0;
  proxy_type = 1;
}

void http_transport::set_keepalive(int idle_seconds, int interval_seconds) {
  // A zero does not switch keepalive off; the call is ignored and earlier values stay.
  if (idle_seconds == 0 || interval_seconds == 0) return;
  keepalive = true;
  keepalive_idle = idle_seconds;
  keepalive_interval = interval_seconds;
}

void http_transport::set_user_agent(const std::string& agent) { user_agent = agent; }

// take_response raises the timeout by one step after each request that timed out, up to the
// maximum. With 10, 5 and 30 the values are 10, 15, 20, 25 and 30, and each applies to requests
// prepared afterwards.
void http_transport::set_adaptive_timeout(int start, int step, int maximum) {
  adaptive_timeout = true;
  timeout = start;
  timeout_step = step;
  timeout_max = maximum;
}

void http_transport::set_fixed_timeout(int seconds) {
  adaptive_timeout = false;
  timeout_step = 0;
  timeout = seconds;
}

void http_transport::get_timeouts(int* out_timeout, int* out_step, int* out_max) const {
  if (out_timeout) *out_timeout = timeout;
  if (out_step) *out_step = timeout_step;
  if (out_max) *out_max = timeout_max;
}

// The multi handle is made on first use, so an object that only carries settings, such as a copy,
// costs no libcurl handle.
bool http_transport::ensure_multi() {
  if (multi) return true;
  multi = curl_multi_init();
  if (!multi) return false;
  curl_multi_setopt(multi, CURLMOPT_PIPELINING, 1L);
  curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, 10L);
  return true;
}

// ---- preparing ----

bool http_transport::prepare_in_memory(int* id_out, const std::string& url, int method,
                                       const std::vector<std::string>* header_lines,
                                       const std::string& body) {
  return prepare(id_out, url, method, header_lines, body, false, false, std::string(), nullptr);
}

bool http_transport::prepare_download_to_file(int* id_out, const std::string& url, int method,
                                              const std::vector<std::string>* header_lines,
                                              const std::string& body, const std::string& path) {
  return prepare(id_out, url, method, header_lines, body, false, true, path, nullptr);
}

bool http_transport::prepare_upload_from_file(int* id_out, const std::string& url, int method,
                                              const std::vector<std::string>* header_lines,
                                              const std::string& path) {
  return prepare(id_out, url, method, header_lines, std::string(), true, false, path, nullptr);
}

// The data itself comes from the read callback, which must be set before this call; `stream`
// serves here only to learn the length.
bool http_transport::prepare_streamed(int* id_out, const std::string& url, int method,
                                      const std::vector<std::string>* header_lines,
                                      const void* stream) {
  return prepare(id_out, url, method, header_lines, std::string(), false, false, std::string(), stream);
}

// Common path of the four public variants. On failure it returns false, leaves *id_out untouched
// and queues nothing; the record's destructor closes a file opened so far. An id may already be
// used up by then, so ids can have gaps.
bool http_transport::prepare(int* id_out, const std::string& url, int method,
                             const std::vector<std::string>* header_lines, const std::string& body,
                             bool upload_from_file, bool download_to_file, const std::string& path,
                             const void* stream) {
  if (url.empty()) return false;
  // A request has at most one source for its body: a file, a stream or the given text. Only a
  // download may have a text body beside its file, as for a POST whose answer goes to disk.
  if ((upload_from_file || download_to_file) && path.empty()) return false;
  if (upload_from_file && download_to_file) return false;
  if (upload_from_file && !body.empty()) return false;
  if (stream && !body.empty()) return false;
  if (!ensure_multi()) return false;

  auto t = std::make_unique<http_transfer>();
  t->id = next_id++;
  t->state = 0;

  std::uint64_t body_length = 0;
  if (upload_from_file) {
    t->file = std::make_unique<transfer_file>();
    t->file->upload = true;
    t->file->path = path;
    if (!open_for_reading(*t->file->file, path)) return false;
    // This size is both the length announced to the server and the bound that default_seek checks
    // against.
    t->file->file_size = genericfilesystem::file_size(path);
    body_length = t->file->file_size;
  } else if (stream) {
    // The object behind `stream` must begin with its length as a std::uint64_t, because only those
    // first eight bytes are read here.
    body_length = *static_cast<const std::uint64_t*>(stream);
  } else if (!body.empty()) {
    // The size and the read position of the body are kept in 32 bits.
    if (body.size() > UINT32_MAX) return false;
    // The body is copied, so the caller's string may go away before perform_all.
    t->body = std::make_unique<std::vector<char>>(body.begin(), body.end());
    t->body_size = static_cast<std::uint32_t>(body.size());
    body_length = t->body_size;
  }
  if (download_to_file) {
    t->file = std::make_unique<transfer_file>();
    t->file->download = true;
    t->file->path = path;
    if (!open_for_writing(*t->file->file, path)) return false;
  }

  CURL* easy = nullptr;
  if (!idle_handles.empty()) {
    easy = idle_handles.front();
    idle_handles.pop_front();
  } else {
    easy = curl_easy_init();
  }
  if (!easy) return false;
  // From here on, a failure has to give the easy handle back, since the record does not own it
  // yet.
  auto refuse = [&] {
    recycle_handle(easy);
    return false;
  };

  if (url.compare(0, 5, "https") == 0) {
    // Both the certificate chain and the host name are checked, whatever callback provides the
    // trust.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION,
                     callbacks.ssl_ctx_function ? callbacks.ssl_ctx_function : &load_ca_bundle);
    if (!callbacks.ssl_ctx_function) {
      // The shared store is the whole trust: libcurl reads no bundle of its own beside it, nor
      // keeps one in a cache.
      curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
#if LIBCURL_VERSION_NUM >= 0x075700
      curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
#endif
    }
  }
  // Connections made under another trust are never shared with the bundle's.
  curl_easy_setopt(easy, CURLOPT_SHARE, callbacks.ssl_ctx_function ? nullptr : thread_connection_share());

  const auto length = static_cast<curl_off_t>(body_length);
  // A body is sent only with methods 2, 3 and 4; with 0 and 1 it is ignored. An unlisted number
  // leaves libcurl's default, a GET.
  switch (method) {
    case 0:
      // This also passes the header lines to the write callback, so they show up in the answer's
      // body too.
      curl_easy_setopt(easy, CURLOPT_HEADER, 1L);
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
      break;
    case 1:
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      break;
    case 2:
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, length);
      break;
    case 3:
      curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, length);
      break;
    case 4:
      // A DELETE is set up as a POST so that it can carry a body, and then renamed on the wire.
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, length);
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
    default:
      break;
  }

  if (!proxy_host.empty()) {
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy_host.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYPORT, static_cast<long>(proxy_port));
    switch (proxy_type) {
      case 1: curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP)); break;
      case 2: curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_SOCKS4)); break;
      case 3: curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_SOCKS4A)); break;
      case 4: curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_SOCKS5)); break;
      case 5: curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_SOCKS5_HOSTNAME)); break;
      default: break;
    }
    // An HTTP proxy has to open a tunnel for https, so that TLS runs between the client and the
    // server and not up to the proxy only.
    if (proxy_type == 1 && url.compare(0, 5, "https") == 0)
      curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
    if (!proxy_user.empty()) {
      curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy_user.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxy_password.c_str());
      // libcurl picks a method that the proxy offers. This can take an extra round trip in which
      // the body is sent again through the seek callback.
      curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    }
  } else {
    // No proxy means direct: the proxy variables of the environment were already weighed by
    // the proxy choice, so libcurl must not take them up on its own.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  }
  if (keepalive) {
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, static_cast<long>(keepalive_idle));
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, static_cast<long>(keepalive_interval));
  }
  if (compression) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "deflate,gzip");
  if (!user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, user_agent.c_str());
  // A timeout of 0 leaves libcurl's own defaults. Otherwise the value limits the time to connect
  // and is the length of the low-speed window, while the transfer as a whole may take ten hours
  // (36000 seconds), so large files are not cut off.
  if (timeout != 0) {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 36000L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout));
    t->low_speed_time = timeout;  // checked by guarded_progress
  }

  // A header name without a value removes that header. libcurl then does not wait for a "100
  // Continue" before it sends a larger body.
  curl_slist* list = curl_slist_append(nullptr, "Expect:");
  if (!list) return refuse();
  if (header_lines) {
    for (const auto& line : *header_lines) {
      // When appending fails, the old list is still valid and must be freed here, because the
      // record does not own it before the loop has ended.
      curl_slist* grown = curl_slist_append(list, line.c_str());
      if (!grown) {
        curl_slist_free_all(list);
        return refuse();
      }
      list = grown;
    }
  }
  t->header_list = list;
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // The answer parsers read header lines as HTTP/1.1 sends them.
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));

  // The record lives on the heap, so this pointer stays valid while its unique_ptr moves between
  // the lists. Each callback gets the record or the caller's pointer, depending on whose function
  // is used; a caller's pointer must stay valid until perform_all returns.
  void* self = t.get();
  const http_callbacks& cb = callbacks;
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, cb.write_function ? cb.write_function : &default_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, cb.write_function ? cb.write_data : self);
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, cb.read_function ? cb.read_function : &default_read);
  curl_easy_setopt(easy, CURLOPT_READDATA, cb.read_function ? cb.read_data : self);
  curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, cb.seek_function ? cb.seek_function : &default_seek);
  curl_easy_setopt(easy, CURLOPT_SEEKDATA, cb.seek_function ? cb.seek_data : self);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  t->progress_fn = cb.progress_function ? cb.progress_function : &default_progress;
  t->progress_data = cb.progress_function ? cb.progress_data : self;
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &guarded_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, self);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, cb.header_function ? cb.header_function : &default_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, cb.header_function ? cb.header_data : self);

  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  // Redirects are not followed: a 3xx answer comes back like any other, with its status and header
  // lines.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);

  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    curl_multi_remove_handle(multi, easy);
    return refuse();
  }
  // Set only after nothing can fail any more. Earlier, a refusal would return the handle to the
  // pool and the record's destructor would clean up the same handle.
  t->easy = easy;
  *id_out = t->id;
  running.push_back(std::move(t));
  return true;
}

// ---- running ----

void http_transport::perform_all() {
  if (!ensure_multi()) return;
  for (auto& t : running) t->state = 1;
  for (;;) {
    int still_running = 0;
    CURLMcode rc;
    do {
      rc = curl_multi_perform(multi, &still_running);
    } while (rc == CURLM_CALL_MULTI_PERFORM);
    if (rc != CURLM_OK || still_running == 0) break;
    long wait_ms = 1000;
    long ms = -1;
    // libcurl's own wait is used below two seconds, otherwise one second: 1500 stays 1500, while
    // 5000 and "no timer" (-1) become 1000. The short wait keeps perform, and with it the progress
    // function and the stop flag, coming round regularly.
    if (curl_multi_timeout(multi, &ms) == CURLM_OK && ms >= 0) wait_ms = ms / 1000 <= 1 ? ms : 1000;
    // poll() has no descriptor-number ceiling, unlike select().
    if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), nullptr) != CURLM_OK) break;
  }
  collect_finished();
}

// First notes the result of each message, then clears up all running transfers, whether or not a
// message came for them. Afterwards the running list is empty and the files are closed.
void http_transport::collect_finished() {
  if (multi) {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      auto it = std::find_if(running.begin(), running.end(),
                             [&](const auto& t) { return t->easy == msg->easy_handle; });
      if (it == running.end()) continue;
      http_transfer& t = **it;
      if (msg->msg != CURLMSG_DONE) {
        t.state = 3;
      } else if (msg->data.result != CURLE_OK) {
        t.state = 3;
        t.error_code = msg->data.result;
        // libcurl knows only that a callback ended the transfer. A low speed is turned into a
        // timeout here, so take_response reports state 1 and can raise the adaptive timeout.
        if (t.error_code == CURLE_ABORTED_BY_CALLBACK && t.low_speed_timed_out)
          t.error_code = CURLE_OPERATION_TIMEDOUT;
        // Ended by the thread's stop: a failed request, as a cut connection is, never an
        // interruption, which its caller would have to catch.
        else if (t.error_code == CURLE_ABORTED_BY_CALLBACK && t_stop_flag && t_stop_flag->load())
          t.error_code = CURLE_RECV_ERROR;
      } else {
        long status = 0;
        CURLcode rc = curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        if (rc != CURLE_OK) {
          t.state = 3;
          t.error_code = rc;
        } else if (status == 0) {
          t.state = 3;
          t.error_code.reset();
        } else {
          t.http_status = static_cast<int>(status);
          t.state = 2;
          t.error_code = CURLE_OK;
        }
      }
    }
  }
  // Handles are removed only now, after the messages were read, because removing a handle makes
  // its message invalid.
  for (auto& t : running) {
    if (t->state == 0 || t->state == 1) t->state = 3;
    if (multi) curl_multi_remove_handle(multi, t->easy);
    if (t->file) {
      transfer_file& tf = *t->file;
      // The last part of a download rarely fills the buffer, so default_write has left it there.
      // It is written only for a complete transfer, and a failing write turns that into a failed
      // one.
      if (tf.download && t->state == 2 && tf.buffer_pos != transfer_file::buffer_empty &&
          tf.buffer_count > 0) {
        if (!write_all(*tf.file, tf.buffer.data(), tf.buffer_count)) t->state = 3;
      }
      // Destroying the record closes the file, so the caller can open it as soon as perform_all
      // returns.
      t->file.reset();
    }
    finished.push_back(std::move(t));
  }
  running.clear();
}

// Gives null for an unknown id and for one already taken. transfer_state is 0 for an HTTP answer
// with whatever status, 1 for a timeout, 2 when a callback ended the transfer and 4 for the other
// failures.
std::unique_ptr<http_response> http_transport::take_response(int id) {
  auto it = std::find_if(finished.begin(), finished.end(), [&](const auto& t) { return t->id == id; });
  if (it == finished.end()) return nullptr;
  std::unique_ptr<http_transfer> t = std::move(*it);
  finished.erase(it);
  auto r = std::make_unique<http_response>();
  if (t->state == 2) {
    r->http_status = t->http_status;
    r->header_lines = t->header_lines;
    r->body = std::move(t->answer);
    r->transfer_state = 0;
  } else if (t->error_code) {
    r->transport_error = *t->error_code;
    if (*t->error_code == CURLE_OPERATION_TIMEDOUT) {
      r->transfer_state = 1;
      log_warning("[Mis] Une requete a timeout ");
      // Affects requests prepared from now on; those already prepared keep the value they were
      // given.
      if (adaptive_timeout) timeout = std::min(timeout + timeout_step, timeout_max);
    } else if (*t->error_code == CURLE_ABORTED_BY_CALLBACK) {
      r->transfer_state = 2;
    } else {
      r->transfer_state = 4;
    }
  } else {
    r->transfer_state = 4;
  }
  free_transfer(std::move(t));
  return r;
}

// The handle is reset or cleaned up before the record frees the header list it pointed to.
// Clearing the pointer keeps the record's destructor from touching a pooled handle.
void http_transport::free_transfer(std::unique_ptr<http_transfer> t) {
  if (t->easy) {
    recycle_handle(t->easy);
    t->easy = nullptr;
  }
}

void http_transport::recycle_handle(CURL* easy) {
  // At most five handles are kept. Resetting clears the options but keeps open connections and the
  // share, so prepare has to set the share each time, even to null.
  if (idle_handles.size() > 4) {
    curl_easy_cleanup(easy);
    return;
  }
  curl_easy_reset(easy);
  idle_handles.push_back(easy);
}

// ---- answer helpers ----

bool split_url(const std::string& url, std::string* scheme, std::string* host, int* port,
               std::string* path) {
  // Without a port in the URL, http gives 80, https 443 and another scheme 0. Host and path come
  // back decoded, "/a%20b" as "/a b", so the path has to be encoded again before it goes into a
  // URL. Output pointers may be null.
  QUrl u(QString::fromUtf8(url.c_str()), QUrl::TolerantMode);
  if (!u.isValid()) return false;
  const std::string s = u.scheme().toUtf8().toStdString();
  if (scheme) *scheme = s;
  if (host) *host = u.host(QUrl::FullyDecoded).toUtf8().toStdString();
  if (path) *path = u.path(QUrl::FullyDecoded).toUtf8().toStdString();
  int p = u.port(-1);
  if (p < 0) p = s == "http" ? 80 : s == "https" ? 443 : 0;
  if (port) *port = p;
  return true;
}

// One request can collect several header blocks, for instance a proxy's reply to the tunnel
// request followed by the server's answer. The last line starting with "HTTP/" begins the block
// that counts; without such a line everything is returned.
std::vector<std::string> final_header_block(const std::vector<std::string>& header_lines) {
  auto last = header_lines.end();
  for (auto it = header_lines.begin(); it != header_lines.end(); ++it)
    if (it->compare(0, 5, "HTTP/") == 0) last = it;
  if (last == header_lines.end()) return header_lines;
  return std::vector<std::string>(last, header_lines.end());
}

// The first matching line wins, so lines of several answers should pass through final_header_block
// first. Upper and lower case do not matter: the name "content-length" finds 42 in
// "Content-Length: 42".
bool find_header_value(const std::vector<std::string>& header_lines, const std::string& name,
                       std::string* value) {
  // The name goes into the pattern as given, as the callers pass plain header names.
  QRegularExpression re(QString::fromStdString("^" + name + "\\s*:\\s*(?<value>[^\\r]*)$"),
                        QRegularExpression::CaseInsensitiveOption);
  for (const auto& line : header_lines) {
    QRegularExpressionMatch m = re.match(QString::fromUtf8(line.data(), static_cast<int>(line.size())));
    if (m.hasMatch()) {
      if (value) *value = m.captured("value").toUtf8().toStdString();
      return true;
    }
  }
  return false;
}

// A line ending in "multipart/byteranges; boundary=abc" gives "abc"; without a match the result is
// empty.
std::string find_multipart_boundary(const std::vector<std::string>& header_lines) {
  static const std::regex re("^Content-Type\\s*:.*boundary=([^\\r]*)\\r*$");
  for (const auto& line : header_lines) {
    std::smatch m;
    if (std::regex_match(line, m, re)) return m[1].str();
  }
  return {};
}

namespace {

// "Content-Range: bytes 0-99/1000" gives 0, 99 and 1000. A total given as "*" does not match and
// is refused, as is a number whose conversion throws.
bool parse_content_range(const std::string& line, std::int64_t* first, std::int64_t* last,
                         std::int64_t* total) {
  static const std::regex re("^content-range: bytes (\\d+)-(\\d+)/(\\d+)$");
  std::string lower = to_lower(line);
  std::smatch m;
  if (!std::regex_search(lower, m, re)) return false;
  try {
    *first = static_cast<std::int64_t>(string_to_int64(m[1].str()));
    *last = static_cast<std::int64_t>(string_to_int64(m[2].str()));
    *total = static_cast<std::int64_t>(string_to_int64(m[3].str()));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace

// Reads each part in a fixed order: delimiter, Content-Type, Content-Range, an empty line, the
// data and its line end. A result comes only with the closing delimiter; a body that breaks off or
// deviates gives nullopt instead of the parts read so far. What follows the closing delimiter is
// ignored.
std::optional<std::vector<FilePart>> parse_multipart_ranges(const char* body, std::size_t length,
                                                            const std::string& boundary) {
  static const std::regex content_type_re("^content-type\\s*:.*$");
  std::vector<FilePart> parts;
  std::size_t pos = 0;
  auto next_line = [&]() {
    std::size_t used = 0;
    std::string line = read_line(body + pos, length - pos, used);
    pos += used;
    return line;
  };
  if (!body) return std::nullopt;
  // Skips the line in front of the first delimiter without checking it.
  next_line();
  const std::string delimiter = "--" + boundary;
  while (pos < length) {
    std::string line = next_line();
    if (line != delimiter) {
      if (line == delimiter + "--") return parts;
      return std::nullopt;
    }
    if (!std::regex_match(to_lower(next_line()), content_type_re)) return std::nullopt;
    std::int64_t first = 0, last = 0, total = 0;
    // Refusing last < first here keeps the unsigned length below from wrapping round.
    if (!parse_content_range(next_line(), &first, &last, &total) || last < first) return std::nullopt;
    if (!next_line().empty()) return std::nullopt;
    // Both ends belong to the range, so 100-149 has 50 bytes. The data is taken by this count and
    // not by searching for the delimiter, since it may contain the same bytes.
    const std::uint64_t n = static_cast<std::uint64_t>(last - first) + 1;
    if (n == 0 || n > length - pos) return std::nullopt;
    FilePart part;
    part.data.assign(body + pos, body + pos + n);
    part.size = n;
    part.offset = static_cast<std::uint64_t>(first);
    parts.push_back(std::move(part));
    pos += n;
    if (pos >= length) return std::nullopt;
    if (!next_line().empty()) return std::nullopt;
  }
  return std::nullopt;
}

// ---- CA bundle ----

namespace {

// The system's certificate store with the bundle's certificates added, made once into one
// store that every TLS context uses.
struct trust_store {
  std::mutex mutex;
  X509_STORE* store = nullptr;
  int loads = 0;
};

trust_store& trust() {
  static auto* t = new trust_store;  // never destroyed: TLS contexts may outlive the statics
  return *t;
}

// The system's store (OpenSSL's default file and folder, which SSL_CERT_FILE and SSL_CERT_DIR
// may name) with the bundle's certificates and CRLs added; null when the text does not parse.
X509_STORE* parse_trust(const std::string& text) {
  X509_STORE* store = X509_STORE_new();
  if (!store) return nullptr;
  // As libcurl sets its own store: the given authorities first, and a certificate of the
  // bundle trusted as the end of a chain.
  X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  // A machine without a default store still has the bundle.
  if (X509_STORE_set_default_paths(store) != 1) ERR_clear_error();
  // Without bundle text the system's store is used alone.
  if (text.empty()) return store;
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  STACK_OF(X509_INFO)* infos = bio ? PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (!infos) {
    X509_STORE_free(store);
    return nullptr;
  }
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509) X509_STORE_add_cert(store, info->x509);
    if (info->crl) X509_STORE_add_crl(store, info->crl);
  }
  // The store holds its own references to the certificates and CRLs, so the parsed list can be
  // freed.
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  return store;
}

// A new reference to the shared store, made on first use; null when the bundle does not
// parse. An unreadable bundle adds nothing to the system's store, and is read again next time.
X509_STORE* shared_trust_store() {
  // The lock is held while the bundle is read and parsed, so threads that connect at the same time
  // wait for one load instead of each making their own.
  trust_store& t = trust();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.store) {
    X509_STORE_up_ref(t.store);
    return t.store;
  }
  const std::string text = read_ca_bundle();
  ++t.loads;
  X509_STORE* made = parse_trust(text);
  // A store made without bundle text is handed to the caller but not kept, so the next call tries
  // the file again.
  if (!made || text.empty()) return made;
  t.store = made;
  // One reference stays with trust(), the other goes to the caller, who must free it.
  X509_STORE_up_ref(t.store);
  return t.store;
}

}  // namespace

// The path changes before the store is dropped; the other way round, another thread could rebuild
// the store from the old path in between. The two locks are taken one after the other, not nested.
// TLS contexts that hold a reference keep the old store until they are freed.
void set_ca_bundle_path(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(ca_path_mutex);
    ca_path = path;
  }
  {
    trust_store& t = trust();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.store) X509_STORE_free(t.store);
    t.store = nullptr;
  }
  retire_connection_shares();
}

std::string ca_bundle_path() {
  std::lock_guard<std::mutex> lock(ca_path_mutex);
  return ca_path;
}

// The lock must be released before the call below, because ca_bundle_path and set_ca_bundle_path
// take the same mutex, which is not recursive. Setting the bundle path to its current value serves
// to drop the store.
void set_trusted_ca_file(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(ca_path_mutex);
    if (trusted_file == path) return;
    trusted_file = path;
  }
  set_ca_bundle_path(ca_bundle_path());
}

std::string trusted_ca_file() {
  std::lock_guard<std::mutex> lock(ca_path_mutex);
  return trusted_file;
}

std::string read_ca_bundle() {
  // The default path starts with ":/" and lies in Qt's resources, so they must be registered
  // before reading.
  init_platform_resources();
  std::string text = read_text_file(QString::fromStdString(ca_bundle_path()));
  const std::string file = trusted_ca_file();
  // When the bundle cannot be read, the additional file is not used either. The line break put
  // between the two texts keeps the markers of two certificates off the same line if the bundle
  // does not end with one.
  if (file.empty() || text.empty()) return text;
  // An unreadable file leaves the bundle as it is.
  if (const std::string extra = read_text_file(QString::fromStdString(file)); !extra.empty()) text += "\n" + extra;
  return text;
}

int ca_bundle_loads() {
  trust_store& t = trust();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.loads;
}

// Called by libcurl for a new TLS context, which must be OpenSSL's for the cast to hold. The
// context takes its own reference, so the one from shared_trust_store is freed here. Without a
// store the connection fails instead of falling back to another trust.
CURLcode load_ca_bundle(CURL*, void* ssl_ctx, void*) {
  X509_STORE* store = shared_trust_store();
  if (!store) return CURLE_SSL_CERTPROBLEM;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  X509_STORE_free(store);
  return CURLE_OK;
}

namespace transferstop {
// Applies to transfers that the calling thread runs. Only the pointer is kept, so the flag must
// outlive its use or be replaced by null first.
void set_thread_stop_flag(const std::atomic<bool>* flag) { t_stop_flag = flag; }
}  // namespace transferstop
