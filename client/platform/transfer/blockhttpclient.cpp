/*
 * Manages the lifetime of the upload and resume records: clearing frees what they own and only
 * forgets the caller's buffers and ranges.
 */
#include "transfer/blockhttpclient.h"

void block_upload_state::clear() {
  ranges.clear();
  chunk.reset();
  path.clear();
  header = nullptr;
  copies = nullptr;
  header_pos = copies_pos = 0;
  range_count = next_range = 0;
  chunk_pos = chunk_size = 0;
}

block_http_client::block_http_client() = default;

// The upload state is never copied: a copy starts with empty records.
block_http_client::block_http_client(const block_http_client& other) : basic_http_client(other) {}

block_http_client& block_http_client::operator=(const block_http_client& other) {
  // Without this test, assigning a client to itself would wipe its running upload's state.
  if (this == &other) return *this;
  basic_http_client::operator=(other);
  // The target's old records describe its former transfer, so they are emptied, matching a
  // copy-constructed client.
  reset_states();
  return *this;
}

block_http_client::~block_http_client() = default;

void block_http_client::reset_states() {
  upload_state.clear();
  resume_state.chunk.reset();
  resume_state.path.clear();
  resume_state.ranges = nullptr;
  resume_state.range_count = resume_state.next_range = 0;
  resume_state.chunk_pos = resume_state.chunk_size = 0;
  resume_state.skip = 0;
}
