/*
 * Turns the JSON bodies of hash answers into plain MD5 lists or a signature table. Each public
 * reader parses the body into a document of its own, gets the array from hashes_member and walks
 * it; the two sub-block readers share read_entry for the innermost objects. The block list reader
 * passes over odd elements, while the sub-block readers give up the whole answer at the first
 * malformed one, so their callers get a complete result or none.
 */
#include "api/jsonparsing_hash.h"

#include <rapidjson/document.h>

#include "runtime/applogger.h"

namespace jsonparsing {

namespace {

// The "hashes" array of the root object, or null.
const rapidjson::Value* hashes_member(const rapidjson::Document& doc) {
  // FindMember may only be called on an object, so a body such as [] has to leave here. The
  // pointer returned below points into doc and lasts no longer than it.
  if (!doc.IsObject()) return nullptr;
  auto it = doc.FindMember("hashes");
  if (it == doc.MemberEnd() || !it->value.IsArray()) return nullptr;
  return &it->value;
}

// A sub-block entry: {"xor": unsigned 32-bit, "md5": text}.
bool read_entry(const rapidjson::Value& entry, std::uint32_t* sig, std::string* md5) {
  if (!entry.IsObject()) return false;
  auto x = entry.FindMember("xor");
  auto m = entry.FindMember("md5");
  if (x == entry.MemberEnd() || m == entry.MemberEnd()) return false;
  // IsUint takes 0 to 4294967295, so a negative or larger xor refuses the entry. The outputs are
  // written only after both checks.
  if (!x->value.IsUint() || !m->value.IsString()) return false;
  *sig = x->value.GetUint();
  md5->assign(m->value.GetString(), m->value.GetStringLength());
  return true;
}

}  // namespace

std::optional<std::vector<std::string>> get_md5_hashes(const std::string& body) {
  rapidjson::Document doc;
  doc.Parse(body.data(), body.size());
  if (doc.HasParseError()) return std::nullopt;
  const rapidjson::Value* hashes = hashes_member(doc);
  if (!hashes) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(hashes->Size());
  // Skipped elements leave no gap: ["a", 5, "b"] gives a, b, and positions then no longer match
  // those of the answer.
  for (const auto& v : hashes->GetArray())
    if (v.IsString()) out.emplace_back(v.GetString(), v.GetStringLength());
  return out;
}

std::optional<std::vector<std::vector<std::string>>> get_md5_for_sub_blocks(const std::string& body,
                                                                            std::size_t blocks) {
  rapidjson::Document doc;
  doc.Parse(body.data(), body.size());
  if (doc.HasParseError()) {
    log_info("[API] jsonparsing::get_md5_for_sub_blocks Parse error");
    return std::nullopt;
  }
  const rapidjson::Value* hashes = hashes_member(doc);
  if (!hashes) {
    log_info("[API] jsonparsing::get_md5_for_sub_blocks invalide documentr");
    return std::nullopt;
  }
  // Result k belongs to requested block k, which only holds when the counts agree.
  if (hashes->Size() != blocks) {
    log_info("[API] jsonparsing::get_md5_for_sub_blocks block number differents");
    return std::nullopt;
  }
  std::vector<std::vector<std::string>> out;
  out.reserve(blocks);
  for (const auto& element : hashes->GetArray()) {
    if (!element.IsArray()) {
      log_info("[API] jsonparsing::get_md5_for_sub_blocks invalid array");
      return std::nullopt;
    }
    std::vector<std::string> sums;
    sums.reserve(element.Size());
    for (const auto& entry : element.GetArray()) {
      std::uint32_t sig = 0;
      std::string md5;
      if (!read_entry(entry, &sig, &md5)) {
        log_info("[API] jsonparsing::get_md5_for_sub_blocks Invalide entry");
        return std::nullopt;
      }
      sums.push_back(std::move(md5));
    }
    out.push_back(std::move(sums));
  }
  return out;
}

std::optional<SignatureTable> get_xor_and_md5_sigs(const std::string& body,
                                                   const std::vector<std::uint32_t>& blocks) {
  rapidjson::Document doc;
  doc.Parse(body.data(), body.size());
  if (doc.HasParseError()) return std::nullopt;
  const rapidjson::Value* hashes = hashes_member(doc);
  if (!hashes || hashes->Size() != blocks.size()) return std::nullopt;
  SignatureTable table;
  for (rapidjson::SizeType k = 0; k < hashes->Size(); ++k) {
    const rapidjson::Value& element = (*hashes)[k];
    if (!element.IsArray()) return std::nullopt;
    for (rapidjson::SizeType m = 0; m < element.Size(); ++m) {
      BlockSignature entry;
      std::uint32_t sig = 0;
      if (!read_entry(element[m], &sig, &entry.md5)) return std::nullopt;
      // The requested block number, not the position k, gives the base: for blocks[k] = 3 and m =
      // 2 the index is 3 * 16 + 2 = 50.
      entry.index = blocks[k] * 16 + m;
      // A xor of 0 is not used as a key. Entries with the same signature collect under one key, in
      // answer order.
      if (sig != 0)
        table[sig].push_back(std::move(entry));
      else
        table.unsigned_blocks.push_back(std::move(entry));
    }
  }
  return table;
}

}  // namespace jsonparsing
