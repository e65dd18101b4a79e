/*
 * Serves file contents, whole or in ranges, together with the checksums a client needs to find
 * which parts of a file differ. The handlers share one lookup that yields either the file or the
 * refusal to send. Checksums come at two levels: an MD5 per block, and for chosen blocks an MD5
 * and a cheap XOR signature per sub-block. The hashing functions at the end can also be used
 * outside the routes.
 */
#include "blockroutes.h"

#include <openssl/evp.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

#include "fakeplatform.h"

namespace fakeplatform {

namespace {

constexpr std::size_t block_size = 1048576;
// A full block holds 16 of these; block_size must stay a multiple of it, or sub-blocks would no
// longer line up across blocks.
constexpr std::size_t sub_block_size = 65536;

using byte_range = std::pair<std::uint64_t, std::uint64_t>;

// Accepts digits with an optional leading minus. An empty text, "-" alone, "+5" and "12a" give no
// id.
std::optional<std::int64_t> parse_id(const std::string& text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::size_t start = text[0] == '-' ? 1 : 0;
  if (start == text.size()) return std::nullopt;
  for (std::size_t i = start; i < text.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  return std::stoll(text);
}

// The stored file the request names, or the answer that refuses it.
struct file_lookup {
  // Set only when each check has passed; otherwise refusal holds the answer to send.
  std::optional<file> found;
  response refusal;
};

file_lookup find_requested_file(const recorded_request& req, platform_model& model) {
  file_lookup out;
  const std::string auth = req.header("Authorization");
  const std::string prefix = "Bearer ";
  // The prefix test must come first: for a header shorter than the prefix, substr would throw, and
  // the short circuit prevents that call.
  if (auth.compare(0, prefix.size(), prefix) != 0 || !model.user_by_token(auth.substr(prefix.size()))) {
    out.refusal = response::json(401, "{\"error\":\"invalid token\"}");
    return out;
  }
  auto id = parse_id(req.params.count("id") ? req.params.at("id") : std::string());
  std::optional<file> f = id ? model.find_file(*id) : std::nullopt;
  // A file without versions counts as missing, since the handlers go on to read its current
  // content.
  if (!f || f->deleted || f->versions.empty()) {
    out.refusal = response::json(404, "{\"error\":\"no such file\"}");
    return out;
  }
  if (!f->access.can_read || !f->access.can_download) {
    out.refusal = response::json(403, "{\"error\":\"forbidden\"}");
    return out;
  }
  out.found = std::move(f);
  return out;
}

// The second argument is a block number, not a byte position. For 1200000 bytes and block 1, the
// range is 1048576 to 1200000 and gives sub-blocks of 65536, 65536 and 20352 bytes. A block beyond
// the end gives an empty list.
std::string sub_blocks_json(const std::string& content, std::uint64_t block) {
  std::string out = "[";
  const std::uint64_t start = block * block_size;
  const std::uint64_t end = std::min<std::uint64_t>(content.size(), start + block_size);
  for (std::uint64_t pos = start; pos < end; pos += sub_block_size) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sub_block_size, end - pos));
    if (pos != start) out += ",";
    out += "{\"xor\":" + std::to_string(sub_block_signature(content.data() + pos, n)) + ",\"md5\":\"" +
           md5_text(content.data() + pos, n) + "\"}";
  }
  return out + "]";
}

response block_hashes(const recorded_request& req, platform_model& model) {
  file_lookup f = find_requested_file(req, model);
  if (!f.found) return f.refusal;
  std::string out = "{\"hashes\":[";
  bool first = true;
  for (const auto& md5 : f.found->current().block_md5s()) {
    if (!first) out += ",";
    first = false;
    out += "\"" + md5 + "\"";
  }
  return response::json(200, out + "]}");
}

response sub_block_hashes(const recorded_request& req, platform_model& model) {
  file_lookup f = find_requested_file(req, model);
  if (!f.found) return f.refusal;
  rapidjson::Document doc;
  doc.Parse(req.body.data(), req.body.size());
  // The tests run in this order because RapidJSON requires an object for HasMember and an existing
  // member for the lookup by name.
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("offsets") || !doc["offsets"].IsArray())
    return response::json(400, "{\"error\":\"offsets expected\"}");
  std::string out = "{\"hashes\":[";
  bool first = true;
  for (const auto& v : doc["offsets"].GetArray()) {
    // One entry that is not an unsigned 32-bit number refuses the whole request, even if earlier
    // blocks were already hashed. The entries are block numbers, and the lists come back in the
    // order asked.
    if (!v.IsUint()) return response::json(400, "{\"error\":\"bad offset\"}");
    if (!first) out += ",";
    first = false;
    out += sub_blocks_json(f.found->content(), v.GetUint());
  }
  return response::json(200, out + "]}");
}

