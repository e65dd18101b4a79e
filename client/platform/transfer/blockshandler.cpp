#include "transfer/blockshandler.h"

#include <boost/timer/timer.hpp>

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "api/apifunctions.h"
#include "fs/rawfile.h"
#include "runtime/applogger.h"
#include "runtime/conversions.h"
#include "runtime/corvaneexception.h"
#include "runtime/filehelpers.h"
#include "runtime/translations.h"

blockactionbase::~blockactionbase() = default;

namespace blockshandler {

namespace {

constexpr int kRead = 0;
constexpr int kShareAll = 4;
constexpr int kOpenExisting = 0;
constexpr std::uint32_t kSearchBuffer = 524288;
constexpr std::uint32_t kWindow = static_cast<std::uint32_t>(sub_block_size);

void log_debug_line(const std::string& text) { applogger::instance()->log(text, 1, 0); }

// Reads until count bytes or the end of the file, so a short read of a network file
// system never moves a block boundary. False on a failing read; *got holds what came.
bool read_full(rawfile& file, unsigned char* buffer, std::uint64_t count, std::uint64_t* got) {
  *got = 0;
  while (*got < count) {
    std::uint64_t n = 0;
    if (!file.read(buffer + *got, count - *got, &n)) {
      if (file.eof()) return true;
      return false;
    }
    *got += n;
  }
  return true;
}

// The bytes of a file smaller than one block, read whole into a buffer of its size; none when
// it is larger, grew while it was read or could not be read (the caller then reads it by blocks
// from the start). Taking a block buffer's megabyte and giving it back for each small file cost
// more than hashing the file.
std::optional<std::string> read_within_one_block(rawfile& file) {
  struct stat st {};
  if (::fstat(file.handle, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) >= block_size)
    return std::nullopt;
  std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::uint64_t got = 0;
  if (read_full(file, reinterpret_cast<unsigned char*>(&bytes[0]), bytes.size(), &got) &&
      got < bytes.size()) {
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
  }
  file.seek(0, 0);
  return std::nullopt;
}

inline std::uint32_t load_be32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

// Signature of the 32 bytes at p: the XOR of their eight big-endian words.
inline std::uint32_t signature_at(const unsigned char* p) {
  return load_be32(p) ^ load_be32(p + 4) ^ load_be32(p + 8) ^ load_be32(p + 12) ^ load_be32(p + 16) ^
         load_be32(p + 20) ^ load_be32(p + 24) ^ load_be32(p + 28);
}

// Three bits of one word per signature (about 128 bits per entry), so that all but about
// one position in ten thousand is turned away without touching the table.
class signature_filter {
 public:
  explicit signature_filter(const SignatureTable& table) {
    std::uint64_t count = 1024;
    shift = 54;
    while (count < 2 * table.size() && count < (std::uint64_t(1) << 21)) {
      count <<= 1;
      --shift;
    }
    words.assign(count, 0);
    for (const auto& [sig, entries] : table) {
      const std::uint64_t h = mix(sig);
      words[h >> shift] |= mask(h);
    }
  }
  bool may_hold(std::uint32_t sig) const { return may_hold(words.data(), shift, sig); }
  static bool may_hold(const std::uint64_t* w, int shift, std::uint32_t sig) {
    const std::uint64_t h = mix(sig);
    const std::uint64_t m = mask(h);
    return (w[h >> shift] & m) == m;
  }
  const std::uint64_t* data() const { return words.data(); }
  int shift_bits() const { return shift; }

 private:
  static std::uint64_t mix(std::uint32_t sig) { return (sig + 1ull) * 0x9E3779B97F4A7C15ull; }
  static std::uint64_t mask(std::uint64_t h) {
    return (std::uint64_t(1) << ((h >> 16) & 63)) | (std::uint64_t(1) << ((h >> 22) & 63)) |
           (std::uint64_t(1) << ((h >> 28) & 63));
  }
  int shift = 54;
  std::vector<std::uint64_t> words;
};

// MD5 texts of windows already confirmed: a cheap key of sampled words, then a byte
// comparison, so periodic data pays one MD5 per distinct window.
class window_memo {
 public:
  const std::string& md5_of(const unsigned char* window, std::uint32_t sig, search_stats& stats) {
    const std::uint64_t key = key_of(window, sig);
    for (const auto& item : items)
      if (item.key == key && std::memcmp(item.bytes.get(), window, kWindow) == 0) return item.md5;
    ++stats.md5_computed;
    entry* slot;
    if (items.size() < kCapacity) {
      items.emplace_back();
      slot = &items.back();
      slot->bytes = std::make_unique<unsigned char[]>(kWindow);
    } else {
      slot = &items[next_slot];
      next_slot = (next_slot + 1) % kCapacity;
    }
    slot->key = key;
    std::memcpy(slot->bytes.get(), window, kWindow);
    slot->md5 = md5_hex(window, kWindow);
    return slot->md5;
  }

