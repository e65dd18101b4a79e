/*
 * Checks the block planning behind uploads and downloads: hashing files in 1 MiB blocks and 64 KiB
 * sub-blocks, searching a local file for remote sub-blocks at any offset, and turning the matches
 * into lists of copy and add actions. Helpers build a signature table straight from content and
 * replay an upload plan, so the search and the plans are judged against independent results. Other
 * tests take their lists from the fake platform and count its requests. Random content is used so
 * that equal blocks occur just where a test puts them.
 */
#include <gtest/gtest.h>

#include <functional>

#include "blocktestsupport.h"
#include "runtime/corvaneexception.h"
#include "runtime/filehelpers.h"
#include "transfer/blockshandler.h"

using namespace blockshandler;
using fakeplatform::md5_text;
using fakeplatform::sub_block_signature;

namespace {

// The signature table the platform would give for these blocks of content.
SignatureTable table_of(const std::string& content, const std::vector<std::uint32_t>& blocks) {
  SignatureTable t;
  for (std::uint32_t b : blocks) {
    for (std::uint32_t j = 0; j < 16; ++j) {
      // Stops at the end of the content, so a short last block yields fewer than 16 entries: for 3
      // MiB + 1000 bytes, block 3 has one entry of 1000 bytes.
      const std::uint64_t pos = b * kMiB + j * kSub;
      if (pos >= content.size()) break;
      const std::size_t n = std::min<std::uint64_t>(kSub, content.size() - pos);
      BlockSignature e;
      e.md5 = md5_text(content.data() + pos, n);
      // Sub-blocks are numbered through the whole file: sub-block 3 of block 1 is 1 * 16 + 3 = 19,
      // and it starts at 19 * kSub.
      e.index = b * 16 + j;
      const std::uint32_t sig = sub_block_signature(content.data() + pos, n);
      // A signature of 0 is not used as a key; such entries go to a list of their own, and equal
      // signatures share one key in the order of their index.
      if (sig)
        t[sig].push_back(e);
      else
        t.unsigned_blocks.push_back(e);
    }
  }
  return t;
}

// Collects the marked entries under the signature keys, leaving out the unsigned ones. The
// pointers lead into the table, which must outlive them and stay unchanged. Sorting by index is
// needed because the table groups by signature and not by position.
std::vector<const BlockSignature*> found_entries(const SignatureTable& t) {
  std::vector<const BlockSignature*> out;
  for (const auto& [sig, list] : t)
    for (const auto& e : list)
      if (e.found) out.push_back(&e);
  std::sort(out.begin(), out.end(), [](auto a, auto b) { return a->index < b->index; });
  return out;
}

// What the platform would build from an upload plan: copies from the remote version,
// adds from the local file.
std::string apply_upload(const block_action_list& list, const std::string& remote, const std::string& local) {
  // The result has the local file's size from the start, and covered notes each byte written.
  // Together they reveal both faults a plan can have: two actions on one byte, or a byte no action
  // supplies.
  std::string out(local.size(), '\0');
  std::vector<bool> covered(local.size(), false);
  for (const auto& a : list) {
    std::uint64_t from = 0, n = 0;
    const std::string* src = &remote;
    // The type decides the cast: 0 is an add from the local file, 1 a copy of a whole remote
    // block, anything else a copy of a remote sub-block.
    switch (a->type()) {
      case 0:
        src = &local;
        from = a->position;
        n = static_cast<const baaddblock&>(*a).length;
        break;
      case 1:
        from = static_cast<const bacopymasterblock&>(*a).index * kMiB;
        // The last remote block may be short: with 3 MiB + 1000 bytes, block 3 gives 1000. The
        // index must lie within the remote version, as the unsigned subtraction would wrap
        // otherwise.
        n = std::min<std::uint64_t>(kMiB, remote.size() - from);
        break;
      default:
        from = static_cast<const bacopysubblock&>(*a).index * kSub;
        n = std::min<std::uint64_t>(kSub, remote.size() - from);
        break;
    }
    // A copied block may reach past the end of the local file; the surplus is dropped, not
    // written.
    for (std::uint64_t i = 0; i < n && a->position + i < out.size(); ++i) {
      EXPECT_FALSE(covered[a->position + i]) << "byte " << a->position + i << " covered twice";
      covered[a->position + i] = true;
      out[a->position + i] = (*src)[from + i];
    }
  }
  EXPECT_TRUE(std::all_of(covered.begin(), covered.end(), [](bool b) { return b; }));
  return out;
}

// Uses the same comparison as the planner's order, so it tests that a generator returned its list
// sorted and not a particular sequence.
bool sorted(const block_action_list& list) {
  return std::is_sorted(list.begin(), list.end(), [](const auto& a, const auto& b) { return compare_actions(*a, *b); });
}

std::size_t count_type(const block_action_list& list, int type) {
  return std::count_if(list.begin(), list.end(), [&](const auto& a) { return a->type() == type; });
}

class blocks_test : public block_fixture {};

}  // namespace

