#pragma once
// The lowest layer of every HTTP exchange: one libcurl multi handle and a small pool of
// easy handles per transport. A transport is used by one thread at a time and takes no
// lock; every thread that talks to the platform works on its own copy.
#include <curl/curl.h>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transfer/filepart.h"

class rawfile;

// The answer of one request.
struct http_response {
  // 0 answer received (any HTTP status), 1 time-out, 2 aborted by a callback, 3 not sent,
  // 4 any other transport failure.
  int transfer_state = 3;
  int http_status = 0;
  std::vector<std::string> header_lines;  // without line ends, in arrival order
  std::string body;                       // binary-safe
  std::string error_message;              // filled by basic_http_client::request
  int transport_error = 0;                // libcurl's code of a failed transfer (CURLcode)
};

using http_ssl_ctx_fn = CURLcode (*)(CURL*, void* ssl_ctx, void* data);
using http_write_fn = size_t (*)(char* bytes, size_t size, size_t count, void* data);
using http_read_fn = size_t (*)(char* dest, size_t size, size_t count, void* data);
using http_seek_fn = int (*)(void* data, curl_off_t offset, int origin);
using http_progress_fn = int (*)(void* data, curl_off_t dltotal, curl_off_t dlnow,
                                 curl_off_t ultotal, curl_off_t ulnow);
using http_header_fn = size_t (*)(char* bytes, size_t size, size_t count, void* data);

// The libcurl callbacks of the next prepared transfers. A null function means the
// transport's default, whose data pointer is then the transfer itself.
struct http_callbacks {
  http_ssl_ctx_fn ssl_ctx_function = nullptr;
  http_write_fn write_function = nullptr;
  void* write_data = nullptr;
  http_read_fn read_function = nullptr;
  void* read_data = nullptr;
  http_seek_fn seek_function = nullptr;
  void* seek_data = nullptr;
  http_progress_fn progress_function = nullptr;
  void* progress_data = nullptr;
  http_header_fn header_function = nullptr;
  void* header_data = nullptr;
};

// A file that a transfer reads its body from or writes its answer to.
struct transfer_file {
  static constexpr std::uint32_t buffer_capacity = 20000;
  static constexpr std::uint32_t buffer_empty = 20001;

  transfer_file();
  ~transfer_file();

  bool upload = false;
  bool download = false;
  std::string path;
  std::unique_ptr<rawfile> file;
  std::uint64_t file_size = 0;
  std::vector<char> buffer;
  std::uint32_t buffer_pos = buffer_empty;
  std::uint32_t buffer_count = 0;
};

// One prepared request, owned by its transport's lists.
struct http_transfer {
  ~http_transfer();

  int id = 0;
  CURL* easy = nullptr;
  int state = 0;  // 0 new, 1 running, 2 done (an answer arrived), 3 failed
  std::optional<CURLcode> error_code;
  curl_slist* header_list = nullptr;
  std::unique_ptr<std::vector<char>> body;  // copy of an in-memory request body
  std::uint32_t body_size = 0;
  std::uint32_t read_pos = 0;
  std::vector<std::string> header_lines;
  std::string answer;
  int http_status = 0;
  std::unique_ptr<transfer_file> file;

  // The progress function of the caller, which the low-speed check wraps: time spent in it
  // (a paused or throttled transfer waits there) never counts as a slow network.
  http_progress_fn progress_fn = nullptr;
  void* progress_data = nullptr;
  int low_speed_time = 0;  // seconds below 1 KiB/s before the transfer times out; 0: none
  bool low_speed_started = false;
  bool low_speed_timed_out = false;
  std::int64_t held_ns = 0;           // time spent in the caller's progress function
  std::int64_t check_start_ns = 0;    // active time at the start of the current check window
  std::uint64_t check_start_bytes = 0;
};

class http_transport {
 public:

  http_transport();
  http_transport(const http_transport& other);
  http_transport& operator=(const http_transport& other);
  virtual ~http_transport();

  void copy_settings(const http_transport* source);

