#pragma once
// The platform test double: an HTTPS server on 127.0.0.1 with a certificate authority made
// at start-up (or kept from an earlier run), routes that answer from the platform model, a
// journal of the requests it received, and faults that tests inject per route and per request.
// One thread serves each connection, so a request held open blocks only its own connection.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platformmodel.h"
#include "testca.h"

namespace fakeplatform {

// The header the platform puts on every answer.
constexpr const char* version_header = "X-Fenwaldtech-Version";

struct header_field {
  std::string name;
  std::string value;
};

struct recorded_request {
  std::uint64_t sequence = 0;  // 1, 2, ... in arrival order
  int connection = 0;          // connection number, 1, 2, ... in accept order
  std::string method;          // as sent ("GET", "DELETE"...)
  std::string target;          // path and query as sent
  std::string path;            // target without the query
  std::string query;           // text after "?", empty when none
  std::string version;         // "HTTP/1.1"
  std::vector<header_field> headers;  // in arrival order, names as sent
  std::string body;
  std::map<std::string, std::string> params;  // captures of "{name}" route segments

  // Header lookups ignore the case of the name.
  bool has_header(const std::string& name) const;
  std::string header(const std::string& name) const;  // first value, empty when absent
  int header_count(const std::string& name) const;
  // Value of one query parameter (percent-decoded), empty when absent.
  std::string query_param(const std::string& name) const;
};

struct response {
  int status = 200;
  std::string reason;                 // empty: the usual phrase of the status
  std::vector<header_field> headers;  // sent in this order, after the version header
  std::string body;
  bool chunked = false;        // send with chunked coding and no Content-Length
  std::size_t pace_bytes = 0;  // when not 0, the body goes out in pieces of this size...
  int pace_ms = 0;             // ...with this pause before each piece
  // Called on the connection's thread before each body piece is sent (index from 0);
  // a test can hold the answer there until it has done something.
  std::function<void(std::size_t piece)> before_piece;

  void set_header(const std::string& name, const std::string& value);
  static response json(int status, const std::string& body);
  static response text(int status, const std::string& content_type, const std::string& body);
};

// A fault hits the requests that match method and path (see add_route for patterns).
struct fault {
  std::string method;          // empty: any method
  std::string path = "*";      // route pattern
  std::string query;           // not empty: each "name=value" of it ("&"-separated) must be
                               // in the request's query, so one depth of a listing can fail
  int skip = 0;                // matching requests let through before the fault acts
  int times = 1;               // matching requests it acts on; -1: all of them
  int status = 0;              // not 0: answer with this status instead (the body is kept)
  bool refuse = false;         // with a status: the route does not run, so the request changes
                               // nothing (else it runs and only its answer is replaced)
  std::string body;            // with replace_body: this body instead
  bool replace_body = false;
  int delay_ms = 0;            // wait before answering
  bool stall = false;          // hold the answer until the client leaves (then none goes
                               // out) or the test releases the stalls (then it goes out)
  std::string gate;            // with stall: the answer goes out once the test opens this
                               // gate, whatever release_stalls does (one stall let go alone)
  long long cut_after = -1;    // >= 0: close the connection after this many answer bytes
  std::string drop_header;     // leave this header out of the answer (any case)
  // Streamed routes only: after this many request-body bytes, stop reading the body and hold
  // the connection until the client leaves or the test releases it (stall), or close it
  // without an answer (cut). A client whose bytes wait unread cannot be seen to leave: its
  // end comes after them.
  long long body_stall_after = -1;
  long long body_cut_after = -1;
};

using handler = std::function<response(const recorded_request&, platform_model&)>;

// The body of a request on a streamed route, read as it arrives.
class body_reader {
 public:
  virtual ~body_reader() = default;
  // Up to `room` next bytes; 0 once the body is over or the connection is broken.
  virtual std::size_t read(char* out, std::size_t room) = 0;
  // The request announced no more bytes than arrived.
  virtual bool complete() const = 0;
  // The client left, or a fault cut the body: no answer will go out.
  virtual bool broken() const = 0;
};

// A streamed route's handler reads the body itself; its answer is sent unless the body broke.
// The journal keeps the first streamed_journal_limit bytes of such a body.
using stream_handler = std::function<response(const recorded_request&, platform_model&, body_reader&)>;
constexpr std::size_t streamed_journal_limit = 16 * 1024 * 1024;

class server {
 public:
  struct options {
    std::string version = "6.2.1100";  // value of the version header
    std::uint16_t port = 0;            // 0: any free port
    // A kept authority that issues the server's certificate; empty: a throw-away one.
    authority_pem authority;
    // The journal keeps only the latest this many requests (0: every one), and their bodies
    // only when asked: a platform that runs for days must not grow with its traffic.
    std::size_t journal_limit = 0;
    bool journal_bodies = true;
  };