TEST_F(blocks_test, block_and_sub_block_md5_lists) {
  const std::string content = random_bytes(2 * kMiB + 100);
  const std::string path = local_file(content);
  auto blocks = compute_md5_hashes(path);
  ASSERT_TRUE(blocks);
  EXPECT_EQ(*blocks, (md5_list{md5_text(content.data(), kMiB), md5_text(content.data() + kMiB, kMiB),
                               md5_text(content.data() + 2 * kMiB, 100)}));
  // The second argument is a block number, so this lists the 16 sub-blocks between 1 MiB and 2
  // MiB; entry 15 ends exactly at 2 MiB.
  auto subs = compute_sub_block_md5s(path, 1);
  ASSERT_TRUE(subs);
  ASSERT_EQ(subs->size(), 16u);
  EXPECT_EQ((*subs)[15], md5_text(content.data() + kMiB + 15 * kSub, kSub));
  // Block 2 holds only 100 bytes, which make one short sub-block.
  EXPECT_EQ(compute_sub_block_md5s(path, 2)->size(), 1u);

  EXPECT_FALSE(compute_sub_block_md5s(path, 3));  // nothing to read there
  EXPECT_FALSE(compute_md5_hashes(folder + "/missing"));
  EXPECT_FALSE(compute_sub_block_md5s(folder + "/missing", 0));
  // An empty file gives a list with no entries, while a missing file gives no list at all. Callers
  // can tell "no blocks" from "could not read" by that.
  EXPECT_TRUE(compute_md5_hashes(local_file("", "empty"))->empty());
}

TEST_F(blocks_test, one_read_gives_the_file_md5_and_the_block_list_of_two_reads) {
  // Sizes around the block edges: empty, one short block, one byte short, exactly one, one byte
  // over, several.
  for (const std::uint64_t size :
       {std::uint64_t{0}, std::uint64_t{100}, kMiB - 1, kMiB, kMiB + 1, 3 * kMiB - 1, 4 * kMiB}) {
    SCOPED_TRACE(size);
    // The seed changes with the size, so no content is just a longer copy of the previous one.
    const std::string content = random_bytes(size, size + 7);
    const std::string path = local_file(content, "digest.bin");
    const auto digest = compute_file_digest(path);
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->md5, md5_file_hex(path));
    EXPECT_EQ(digest->blocks, *compute_md5_hashes(path));
    md5_list blocks;
    // A reference computed from memory, in case both file readers cut the blocks wrongly in the
    // same way. Size 0 never enters the loop; kMiB + 1 gives a full block and one of a single
    // byte.
    for (std::uint64_t at = 0; at < size; at += kMiB)
      blocks.push_back(md5_text(content.data() + at, std::min(kMiB, size - at)));
    EXPECT_EQ(digest->blocks, blocks);
  }
  EXPECT_FALSE(compute_file_digest(folder + "/missing"));
}

TEST(blockshandler, missing_indexes_and_action_order) {
  // Gives the positions in the first list whose MD5 the second lacks: "a" at 0 and "c" at 2. A
  // single "b" in the second list satisfies both entries 1 and 3, and the unknown "x" has no
  // effect.
  EXPECT_EQ(missing_indexes({"a", "b", "c", "b"}, {"b", "x"}), (std::vector<std::uint32_t>{0, 2}));
  EXPECT_TRUE(missing_indexes({}, {"a"}).empty());

  block_action_list list;
  list.push_back(std::make_unique<baaddblock>(0, 10, ""));
  list.push_back(std::make_unique<bacopysubblock>(900, 3));
  list.push_back(std::make_unique<bacopymasterblock>(100, 1));
  list.push_back(std::make_unique<baaddblock>(50, 10, ""));
  // Copies go ahead of adds whatever their positions: the add at 0 ends up third, behind the copy
  // at 900. Among the adds the lower position comes first.
  sort_actions(list);
  EXPECT_EQ(list[0]->position, 100u);
  EXPECT_EQ(list[1]->position, 900u);
  EXPECT_EQ(list[2]->type(), 0);
  EXPECT_EQ(list[2]->position, 0u);
  EXPECT_EQ(list[3]->position, 50u);
}

