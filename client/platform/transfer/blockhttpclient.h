#pragma once
// The transfer client that every API client object carries beside its REST client: an
// HTTP client holding the state of one block upload, produced chunk by chunk while libcurl
// sends the request body.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/basichttpclient.h"
#include "fs/fileinfo.h"
#include "transfer/blockactions.h"

// An inclusive byte range.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

struct block_buffer {
  std::unique_ptr<char[]> data;
  std::uint32_t size = 0;
};

// A fresh upload.
struct block_upload_state {
  std::string path;
  const block_buffer* header = nullptr;  // caller-owned
  std::uint32_t header_pos = 0;
  const block_buffer* copies = nullptr;  // caller-owned, may be none
  std::uint32_t copies_pos = 0;
  std::vector<std::unique_ptr<ByteRange>> ranges;
  std::uint32_t range_count = 0;
  std::uint32_t next_range = 0;
  std::unique_ptr<char[]> chunk;
  std::uint32_t chunk_pos = 0;
  std::uint32_t chunk_size = 0;

  // Frees the ranges and the chunk; the header and copy buffers are the caller's.
  void clear();
};

// A resumed upload.
struct block_resume_state {
  std::string path;
  const std::vector<std::unique_ptr<ByteRange>>* ranges = nullptr;  // caller-owned
  std::uint32_t range_count = 0;
  std::uint32_t next_range = 0;
  std::unique_ptr<char[]> chunk;
  std::uint32_t chunk_pos = 0;
  std::uint32_t chunk_size = 0;
  std::uint64_t skip = 0;  // stream bytes still to pass over before delivering
};

class block_http_client : public basic_http_client {
 public:
  block_http_client();
  block_http_client(const block_http_client& other);
  block_http_client& operator=(const block_http_client& other);
  ~block_http_client() override;

  // Empties both state records; the resume state's ranges are the caller's and stay.
  void reset_states();

  // Sends a whole block upload stream with PUT to base URL + request_path: the header, the
  // copy records (none: no copies) and the adds of the action list, read from the local file
  // as the request runs. The platform's description of the file, or none when its answer is
  // not one. Throws corvaneexception: the interruption (code 5), 403 (code 6), any other
  // failure (code 0, the status as message).
  std::unique_ptr<FileInfoCustom> upload_file_by_blocks(std::int32_t task_id, const std::string& local_path,
                                                        const std::string& request_path, const block_buffer& header,
                                                        const block_buffer* copies,
                                                        const block_action_list& actions);
  // Sends the rest of a stream the platform holds in part: the add chunks of `ranges` and the
  // end marker, less the first `skip` bytes of them. Throws only the interruption; any other
  // failure gives none.
  std::unique_ptr<FileInfoCustom> resume_task(std::int32_t task_id, const std::string& local_path,
                                              const std::string& request_path, std::uint64_t skip,
                                              const std::vector<std::unique_ptr<ByteRange>>& ranges,
                                              std::uint64_t body_length);

  block_upload_state upload_state;
  block_resume_state resume_state;

 private:
  std::vector<std::string> stream_headers() const;
  // Runs a prepared stream with the given read function and state; none when the transport
  // refused to prepare it.
  std::unique_ptr<http_response> send_stream(const std::string& request_path, std::uint64_t body_length,
                                             http_read_fn read, void* state, transfertimer& timer);
};
