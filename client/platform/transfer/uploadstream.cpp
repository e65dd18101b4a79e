/*
 * Builds the binary body of a block upload and feeds it to libcurl piece by piece. The header and
 * the copy records are buffers built beforehand; the read callbacks copy from them, then from one
 * add chunk at a time, read from the local file when its turn comes. The positions kept in the
 * state object carry over between calls, since a call may stop at any byte. The resume callback
 * sends chunks only, starting after the bytes counted by skip. The offsets functions turn the add
 * blocks into JSON text and back.
 */
#include "transfer/uploadstream.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "fs/rawfile.h"
#include "runtime/conversions.h"

namespace blockshandler {

namespace {

constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

bool fits_32(std::int64_t id) { return id >= 0 && static_cast<std::uint64_t>(id) <= kMax32; }

block_buffer make_buffer(std::uint32_t size) {
  block_buffer b;
  b.data.reset(new char[size]());
  b.size = size;
  return b;
}

unsigned char* bytes_at(block_buffer& b, std::uint32_t offset) {
  return reinterpret_cast<unsigned char*>(b.data.get()) + offset;
}

void put_md5(block_buffer& b, std::uint32_t offset, const std::string& md5) {
  hex_to_bytes(md5, bytes_at(b, offset), 16);
}

}  // namespace

std::optional<block_buffer> build_new_file_header(std::int64_t parent_id, const std::string& name,
                                                  const std::string& md5, std::uint64_t size) {
  // Taking the base off the limit keeps the 32-bit sum below from wrapping: the longest name let
  // through gives a buffer of exactly 2^32 - 1 bytes.
  if (!fits_32(parent_id) || name.size() > kMax32 - new_file_header_base) return std::nullopt;
  const auto n = static_cast<std::uint32_t>(name.size());
  block_buffer b = make_buffer(n + new_file_header_base);
  // The fields follow the kind byte without padding: parent id at 1, name length at 5, name at 9,
  // MD5 at 9 + n, size at 25 + n. A 4-byte name gives 37 bytes, with the size in the last eight,
  // 29 to 36.
  b.data[0] = 0x00;
  store_be32(static_cast<std::uint32_t>(parent_id), bytes_at(b, 1));
  store_be32(n, bytes_at(b, 5));
  std::memcpy(b.data.get() + 9, name.data(), n);
  put_md5(b, 9 + n, md5);
  store_be64(size, bytes_at(b, 25 + n));
  return b;
}

std::optional<block_buffer> build_update_header(std::int64_t file_id, const std::string& md5,
                                                std::uint64_t size) {
  if (!fits_32(file_id)) return std::nullopt;
  block_buffer b = make_buffer(update_header_size);
  // The same layout without a name: 1 + 4 + 16 + 8 = 29 bytes. The kind byte tells it from a new
  // file's header.
  b.data[0] = 0x01;
  store_be32(static_cast<std::uint32_t>(file_id), bytes_at(b, 1));
  put_md5(b, 5, md5);
  store_be64(size, bytes_at(b, 21));
  return b;
}

std::optional<block_buffer> build_copy_list(const block_action_list& actions) {
  std::uint64_t total = 0;
  for (const auto& a : actions) {
    // The first add ends the count, and the writing loop below stops at the same place, so the
    // buffer is filled exactly. Three copies before the first add give 39 bytes.
    if (a->type() == 0) break;
    total += copy_record_size;
  }
  if (total == 0 || total > kMax32) return std::nullopt;
  block_buffer b = make_buffer(static_cast<std::uint32_t>(total));
  std::uint32_t at = 0;
  for (const auto& a : actions) {
    if (a->type() == 0) break;
    std::uint32_t index = 0;
    if (a->type() == 1) {
      b.data[at] = 0x02;
      // The type decides the cast: 1 is read as a master block and every other non-zero type as a
      // sub-block, so a new kind of copy needs its own branch.
      index = static_cast<const bacopymasterblock&>(*a).index;
    } else {
      b.data[at] = 0x01;
      index = static_cast<const bacopysubblock&>(*a).index;
    }
    store_be32(index, bytes_at(b, at + 1));
    store_be64(a->position, bytes_at(b, at + 5));
    at += copy_record_size;
  }
  return b;
}

std::string write_offsets_json(const block_action_list& actions) {
  std::string out = "{ \"offsets\": [ ";
  bool first = true;
  for (const auto& a : actions) {
    if (a->type() != 0) continue;
    const auto& add = static_cast<const baaddblock&>(*a);
    if (!first) out += ", ";
    first = false;
    out += "{ \"position\": " + std::to_string(add.position) + ", \"length\": " + std::to_string(add.length) + " }";
  }
  return out + " ] }";
}

std::optional<block_action_list> read_offsets_json(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  if (doc.HasParseError() || !doc.IsObject()) return std::nullopt;
  auto offsets = doc.FindMember("offsets");
  if (offsets == doc.MemberEnd() || !offsets->value.IsArray()) return std::nullopt;
  block_action_list out;
  for (const auto& item : offsets->value.GetArray()) {
    if (!item.IsObject()) return std::nullopt;
    auto position = item.FindMember("position");
    auto length = item.FindMember("length");
    // The type tests refuse negative, fractional and oversized numbers. One bad entry rejects the
    // whole text, so no caller gets a list with adds left out.
    if (position == item.MemberEnd() || !position->value.IsUint64() || length == item.MemberEnd() ||
        !length->value.IsUint())
      return std::nullopt;
    out.push_back(std::make_unique<baaddblock>(position->value.GetUint64(), length->value.GetUint(), std::string()));
  }
  return out;
}

std::uint64_t chunks_length(const std::vector<std::unique_ptr<ByteRange>>& ranges) {
  // The 1 is the end marker. Both ends of a range are included: bytes 100 to 199 count 100, plus
  // the 13-byte head, so that range alone gives 114.
  std::uint64_t total = 1;
  for (const auto& r : ranges) total += r->last - r->first + 1 + chunk_head_size;
  return total;
}

}  // namespace blockshandler