 private:
  static constexpr std::size_t kCapacity = 64;  // 4 MiB of windows at most
  struct entry {
    std::uint64_t key = 0;
    std::unique_ptr<unsigned char[]> bytes;
    std::string md5;
  };
  static std::uint64_t key_of(const unsigned char* w, std::uint32_t sig) {
    std::uint64_t h = sig;
    for (std::uint32_t off = 32; off + 8 <= kWindow; off += 8191) {
      std::uint64_t v;
      std::memcpy(&v, w + off, 8);
      h = (h ^ v) * 0x100000001B3ull;
    }
    std::uint64_t tail;
    std::memcpy(&tail, w + kWindow - 8, 8);
    return (h ^ tail) * 0x9E3779B97F4A7C15ull;
  }
  std::vector<entry> items;
  std::size_t next_slot = 0;
};

// Rolls the four signatures (of p, p + 1, p + 2, p + 3) while none of them can be in the
// table, up to the group at limit; returns the first group where one may be, or past limit.
std::uint32_t skip_absent(const unsigned char* buf, std::uint32_t p, std::uint32_t limit, std::uint32_t s[4],
                          const signature_filter& filter) {
  const std::uint64_t* words = filter.data();
  const int shift = filter.shift_bits();
  std::uint32_t s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3];
  while (p <= limit) {
    const bool any = signature_filter::may_hold(words, shift, s0) | signature_filter::may_hold(words, shift, s1) |
                     signature_filter::may_hold(words, shift, s2) | signature_filter::may_hold(words, shift, s3);
    if (any) break;
    const unsigned char* b = buf + p;
    s0 ^= load_be32(b) ^ load_be32(b + 32);
    s1 ^= load_be32(b + 1) ^ load_be32(b + 33);
    s2 ^= load_be32(b + 2) ^ load_be32(b + 34);
    s3 ^= load_be32(b + 3) ^ load_be32(b + 35);
    p += 4;
  }
  s[0] = s0;
  s[1] = s1;
  s[2] = s2;
  s[3] = s3;
  return p;
}

struct scan_state {
  SignatureTable& table;
  signature_filter filter;
  window_memo memo;
  search_stats& stats;
  std::uint64_t unfound = 0;
  // Per signature, the first entry not yet found: the ones before it need no look, so a
  // long list of equal sub-blocks (periodic data) is not walked again at every match.
  std::unordered_map<std::uint32_t, std::size_t> first_open;

