#pragma once
// The body of a block upload: one header naming the file (new file or new version), the
// copy records of the blocks the platform takes from the file's current version, the added
// byte ranges read from the local file while the request runs, and an end marker. All
// integers are big-endian. Also the offsets cache text that keeps an upload resumable.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transfer/blockactions.h"
#include "transfer/blockhttpclient.h"

namespace blockshandler {

// Sizes of the fixed parts of the stream.
constexpr std::uint32_t new_file_header_base = 33;  // plus the name's bytes
constexpr std::uint32_t update_header_size = 29;
constexpr std::uint32_t copy_record_size = 13;
constexpr std::uint32_t chunk_head_size = 13;

// The stream carries ids in 32 bits: an id that does not fit (negative or above 2^32 - 1)
// gives none instead of a cut id, as does a name too long for its length field.
std::optional<block_buffer> build_new_file_header(std::int64_t parent_id, const std::string& name,
                                                  const std::string& md5, std::uint64_t size);
std::optional<block_buffer> build_update_header(std::int64_t file_id, const std::string& md5,
                                                std::uint64_t size);
// The records of the copies at the head of the list (copies come before adds); none when
// there is none.
std::optional<block_buffer> build_copy_list(const block_action_list& actions);

// { "offsets": [ { "position": P, "length": L }, ... ] } of the adds, in list order.
std::string write_offsets_json(const block_action_list& actions);
// The adds of such a text (md5 empty); none when the text is not of that form.
std::optional<block_action_list> read_offsets_json(const std::string& text);

// Bytes of the add chunks of the ranges and the end marker.
std::uint64_t chunks_length(const std::vector<std::unique_ptr<ByteRange>>& ranges);

}  // namespace blockshandler

// libcurl read functions of the fresh stream (data: block_upload_state) and of a resumed one
// (data: block_resume_state), and the seek function that refuses to rewind.
size_t file_by_blocks_read_callback(char* buffer, size_t size, size_t count, void* data);
size_t block_resume_read_callback(char* buffer, size_t size, size_t count, void* data);
int refuse_seek_callback(void* data, curl_off_t offset, int origin);