  void set_proxy(const std::string& host, int port, int type, const std::string& user,
                 const std::string& password);
  void clear_proxy();
  void set_keepalive(int idle_seconds, int interval_seconds);
  void set_user_agent(const std::string& agent);
  void set_adaptive_timeout(int start, int step, int maximum);
  void set_fixed_timeout(int seconds);
  void get_timeouts(int* timeout, int* step, int* maximum) const;
  http_callbacks get_callbacks() const { return callbacks; }
  void set_callbacks(const http_callbacks& table) { callbacks = table; }

  bool ensure_multi();

  // Method: 0 HEAD, 1 GET, 2 POST, 3 PUT, 4 DELETE. The stream descriptor is caller-owned;
  // its first member is the body length in bytes (unsigned 64-bit).
  bool prepare(int* id_out, const std::string& url, int method,
               const std::vector<std::string>* header_lines, const std::string& body,
               bool upload_from_file, bool download_to_file, const std::string& path,
               const void* stream);
  bool prepare_in_memory(int* id_out, const std::string& url, int method,
                         const std::vector<std::string>* header_lines, const std::string& body);
  bool prepare_download_to_file(int* id_out, const std::string& url, int method,
                                const std::vector<std::string>* header_lines,
                                const std::string& body, const std::string& path);
  bool prepare_upload_from_file(int* id_out, const std::string& url, int method,
                                const std::vector<std::string>* header_lines,
                                const std::string& path);
  bool prepare_streamed(int* id_out, const std::string& url, int method,
                        const std::vector<std::string>* header_lines, const void* stream);

  void perform_all();
  std::unique_ptr<http_response> take_response(int id);

  // For tests and diagnostics.
  std::size_t idle_handle_count() const { return idle_handles.size(); }
  std::size_t running_count() const { return running.size(); }
  std::size_t finished_count() const { return finished.size(); }

 protected:
  bool compression = false;

 private:
  void collect_finished();
  void recycle_handle(CURL* easy);
  void release_multi();
  void free_transfer(std::unique_ptr<http_transfer> t);

  CURLM* multi = nullptr;
  int next_id = 0;
  std::list<std::unique_ptr<http_transfer>> running;
  std::list<std::unique_ptr<http_transfer>> finished;
  std::list<CURL*> idle_handles;

  std::string proxy_host;
  int proxy_port = 0;
  int proxy_type = 1;
  std::string proxy_user;
  std::string proxy_password;
  bool keepalive = false;
  int keepalive_idle = 0;
  int keepalive_interval = 0;
  std::string user_agent;
  bool adaptive_timeout = false;
  int timeout = 0;
  int timeout_step = 0;
  int timeout_max = 0;
  http_callbacks callbacks;
};

bool split_url(const std::string& url, std::string* scheme, std::string* host, int* port,
               std::string* path);
// The header lines of the last answer among them: a proxy's own answers (407, the tunnel's
// "200 Connection established") come first in the lines and are left out.
std::vector<std::string> final_header_block(const std::vector<std::string>& header_lines);
bool find_header_value(const std::vector<std::string>& header_lines, const std::string& name,
                       std::string* value);
std::string find_multipart_boundary(const std::vector<std::string>& header_lines);
std::optional<std::vector<FilePart>> parse_multipart_ranges(const char* body, std::size_t length,
                                                            const std::string& boundary);

// The default TLS context function: trusts the system's certificate store and, beside it, the
// certificates and CRLs of the CA bundle. Both are read once into one store that every context
// shares.
CURLcode load_ca_bundle(CURL* curl, void* ssl_ctx, void* data);

// Where the CA bundle is read from: the embedded ":/ca-bundle.crt" unless set otherwise
// (a resource or a PEM file). Process-wide. Setting it (again) reads the bundle anew and
// gives up open connections and TLS sessions, which were checked against the old one.
void set_ca_bundle_path(const std::string& path);
// How many times the bundle was read and parsed (for tests and diagnostics).
int ca_bundle_loads();
std::string ca_bundle_path();
// A PEM file of authorities trusted beside the bundle (the user's setting, for a platform that
// issues its own certificates); empty for none. Process-wide; setting it reads the trust anew.
void set_trusted_ca_file(const std::string& path);
std::string trusted_ca_file();
// The PEM text the TLS context function trusts: the bundle, then the user's trusted file;
// empty when the bundle cannot be read.
std::string read_ca_bundle();
