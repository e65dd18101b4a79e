#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "fakeplatform.h"
#include "routehelpers.h"

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace fakeplatform {

namespace {

// Sizes are compared first because std::equal reads b for the whole length of a. The characters
// are taken as unsigned char since tolower is undefined for negative values other than EOF.
bool iequals(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// Decodes "%41" to "A" and "+" to a space. An escape that is cut short or not hexadecimal, as in
// "100%" or "%zz", is copied as it stands, so stoi is handed two hex digits and does not throw.
std::string percent_decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() &&
        std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else if (s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// Keeps empty segments: "/a/b" gives "", "a", "b", and "/a/" gives "", "a", "". The loop runs
// while start <= size so that a trailing slash yields its last empty segment; match_pattern relies
// on this to tell "/a" from "/a/".
std::vector<std::string> split_path(const std::string& p) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t slash = p.find('/', start);
    if (slash == std::string::npos) slash = p.size();
    out.push_back(p.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 210: return "Content Different";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 507: return "Insufficient Storage";
    // A fault or a handler may set a code outside this table, and the status line still gets a
    // phrase.
    default: return "Status";
  }
}

// Every "name=value" item of `wanted` is a parameter of the request's query.
bool query_matches(const std::string& wanted, const recorded_request& req) {
  // The order of the parameters and extra ones in the request do not matter: "b=2" matches the
  // query "a=1&b=2". Names and values are compared decoded, and a name without "=" counts as
  // having an empty value. An empty `wanted` matches every request.
  std::size_t start = 0;
  while (start < wanted.size()) {
    std::size_t amp = wanted.find('&', start);
    if (amp == std::string::npos) amp = wanted.size();
    const std::string item = wanted.substr(start, amp - start);
    start = amp + 1;
    if (item.empty()) continue;
    const std::size_t eq = item.find('=');
    const std::string name = percent_decode(item.substr(0, eq));
    const std::string value = eq == std::string::npos ? std::string() : percent_decode(item.substr(eq + 1));
    const std::string& q = req.query;
    bool present = false;
    for (std::size_t at = 0; at <= q.size() && !q.empty();) {
      std::size_t end = q.find('&', at);
      if (end == std::string::npos) end = q.size();
      const std::string pair = q.substr(at, end - at);
      const std::size_t e = pair.find('=');
      if (percent_decode(pair.substr(0, e)) == name &&
          (e == std::string::npos ? std::string() : percent_decode(pair.substr(e + 1))) == value) {
        present = true;
        break;
      }
      at = end + 1;
    }
    if (!present) return false;
  }
  return true;
}

using tls_stream = ssl::stream<tcp::socket>;

// Counts a stall in its counter for as long as it holds.
struct counted_hold {
  std::atomic<int>& count;
  // The destructor undoes this on every way out of a hold, be it a break or a return. Copying is
  // barred because a copy would decrement without having incremented.
  explicit counted_hold(std::atomic<int>& c) : count(c) { ++count; }
  ~counted_hold() { --count; }
  counted_hold(const counted_hold&) = delete;
  counted_hold& operator=(const counted_hold&) = delete;
};

// Answers up to this size go out with their head in one write.
constexpr std::size_t one_write_limit = 256 * 1024;

// The body of a request on a streamed route, read piece by piece from the connection, with the
// body faults applied and the first bytes kept for the journal.
class streamed_body : public body_reader {
 public:
  // Keeps references to the connection's stream, buffer and parser, so it must not outlive the
  // request it was made for. The fault is copied, since read() clears its stall threshold.
  streamed_body(tls_stream& stream, boost::beast::flat_buffer& buffer,
                http::request_parser<http::buffer_body>& parser, const fault& f, int fd,
                const std::atomic<bool>& stopping, const std::atomic<int>& releases, int releases_seen,
                std::atomic<int>& held)
      : stream_(stream),
        buffer_(buffer),
        parser_(parser),
        fault_(f),
        fd_(fd),
        stopping_(stopping),
        releases_(releases),
        held_(held),
        releases_seen_(releases_seen) {}

  // Returns up to `room` bytes, and 0 at the end of the body or once it is broken; complete() and
  // broken() tell these apart. The thresholds shrink room first, so one read stops exactly at the
  // threshold and the next acts on it: with body_cut_after 100 and 80 bytes delivered, a room of
  // 64 becomes 20, and the following call breaks the body.
  std::size_t read(char* out, std::size_t room) override {
    if (broken_ || parser_.is_done() || room == 0) return 0;
    if (fault_.body_cut_after >= 0 && !limit(fault_.body_cut_after, room)) {
      broken_ = true;
      return 0;
    }
    if (fault_.body_stall_after >= 0 && !limit(fault_.body_stall_after, room)) {
      if (!hold()) {
        broken_ = true;
        return 0;
      }
      // The stall is over: with the threshold cleared, the rest of the body is read without being
      // measured against it.
      fault_.body_stall_after = -1;
    }
    for (;;) {
      auto& body = parser_.get().body();
      body.data = out;
      body.size = room;
      boost::system::error_code ec;
      http::read_some(stream_, buffer_, parser_, ec);
      // buffer_body reports need_buffer when `out` has been filled, which is a normal end of a
      // step here and not a failure.
      if (ec == http::error::need_buffer) ec = {};
      if (ec) {
        broken_ = true;
        return 0;
      }
      // The parser lowers body.size by what it wrote, so the difference is the number of new
      // bytes. It can be 0 while the body still goes on, for example when only chunk framing
      // arrived; the loop then reads again, because returning 0 would look like the end.
      const std::size_t n = room - body.size;
      if (n > 0 || parser_.is_done()) {
        delivered_ += n;
        if (kept_.size() < streamed_journal_limit)
          kept_.append(out, std::min(n, streamed_journal_limit - kept_.size()));
        return n;
      }
    }
  }
  bool complete() const override { return parser_.is_done(); }
  bool broken() const override { return broken_; }

  // Reads what the handler left of the body, so the answer goes out after the whole request.
  void drain() {
    // read() applies the body faults here too, so a threshold the handler did not reach can still
    // cut or stall the request.
    char scratch[65536];
    while (!broken_ && !parser_.is_done() && read(scratch, sizeof scratch) > 0) {
    }
  }
  std::string take_kept() { return std::move(kept_); }

 private:
  // Shrinks room to the bytes left before the threshold; false when none is left.
  bool limit(long long threshold, std::size_t& room) const {
    // Both callers check that the threshold is not negative, so the cast keeps its value.
    const auto at = static_cast<unsigned long long>(threshold);
    if (delivered_ >= at) return false;
    room = static_cast<std::size_t>(std::min<unsigned long long>(room, at - delivered_));
    return true;
  }
  // Reads nothing more until the client goes away or the server stops (false), or the test
  // releases the stall (true). Only a hang-up is watched, so the body bytes waiting unread do
  // not wake the loop.
  bool hold() {
    const counted_hold counted(held_);
    while (!stopping_) {
      if (releases_.load() != releases_seen_) return true;
      pollfd p{fd_, POLLRDHUP, 0};
      // POLLHUP and POLLERR are reported without being asked for. The 50 ms timeout bounds how
      // late a release is noticed, since a release changes a counter and not the socket.
      const int n = ::poll(&p, 1, 50);
      if (n > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return false;
    }
    return false;
  }

  tls_stream& stream_;
  boost::beast::flat_buffer& buffer_;
  http::request_parser<http::buffer_body>& parser_;
  fault fault_;
  int fd_;
  const std::atomic<bool>& stopping_;
  const std::atomic<int>& releases_;
  std::atomic<int>& held_;
  int releases_seen_;
  unsigned long long delivered_ = 0;
  bool broken_ = false;
  std::string kept_;
};

}  // namespace

// ---- recorded_request / response ----

bool recorded_request::has_header(const std::string& name) const { return header_count(name) > 0; }

// Gives the first header of that name. A missing header and an empty one both read as "";
// has_header tells them apart.
std::string recorded_request::header(const std::string& name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return h.value;
  return {};
}

int recorded_request::header_count(const std::string& name) const {
  int n = 0;
  for (const auto& h : headers)
    if (iequals(h.name, name)) ++n;
  return n;
}

// Returns the decoded value of the first parameter with that name. "" stands for a missing
// parameter as well as for one without a value.
std::string recorded_request::query_param(const std::string& name) const {
  std::size_t start = 0;
  while (start <= query.size() && !query.empty()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string::npos) amp = query.size();
    std::string item = query.substr(start, amp - start);
    std::size_t eq = item.find('=');
    std::string key = percent_decode(item.substr(0, eq));
    if (key == name) return eq == std::string::npos ? std::string() : percent_decode(item.substr(eq + 1));
    start = amp + 1;
  }
  return {};
}

// Replaces the first header of that name, whatever its case, and adds one only when there is none;
// this avoids sending a second Content-Type next to the one text() sets.
void response::set_header(const std::string& name, const std::string& value) {
  for (auto& h : headers)
    if (iequals(h.name, name)) {
      h.value = value;
      return;
    }
  headers.push_back({name, value});
}

response response::json(int status, const std::string& body) {
  return text(status, "application/json; charset=utf-8", body);
}

response response::text(int status, const std::string& content_type, const std::string& body) {
  response r;
  r.status = status;
  r.body = body;
  if (!content_type.empty()) r.headers.push_back({"Content-Type", content_type});
  return r;
}

bool match_pattern(const std::string& pattern, const std::string& path,
                   std::map<std::string, std::string>* params) {
  if (pattern == "*") return true;
  std::vector<std::string> pp = split_path(pattern);
  std::vector<std::string> sp = split_path(path);
  std::map<std::string, std::string> caps;
  for (std::size_t i = 0; i < pp.size(); ++i) {
    if (pp[i] == "*" && i + 1 == pp.size()) {
      if (params) *params = caps;
      return true;
    }
    if (i >= sp.size()) return false;
    const std::string& seg = pp[i];
    if (seg.size() >= 2 && seg.front() == '{' && seg.back() == '}') {
      if (sp[i].empty()) return false;
      caps[seg.substr(1, seg.size() - 2)] = percent_decode(sp[i]);
    } else if (seg != sp[i]) {
      return false;
    }
  }
  if (pp.size() != sp.size()) return false;
  if (params) *params = caps;
  return true;
}

// Both ends of a range are inclusive, and the bytes are clamped to the content: of 10 bytes, the
// range 8 to 20 yields min(20, 9) - 8 + 1 = 2 bytes. A range that starts past the end or runs
// backwards gets its part headers and no bytes. The first < size check also keeps size() - 1 from
// wrapping on empty content.
std::string multipart_byteranges(const std::string& content,
                                 const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges,
                                 const std::string& boundary, const std::string& part_type) {
  std::string out;
  for (const auto& [first, last] : ranges) {
    out += "\r\n--" + boundary + "\r\n";
    out += "Content-Type: " + part_type + "\r\n";
    out += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
           std::to_string(content.size()) + "\r\n\r\n";
    if (first < content.size() && last >= first)
      out += content.substr(first, std::min<std::uint64_t>(last, content.size() - 1) - first + 1);
  }
  out += "\r\n--" + boundary + "--\r\n";
  return out;
}

// ---- server ----

struct server::impl {
  // Declared before the acceptor, which is built on it and must be destroyed first.
  asio::io_context ioc;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{ioc};
};

server::server() : server(options{}) {}
server::server(options o) : opts(std::move(o)), io(std::make_unique<impl>()) {}

server::~server() { stop(); }

// Loads the certificates and the TLS context; restart() goes through listen_on() alone, so a
// client that trusted the CA before a restart can go on using it.
void server::start() {
  certs = opts.authority.cert_pem.empty() ? make_test_certificates() : certificates_from(opts.authority, 397);
  io->tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                      ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  io->tls.use_certificate_chain(asio::buffer(certs.server_cert_pem));
  io->tls.use_private_key(asio::buffer(certs.server_key_pem), ssl::context::pem);
  listen_on(opts.port);
}

void server::listen_on(std::uint16_t port) {
  // Port 0 lets the system pick a free port, which is read back below; restart() passes the port
  // bound before.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
  io->acceptor.open(ep.protocol());
  // Lets a restart bind the port again while old connections on it are still in TIME_WAIT.
  io->acceptor.set_option(tcp::acceptor::reuse_address(true));
  io->acceptor.bind(ep);
  io->acceptor.listen();
  // Written only when it changes: a restart binds the same port while clients read it.
  const std::uint16_t bound = io->acceptor.local_endpoint().port();
  if (bound != bound_port) bound_port = bound;
  acceptor_thread = std::thread([this] { accept_loop(); });
}

void server::stop() {
  // True before start() and after an earlier stop(), so the destructor can call this in either
  // case.
  if (!acceptor_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the lock that the accept loop holds while it registers a connection: that
    // connection is either in open_fds already and shut down here, or the loop sees the flag and
    // drops it. The lock also keeps pause() from missing the notification between its check and
    // its wait.
    stopping = true;
    for (int fd : open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  stop_signal.notify_all();
  // Long polls wait in the model and not on a socket; their threads could otherwise not be joined
  // before their waiting time ran out.
  model.wake_all();
  ::shutdown(io->acceptor.native_handle(), SHUT_RDWR);
  // The shutdown above wakes the blocking accept. This thread is joined before the connection
  // threads are collected, because it is the one that adds to them.
  acceptor_thread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Moved out under the lock but joined without it: each connection thread needs the mutex at
    // its end to take itself off the lists, so joining with it held would deadlock.
    threads.swap(connection_threads);
  }
  for (auto& t : threads) t.join();
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The system may reuse thread ids, and one left here could make a running connection of the
    // next start look finished.
    finished_threads.clear();
  }
  boost::system::error_code ec;
  io->acceptor.close(ec);
}

// Blocks the caller for down_ms while nothing listens. Routes, faults, journal and model stay as
// they are. The flag must be cleared before listen_on() starts the accept loop, which would
// otherwise end at its first connection, and the model must let long polls wait again before
// handlers run.
void server::restart(int down_ms) {
  stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(down_ms));
  stopping = false;
  model.wait_again();
  listen_on(bound_port);
}

std::string server::base_url() const { return "https://127.0.0.1:" + std::to_string(bound_port); }

// Call it after start(), which sets both the CA and the port. The port in the name keeps servers
// running side by side from overwriting each other's file.
std::string server::write_ca_file(const std::string& folder) const {
  std::string path = folder + "/fakeplatform-ca-" + std::to_string(bound_port) + ".pem";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << certs.ca_pem;
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

void server::add_route(const std::string& method, const std::string& pattern, handler h) {
  std::lock_guard<std::mutex> lock(mutex);
  routes.push_back({method, pattern, std::move(h), nullptr});
}

void server::add_stream_route(const std::string& method, const std::string& pattern, stream_handler h) {
  std::lock_guard<std::mutex> lock(mutex);
  routes.push_back({method, pattern, nullptr, std::move(h)});
}

void server::add_fault(const fault& f) {
  std::lock_guard<std::mutex> lock(mutex);
  faults.push_back({f, 0, 0});
}

void server::clear_faults() {
  std::lock_guard<std::mutex> lock(mutex);
  faults.clear();
}

// A counter rather than a flag: it frees the requests that noted a lower count, while a request
// that arrives later notes the new count and stalls again.
void server::release_stalls() { ++stall_releases; }

// Unlike release_stalls(), this lasts: an answer that stalls on this gate later finds it open and
// goes straight out.
void server::open_gate(const std::string& gate) {
  std::lock_guard<std::mutex> lock(mutex);
  open_gates.push_back(gate);
}

void server::set_version(const std::string& version) {
  std::lock_guard<std::mutex> lock(mutex);
  opts.version = version;
}

// A copy made under the lock, so a test can walk through it while connections go on adding
// requests.
std::vector<recorded_request> server::journal() const {
  std::lock_guard<std::mutex> lock(mutex);
  return requests;
}

std::size_t server::request_count() const {
  std::lock_guard<std::mutex> lock(mutex);
  return requests.size();
}

std::optional<recorded_request> server::last_request(const std::string& method, const std::string& pattern) const {
  std::lock_guard<std::mutex> lock(mutex);
  for (auto it = requests.rbegin(); it != requests.rend(); ++it)
    if ((method.empty() || it->method == method) && match_pattern(pattern, it->path, nullptr)) return *it;
  return std::nullopt;
}

std::size_t server::connection_thread_count() const {
  std::lock_guard<std::mutex> lock(mutex);
  return connection_threads.size();
}

void server::clear_journal() {
  std::lock_guard<std::mutex> lock(mutex);
  requests.clear();
}

// Counts the entries the journal holds now, so clear_journal() and the trimming in record() lower
// the number reached. False when the time ran out first.
bool server::wait_for_requests(std::size_t n, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex);
  return journal_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                  [&] { return requests.size() >= n; });
}