  // The first entry of the list still to find at or after its cursor; the list's size when
  // every entry was found.
  std::size_t open_from(std::uint32_t sig, const std::vector<BlockSignature>& entries) {
    std::size_t& i = first_open[sig];
    while (i < entries.size() && entries[i].found) ++i;
    return i;
  }
};

// Scans got bytes that hold the file's bytes from offset next. Returns the first position
// not examined; *jump tells that a match ended at or past the buffer's end, so the next
// read starts at next + the result.
std::uint32_t scan_buffer(const unsigned char* buf, std::uint32_t got, std::uint64_t next, scan_state& st,
                          bool* jump) {
  *jump = false;
  std::uint32_t p = 0;
  std::uint32_t s[4];
  bool fresh = true;
  std::uint64_t looked = 0;
  while (p + kWindow <= got) {
    if (fresh) {
      for (int k = 0; k < 4; ++k) s[k] = signature_at(buf + p + k);
      fresh = false;
    }
    const std::uint32_t from = p;
    p = skip_absent(buf, p, got - kWindow, s, st.filter);
    looked += p - from;
    if (p + kWindow > got) break;
    bool marked = false;
    for (std::uint32_t k = 0; k < 4 && !marked; ++k) {
      if (!st.filter.may_hold(s[k])) continue;
      auto it = st.table.find(s[k]);
      if (it == st.table.end()) continue;
      const std::uint32_t q = p + k;
      auto& entries = it->second;
      // A signature whose sub-blocks were all found can mark nothing more.
      const std::size_t open = st.open_from(s[k], entries);
      if (open == entries.size()) continue;
      if (q + kWindow > got) {
        st.stats.positions += looked + k;
        return q;  // examined again at the start of the next read
      }
      ++st.stats.confirmations;
      const std::string& md5 = st.memo.md5_of(buf + q, s[k], st.stats);
      for (std::size_t i = open; i < entries.size(); ++i) {
        BlockSignature& e = entries[i];
        if (!e.found && e.md5 == md5) {
          e.found = true;
          e.position = next + q;
          marked = true;
          ++st.stats.marks;
          --st.unfound;
          break;
        }
      }
      if (marked) {
        looked += k + 1;
        p = q + kWindow;
        fresh = true;
        if (st.unfound == 0 || p >= got) {
          st.stats.positions += looked;
          *jump = true;
          return p;
        }
      }
    }
    if (!marked) {
      for (std::uint32_t k = 0; k < 4; ++k) s[k] ^= load_be32(buf + p + k) ^ load_be32(buf + p + k + 32);
      p += 4;
      looked += 4;
    }
  }
  st.stats.positions += looked;
  return p;
}

}  // namespace

// ---- MD5 lists ----

std::optional<md5_list> compute_md5_hashes(const std::string& path) {
  rawfile file;
  if (!file.open(path, kRead, kShareAll, kOpenExisting)) {
    log_error(get_message("CV2_OPEN_FILE_ERROR", "Blo", path));
    return std::nullopt;
  }
  md5_list out;
  if (std::optional<std::string> small = read_within_one_block(file)) {
    file.close();
    if (!small->empty()) out.push_back(md5_hex(small->data(), small->size()));
    return out;
  }
  // Left uninitialised: zeroing a whole block cost more than hashing a small file.
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[block_size]);
  for (;;) {
    std::uint64_t got = 0;
    if (!read_full(file, buffer.get(), block_size, &got)) {
      log_error(get_message("CV2_READING_FILE_ERROR", "Blo", path));
      file.close();
      log_info("[Blo] Erreur lors de la lecture du fichier");
      return std::nullopt;
    }
    if (got == 0) break;
    out.push_back(md5_hex(buffer.get(), static_cast<std::size_t>(got)));
    if (got < block_size) break;
  }
  file.close();
  return out;
}

std::optional<file_digest> compute_file_digest(const std::string& path) {
  rawfile file;
  if (!file.open(path, kRead, kShareAll, kOpenExisting)) {
    log_error(get_message("CV2_OPEN_FILE_ERROR", "Blo", path));
    return std::nullopt;
  }
  if (std::optional<std::string> small = read_within_one_block(file)) {
    file.close();
    file_digest out;
    out.md5 = md5_hex(small->data(), small->size());
    if (!small->empty()) out.blocks.push_back(out.md5);
    return out;
  }
  // A few blocks are hashed on other threads while the next ones are read and added to the whole:
  // waiting for each block's hash in turn stalled the read on a busy machine.
  constexpr std::size_t kInFlight = 4;
  std::vector<std::unique_ptr<unsigned char[]>> buffers;
  for (std::size_t i = 0; i <= kInFlight; ++i) buffers.emplace_back(new unsigned char[block_size]);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> whole(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!whole || EVP_DigestInit_ex(whole.get(), EVP_md5(), nullptr) != 1) return std::nullopt;
  file_digest out;
  // Declared after the buffers: a future left here waits for its hash before they are freed.
  std::deque<std::future<std::string>> pending;
  for (std::size_t i = 0;; ++i) {
    // The block read last into this buffer was taken from `pending` already.
    unsigned char* buffer = buffers[i % buffers.size()].get();
    std::uint64_t got = 0;
    if (!read_full(file, buffer, block_size, &got)) {
      log_error(get_message("CV2_READING_FILE_ERROR", "Blo", path));
      file.close();
      log_info("[Blo] Erreur lors de la lecture du fichier");
      return std::nullopt;
    }
    if (got == 0) break;
    if (i == 0 && got < block_size) {
      // One block: its MD5 is the file's.
      out.md5 = md5_hex(buffer, static_cast<std::size_t>(got));
      out.blocks.push_back(out.md5);
      file.close();
      return out;
    }
    pending.push_back(std::async(std::launch::async, [buffer, got] {
      return md5_hex(buffer, static_cast<std::size_t>(got));
    }));
    EVP_DigestUpdate(whole.get(), buffer, static_cast<std::size_t>(got));
    if (pending.size() == kInFlight) {
      out.blocks.push_back(pending.front().get());
      pending.pop_front();
    }
    if (got < block_size) break;
  }
  file.close();
  for (auto& block : pending) out.blocks.push_back(block.get());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(whole.get(), digest, &len) != 1) return std::nullopt;
  out.md5 = bytes_to_hex(digest, len);
  return out;
}

