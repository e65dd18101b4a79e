#pragma once
// The delta core of block transfers: MD5 lists of a file's 1 MiB blocks and 64 KiB
// sub-blocks, the rolling search of remote sub-blocks inside a local file, the action
// lists of uploads and downloads, and the rebuild of a downloaded file from them. Nothing
// outlives a call; each call opens and closes its own files.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transfer/blockactions.h"
#include "transfer/blockhttpclient.h"
#include "transfer/blocksignature.h"

class apifunctions;
class transfertimer;

namespace blockshandler {

constexpr std::uint64_t block_size = 1048576;
constexpr std::uint64_t sub_block_size = 65536;
constexpr std::uint32_t sub_blocks_per_block = 16;
// The longest add of an action list; a longer uncovered stretch becomes several adds.
constexpr std::uint32_t max_add_length = 0xFFF00000u;
// Ranged requests of a rebuild: at most this many bytes and merged ranges each.
constexpr std::uint64_t max_batch_bytes = 10485760;
constexpr std::size_t max_batch_ranges = 20;

// What a search did, for the benchmarks and the tests.
struct search_stats {
  std::uint64_t positions = 0;      // window starts looked up in the table
  std::uint64_t confirmations = 0;  // windows whose signature matched an entry still to find
  std::uint64_t md5_computed = 0;   // MD5s computed for them; the others came from the memo
  std::uint64_t marks = 0;          // entries found
};

using md5_list = std::vector<std::string>;

std::optional<md5_list> compute_md5_hashes(const std::string& path);

// A file's MD5 and its block MD5 list (the two values md5_file_hex and compute_md5_hashes
// give), from one read of the file: the blocks are hashed on other threads beside the whole.
struct file_digest {
  std::string md5;
  md5_list blocks;
};
std::optional<file_digest> compute_file_digest(const std::string& path);
std::optional<md5_list> compute_sub_block_md5s(const std::string& path, std::uint32_t block);

// Positions in a, ascending, of the texts that occur nowhere in b.
std::vector<std::uint32_t> missing_indexes(const md5_list& a, const md5_list& b);

// Marks the table's entries found in the local bytes [first, last].
void search_blocks(const std::string& path, SignatureTable& table, std::uint64_t first, std::uint64_t last,
                   search_stats* stats = nullptr);

// The three generators; none when a hash request gives none. A corvaneexception of a hash
// request passes on with the generator's name on its call stack.
std::optional<block_action_list> generate_upload_actions(const md5_list& local, const md5_list& remote,
                                                         const std::string& path, std::uint64_t size,
                                                         std::int64_t file_id, apifunctions* api);
std::optional<block_action_list> generate_download_actions(const md5_list& local, const md5_list& remote,
                                                           const std::string& path, std::uint64_t size,
                                                           std::int64_t file_id, apifunctions* api);
std::optional<block_action_list> generate_missing_parts_actions(const md5_list& remote, const md5_list& local,
                                                                const std::string& path, std::uint64_t size,
                                                                std::int64_t file_id, apifunctions* api);

// Adds that cover what the inclusive ranges leave of [0, size), in order; the ranges need
// not be sorted.
block_action_list uncovered_adds(std::vector<ByteRange> covered, std::uint64_t size);

// Copies (of either kind) before adds, each by position.
bool compare_actions(const blockactionbase& a, const blockactionbase& b);
void sort_actions(block_action_list& list);

// The adds of the list as inclusive ranges of at most 10 MiB, in list order.
std::vector<std::unique_ptr<ByteRange>> split_add_ranges(const block_action_list& list);

// Result codes of build_file.
enum build_result {
  build_ok = 0,
  build_invalid_parameters = 1,
  build_md5_mismatch = 4,
  build_open_failed = 7,
  build_read_failed = 8,
  build_write_failed = 9,
  build_no_parts = 10,
  build_fake_download_failed = 11,
};

// Carries out a download action list: copies from source (which may be the destination
// itself) into destination, fetches the adds in ranged requests and checks the result's
// MD5. The timer, when given, is started before the first request (unless no_start) and
// stopped once fetching is over.
int build_file(const std::string& source, const std::string& destination, const std::string& md5,
               const block_action_list* actions, std::int64_t file_id, apifunctions* api,
               transfertimer* timer, bool no_start);

}  // namespace blockshandler