TEST(blockshandler, add_ranges_are_cut_at_10_mib_and_long_gaps_into_32_bit_adds) {
  block_action_list list;
  list.push_back(std::make_unique<bacopymasterblock>(0, 0));
  list.push_back(std::make_unique<baaddblock>(0, 25 * kMiB, ""));
  list.push_back(std::make_unique<baaddblock>(30 * kMiB, 5, ""));
  // The copy contributes no range, since only adds need content. 25 MiB is cut into 10 + 10 + 5,
  // and the ends are inclusive, so the five bytes at 30 MiB end at + 4.
  auto ranges = split_add_ranges(list);
  ASSERT_EQ(ranges.size(), 4u);
  EXPECT_EQ(ranges[0]->first, 0u);
  EXPECT_EQ(ranges[0]->last, 10485759u);
  EXPECT_EQ(ranges[1]->first, 10485760u);
  EXPECT_EQ(ranges[1]->last, 20971519u);
  EXPECT_EQ(ranges[2]->first, 20971520u);
  EXPECT_EQ(ranges[2]->last, 26214399u);
  EXPECT_EQ(ranges[3]->first, 30 * kMiB);
  EXPECT_EQ(ranges[3]->last, 30 * kMiB + 4);

  // 9 GiB uncovered between a copy at the start and one at the end.
  const std::uint64_t size = 9 * 1024 * kMiB + 2 * kMiB;
  // The covered ranges are inclusive and passed last one first, so the function can't rely on
  // their order. The gap is exactly 9 GiB, and as one add holds less than 4 GiB or so in 32 bits,
  // three are needed.
  auto adds = uncovered_adds({{size - kMiB, size - 1}, {0, kMiB - 1}}, size);
  ASSERT_EQ(adds.size(), 3u);
  // Follows the adds from the end of the first copy. Each must start where the previous one
  // stopped, and the last must stop where the final copy starts, so there is neither a gap nor an
  // overlap.
  std::uint64_t expected = kMiB;
  for (const auto& a : adds) {
    const auto& add = static_cast<const baaddblock&>(*a);
    EXPECT_EQ(add.position, expected);
    EXPECT_LE(add.length, max_add_length);
    expected += add.length;
  }
  EXPECT_EQ(expected, size - kMiB);
}

TEST_F(blocks_test, search_finds_shifted_sub_blocks_once_each) {
  const std::string remote = random_bytes(3 * kMiB + 1000);
  // Three bytes in front shift everything, so no block lies at its remote offset and only a search
  // at each byte position can find it.
  const std::string local = std::string("xyz") + remote;
  const std::string path = local_file(local);
  SignatureTable table = table_of(remote, {0, 1, 2, 3});
  search_stats stats;
  // The last position is inclusive, hence size - 1.
  search_blocks(path, table, 0, local.size() - 1, &stats);
  auto found = found_entries(table);
  // Three full blocks of 16 make 48. Block 3 adds an entry for the tail to the table, but that
  // entry is never marked.
  ASSERT_EQ(found.size(), 48u);  // every full sub-block; the 1000-byte tail never forms a window
  for (const auto* e : found) EXPECT_EQ(e->position, e->index * kSub + 3) << e->index;
  EXPECT_EQ(stats.marks, 48u);

  // Searching again finds nothing more: each sub-block is marked at most once.
  search_blocks(path, table, 0, local.size() - 1);
  EXPECT_EQ(found_entries(table).size(), 48u);
}