std::optional<md5_list> compute_sub_block_md5s(const std::string& path, std::uint32_t block) {
  rawfile file;
  if (!file.open(path, kRead, kShareAll, kOpenExisting)) {
    log_error(get_message("CV2_OPEN_FILE_ERROR", "Blo", path));
    return std::nullopt;
  }
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[block_size]);
  std::uint64_t got = 0;
  const bool ok = file.seek(static_cast<std::int64_t>(block * block_size), 0) &&
                  read_full(file, buffer.get(), block_size, &got);
  file.close();
  if (!ok || got == 0) {
    log_error(get_message("CV2_READING_FILE_ERROR", "Blo", path));
    return std::nullopt;
  }
  md5_list out;
  for (std::uint64_t pos = 0; pos < got; pos += sub_block_size)
    out.push_back(md5_hex(buffer.get() + pos, static_cast<std::size_t>(std::min(sub_block_size, got - pos))));
  return out;
}

std::vector<std::uint32_t> missing_indexes(const md5_list& a, const md5_list& b) {
  const std::unordered_set<std::string> present(b.begin(), b.end());
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!present.count(a[i])) out.push_back(static_cast<std::uint32_t>(i));
  return out;
}

// ---- rolling search ----

void search_blocks(const std::string& path, SignatureTable& table, std::uint64_t first, std::uint64_t last,
                   search_stats* stats) {
  boost::timer::cpu_timer timer;
  rawfile file;
  if (!file.open(path, kRead, kShareAll, kOpenExisting)) {
    log_error(get_message("CV2_OPEN_FILE_ERROR", "BlockMode", path));
    return;
  }
  search_stats local_stats;
  scan_state st{table, signature_filter(table), window_memo(), stats ? *stats : local_stats, 0, {}};
  for (const auto& [sig, entries] : table)
    for (const auto& e : entries)
      if (!e.found) ++st.unfound;

  std::vector<unsigned char> buffer(kSearchBuffer);
  std::uint64_t next = first;
  bool go = st.unfound > 0 && last >= first && file.seek(static_cast<std::int64_t>(next), 0);
  while (go) {
    const std::uint64_t count = std::min<std::uint64_t>(last + 1 - next, kSearchBuffer);
    std::uint64_t got = 0;
    if (!read_full(file, buffer.data(), count, &got)) {
      log_error(get_message("CV2_BLOCKS_SEARCHING_ERROR", path));
      break;
    }
    const bool last_read = got < count;
    bool jump = false;
    std::uint32_t stop = 0;
    if (got >= kWindow) stop = scan_buffer(buffer.data(), static_cast<std::uint32_t>(got), next, st, &jump);
    if (next + got > last || last_read || st.unfound == 0 || stop == 0) break;
    next += stop;
    if (!file.seek(static_cast<std::int64_t>(next), 0)) break;
  }
  file.close();
  timer.stop();
  std::string duration = timer.format(6);
  duration = duration.substr(0, duration.find('\n'));
  log_debug_line(get_message("CV2_BLOCKS_SEARCHING_RESULT", path, duration));
}

// ---- action lists ----