  server();
  explicit server(options opts);
  ~server();
  server(const server&) = delete;
  server& operator=(const server&) = delete;

  // Makes the certificates, binds 127.0.0.1 and starts accepting. Throws on failure.
  void start();
  // Closes every connection and joins every thread; also done by the destructor.
  void stop();
  // The platform's process restarting: stop(), nothing listens for `down_ms`, then the same
  // port and certificate again. The model, routes and faults stay (its state is kept).
  void restart(int down_ms);

  std::uint16_t port() const { return bound_port; }
  std::string base_url() const;               // "https://127.0.0.1:<port>"
  const std::string& ca_pem() const { return certs.ca_pem; }
  // Writes the authority's certificate to a PEM file and returns its path.
  std::string write_ca_file(const std::string& folder) const;

  // Pattern: a path whose segments are matched exactly, "{name}" matching one segment
  // (captured into params), and a trailing "*" matching any rest. Method empty: any.
  // Later routes win over earlier ones for the same request.
  void add_route(const std::string& method, const std::string& pattern, handler h);
  // A route whose handler reads the request body as it arrives (same patterns and order).
  void add_stream_route(const std::string& method, const std::string& pattern, stream_handler h);
  void add_fault(const fault& f);
  void clear_faults();
  // Stalls held now go on as if they had no fault: bodies are read on, answers go out.
  void release_stalls();
  // Answers stalled behind this gate go out, and those that come to it later pass.
  void open_gate(const std::string& gate);
  // How many request bodies a stall holds at this moment.
  int held_stalls() const { return stalls_held.load(); }
  // How many answers a stall holds at this moment.
  int held_answers() const { return answers_held.load(); }
  void set_version(const std::string& version);

  std::vector<recorded_request> journal() const;
  std::size_t request_count() const;
  // The latest request of that method (empty: any) whose path matches the pattern (see
  // add_route), without a copy of the whole journal.
  std::optional<recorded_request> last_request(const std::string& method, const std::string& pattern) const;
  void clear_journal();
  // Waits until at least n requests were journaled.
  bool wait_for_requests(std::size_t n, int timeout_ms = 20000) const;

  platform_model& platform() { return model; }
  // Connections accepted since start (a client that reuses its connections opens few).
  int connections_accepted() const { return accepted.load(); }
  // Threads of connections that are still open or not yet joined.
  std::size_t connection_thread_count() const;

 private:
  struct route {
    std::string method;
    std::string pattern;
    handler h;
    stream_handler streamed;
  };
  struct active_fault {
    fault f;
    int seen = 0;
    int used = 0;
  };
  struct impl;
  friend struct impl;

  void accept_loop();
  void listen_on(std::uint16_t port);  // binds 127.0.0.1:port (0: any) and starts accepting
  bool pause(int ms);  // false when the server is stopping
  // The route that serves the request (its captures stored), or none.
  std::optional<route> find_route(recorded_request& req);
  fault take_fault(const recorded_request& req);
  bool gate_is_open(const std::string& gate) const;
  void record(const recorded_request& req);

  options opts;
  test_certificates certs;
  platform_model model;
  std::unique_ptr<impl> io;
  std::uint16_t bound_port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<int> stall_releases{0};
  std::vector<std::string> open_gates;  // under mutex
  std::atomic<int> stalls_held{0};
  std::atomic<int> answers_held{0};
  std::atomic<int> accepted{0};
  std::thread acceptor_thread;

  mutable std::mutex mutex;  // routes, faults, journal, connections, version
  mutable std::condition_variable journal_changed;
  std::condition_variable stop_signal;
  std::vector<route> routes;
  std::vector<active_fault> faults;
  std::vector<recorded_request> requests;
  std::vector<std::thread> connection_threads;
  std::vector<std::thread::id> finished_threads;  // ended, not joined yet
  std::vector<int> open_fds;
  std::uint64_t next_sequence = 1;
};

// A multipart/byteranges body as a platform sends it for several ranges of content.
// Ranges are inclusive {first, last}. The matching header is
// "Content-Type: multipart/byteranges; boundary=<boundary>".
std::string multipart_byteranges(const std::string& content,
                                 const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges,
                                 const std::string& boundary,
                                 const std::string& part_type = "application/octet-stream");

// True when pattern matches path; fills params with the "{name}" captures.
bool match_pattern(const std::string& pattern, const std::string& path,
                   std::map<std::string, std::string>* params);

}  // namespace fakeplatform