TEST_F(blocks_test, search_windows_at_read_edges_and_range_ends) {
  const std::string sub = random_bytes(kSub, 7);
  // The wanted sub-block opens the remote block, so it is entry 0 of the table; the rest is filler
  // that doesn't occur locally.
  std::string remote = sub + random_bytes(kMiB - kSub, 8);
  std::string local = random_bytes(2 * kMiB, 9);
  // A window counts only if it lies wholly within first to last. Starting at kMiB - kSub = 983040
  // it ends at 1048575, the last byte allowed; one byte later it ends at 1048576 and is refused.
  // The last row asks for a range beyond the end of the file, which must simply stop at the end.
  struct row {
    const char* what;
    std::uint64_t at;       // where the sub-block sits in the local file
    std::uint64_t first, last;
    bool found;
  } rows[] = {
      {"crossing the first 512 KiB read", 524288 - 100, 0, 2 * kMiB - 1, true},
      {"ending exactly at the range's last byte", kMiB - kSub, 0, kMiB - 1, true},
      {"one byte past the range", kMiB - kSub + 1, 0, kMiB - 1, false},
      {"starting before the range", 1000, 1001, 2 * kMiB - 1, false},
      {"at the file's last bytes", 2 * kMiB - kSub, kMiB, 2 * kMiB + 5000, true},
  };
  for (const auto& r : rows) {
    // Each row starts again from the untouched filler, so the sub-block planted by an earlier row
    // can't be found by a later one.
    std::string l = local;
    l.replace(r.at, kSub, sub);
    const std::string path = local_file(l, "edge.bin");
    SignatureTable table = table_of(remote, {0});
    search_blocks(path, table, r.first, r.last);
    auto found = found_entries(table);
    const bool hit = std::any_of(found.begin(), found.end(), [](auto e) { return e->index == 0; });
    EXPECT_EQ(hit, r.found) << r.what;
    // The list is sorted by index, so entry 0 is first whenever it was found.
    if (hit) {
      EXPECT_EQ(found[0]->position, r.at) << r.what;
    }
  }
}

TEST_F(blocks_test, repeated_windows_are_confirmed_once) {
  // Sixteen equal remote sub-blocks and a local file that repeats them: each is marked by
  // its own match, in list order, and the MD5 is computed once.
  const std::string sub = random_bytes(kSub, 3);
  // The two bytes in front move each repeat to 2 + i * kSub, so the matches are not at aligned
  // offsets.
  std::string remote, local = "ab";
  for (int i = 0; i < 16; ++i) remote += sub;
  for (int i = 0; i < 32; ++i) local += sub;
  SignatureTable table = table_of(remote, {0});
  // Sixteen equal sub-blocks have equal signatures and end up under one key, which is what makes
  // the search choose between them.
  ASSERT_EQ(table.size(), 1u);
  const std::string path = local_file(local);
  search_stats stats;
  search_blocks(path, table, 0, local.size() - 1, &stats);
  auto found = found_entries(table);
  ASSERT_EQ(found.size(), 16u);
  // The local file has 32 repeats but the table only 16 entries, so the first sixteen windows use
  // them up in index order.
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(found[i]->position, 2 + i * kSub);
  EXPECT_EQ(stats.confirmations, 16u);
  // Each of the 16 matches is confirmed, but the windows have identical bytes, so the MD5 from the
  // first serves the others.
  EXPECT_EQ(stats.md5_computed, 1u);
}

TEST_F(blocks_test, upload_of_a_shifted_file_copies_sub_blocks_after_one_signature_request) {
  const std::string remote = random_bytes(3 * kMiB + 1000);
  const std::int64_t id = remote_file(remote);
  const std::string local = std::string("new") + remote;
  const std::string path = local_file(local);
  auto remote_list = api->get_md5_hashes(id);
  ASSERT_TRUE(remote_list);
  // Fetching the remote list was a request too; from here the count is that of the generator
  // alone.
  server->clear_journal();

  auto list = generate_upload_actions(*compute_md5_hashes(path), *remote_list, path, local.size(), id, api.get());
  ASSERT_TRUE(list);
  // The signatures of all the blocks that didn't match are asked for together, not one request per
  // block.
  EXPECT_EQ(server->request_count(), 1u);
  EXPECT_EQ(requests_to("POST", "/api/hash/"), 1u);
  EXPECT_EQ(count_type(*list, 2), 48u);
  EXPECT_EQ(count_type(*list, 1), 0u);
  ASSERT_EQ(count_type(*list, 0), 2u);  // the new bytes, and the tail the search can't match
  // The 48 copies occupy entries 0 to 47, so the adds follow at 48 and 49. Together they fill the
  // file: 3 bytes, then 48 * 65536, then the tail of 1000 from offset 3145731.
  const auto& head = static_cast<const baaddblock&>(*(*list)[48]);
  const auto& tail = static_cast<const baaddblock&>(*(*list)[49]);
  EXPECT_EQ(head.position, 0u);
  EXPECT_EQ(head.length, 3u);
  EXPECT_EQ(head.md5, "");
  EXPECT_EQ(tail.position, 3 + 48 * kSub);
  EXPECT_EQ(tail.length, 1000u);
  EXPECT_TRUE(sorted(*list));
  EXPECT_EQ(apply_upload(*list, remote, local), local);
}