bool compare_actions(const blockactionbase& a, const blockactionbase& b) {
  const bool a_add = a.type() == 0;
  const bool b_add = b.type() == 0;
  if (a_add != b_add) return !a_add;
  return a.position < b.position;
}

void sort_actions(block_action_list& list) {
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return compare_actions(*a, *b); });
}

namespace {

void append_add(block_action_list& list, std::uint64_t position, std::uint64_t length, const std::string& md5) {
  while (length > 0) {
    const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, max_add_length));
    list.push_back(std::make_unique<baaddblock>(position, piece, md5));
    position += piece;
    length -= piece;
  }
}

void append_sub_block_add(block_action_list& list, std::uint32_t index, std::uint64_t size, const std::string& md5) {
  const std::uint64_t position = std::uint64_t(index) * sub_block_size;
  if (position >= size) return;  // the platform listed a sub-block past the file's end
  const auto length = static_cast<std::uint32_t>(std::min(sub_block_size, size - position));
  list.push_back(std::make_unique<baaddblock>(position, length, md5));
}

// Searches each run of consecutive block numbers as one byte range.
void search_runs(const std::string& path, SignatureTable& table, const std::vector<std::uint32_t>& blocks) {
  for (std::size_t i = 0; i < blocks.size();) {
    std::size_t j = i;
    while (j + 1 < blocks.size() && blocks[j + 1] == blocks[j] + 1) ++j;
    search_blocks(path, table, blocks[i] * block_size, blocks[j] * block_size + block_size - 1);
    i = j + 1;
  }
}

// Lowest index of each text.
std::unordered_map<std::string, std::uint32_t> first_index_of(const md5_list& list) {
  std::unordered_map<std::string, std::uint32_t> out;
  out.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) out.emplace(list[i], static_cast<std::uint32_t>(i));
  return out;
}

}  // namespace