void server::record(const recorded_request& req) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    // With a journal_limit of 100 the journal grows to 199 entries, and the 200th request trims it
    // to the newest 100.
    requests.push_back(req);
    if (!opts.journal_bodies) requests.back().body.clear();
    // Dropped a batch at a time, so each request does not move the whole journal.
    if (opts.journal_limit > 0 && requests.size() >= 2 * opts.journal_limit)
      requests.erase(requests.begin(), requests.end() - static_cast<std::ptrdiff_t>(opts.journal_limit));
  }
  journal_changed.notify_all();
}

// Sleeps for ms but wakes at once when the server stops; false means it is stopping and the
// connection should end. The wait gives the mutex up, so other connections go on meanwhile.
bool server::pause(int ms) {
  std::unique_lock<std::mutex> lock(mutex);
  stop_signal.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping.load(); });
  return !stopping;
}

bool server::gate_is_open(const std::string& gate) const {
  std::lock_guard<std::mutex> lock(mutex);
  return std::find(open_gates.begin(), open_gates.end(), gate) != open_gates.end();
}

// Takes the first fault that matches and still has uses left. With skip 1 and times 2 the first
// matching request passes, the second and third get the fault, and later ones fall through to the
// next fault in the list. A negative `times` sets no limit. A request that takes a fault is not
// counted as seen by those after it.
fault server::take_fault(const recorded_request& req) {
  std::lock_guard<std::mutex> lock(mutex);
  for (auto& a : faults) {
    if (!a.f.method.empty() && a.f.method != req.method) continue;
    if (!match_pattern(a.f.path, req.path, nullptr)) continue;
    if (!query_matches(a.f.query, req)) continue;
    ++a.seen;
    if (a.seen <= a.f.skip) continue;
    if (a.f.times >= 0 && a.used >= a.f.times) continue;
    ++a.used;
    return a.f;
  }
  return fault{};
}