TEST_F(blocks_test, upload_without_a_remote_list_adds_each_block_and_asks_nothing) {
  const std::string local = random_bytes(2 * kMiB + 10);
  const std::string path = local_file(local);
  // With no remote list there is nothing to copy from. Each local block becomes an add of its own,
  // unmerged, and the id 42 is never looked up.
  auto list = generate_upload_actions(*compute_md5_hashes(path), {}, path, local.size(), 42, api.get());
  ASSERT_TRUE(list);
  EXPECT_EQ(server->request_count(), 0u);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ(static_cast<const baaddblock&>(*(*list)[0]).length, kMiB);
  EXPECT_EQ(static_cast<const baaddblock&>(*(*list)[2]).length, 10u);
  EXPECT_EQ((*list)[2]->position, 2 * kMiB);

  const std::string empty = local_file("", "empty");
  // An empty local file needs no action even though the remote version has blocks; the plan is an
  // empty list, not a failure.
  EXPECT_TRUE(generate_upload_actions({}, {"a", "b"}, empty, 0, 42, api.get())->empty());
}

TEST_F(blocks_test, upload_of_equal_blocks_copies_only_from_the_lowest_remote_block) {
  const std::string a = random_bytes(kMiB, 1), b = random_bytes(kMiB, 2);
  // Block a is at remote indexes 1 and 2 and b at 0. The plan must take a from 1, the lower of the
  // two, and ignore the blocks beyond what the local file needs.
  const std::string remote = b + a + a + random_bytes(kMiB, 3);  // longer than the local file
  const std::string local = a + b;
  const std::string path = local_file(local);
  auto list = generate_upload_actions(*compute_md5_hashes(path), *compute_md5_hashes(local_file(remote, "r")), path,
                                      local.size(), 42, api.get());
  ASSERT_TRUE(list);
  // Both local blocks are matched by their whole MD5, so no sub-block signatures are asked for.
  EXPECT_EQ(server->request_count(), 0u);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(static_cast<const bacopymasterblock&>(*(*list)[0]).index, 1u);
  EXPECT_EQ(static_cast<const bacopymasterblock&>(*(*list)[1]).index, 0u);
  EXPECT_EQ((*list)[1]->position, kMiB);
}

