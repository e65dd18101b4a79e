// Ranged downloads of a file's current version, and the HEAD that stands for a download
// when nothing has to be fetched.
#include "api/apifunctions.h"
#include "runtime/applogger.h"
#include "runtime/corvaneexception.h"

namespace {

std::string download_path(std::int64_t file_id) { return "/api/file/" + std::to_string(file_id) + "/download"; }

// Switches a client to interruptible mode for one request, and back on every path.
class interruptible_scope {
 public:
  explicit interruptible_scope(basic_http_client& c) : client(c) { client.set_interruptible(true); }
  // Switches the mode off rather than back to an earlier state, so a scope nested inside another
  // on the same client would end the outer one's mode too.
  ~interruptible_scope() { client.set_interruptible(false); }
  // A copy's destructor would switch the mode off while the first scope is still in use.
  interruptible_scope(const interruptible_scope&) = delete;
  interruptible_scope& operator=(const interruptible_scope&) = delete;

 private:
  basic_http_client& client;
};

}  // namespace

// Asks for all the ranges in one request and returns one part per range, or nullopt when the
// answer cannot be used. Statuses 403 and 409 throw instead, with codes 6 and 19, so a caller can
// tell them from an unusable answer.
std::optional<std::vector<FilePart>> apifunctions::get_file_parts(std::int64_t file_id,
                                                                  const std::vector<ByteRange>& ranges,
                                                                  transfertimer* timer) {
  if (ranges.empty()) return std::nullopt;
  std::string range = "Range: bytes=";
  // Both ends of a range are inclusive: {0, 99} and {200, 299} give "Range: bytes=0-99,200-299",
  // 100 bytes each.
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (i) range += ",";
    range += std::to_string(ranges[i].first) + "-" + std::to_string(ranges[i].last);
  }
  const std::vector<std::string> extra{range};

  std::unique_ptr<http_response> r;
  try {
    // The scope ends with the try block, so the client is out of interruptible mode before the
    // status is looked at, and also when the request throws.
    interruptible_scope scope(api);
    r = api.request(download_path(file_id), 1, &extra, std::string(), timer, basic_http_client::content_json);
  } catch (corvaneexception& e) {
    throw corvaneexception::add_call_stack(e, "apifunctions::get_file_parts()");
  }
  // A non-zero transfer_state counts as status 0 whatever the headers said, so a 206 whose
  // transfer failed falls into the !206 branch and its body is dropped.
  const int status = r->transfer_state == 0 ? r->http_status : 0;
  if (status == 403) {
    log_error("[API] (403) get_file_parts - Droits insuffisants.");
    throw corvaneexception(6, std::string(), "apifunctions::get_file_parts()");
  }
  if (status == 409) {
    applogger::instance()->log("[API] (409) get_file_parts", 1, 0);
    throw corvaneexception(19, std::string(), "apifunctions::get_file_parts()");
  }
  // A 200 to a range request carries the whole file, not the ranges, so its body is not cut into
  // parts.
  if (status == 200) {
    log_error("[API] (200) get_file_parts" + std::to_string(status));
    return std::nullopt;
  }
  if (status != 206) {
    log_error("[API] (!206) get_file_parts - Erreur inconnue - " + std::to_string(status));
    return std::nullopt;
  }

  // A single range comes back as a plain body without multipart framing, so the offset is taken
  // from the request.
  if (ranges.size() == 1) {
    if (r->body.empty()) return std::nullopt;
    std::vector<FilePart> parts(1);
    // The size has to be read before the body is moved out on the next line.
    parts[0].size = r->body.size();
    parts[0].data = std::move(r->body);
    parts[0].offset = ranges[0].first;
    return parts;
  }
  const std::string boundary = find_multipart_boundary(r->header_lines);
  if (boundary.empty() || r->body.empty()) return std::nullopt;
  auto parts = parse_multipart_ranges(r->body.data(), r->body.size(), boundary);
  r.reset();  // the parts hold their own copies
  // One part too many or too few discards the whole answer, so a returned vector has as many parts
  // as there were ranges.
  if (!parts || parts->size() != ranges.size()) return std::nullopt;
  return parts;
}

// Uses the same address as a real download but takes no body. Returns true for 200 or 204, throws
// code 6 on 403 as get_file_parts does, and returns false for other statuses and for a failed
// transfer.
bool apifunctions::fake_download(std::int64_t file_id) {
  std::unique_ptr<http_response> r;
  try {
    r = api.request(download_path(file_id), 0, nullptr, std::string(), nullptr, basic_http_client::content_json);
  } catch (corvaneexception& e) {
    throw corvaneexception::add_call_stack(e, "apifunctions::fake_download()");
  }
  const int status = r->transfer_state == 0 ? r->http_status : 0;
  if (status == 403) {
    log_error("[API] (403) Impossible de simuler un telechargement. Droits insuffisants.");
    throw corvaneexception(6, std::string(), "apifunctions::fake_download()");
  }
  return status == 200 || status == 204;
}