// Searches from the newest route back, so a route added later overrides an older one for the same
// path. The route is returned as a copy: the handler then runs without the lock, and routes can be
// added meanwhile.
std::optional<server::route> server::find_route(recorded_request& req) {
  std::lock_guard<std::mutex> lock(mutex);
  for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
    if (!it->method.empty() && it->method != req.method) continue;
    std::map<std::string, std::string> caps;
    if (!match_pattern(it->pattern, req.path, &caps)) continue;
    req.params = caps;
    return *it;
  }
  return std::nullopt;
}

void server::accept_loop() {
  int next_connection = 1;
  for (;;) {
    tcp::socket sock(io->ioc);
    boost::system::error_code ec;
    io->acceptor.accept(sock, ec);
    // stop() sets the flag before it shuts the listening socket down, so a wake-up it caused ends
    // the loop here whatever the error code says.
    if (stopping) break;
    if (ec) {
      if (ec == asio::error::operation_aborted || ec == asio::error::invalid_argument ||
          ec == asio::error::bad_descriptor)
        break;
      continue;
    }
    // Without this every answer written in more than one piece waits on the client's delayed
    // acknowledgement.
    sock.set_option(tcp::no_delay(true), ec);
    int fd = sock.native_handle();
    int number = next_connection++;
    ++accepted;
    std::unique_lock<std::mutex> lock(mutex);
    if (stopping) break;
    // Threads of connections that ended are joined here, so a long run does not pile them up.
    std::vector<std::thread> ended;
    for (auto it = connection_threads.begin(); it != connection_threads.end();) {
      auto done = std::find(finished_threads.begin(), finished_threads.end(), it->get_id());
      if (done == finished_threads.end()) {
        ++it;
        continue;
      }
      finished_threads.erase(done);
      ended.push_back(std::move(*it));
      it = connection_threads.erase(it);
    }
    open_fds.push_back(fd);
    connection_threads.emplace_back([this, number, s = std::move(sock)]() mutable {
      // Read before the socket is moved into the stream; the polls and the shutdown below work on
      // the bare descriptor.
      int own_fd = s.native_handle();
      {
        ssl::stream<tcp::socket> stream(std::move(s), io->tls);
        boost::system::error_code hec;
        stream.handshake(ssl::stream_base::server, hec);
        if (!hec) {
          // Outlives the single request: a read can take in the first bytes of the next one, which
          // the next read_header must find here.
          boost::beast::flat_buffer buffer;
          for (;;) {
            // Only the head is read at first, so that the route and the fault can decide how the
            // body is taken: in pieces for a streamed route, whole otherwise. This parser is then
            // moved, with its state, into one of the fitting body type.
            http::request_parser<http::empty_body> head;
            // The header's announced length is checked against the limit as it is read (an
            // empty limit would refuse every body here).
            head.body_limit(std::numeric_limits<std::uint64_t>::max());
            boost::system::error_code rec;
            http::read_header(stream, buffer, head, rec);
            if (rec) break;
            const auto& msg = head.get();
            recorded_request req;
            req.connection = number;
            req.method = std::string(msg.method_string());
            req.target = std::string(msg.target());
            std::size_t q = req.target.find('?');
            // The query is kept encoded, since decoding it before it is split would turn an
            // escaped "&" inside a value into a separator. Without a "?" q is npos and the whole
            // target is the path.
            req.path = percent_decode(req.target.substr(0, q));
            if (q != std::string::npos) req.query = req.target.substr(q + 1);
            req.version = msg.version() == 11 ? "HTTP/1.1" : msg.version() == 10 ? "HTTP/1.0" : "HTTP/?";
            for (const auto& field : msg)
              req.headers.push_back({std::string(field.name_string()), std::string(field.value())});
            const bool close = !msg.keep_alive();
            {
              std::lock_guard<std::mutex> lock(mutex);
              // Numbered once the head is read, while the journal is filled after the handler ran;
              // with several connections the two orders can differ.
              req.sequence = next_sequence++;
            }
            std::optional<route> target = find_route(req);
            // Counted before the fault is taken: a release made once it was taken (while the route
            // runs, or before the answer reaches its stall) lets this request go too.
            const int releases_seen = stall_releases.load();
            fault f = take_fault(req);
            response r;
            // A refusal answers without running the handler. A fault that only sets a status lets
            // the handler run, with its effects on the model, and changes the answer afterwards.
            const bool refused = f.refuse && f.status != 0;
            if (target && target->streamed && !refused) {
              http::request_parser<http::buffer_body> parser(std::move(head));
              parser.body_limit(std::numeric_limits<std::uint64_t>::max());
              streamed_body body(stream, buffer, parser, f, own_fd, stopping, stall_releases, releases_seen,
                                 stalls_held);
              try {
                r = target->streamed(req, model, body);
              } catch (const std::exception&) {
                r = response::json(500, std::string("{\"error\":\"handler failed\"}"));
              }
              body.drain();
              req.body = body.take_kept();
              // A broken body is journaled as well, so a test can look at the cut upload although
              // its connection ends without an answer.
              record(req);
              if (body.broken()) break;
            } else {
              http::request_parser<http::string_body> parser(std::move(head));
              parser.body_limit(std::uint64_t(1) << 31);
              http::read(stream, buffer, parser, rec);
              // A body that breaks off or exceeds the limit of 2^31 bytes (2 GiB) ends the
              // connection with neither an answer nor a journal entry.
              if (rec) break;
              req.body = parser.get().body();
              if (refused) {
                r = error_answer(f.status, "refused");
              } else if (!target || !target->h) {
                r = response::json(404, "{\"error\":\"no such route\"}");
              } else {
                try {
                  r = target->h(req, model);
                } catch (const std::exception&) {
                  r = response::json(500, std::string("{\"error\":\"handler failed\"}"));
                }
              }
              record(req);
            }
            // The request is in the journal by now, so a test can wait for it there and act while
            // the answer is still delayed or held.
            if (f.status) r.status = f.status;
            if (f.replace_body) r.body = f.body;
            if (f.delay_ms > 0 && !pause(f.delay_ms)) break;
            if (f.stall) {
              // Hold the answer until the client goes away or the server stops (the connection
              // then ends without one), or the test releases the stalls (it then goes out).
              bool released = false;
              const counted_hold counted(answers_held);
              while (!stopping) {
                if (f.gate.empty() ? stall_releases.load() != releases_seen : gate_is_open(f.gate)) {
                  released = true;
                  break;
                }
                pollfd p{own_fd, POLLIN | POLLRDHUP, 0};
                int n = ::poll(&p, 1, 50);
                if (n > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) break;
                if (n > 0 && (p.revents & POLLIN)) {
                  char c;
                  // Peeking leaves the bytes for the TLS stream to read later; 0 means the client
                  // has closed its side.
                  if (::recv(own_fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) break;
                }
              }
              if (!released) break;
            }
            std::string version;
            {
              std::lock_guard<std::mutex> lock(mutex);
              version = opts.version;
            }
            // A HEAD answer still announces the Content-Length of the body it leaves out.
            const bool head_only = req.method == "HEAD";
            std::string head_block = "HTTP/1.1 " + std::to_string(r.status) + " " +
                                     (r.reason.empty() ? reason_phrase(r.status) : r.reason) + "\r\n";
            // Covers the version header and Content-Length written here as well as the handler's
            // own headers. Transfer-Encoding and Connection are written regardless.
            auto dropped = [&](const std::string& name) {
              return !f.drop_header.empty() && iequals(name, f.drop_header);
            };
            if (!dropped(version_header)) head_block += std::string(version_header) + ": " + version + "\r\n";
            for (const auto& h : r.headers)
              if (!dropped(h.name)) head_block += h.name + ": " + h.value + "\r\n";
            if (r.chunked)
              head_block += "Transfer-Encoding: chunked\r\n";
            else if (!dropped("Content-Length"))
              head_block += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
            if (close) head_block += "Connection: close\r\n";
            head_block += "\r\n";

            long long sent = 0;
            bool alive = true;
            // cut_after counts every byte of the answer, head included. With cut_after 100 and a
            // head of 80 bytes, a following write of 50 is shortened to 20 and the connection
            // ends. After a cut or a failed write, `alive` stays false and later calls send
            // nothing.
            auto send = [&](const char* bytes, std::size_t n) {
              if (!alive) return false;
              bool cut = false;
              if (f.cut_after >= 0 && sent + static_cast<long long>(n) >= f.cut_after) {
                n = static_cast<std::size_t>(f.cut_after - sent);
                cut = true;
              }
              boost::system::error_code wec;
              if (n > 0) asio::write(stream, asio::buffer(bytes, n), wec);
              sent += static_cast<long long>(n);
              if (wec || cut) alive = false;
              return alive;
            };
            const bool plain_body = !head_only && !r.chunked && r.pace_bytes == 0 && !r.before_piece;
            if (plain_body && r.body.size() <= one_write_limit) {
              // Head and body in one record, so the client never waits on a half answer.
              head_block += r.body;
              send(head_block.data(), head_block.size());
            } else {
              send(head_block.data(), head_block.size());
              if (!head_only && alive) {
                // Without pace_bytes the whole body is one piece. A body of 10 bytes with
                // pace_bytes 4 goes out as 4, 4 and 2, and before_piece is called with 0, 1 and 2.
                std::size_t piece = r.pace_bytes ? r.pace_bytes : std::max<std::size_t>(r.body.size(), 1);
                for (std::size_t pos = 0; pos < r.body.size() && alive; pos += piece) {
                  if (r.pace_ms > 0 && !pause(r.pace_ms)) {
                    alive = false;
                    break;
                  }
                  if (r.before_piece) r.before_piece(pos / piece);
                  const std::size_t n = std::min(piece, r.body.size() - pos);
                  if (r.chunked) {
                    char size_line[32];
                    // Chunk sizes are hexadecimal: 255 bytes are announced as "ff".
                    std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
                    const std::string framed = size_line + r.body.substr(pos, n) + "\r\n";
                    send(framed.data(), framed.size());
                  } else {
                    send(r.body.data() + pos, n);
                  }
                }
                // The closing chunk is sent only after all pieces went out, so a client sees a cut
                // chunked body as incomplete.
                if (r.chunked && alive) send("0\r\n\r\n", 5);
              }
            }
            if (!alive || close) break;
          }
        }
        // Hard close: no TLS goodbye, so a cut connection looks cut to the client.
        ::shutdown(own_fd, SHUT_RDWR);
        std::lock_guard<std::mutex> lock(mutex);
        // The descriptor leaves the list while the stream still owns it. Once the stream has
        // closed it, the system may give the number to another connection, which stop() must not
        // reach through a stale entry.
        open_fds.erase(std::remove(open_fds.begin(), open_fds.end(), own_fd), open_fds.end());
        finished_threads.push_back(std::this_thread::get_id());
      }
    });
    lock.unlock();
    // These threads have already listed themselves as finished and have little more than their
    // stream to close, so the joins are short; the lock is released first so that other
    // connections are not held up.
    for (auto& t : ended) t.join();
  }
}

}  // namespace fakeplatform