// "bytes=a-b,c-d" against a content of `size` bytes; none when the header is unusable.
std::optional<std::vector<byte_range>> parse_ranges(const std::string& header, std::uint64_t size) {
  const std::string unit = "bytes=";
  if (header.compare(0, unit.size(), unit) != 0) return std::nullopt;
  std::vector<byte_range> ranges;
  std::size_t pos = unit.size();
  // Using <= makes an empty last item be looked at as well, so "bytes=" and a trailing comma are
  // refused. A returned list therefore has at least one range.
  while (pos <= header.size()) {
    std::size_t comma = header.find(',', pos);
    if (comma == std::string::npos) comma = header.size();
    const std::string item = header.substr(pos, comma - pos);
    const std::size_t dash = item.find('-');
    // Also refuses the suffix form "-500", which would mean the last 500 bytes.
    if (dash == std::string::npos || dash == 0) return std::nullopt;
    const std::string a = item.substr(0, dash), b = item.substr(dash + 1);
    auto digits = [](const std::string& s) {
      // At most 19 digits are allowed, which fit into 64 bits without overflow.
      return !s.empty() && s.size() < 20 &&
             std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
    };
    if (!digits(a) || (!b.empty() && !digits(b))) return std::nullopt;
    const std::uint64_t first = std::stoull(a);
    // An open end runs to the last byte: "bytes=0-99,200-" on 250 bytes gives 0-99 and 200-249.
    // For empty content, size - 1 wraps around, but the next test refuses because first is not
    // below size.
    std::uint64_t last = b.empty() ? size - 1 : std::stoull(b);
    if (last < first || first >= size) return std::nullopt;
    // An end beyond the content is cut back, so "0-999" on 250 bytes becomes 0-249.
    ranges.emplace_back(first, std::min(last, size - 1));
    pos = comma + 1;
  }
  return ranges;
}

response download(const recorded_request& req, platform_model& model) {
  file_lookup f = find_requested_file(req, model);
  if (!f.found) return f.refusal;
  const std::string& content = f.found->content();
  if (!req.has_header("Range")) {
    response r = response::text(200, "application/octet-stream", content);
    r.set_header("Accept-Ranges", "bytes");
    return r;
  }
  // Only range requests are turned away while the file is being prepared; a request for the whole
  // file has been answered above.
  if (f.found->preparing) return response::json(409, "{\"error\":\"file being prepared\"}");
  auto ranges = parse_ranges(req.header("Range"), content.size());
  if (!ranges) {
    response r = response::json(416, "{\"error\":\"range not satisfiable\"}");
    // The size tells the client which ranges would be valid. Malformed headers get this answer
    // too, as the parser does not tell the cases apart.
    r.set_header("Content-Range", "bytes */" + std::to_string(content.size()));
    return r;
  }
  if (ranges->size() == 1) {
    const auto [first, last] = ranges->front();
    // Both ends are inclusive, hence the + 1: range 0-99 is 100 bytes.
    response r = response::text(206, "application/octet-stream", content.substr(first, last - first + 1));
    r.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                      std::to_string(content.size()));
    return r;
  }
  // The header and the body must use the same boundary, or the client could not split the parts.
  return response::text(206, std::string("multipart/byteranges; boundary=") + byteranges_boundary,
                        multipart_byteranges(content, *ranges, byteranges_boundary));
}

}  // namespace

// XORs the first 32 bytes as eight big-endian words; later bytes have no effect, so equal
// signatures do not prove equal data. Shorter input is padded with zeros: "abcd" gives 0x61626364,
// and "abcdabcd" gives 0 because the two words cancel out.
std::uint32_t sub_block_signature(const char* bytes, std::size_t count) {
  unsigned char window[32] = {};
  std::copy(bytes, bytes + std::min<std::size_t>(count, 32), window);
  std::uint32_t sig = 0;
  for (int w = 0; w < 8; ++w)
    sig ^= (std::uint32_t(window[w * 4]) << 24) | (std::uint32_t(window[w * 4 + 1]) << 16) |
           (std::uint32_t(window[w * 4 + 2]) << 8) | std::uint32_t(window[w * 4 + 3]);
  return sig;
}

std::string md5_text(const char* bytes, std::size_t count) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes, count, digest, &len, EVP_md5(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // The high half comes first and zeros are kept, so byte 0x0f becomes "0f" and an MD5 is always
    // 32 characters.
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// The last block may be short: 2500000 bytes give three sums, the last over 402848 bytes. Empty
// content gives an empty list.
std::vector<std::string> block_md5s(const std::string& content) {
  std::vector<std::string> out;
  for (std::size_t pos = 0; pos < content.size(); pos += block_size)
    out.push_back(md5_text(content.data() + pos, std::min(block_size, content.size() - pos)));
  return out;
}

void add_block_routes(server& srv) {
  srv.add_route("GET", "/api/hash/{id}", block_hashes);
  srv.add_route("POST", "/api/hash/{id}", sub_block_hashes);
  srv.add_route("GET", "/api/file/{id}/download", download);
  srv.add_route("HEAD", "/api/file/{id}/download", download);
}

}  // namespace fakeplatform