block_action_list uncovered_adds(std::vector<ByteRange> covered, std::uint64_t size) {
  std::sort(covered.begin(), covered.end(), [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
  block_action_list out;
  std::uint64_t m = 0;
  for (const auto& r : covered) {
    if (r.first > m) append_add(out, m, r.first - m, std::string());
    m = std::max(m, r.last + 1);
  }
  if (m < size) append_add(out, m, size - m, std::string());
  return out;
}

std::optional<block_action_list> generate_upload_actions(const md5_list& local, const md5_list& remote,
                                                         const std::string& path, std::uint64_t size,
                                                         std::int64_t file_id, apifunctions* api) {
  block_action_list list;
  std::vector<ByteRange> covered;
  std::vector<std::uint32_t> unmatched;
  const auto remote_index = first_index_of(remote);
  for (std::size_t f = 0; f < local.size(); ++f) {
    auto it = remote_index.find(local[f]);
    const std::uint64_t position = f * block_size;
    if (it == remote_index.end()) {
      unmatched.push_back(static_cast<std::uint32_t>(f));
      continue;
    }
    list.push_back(std::make_unique<bacopymasterblock>(position, it->second));
    covered.push_back({position, position + block_size - 1});
  }
  if (unmatched.empty()) return list;

  const std::vector<std::uint32_t> needed = missing_indexes(remote, local);
  if (needed.empty()) {
    for (std::uint32_t f : unmatched) {
      const std::uint64_t position = f * block_size;
      append_add(list, position, std::min(block_size, size - position), std::string());
    }
    return list;
  }

  std::optional<SignatureTable> table;
  try {
    table = api->get_xor_and_md5_sigs(file_id, needed);
  } catch (corvaneexception& e) {
    throw corvaneexception::add_call_stack(e, "blockshandler::generate_upload_actions()");
  }
  if (!table) return std::nullopt;
  search_runs(path, *table, unmatched);
  for (const auto& [sig, entries] : *table) {
    for (const auto& e : entries) {
      if (!e.found) continue;
      list.push_back(std::make_unique<bacopysubblock>(e.position, e.index));
      covered.push_back({e.position, e.position + sub_block_size - 1});
    }
  }
  for (auto& add : uncovered_adds(std::move(covered), size)) list.push_back(std::move(add));
  sort_actions(list);
  return list;
}

std::optional<block_action_list> generate_download_actions(const md5_list& local, const md5_list& remote,
                                                           const std::string& path, std::uint64_t size,
                                                           std::int64_t file_id, apifunctions* api) {
  std::vector<std::uint32_t> needed;
  for (std::size_t i = 0; i < remote.size(); ++i)
    if (i >= local.size() || local[i] != remote[i]) needed.push_back(static_cast<std::uint32_t>(i));
  block_action_list list;
  if (needed.empty()) return list;

  std::optional<std::vector<md5_list>> remote_subs;
  try {
    remote_subs = api->get_md5_for_sub_blocks(file_id, needed);
  } catch (corvaneexception& e) {
    log_error("[Blo] blockshandler::generate_download_actions() problme de droits");
    throw corvaneexception::add_call_stack(e, "blockshandler::generate_download_actions()");
  }
  if (!remote_subs) {
    log_error("[Blo] blockshandler::generate_download_actions() Impossible de recuperer les blocs manquants");
    return std::nullopt;
  }
  for (std::size_t k = 0; k < needed.size(); ++k) {
    const std::uint32_t c = needed[k];
    const md5_list& subs = (*remote_subs)[k];
    std::optional<md5_list> local_subs;
    if (c < local.size()) {
      local_subs = compute_sub_block_md5s(path, c);
      if (!local_subs) {
        log_error("[Blo] blockshandler::generate_download_actions() Impossible de rcuperer les hashs locaux");
        return std::nullopt;
      }
    }
    for (std::size_t j = 0; j < subs.size(); ++j) {
      if (local_subs && j < local_subs->size() && (*local_subs)[j] == subs[j]) continue;
      append_sub_block_add(list, static_cast<std::uint32_t>(c * sub_blocks_per_block + j), size, subs[j]);
    }
  }
  sort_actions(list);
  return list;
}

std::optional<block_action_list> generate_missing_parts_actions(const md5_list& remote, const md5_list& local,
                                                                const std::string& path, std::uint64_t size,
                                                                std::int64_t file_id, apifunctions* api) {
  block_action_list list;
  std::vector<std::uint32_t> needed;
  const auto local_index = first_index_of(local);
  for (std::size_t d = 0; d < remote.size(); ++d) {
    auto it = local_index.find(remote[d]);
    if (it == local_index.end()) {
      needed.push_back(static_cast<std::uint32_t>(d));
      continue;
    }
    list.push_back(std::make_unique<bacopymasterblock>(it->second * block_size, static_cast<std::uint32_t>(d)));
  }
  if (needed.empty()) {
    sort_actions(list);
    return list;
  }

  std::optional<SignatureTable> table;
  try {
    table = api->get_xor_and_md5_sigs(file_id, needed);
  } catch (corvaneexception& e) {
    throw corvaneexception::add_call_stack(e, "blockshandler::generate_missing_parts_actions()");
  }
  if (!table) return std::nullopt;
  const std::vector<std::uint32_t> spare = missing_indexes(local, remote);
  if (!spare.empty()) search_runs(path, *table, spare);
  for (const auto& [sig, entries] : *table) {
    for (const auto& e : entries) {
      if (e.found)
        list.push_back(std::make_unique<bacopysubblock>(e.position, e.index));
      else
        append_sub_block_add(list, e.index, size, e.md5);
    }
  }
  // Sub-blocks without a signature can't be searched for, but the rebuilt file needs them.
  for (const auto& e : table->unsigned_blocks) append_sub_block_add(list, e.index, size, e.md5);
  sort_actions(list);
  return list;
}

std::vector<std::unique_ptr<ByteRange>> split_add_ranges(const block_action_list& list) {
  std::vector<std::unique_ptr<ByteRange>> out;
  for (const auto& action : list) {
    if (action->type() != 0) continue;
    const auto& add = static_cast<const baaddblock&>(*action);
    if (add.length == 0) continue;
    const std::uint64_t last = add.position + add.length - 1;
    for (std::uint64_t s = add.position; s <= last; s += max_batch_bytes) {
      auto r = std::make_unique<ByteRange>();
      r->first = s;
      r->last = std::min(s + max_batch_bytes - 1, last);
      out.push_back(std::move(r));
    }
  }
  return out;
}

}  // namespace blockshandler
