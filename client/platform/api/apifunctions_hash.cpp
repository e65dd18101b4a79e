// Hash requests: the block MD5 list of a remote file, and the MD5 texts or signatures of
// the sub-blocks of chosen blocks.
#include "api/apifunctions.h"
#include "api/jsonparsing_hash.h"
#include "runtime/applogger.h"
#include "runtime/corvaneexception.h"

namespace {

// One path serves the three requests below; get_md5_hashes sends no body with it, the other two
// send the block list.
std::string hash_path(std::int64_t file_id) { return "/api/hash/" + std::to_string(file_id); }

// { "offsets": [3, 7, 8] }: block numbers, not byte offsets.
std::string offsets_body(const std::vector<std::uint32_t>& blocks) {
  std::string body = "{ \"offsets\": [";
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i) body += ", ";
    body += std::to_string(blocks[i]);
  }
  return body + "] }";
}

// A failed transfer yields 0 even if a status line had arrived: transfer_state 1 with HTTP 200
// gives 0, so an incomplete body never reaches the parsers.
int status_of(const http_response& r) { return r.transfer_state == 0 ? r.http_status : 0; }

}  // namespace

// Has three outcomes: the parser's result, nullopt for a status other than 200, and an exception
// on 403.
std::optional<std::vector<std::string>> apifunctions::get_md5_hashes(std::int64_t file_id) {
  auto r = api.request(hash_path(file_id), 1, nullptr, std::string(), nullptr, basic_http_client::content_json);
  const int status = status_of(*r);
  if (status == 403) {
    log_error("[API] (403) Impossible de recuperer le md5. Les droits sont insuffisants.");
    // Thrown rather than returned, so that missing rights stay distinct from the other failures,
    // which all end as nullopt.
    throw corvaneexception(6, std::string(), "apifunctions::get_md5_hashes()");
  }
  if (status != 200) return std::nullopt;
  return jsonparsing::get_md5_hashes(r->body);
}

// Same outcomes as get_md5_hashes. The parser also receives the number of blocks asked for, so the
// answer can be related to the request.
std::optional<std::vector<std::vector<std::string>>> apifunctions::get_md5_for_sub_blocks(
    std::int64_t file_id, const std::vector<std::uint32_t>& blocks) {
  auto r = api.request(hash_path(file_id), 2, nullptr, offsets_body(blocks), nullptr,
                       basic_http_client::content_json);
  const int status = status_of(*r);
  if (status == 403) {
    log_error("[API] (403) Droits insuffisants lors de la recuperation du md5 (sub blocks)");
    throw corvaneexception(6, std::string(), "apifunctions::get_md5_for_sub_blocks()");
  }
  if (status != 200) {
    // A failed transfer is logged here as 0, because status_of has replaced the real status.
    log_info("[API] get_md5_for_sub_blocks code de retour inattendu : " + std::to_string(status));
    return std::nullopt;
  }
  return jsonparsing::get_md5_for_sub_blocks(r->body, blocks.size());
}

// Sends the same kind of body as get_md5_for_sub_blocks, but the parser is given the block numbers
// themselves, not just their count.
std::optional<SignatureTable> apifunctions::get_xor_and_md5_sigs(std::int64_t file_id,
                                                                 const std::vector<std::uint32_t>& blocks) {
  auto r = api.request(hash_path(file_id), 2, nullptr, offsets_body(blocks), nullptr,
                       basic_http_client::content_json);
  const int status = status_of(*r);
  if (status == 403) {
    log_error("[API] (403)Droits insuffisants lors de la recuperation du md5 (xor)");
    throw corvaneexception(6, std::string(), "apifunctions::get_xor_and_md5_sigs()");
  }
  if (status != 200) return std::nullopt;
  return jsonparsing::get_xor_and_md5_sigs(r->body, blocks);
}