namespace {

constexpr int kRead = 0;
constexpr int kShareAll = 4;
constexpr int kOpenExisting = 0;

// The chunk of one add range: its head, then the range's bytes as the file holds them now.
// False when the file cannot be opened or holds fewer bytes than the range.
bool make_chunk(const std::string& path, const ByteRange& range, std::unique_ptr<char[]>& chunk,
                std::uint32_t& chunk_size) {
  const std::uint64_t length = range.last - range.first + 1;
  // Tested while the length is still 64 bits wide, because the head and chunk_size hold 32-bit
  // values.
  if (length > std::numeric_limits<std::uint32_t>::max() - blockshandler::chunk_head_size) return false;
  const auto total = static_cast<std::uint32_t>(length + blockshandler::chunk_head_size);
  std::unique_ptr<char[]> bytes(new char[total]);
  auto* head = reinterpret_cast<unsigned char*>(bytes.get());
  head[0] = 0x00;
  store_be64(range.first, head + 1);
  store_be32(static_cast<std::uint32_t>(length), head + 9);
  rawfile file;
  if (!file.open(path, kRead, kShareAll, kOpenExisting)) return false;
  if (!file.seek(static_cast<std::int64_t>(range.first), 0)) return false;
  std::uint64_t done = 0;
  while (done < length) {
    std::uint64_t got = 0;
    // A read may return less than asked, so the loop goes on until the range is full. Zero bytes
    // means the file ends too early, and the length test below then refuses the chunk.
    if (!file.read(bytes.get() + blockshandler::chunk_head_size + done, length - done, &got) || got == 0) break;
    done += got;
  }
  file.close();
  if (done != length) return false;
  chunk = std::move(bytes);
  chunk_size = total;
  return true;
}

// Copies what fits and advances pos. A part already used up copies nothing, which lets the
// callback pass through a finished header on every call.
std::size_t copy_part(char* out, std::size_t room, const char* bytes, std::uint32_t size, std::uint32_t& pos) {
  const std::size_t n = std::min<std::size_t>(room, size - pos);
  std::memcpy(out, bytes + pos, n);
  pos += static_cast<std::uint32_t>(n);
  return n;
}

// Delivers chunks (and, once the ranges are used up, the end marker) from `done` on.
template <class State, class Ranges>
size_t deliver_chunks(State& st, const Ranges& ranges, char* buffer, std::size_t room, std::size_t done) {
  while (done < room) {
    if (!st.chunk) {
      // There is room for the marker, since done is below room here. A further call would write it
      // again instead of returning 0, so the end of the body rests on the length given to libcurl.
      if (st.next_range >= st.range_count) {
        buffer[done] = static_cast<char>(0xFF);
        return done + 1;
      }
      if (!make_chunk(st.path, *ranges[st.next_range], st.chunk, st.chunk_size)) return CURL_READFUNC_ABORT;
      ++st.next_range;
    }
    done += copy_part(buffer + done, room - done, st.chunk.get(), st.chunk_size, st.chunk_pos);
    // The chunk is freed as soon as it is delivered, so one range at most is held in memory.
    if (st.chunk_pos >= st.chunk_size) {
      st.chunk.reset();
      st.chunk_pos = st.chunk_size = 0;
    }
  }
  return done;
}

}  // namespace

