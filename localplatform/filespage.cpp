/*
 * Serves a small website on which an account holder browses folders and uploads, renames, deletes
 * and downloads files. Each page request is first tied to an account, by Basic credentials or by a
 * session cookie that signing in created; requests that change files then check the form token,
 * and folders or files are accepted only when they lie under that account's root. Changes go
 * straight to the platform model and answer with a redirect to the folder, while refusals become a
 * small error page. The session table is the state the handlers share, and it is touched only
 * under the mutex.
 */
#include "filespage.h"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "credentials.h"
#include "htmlpage.h"
#include "routehelpers.h"

namespace fakeplatform {

namespace {

constexpr const char* cookie_name = "qlp_session";
// Counted from signing in; using the session does not extend it.
constexpr std::chrono::hours session_life{12};
constexpr std::chrono::milliseconds refusal_pause{700};

// A name a person may give a file here: one the platform takes, and no name a folder walk
// treats specially or a terminal shows wrongly.
bool acceptable_name(const std::string& name) {
  // The limit counts bytes, not letters: 200 letters of two UTF-8 bytes each make 400 and are
  // refused.
  if (!valid_name(name) || name == "." || name == ".." || name.size() > 255) return false;
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there, fall
  // below 0x20 and make every accented name unacceptable.
  return std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string size_text(std::size_t bytes) {
  char out[32];
  if (bytes < 1024) return std::to_string(bytes) + " B";
  if (bytes < 1024 * 1024) std::snprintf(out, sizeof out, "%.1f KiB", static_cast<double>(bytes) / 1024);
  else if (bytes < 1024ull * 1024 * 1024) std::snprintf(out, sizeof out, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
  else std::snprintf(out, sizeof out, "%.1f GiB", static_cast<double>(bytes) / (1024.0 * 1024 * 1024));
  return out;
}

// The live folders from the account's root down to `id`, or none when `id` is not a live folder
// of that root's tree.
std::optional<std::vector<folder>> chain_to(platform_model& m, std::int64_t root, std::int64_t id) {
  std::vector<folder> chain;
  // Climbs from the asked folder through its parents. The cap of 10000 folders ends the walk
  // should parent links ever form a ring; such a chain counts as not found.
  for (std::int64_t at = id; chain.size() < 10000;) {
    auto f = live_folder(m, at);
    if (!f) return std::nullopt;
    chain.push_back(*f);
    if (at == root) {
      // The walk collected the folders leaf first, while the callers' breadcrumb needs the root
      // first.
      std::reverse(chain.begin(), chain.end());
      return chain;
    }
    at = f->parent_id;
  }
  return std::nullopt;
}

// The live file when it lies in the account's tree.
std::optional<file> own_file(platform_model& m, const user& u, const std::optional<std::string>& id_text) {
  const auto id = parse_route_id(id_text.value_or(""));
  if (!id) return std::nullopt;
  auto f = m.find_file(*id);
  // A file of another account gives the same empty result as an unknown or deleted one, so the
  // answer does not tell that the id exists.
  if (!f || f->deleted || !chain_to(m, u.root_id, f->parent_id)) return std::nullopt;
  return f;
}

std::string folder_address(std::int64_t id) { return "/?folder=" + std::to_string(id); }

// The Back link leads to the given folder; 0, the default, stands for no folder and leads to the
// start page.
response problem(int status, const std::string& text, std::int64_t back_to = 0) {
  std::string body = "<h1>Not done</h1>\n<p class=\"error\">" + html_escape(text) + "</p>\n<p><a href=\"" +
                     (back_to ? folder_address(back_to) : std::string("/")) + "\">Back</a></p>";
  return html_page(status, "Not done", body);
}

// The value is escaped because it lands inside a quoted attribute. The field name is written as it
// is, so pass only literals there.
std::string hidden(const char* name, const std::string& value) {
  return std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" + html_escape(value) + "\">";
}

// The login typed before is put back into the form, escaped, so that after a refusal only the
// password has to be entered again.
response sign_in_page(int status, const std::string& login, const std::string& error) {
  std::string body = "<h1>Local platform</h1>\n<p class=\"note\">Sign in to see your files.</p>\n";
  if (!error.empty()) body += "<p class=\"error\">" + html_escape(error) + "</p>\n";
  body += "<form method=\"post\" action=\"/page/login\">\n<p><label>Login <input type=\"text\" name=\"login\" "
          "autocomplete=\"username\" value=\"" +
          html_escape(login) +
          "\" autofocus></label></p>\n<p><label>Password <input type=\"password\" name=\"password\" "
          "autocomplete=\"current-password\"></label></p>\n<p><button type=\"submit\">Sign in</button></p>\n</form>";
  return html_page(status, "Local platform", body);
}

}  // namespace

// Basic credentials win over the cookie: when they are present but wrong, the visitor is refused
// even if a valid session came along. Such a visitor gets an empty form token, whereas a session
// visitor gets the token made at sign-in.
std::optional<files_page::visitor> files_page::visitor_of(const recorded_request& req, platform_model& m) {
  if (auto basic = basic_credentials(req)) {
    auto u = m.user_with_password(basic->first, basic->second);
    if (!u) return std::nullopt;
    return visitor{*u, std::string()};
  }
  const std::string cookie = cookie_value(req, cookie_name);
  if (cookie.empty()) return std::nullopt;
  session found;
  {
    // The lock covers only the table lookup. The session is copied out, so the user can be looked
    // up in the model without holding the mutex and without an iterator another thread may have
    // erased.
    std::lock_guard<std::mutex> lock(mutex);
    // The table is keyed by the digest of the cookie, never by the cookie itself, so every lookup,
    // insertion and removal has to hash it first.
    auto it = sessions.find(sha256_hex(cookie));
    if (it == sessions.end()) return std::nullopt;
    // An expired session is dropped when it is met here; those whose browser never returns are
    // swept at the next successful sign-in.
    if (it->second.expires < std::chrono::steady_clock::now()) {
      sessions.erase(it);
      return std::nullopt;
    }
    found = it->second;
  }
  // The account is looked up afresh on each request, so a session whose user can no longer be
  // found stops working at once.
  auto u = m.find_user(found.user_id);
  if (!u) return std::nullopt;
  return visitor{*u, found.form_token};
}

// A session's forms must send back the token that listing wrote into them. An empty form token, as
// visitor_of gives for Basic credentials, means none is asked for.
bool files_page::form_allowed(const visitor& v, const std::optional<std::string>& token) {
  return v.form_token.empty() || (token && same_secret(*token, v.form_token));
}

response files_page::listing(const visitor& v, const recorded_request& req, platform_model& m) {
  // Without a folder in the query the account's root is shown.
  std::int64_t id = v.account.root_id;
  if (auto asked = form_field(req.query, "folder")) {
    const auto parsed = parse_route_id(*asked);
    if (!parsed) return problem(400, "There is no such folder.");
    id = *parsed;
  }
  // One walk does two jobs: it proves that the folder belongs to the account and supplies the
  // breadcrumb.
  const auto chain = chain_to(m, v.account.root_id, id);
  if (!chain) return problem(404, "There is no such folder in your space.");
  // Every form on the page that posts must include this field, or its handler will refuse a
  // session visitor.
  const std::string token = hidden("token", v.form_token);

  std::string body = "<form class=\"inline\" method=\"post\" action=\"/page/logout\">" + token +
                     "<p class=\"note\">Signed in as " + html_escape(v.account.login) +
                     " <button type=\"submit\">Sign out</button></p></form>\n<h1>";
  for (std::size_t i = 0; i < chain->size(); ++i) {
    const folder& f = (*chain)[i];
    const std::string name = html_escape(i == 0 ? "Home" : f.name);
    // Each ancestor is a link and the last folder plain text: Home / Work / 2024 links Home and
    // Work only.
    body += i + 1 < chain->size() ? "<a href=\"" + folder_address(f.id) + "\">" + name + "</a> / " : name;
  }
  body += "</h1>\n<p><a href=\"" + folder_address(id) + "\">Refresh</a></p>\n";

  auto folders = m.subfolders(id);
  auto files = m.files_in(id);
  // Names are compared byte by byte, so "Zoo" comes before "apple".
  std::sort(folders.begin(), folders.end(), [](const folder& a, const folder& b) { return a.name < b.name; });
  std::sort(files.begin(), files.end(), [](const file& a, const file& b) { return a.name < b.name; });
  body += "<table>\n<tr><th>Name</th><th>Size</th><th>Modified</th><th></th></tr>\n";
  for (const folder& f : folders)
    body += "<tr><td><a href=\"" + folder_address(f.id) + "\">" + html_escape(f.name) + "/</a></td><td></td><td>" +
            html_escape(f.modification) + "</td><td></td></tr>\n";
  for (const file& f : files) {
    const std::string file_id = std::to_string(f.id);
    const std::string modified = f.versions.empty() ? std::string() : f.versions.back().modification;
    body += "<tr><td><a href=\"/page/download?file=" + file_id + "\">" + html_escape(f.name) + "</a></td><td>" +
            size_text(f.current().size()) + "</td><td>" + html_escape(modified) + "</td><td>" +
            "<form class=\"inline\" method=\"post\" action=\"/page/rename\">" + token + hidden("file", file_id) +
            "<input type=\"text\" name=\"name\" value=\"" + html_escape(f.name) +
            "\" aria-label=\"New name\"> <button type=\"submit\">Rename</button></form> "
            "<form class=\"inline\" method=\"post\" action=\"/page/delete\">" +
            token + hidden("file", file_id) + "<button type=\"submit\">Delete</button></form></td></tr>\n";
  }
  if (folders.empty() && files.empty()) body += "<tr><td colspan=\"4\" class=\"note\">This folder is empty.</td></tr>\n";
  body += "</table>\n<h2>Upload</h2>\n<form method=\"post\" action=\"/page/upload\" enctype=\"multipart/form-data\">" +
          token + hidden("folder", std::to_string(id)) +
          "<input type=\"file\" name=\"file\" multiple> <button type=\"submit\">Upload</button></form>\n"
          "<p class=\"note\">A file uploaded under a name the folder has becomes that file's new version.</p>";
  return html_page(200, "Local platform", body);
}

response files_page::sign_in(const recorded_request& req, platform_model& m) {
  const std::string login = form_field(req.body, "login").value_or("");
  const auto u = m.user_with_password(login, form_field(req.body, "password").value_or(""));
  if (!u) {
    // Only this connection's thread sleeps, and the mutex is not held yet, so other visitors are
    // not slowed by a wrong password.
    std::this_thread::sleep_for(refusal_pause);
    return sign_in_page(401, login, "Wrong login or password.");
  }
  const std::string cookie = random_hex(24);
  {
    std::lock_guard<std::mutex> lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    // Expired sessions are cleared here, which keeps the table from growing with abandoned ones.
    // Erasing returns the next iterator, so the loop must not advance it again.
    for (auto it = sessions.begin(); it != sessions.end();)
      it = it->second.expires < now ? sessions.erase(it) : std::next(it);
    // The cookie itself goes only to the browser; the table keeps its digest, with a separate
    // random token for the forms.
    sessions[sha256_hex(cookie)] = session{u->id, random_hex(16), now + session_life};
  }
  response r = see_other("/");
  // HttpOnly hides the cookie from scripts, Secure keeps it to HTTPS, and SameSite=Strict stops
  // browsers from sending it with requests that other sites start.
  r.set_header("Set-Cookie", std::string(cookie_name) + "=" + cookie + "; Path=/; Secure; HttpOnly; SameSite=Strict");
  return r;
}

response files_page::sign_out(const recorded_request& req, platform_model& m) {
  // This must come before the lock below: visitor_of takes the same mutex, which is not recursive,
  // so calling it while locked would hang.
  const auto v = visitor_of(req, m);
  if (v && form_allowed(*v, form_field(req.body, "token"))) {
    std::lock_guard<std::mutex> lock(mutex);
    sessions.erase(sha256_hex(cookie_value(req, cookie_name)));
  }
  response r = see_other("/");
  // The name and path must match those set at sign-in, or the browser would keep the old cookie;
  // Max-Age=0 makes it drop that one at once.
  r.set_header("Set-Cookie", std::string(cookie_name) + "=; Path=/; Secure; HttpOnly; SameSite=Strict; Max-Age=0");
  return r;
}

response files_page::upload(const recorded_request& req, platform_model& m) {
  const auto v = visitor_of(req, m);
  if (!v) return problem(401, "Sign in first.");
  // The token and folder travel inside the multipart body, so it has to be parsed before either
  // can be checked. Both are collected in a first pass, as files may come in any order around
  // them.
  const auto parts = multipart_parts(req.header("Content-Type"), req.body);
  if (!parts) return problem(400, "The upload is not a form of files.");
  std::optional<std::string> token, folder_text;
  for (const form_part& p : *parts) {
    if (p.name == "token") token = p.data;
    if (p.name == "folder") folder_text = p.data;
  }
  if (!form_allowed(*v, token)) return problem(403, "The form has expired: load the page again.");
  const auto folder_id = parse_route_id(folder_text.value_or(""));
  if (!folder_id || !chain_to(m, v->account.root_id, *folder_id)) return problem(404, "There is no such folder in your space.");
  int stored = 0;
  for (const form_part& p : *parts) {
    if (p.name != "file" || !p.filename) continue;
    // Browsers send the bare name; an older one may send the whole path.
    std::string name = *p.filename;
    // For example "C:\docs\a.txt" and "docs/a.txt" both become "a.txt".
    if (const std::size_t cut = name.find_last_of("/\\"); cut != std::string::npos) name = name.substr(cut + 1);
    // Only a part with neither name nor bytes is passed over; a named file of zero bytes is
    // stored.
    if (name.empty() && p.data.empty()) continue;  // the field was left empty
    if (!acceptable_name(name)) return problem(422, "\"" + name + "\" cannot be a file's name.", *folder_id);
    // Files are looked for first, and a match gains a version instead of a second entry. A name
    // still taken after that belongs to a folder, hence the wording of the 409.
    if (auto same = m.file_named(*folder_id, name)) {
      m.add_version(same->id, content_ref(p.data), acting);
    } else if (m.name_taken(*folder_id, name)) {
      return problem(409, "A folder is named \"" + name + "\" here.", *folder_id);
    } else {
      m.add_file(*folder_id, name, content_ref(p.data), acting);
    }
    ++stored;
  }
  if (stored == 0) return problem(400, "Choose a file to upload.", *folder_id);
  return see_other(folder_address(*folder_id));
}

response files_page::rename(const recorded_request& req, platform_model& m) {
  const auto v = visitor_of(req, m);
  if (!v) return problem(401, "Sign in first.");
  if (!form_allowed(*v, form_field(req.body, "token"))) return problem(403, "The form has expired: load the page again.");
  const auto f = own_file(m, v->account, form_field(req.body, "file"));
  if (!f) return problem(404, "There is no such file in your space.");
  const std::string name = form_field(req.body, "name").value_or("");
  if (!acceptable_name(name)) return problem(422, "\"" + name + "\" cannot be a file's name.", f->parent_id);
  // An unchanged name skips the move and simply returns to the folder. The parent stays the same,
  // so this only ever renames.
  if (name != f->name && !m.move_file(f->id, f->parent_id, name, acting))
    return problem(409, "Another item of the folder is named \"" + name + "\".", f->parent_id);
  return see_other(folder_address(f->parent_id));
}

response files_page::remove(const recorded_request& req, platform_model& m) {
  const auto v = visitor_of(req, m);
  if (!v) return problem(401, "Sign in first.");
  if (!form_allowed(*v, form_field(req.body, "token"))) return problem(403, "The form has expired: load the page again.");
  const auto f = own_file(m, v->account, form_field(req.body, "file"));
  if (!f) return problem(404, "There is no such file in your space.");
  m.remove_file(f->id, acting);
  // The file was copied out of the model by own_file, so its parent is still readable after the
  // removal.
  return see_other(folder_address(f->parent_id));
}

response files_page::download(const recorded_request& req, platform_model& m) {
  const auto v = visitor_of(req, m);
  if (!v) return problem(401, "Sign in first.");
  const auto f = own_file(m, v->account, form_field(req.query, "file"));
  if (!f) return problem(404, "There is no such file in your space.");
  // The generic type, the attachment disposition and nosniff together make browsers save the file;
  // an uploaded HTML page would otherwise run as part of this site.
  response r = response::text(200, "application/octet-stream", f->content());
  // The filename* form carries percent-encoded UTF-8, which lets accents, quotes and spaces in a
  // name travel in a header.
  r.set_header("Content-Disposition", "attachment; filename*=UTF-8''" + url_encode(f->name));
  r.set_header("X-Content-Type-Options", "nosniff");
  r.set_header("Cache-Control", "no-store");
  return r;
}

// The handlers capture this object by pointer, so it must outlive the server's use of these
// routes.
void files_page::install(server& s) {
  s.add_route("GET", "/", [this](const recorded_request& req, platform_model& m) {
    const auto v = visitor_of(req, m);
    // A first visit gets the form with 200; only Basic credentials that were sent and refused give
    // 401 and the error text.
    if (!v) return sign_in_page(basic_credentials(req) ? 401 : 200, "", basic_credentials(req) ? "Wrong login or password." : "");
    return listing(*v, req, m);
  });
  s.add_route("POST", "/page/login", [this](const recorded_request& req, platform_model& m) { return sign_in(req, m); });
  s.add_route("POST", "/page/logout", [this](const recorded_request& req, platform_model& m) { return sign_out(req, m); });
  s.add_route("POST", "/page/upload", [this](const recorded_request& req, platform_model& m) { return upload(req, m); });
  s.add_route("POST", "/page/rename", [this](const recorded_request& req, platform_model& m) { return rename(req, m); });
  s.add_route("POST", "/page/delete", [this](const recorded_request& req, platform_model& m) { return remove(req, m); });
  s.add_route("GET", "/page/download", [this](const recorded_request& req, platform_model& m) { return download(req, m); });
}

}  // namespace fakeplatform