TEST_F(blocks_test, download_into_a_partial_temporary_file_adds_only_what_differs) {
  const std::string remote = random_bytes(3 * kMiB + 500);
  const std::int64_t id = remote_file(remote);
  std::string temp = remote.substr(0, 2 * kMiB);
  // XOR with a nonzero value is sure to change the byte. It lies in block 1, sub-block 3, which is
  // number 16 + 3 = 19.
  temp[kMiB + 3 * kSub + 17] ^= 0x5a;  // sub-block 19 differs
  const std::string path = local_file(temp);
  auto remote_list = *api->get_md5_hashes(id);
  server->clear_journal();

  auto list = generate_download_actions(*compute_md5_hashes(path), remote_list, path, remote.size(), id, api.get());
  ASSERT_TRUE(list);
  auto journal = server->journal();
  ASSERT_EQ(journal.size(), 1u);
  // Block 0 is equal and left out. Block 1 differs, and blocks 2 and 3 are past the end of the 2
  // MiB temporary file, so they count as missing.
  EXPECT_EQ(journal[0].body, "{ \"offsets\": [1, 2, 3] }");
  // One sub-block from block 1, sixteen from block 2 and the 500-byte remainder in block 3.
  // Adjacent sub-blocks stay separate adds.
  ASSERT_EQ(list->size(), 1u + 16u + 1u);
  const auto& first = static_cast<const baaddblock&>(*(*list)[0]);
  EXPECT_EQ(first.position, 19 * kSub);
  EXPECT_EQ(first.length, kSub);
  // The MD5 in a download add is that of the remote sub-block, not of the differing bytes now in
  // the file.
  EXPECT_EQ(first.md5, md5_text(remote.data() + 19 * kSub, kSub));
  const auto& last = static_cast<const baaddblock&>(*list->back());
  EXPECT_EQ(last.position, 3 * kMiB);
  EXPECT_EQ(last.length, 500u);

  // Equal blocks, and local blocks past the remote end, need nothing.
  const std::string whole = random_bytes(2 * kMiB, 6);
  const std::int64_t whole_id = remote_file(whole, "whole.bin");
  const md5_list whole_list = *api->get_md5_hashes(whole_id);
  server->clear_journal();
  const std::string longer = local_file(whole + random_bytes(2 * kMiB, 4), "longer.bin");
  auto none =
      generate_download_actions(*compute_md5_hashes(longer), whole_list, longer, whole.size(), whole_id, api.get());
  ASSERT_TRUE(none);
  // The surplus 2 MiB produce no action, so the plan alone doesn't shorten the file; that is left
  // to whoever applies it.
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(server->request_count(), 0u);
}

TEST_F(blocks_test, generators_pass_a_refusal_on_with_their_name) {
  const std::string remote = random_bytes(2 * kMiB);
  const std::int64_t id = remote_file(remote);
  // Another seed makes each block differ from the remote one, so the generators can't finish
  // without asking the platform.
  const std::string path = local_file(random_bytes(2 * kMiB, 5));
  const md5_list local = *compute_md5_hashes(path);
  const md5_list remote_list = *api->get_md5_hashes(id);
  fakeplatform::fault forbidden;
  forbidden.method = "POST";
  forbidden.path = "/api/hash/{id}";
  // The fault stays in force for the three calls below, until clear_faults() removes it.
  forbidden.times = -1;
  forbidden.status = 403;
  server->add_fault(forbidden);
  // Pairs each generator with the client call that meets the refusal.
  // generate_missing_parts_actions takes its two lists the other way round from the other
  // generators.
  struct row {
    const char* name;
    const char* inner;
    std::function<void()> call;
  } rows[] = {
      {"blockshandler::generate_upload_actions()", "apifunctions::get_xor_and_md5_sigs()",
       [&] { generate_upload_actions(local, remote_list, path, 2 * kMiB, id, api.get()); }},
      {"blockshandler::generate_download_actions()", "apifunctions::get_md5_for_sub_blocks()",
       [&] { generate_download_actions(local, remote_list, path, 2 * kMiB, id, api.get()); }},
      {"blockshandler::generate_missing_parts_actions()", "apifunctions::get_xor_and_md5_sigs()",
       [&] { generate_missing_parts_actions(remote_list, local, path, 2 * kMiB, id, api.get()); }},
  };
  for (const auto& r : rows) {
    try {
      r.call();
      ADD_FAILURE() << r.name << " did not throw";
    } catch (const corvaneexception& e) {
      EXPECT_EQ(e.code, 6);
      // Names are appended as the exception travels outwards, so the client call comes first and
      // the generator second, with nothing in between.
      EXPECT_EQ(e.call_stack(), (std::list<std::string>{r.inner, r.name}));
    }
  }
  // The 403 has to go first, or it would still answer in place of the 500.
  server->clear_faults();
  fakeplatform::fault broken = forbidden;
  broken.status = 500;
  server->add_fault(broken);
  // A server error is no refusal: the generators return no list and don't throw, so callers have
  // to check the result as well as catch the exception.
  EXPECT_FALSE(generate_upload_actions(local, remote_list, path, 2 * kMiB, id, api.get()));
  EXPECT_FALSE(generate_download_actions(local, remote_list, path, 2 * kMiB, id, api.get()));
  EXPECT_FALSE(generate_missing_parts_actions(remote_list, local, path, 2 * kMiB, id, api.get()));
}