size_t file_by_blocks_read_callback(char* buffer, size_t size, size_t count, void* data) {
  auto* st = static_cast<block_upload_state*>(data);
  if (!st || !buffer) return CURL_READFUNC_ABORT;
  const std::size_t room = size * count;
  if (room == 0) return 0;
  std::size_t done = 0;
  if (st->header) {
    done += copy_part(buffer, room, st->header->data.get(), st->header->size, st->header_pos);
    if (done == room) return done;
  }
  if (st->copies) {
    done += copy_part(buffer + done, room - done, st->copies->data.get(), st->copies->size, st->copies_pos);
    if (done == room) return done;
  }
  return deliver_chunks(*st, st->ranges, buffer, room, done);
}

size_t block_resume_read_callback(char* buffer, size_t size, size_t count, void* data) {
  auto* st = static_cast<block_resume_state*>(data);
  if (!st || !buffer || !st->ranges) return CURL_READFUNC_ABORT;
  const std::size_t room = size * count;
  if (room == 0) return 0;
  const auto& ranges = *st->ranges;
  // Ranges of 100 and 50 bytes make chunks of 113 and 63. A skip of 120 passes the first and
  // starts the second at byte 7, still inside its head.
  if (st->skip > 0) {
    // Whole chunks the platform holds are passed over; the rest of the skip falls inside the
    // next chunk, whose delivery starts there.
    st->next_range = 0;
    while (st->next_range < st->range_count) {
      const ByteRange& r = *ranges[st->next_range];
      const std::uint64_t whole = r.last - r.first + 1 + blockshandler::chunk_head_size;
      if (whole > st->skip) break;
      st->skip -= whole;
      ++st->next_range;
    }
    if (st->skip > 0 && st->next_range < st->range_count) {
      if (!make_chunk(st->path, *ranges[st->next_range], st->chunk, st->chunk_size)) return CURL_READFUNC_ABORT;
      ++st->next_range;
      st->chunk_pos = static_cast<std::uint32_t>(st->skip);
    }
    // Cleared so that later calls continue from the stored position. A skip that covers every
    // chunk leaves just the end marker to send.
    st->skip = 0;
  }
  return deliver_chunks(*st, ranges, buffer, room, 0);
}

// The positions only move forward and delivered chunks are gone, so a body partly sent cannot be
// replayed from its state.
int refuse_seek_callback(void*, curl_off_t, int) { return CURL_SEEKFUNC_CANTSEEK; }
