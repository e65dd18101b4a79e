/*
 * Serves a small JSON command interface over loopback HTTP that reads and changes the platform
 * model while the platform runs. start binds the port and launches the thread of accept_loop,
 * which gives an accepted connection a thread of its own; that thread reads requests one after
 * another and passes them to answer, which works on the model, the journal and the faults. The
 * list of open descriptors and the list of threads are shared under the mutex, so that stop can
 * wake blocked reads and then join. answer takes no lock itself, so requests on different
 * connections can be inside it at the same time.
 */
#include "controlserver.h"

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <map>

#include "routehelpers.h"

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace fakeplatform {

namespace {

using json_writer = rapidjson::Writer<rapidjson::StringBuffer>;

std::string finish(rapidjson::StringBuffer& out) { return std::string(out.GetString(), out.GetSize()); }

// The length is passed along, so a text with a NUL inside is written whole instead of ending
// there.
void text_member(json_writer& w, const char* key, const std::string& value) {
  w.Key(key);
  w.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

// Writes one folder as an object and calls itself for the subfolders, so the output nests as
// deeply as the folders do. The writer must stand where a value is allowed: at the start, inside
// an array or after a key.
void write_tree(json_writer& w, platform_model& m, const folder& f) {
  w.StartObject();
  w.Key("id");
  w.Int64(f.id);
  text_member(w, "name", f.name);
  w.Key("parent_id");
  w.Int64(f.parent_id);
  w.Key("files");
  w.StartArray();
  for (const auto& file : m.files_in(f.id)) {
    w.StartObject();
    w.Key("id");
    w.Int64(file.id);
    text_member(w, "name", file.name);
    w.Key("size");
    w.Uint64(file.current().size());
    text_member(w, "md5", file.current().md5());
    w.Key("versions");
    w.Uint64(file.versions.size());
    // The member is left out for an unlocked file, so its presence alone tells a reader that there
    // is a lock; "versions" above is a count, not a list.
    if (file.lock) {
      w.Key("locked_by");
      w.Int64(file.lock->user_id);
    }
    w.EndObject();
  }
  w.EndArray();
  w.Key("folders");
  w.StartArray();
  for (const auto& sub : m.subfolders(f.id)) write_tree(w, m, sub);
  w.EndArray();
  w.EndObject();
}

// A member of the body: text, id or count; none when absent or of another kind.
std::optional<std::string> text_of(const rapidjson::Document& doc, const char* name) {
  auto it = doc.FindMember(name);
  if (it == doc.MemberEnd() || !it->value.IsString()) return std::nullopt;
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

// Only whole numbers that fit 64 signed bits count: 7 is taken, while 7.5 and the text "7" give
// none, just as an absent member does.
std::optional<std::int64_t> number_of(const rapidjson::Document& doc, const char* name) {
  auto it = doc.FindMember(name);
  if (it == doc.MemberEnd() || !it->value.IsInt64()) return std::nullopt;
  return it->value.GetInt64();
}

std::optional<bool> flag_of(const rapidjson::Document& doc, const char* name) {
  auto it = doc.FindMember(name);
  if (it == doc.MemberEnd() || !it->value.IsBool()) return std::nullopt;
  return it->value.GetBool();
}

// The key goes into the text unescaped, so it must be a plain literal such as "id"; id_answer(201,
// "id", 7) gives {"id":7}.
response id_answer(int status, const char* key, std::int64_t id) {
  return response::json(status, "{\"" + std::string(key) + "\":" + std::to_string(id) + "}");
}

// The query parameter of a target ("a=1&b=2"), empty when absent.
std::string query_value(const std::string& query, const std::string& name) {
  // A throwaway recorded_request lends its parser, so control queries are read by the same rules
  // as the queries of recorded requests.
  recorded_request r;
  r.query = query;
  return r.query_param(name);
}

}  // namespace

// The context is declared before the acceptor because the acceptor is built on it and must be
// destroyed first. Nothing runs the context: accepting, reading and writing are blocking calls on
// the server's own threads.
struct control_server::impl {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
};

control_server::control_server(server& p, std::int64_t a, std::string t)
    : platform(p), account(a), token(std::move(t)), io(std::make_unique<impl>()) {}

// Stopping here is required, since destroying a std::thread that is still joinable ends the
// process.
control_server::~control_server() { stop(); }

void control_server::start(std::uint16_t port) {
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
  io->acceptor.open(ep.protocol());
  io->acceptor.set_option(tcp::acceptor::reuse_address(true));
  io->acceptor.bind(ep);
  io->acceptor.listen();
  // Read back from the socket, because with port 0 the system chooses the number only when
  // binding.
  bound_port = io->acceptor.local_endpoint().port();
  // Started last: the socket already listens and bound_port is set, so a client may connect as
  // soon as start returns, even before the thread first accepts.
  acceptor = std::thread([this] { accept_loop(); });
}

void control_server::stop() {
  // Makes stop harmless when the server was never started, and when the destructor calls it again
  // after an explicit stop.
  if (!acceptor.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the same mutex under which accept_loop registers a connection. A new socket is
    // therefore either in open_fds already and shut down here, or its registration sees the flag
    // and drops it.
    stopping = true;
    for (int fd : open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(io->acceptor.native_handle(), SHUT_RDWR);
  // The accepting thread is joined before the connections are collected; after that nothing can
  // add to the list.
  acceptor.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The threads are moved out so that they can be joined without the mutex. A finishing
    // connection takes the mutex to remove its descriptor, so joining while holding it would
    // deadlock.
    threads.swap(connections);
  }
  for (auto& t : threads) t.join();
  boost::system::error_code ec;
  io->acceptor.close(ec);
}

void control_server::accept_loop() {
  for (;;) {
    tcp::socket sock(io->ioc);
    boost::system::error_code ec;
    io->acceptor.accept(sock, ec);
    // Checked before the error, because the shutdown in stop is what makes the blocked accept
    // return.
    if (stopping) break;
    if (ec) {
      // These errors mean that the listening socket itself is unusable, so the loop ends; after
      // others, such as a connection aborted by its client, it goes on accepting.
      if (ec == asio::error::operation_aborted || ec == asio::error::invalid_argument ||
          ec == asio::error::bad_descriptor)
        break;
      continue;
    }
    std::lock_guard<std::mutex> lock(mutex);
    // Asked again under the mutex, since stop may have gone through open_fds between the accept
    // and this point. Leaving here closes the new socket, which stop would otherwise never wake,
    // and its join would wait on that client.
    if (stopping) break;
    open_fds.push_back(sock.native_handle());
    // The socket moves into the thread and keeps its descriptor number, so the entry just added
    // stays right. Finished threads remain in the list until stop joins them.
    connections.emplace_back([this, s = std::move(sock)]() mutable {
      const int fd = s.native_handle();
      // Lives across the requests of a connection, because a read may take in bytes of the next
      // request; the parser below handles a single message and is made anew.
      boost::beast::flat_buffer buffer;
      for (;;) {
        http::request_parser<http::string_body> parser;
        // 64 << 20 is 67108864 bytes, or 64 MiB; a larger body makes the read fail and ends the
        // connection without an answer.
        parser.body_limit(std::uint64_t(64) << 20);
        boost::system::error_code rec;
        http::read(s, buffer, parser, rec);
        if (rec) break;
        const auto& req = parser.get();
        const response r = answer(std::string(req.method_string()), std::string(req.target()),
                                  std::string(req[boost::beast::string_view("X-Control-Token")]), req.body());
        http::response<http::string_body> out;
        out.version(11);
        out.result(static_cast<unsigned>(r.status));
        for (const auto& h : r.headers) out.set(h.name, h.value);
        out.body() = r.body;
        out.keep_alive(req.keep_alive());
        // Must follow the setting of body and keep-alive, as it derives Content-Length from the
        // finished message.
        out.prepare_payload();
        http::write(s, out, rec);
        if (rec || !req.keep_alive()) break;
      }
      ::shutdown(fd, SHUT_RDWR);
      std::lock_guard<std::mutex> g(mutex);
      // The descriptor leaves the list while the socket is still open; it closes only when the
      // thread's captured state is destroyed. Otherwise the system could reuse the number and stop
      // would shut down a stranger's descriptor.
      open_fds.erase(std::remove(open_fds.begin(), open_fds.end(), fd), open_fds.end());
    });
  }
}

response control_server::answer(const std::string& method, const std::string& target, const std::string& given,
                                const std::string& body) {
  // Tested before the body is parsed or a route is looked at, so a caller without the token learns
  // nothing about either.
  if (given != token) return error_answer(401, "the control token is missing or wrong");
  const std::size_t q = target.find('?');
  const std::string path = target.substr(0, q);
  const std::string query = q == std::string::npos ? std::string() : target.substr(q + 1);
  platform_model& m = platform.platform();
  std::map<std::string, std::string> params;
  rapidjson::Document doc;
  if (!body.empty()) {
    doc.Parse(body.data(), body.size());
    if (doc.HasParseError() || !doc.IsObject()) return error_answer(400, "the body is not a JSON object");
  } else {
    // An empty body counts as an empty object, so the member lookups below simply find nothing.
    doc.SetObject();
  }
  // Reads params when called, not here, so it is of use only after a match_pattern has filled in
  // "id".
  const auto id_param = [&]() { return parse_route_id(params["id"]); };

  if (method == "GET" && path == "/model") {
    rapidjson::StringBuffer out;
    json_writer w(out);
    const std::string wanted = query_value(query, "folder");
    // With a folder the answer is a single tree object, without one an array of trees, one for
    // each root.
    if (!wanted.empty()) {
      const auto id = parse_route_id(wanted);
      const auto f = id ? live_folder(m, *id) : std::nullopt;
      if (!f) return error_answer(404, "no such folder");
      write_tree(w, m, *f);
    } else {
      w.StartArray();
      for (const auto& root : m.roots()) write_tree(w, m, root);
      w.EndArray();
    }
    return response::json(200, finish(out));
  }
  if (method == "POST" && (path == "/md5s" || path == "/sizes")) {
    // The current MD5 or size of each path below a folder (null when absent): a check of a few
    // files that costs what they cost, where /model writes out the whole tree.
    const bool sizes = path == "/sizes";
    const auto folder_id = number_of(doc, "folder");
    const auto paths = doc.FindMember("paths");
    // Checked in this order so that the array is only looked at once the member is known to exist.
    if (!folder_id || paths == doc.MemberEnd() || !paths->value.IsArray())
      return error_answer(400, "a folder id and an array of paths are needed");
    const auto top = live_folder(m, *folder_id);
    if (!top) return error_answer(404, "no such folder");
    rapidjson::StringBuffer out;
    json_writer w(out);
    w.StartObject();
    for (const auto& item : paths->value.GetArray()) {
      if (!item.IsString()) return error_answer(400, "a path is not text");
      const std::string rel(item.GetString(), item.GetStringLength());
      w.Key(rel.c_str(), static_cast<rapidjson::SizeType>(rel.size()));
      // "a/b/c.txt" has its last slash at 3, so the parent path is "a/b" and the name "c.txt";
      // "c.txt" has none and is looked up with an empty parent path.
      const std::size_t cut = rel.rfind('/');
      const bool top_level = cut == std::string::npos;
      const auto parent = m.folder_at_path(top->id, top_level ? std::string() : rel.substr(0, cut));
      const auto f = parent ? m.file_named(*parent, top_level ? rel : rel.substr(cut + 1)) : std::nullopt;
      // A missing parent folder and a missing file both give null, so one absent path does not
      // fail the whole request.
      if (!f)
        w.Null();
      else if (sizes)
        w.Uint64(f->current().size());
      else
        w.String(f->current().md5().c_str());
    }
    w.EndObject();
    return response::json(200, finish(out));
  }
  if (method == "GET" && path == "/journal") {
    std::uint64_t since = 0;
    const auto from = parse_route_id(query_value(query, "since"));
    if (from && *from > 0) since = static_cast<std::uint64_t>(*from);
    rapidjson::StringBuffer out;
    json_writer w(out);
    w.StartArray();
    for (const auto& r : platform.journal()) {
      // The number given is excluded: since=5 starts with request 6. With no usable number since
      // stays 0.
      if (r.sequence <= since) continue;
      w.StartObject();
      w.Key("sequence");
      w.Uint64(r.sequence);
      text_member(w, "method", r.method);
      text_member(w, "path", r.path);
      text_member(w, "query", r.query);
      w.Key("body_size");
      w.Uint64(r.body.size());
      w.EndObject();
    }
    w.EndArray();
    return response::json(200, finish(out));
  }
  if (method == "POST" && path == "/folder") {
    const auto parent = number_of(doc, "parent");
    const auto name = text_of(doc, "name");
    if (!parent || !name || !valid_name(*name)) return error_answer(400, "a parent id and a valid name are needed");
    if (!live_folder(m, *parent)) return error_answer(404, "no such parent");
    return id_answer(201, "id", m.add_folder(*parent, *name, account));
  }
  if (method == "POST" && path == "/file") {
    const auto parent = number_of(doc, "parent");
    const auto name = text_of(doc, "name");
    if (!parent || !name || !valid_name(*name)) return error_answer(400, "a parent id and a valid name are needed");
    if (!live_folder(m, *parent)) return error_answer(404, "no such parent");
    return id_answer(201, "id", m.add_file(*parent, *name, text_of(doc, "content").value_or(""), account));
  }
  if (match_pattern("/folder/{id}", path, &params)) {
    const auto id = id_param();
    if (!id || !live_folder(m, *id)) return error_answer(404, "no such folder");
    if (method == "DELETE") return m.remove_folder(*id, account) ? response::json(200, "{}") : error_answer(409, "not removed");
    if (method != "PUT") return error_answer(405, "PUT or DELETE");
    // Name and parent are applied as two separate changes, the name first; a body with neither
    // changes nothing and still gets 200.
    if (const auto name = text_of(doc, "name")) {
      if (!valid_name(*name)) return error_answer(400, "invalid name");
      if (!m.rename_folder(*id, *name, account)) return error_answer(409, "name taken");
    }
    if (const auto parent = number_of(doc, "parent"))
      if (!m.move_folder(*id, *parent, account)) return error_answer(409, "cannot move there");
    return response::json(200, "{}");
  }
  if (match_pattern("/file/{id}", path, &params)) {
    const auto id = id_param();
    const auto f = id ? m.find_file(*id) : std::nullopt;
    if (!f || f->deleted) return error_answer(404, "no such file");
    if (method == "DELETE") return m.remove_file(*id, account) ? response::json(200, "{}") : error_answer(409, "not removed");
    if (method != "PUT") return error_answer(405, "PUT or DELETE");
    const auto name = text_of(doc, "name");
    if (name && !valid_name(*name)) return error_answer(400, "invalid name");
    const auto parent = number_of(doc, "parent");
    // Unlike for a folder, both go into a single call: a missing parent is filled with the current
    // one and a missing name is passed as an empty text.
    if ((name || parent) && !m.move_file(*id, parent.value_or(f->parent_id), name.value_or(""), account))
      return error_answer(409, "cannot move there");
    // Runs after a successful move or rename, and answers with the number of the new version
    // instead of an empty object.
    if (const auto content = text_of(doc, "content")) return id_answer(200, "version", m.add_version(*id, *content, account));
    return response::json(200, "{}");
  }
  if (path == "/faults" && method == "DELETE") {
    // The faults go first, so the list is already empty when the held bodies are let go.
    platform.clear_faults();
    platform.release_stalls();
    return response::json(200, "{}");
  }
  if (path == "/faults" && method == "POST") {
    fault f;
    f.method = text_of(doc, "method").value_or("");
    f.path = text_of(doc, "path").value_or("*");
    f.query = text_of(doc, "query").value_or("");
    f.skip = static_cast<int>(number_of(doc, "skip").value_or(0));
    f.times = static_cast<int>(number_of(doc, "times").value_or(1));
    f.status = static_cast<int>(number_of(doc, "status").value_or(0));
    f.refuse = flag_of(doc, "refuse").value_or(false);
    if (const auto b = text_of(doc, "body")) {
      f.body = *b;
      // Tells a body given as empty text from one that was not given, which f.body alone could
      // not.
      f.replace_body = true;
    }
    f.delay_ms = static_cast<int>(number_of(doc, "delay_ms").value_or(0));
    f.stall = flag_of(doc, "stall").value_or(false);
    // Zero is a meaningful byte count here, so -1 stands for a member that was not given; the two
    // body counts below follow the same rule.
    f.cut_after = number_of(doc, "cut_after").value_or(-1);
    f.drop_header = text_of(doc, "drop_header").value_or("");
    f.body_stall_after = number_of(doc, "body_stall_after").value_or(-1);
    f.body_cut_after = number_of(doc, "body_cut_after").value_or(-1);
    // 0 passes as "no status given"; other values must lie in 100 to 599, and the check comes
    // before the fault is added, so a refused one leaves no trace.
    if (f.status != 0 && (f.status < 100 || f.status > 599)) return error_answer(400, "bad status");
    platform.add_fault(f);
    return response::json(201, "{}");
  }
  return error_answer(404, "no such command");
}

}  // namespace fakeplatform
