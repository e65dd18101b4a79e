// The two senders of the block upload stream: a fresh upload and the rest of an interrupted one.
#include <QString>

#include "api/filecheckparsing.h"
#include "runtime/applogger.h"
#include "runtime/translations.h"
#include "transfer/blockhttpclient.h"
#include "transfer/blockshandler.h"
#include "transfer/connectionspeedmanager.h"
#include "transfer/transferbroadcast.h"
#include "transfer/transfertimer.h"
#include "transfer/uploadstream.h"

namespace {

constexpr int kPut = 3;

// Puts the address, status, headers and body into a single log entry between two rule lines, so
// entries from other work can't split them.
void log_long_answer(const std::string& url, const http_response& answer, const char* name) {
  const std::string rule = get_message("CV2_LONG_LOG_MSG_HEADER");
  std::string text = "\n" + rule + "\n" + url + "\n\n" +
                     get_message("CV2_HTTP_STATUS_CODE", std::to_string(answer.http_status)) + name + "\n";
  for (const auto& line : answer.header_lines) text += line + "\n";
  text += answer.body + "\n" + rule;
  log_error(text);
}

}  // namespace

std::vector<std::string> block_http_client::stream_headers() const {
  std::vector<std::string> headers;
  // Block uploads carry the token in their own header, never as "Authorization".
  if (!get_token().empty()) headers.push_back("Token: " + get_token());
  headers.push_back("Accept: application/json");
  headers.push_back("Content-Type: application/octet-stream");
  headers.push_back(account_header());
  return headers;
}

// Blocks until the transfer is over. Null means only that the request could not be prepared; when
// no response can be taken afterwards, an empty one is returned, so callers judge that case by its
// fields. The state and the timer are passed on by address and must outlive the call.
std::unique_ptr<http_response> block_http_client::send_stream(const std::string& request_path,
                                                              std::uint64_t body_length, http_read_fn read,
                                                              void* state, transfertimer& timer) {
  progress = progress_context{this, &timer, false, 0};
  // The streaming callbacks are in place only while the request is prepared. The saved table comes
  // back before perform_all and also when preparation fails, so later requests of this client
  // don't inherit them.
  const http_callbacks saved = get_callbacks();
  http_callbacks table;
  table.read_function = read;
  table.read_data = state;
  table.seek_function = &refuse_seek_callback;
  table.progress_function = &basic_http_client::progress_callback;
  table.progress_data = &progress;
  set_callbacks(table);
  const std::vector<std::string> headers = stream_headers();
  int id = 0;
  // The stream descriptor's first member is the body length.
  const bool prepared = prepare_streamed(&id, get_base_url() + request_path, kPut, &headers, &body_length);
  set_callbacks(saved);
  if (!prepared) return nullptr;
  perform_all();
  std::unique_ptr<http_response> answer = take_response(id);
  return answer ? std::move(answer) : std::make_unique<http_response>();
}

// Sends the header, the optional copies and the file's add ranges as one body. An interruption, a
// failed transfer, refused headers or a status other than 200 throws; null is left for a request
// that could not be prepared or an answer that doesn't parse.
std::unique_ptr<FileInfoCustom> block_http_client::upload_file_by_blocks(std::int32_t task_id,
                                                                         const std::string& local_path,
                                                                         const std::string& request_path,
                                                                         const block_buffer& header,
                                                                         const block_buffer* copies,
                                                                         const block_action_list& actions) {
  static const char* const kName = "block_http_client::upload_file_by_blocks()";
  std::vector<std::unique_ptr<ByteRange>> ranges = blockshandler::split_add_ranges(actions);
  // This length is announced for the request and also sizes the timer and the broadcast, so it
  // counts the bytes sent, not the file's size. A 100-byte header, no copies and one 64 KiB range
  // give 65636. It has to be computed before the ranges are moved into upload_state.
  const std::uint64_t body_length =
      std::uint64_t(header.size) + (copies ? copies->size : 0) + blockshandler::chunks_length(ranges);
  upload_state.clear();
  TransferBroadcast::getInstance()->setTransferSize(QString::fromStdString(local_path), body_length);
  transfertimer timer(task_id, local_path, body_length, transfer_upload);
  timer.transfer_id =
      ConnectionSpeedManager::getInstance()->startTransfer(task_id, local_path, body_length, transfer_upload);

  upload_state.path = local_path;
  upload_state.header = &header;
  upload_state.copies = copies;
  // The count is taken before the move on the next line, which empties the local vector.
  upload_state.range_count = static_cast<std::uint32_t>(ranges.size());
  upload_state.ranges = std::move(ranges);
  std::unique_ptr<http_response> answer =
      send_stream(request_path, body_length, &file_by_blocks_read_callback, &upload_state, timer);
  // The state points at the caller's header and copies, so it is cleared as soon as the transfer
  // ends, ahead of every return and throw below.
  upload_state.clear();
  if (!answer) return nullptr;

  // The flag is reset whatever the transfer's state, so that it can't stop a later transfer. Only
  // state 2 rethrows; an interruption that came too late to stop the transfer leaves the answer to
  // the normal checks.
  if (is_interruptible() && interrupted) {
    interrupted = false;
    if (answer->transfer_state == 2) rethrow_interruption(kName);
  }
  const int status = answer->http_status;
  if (answer->transfer_state != 0 || !check_response_headers(answer->header_lines, nullptr) || status != 200) {
    // A 403 gets code 6 and no text; everything else gets code 0 with the status as text, such as
    // "500". A transfer that broke after a 200 therefore carries "200".
    if (status == 403) throw corvaneexception(6, std::string(), kName);
    throw corvaneexception(0, std::to_string(status), kName);
  }
  std::unique_ptr<FileInfoCustom> file = jsonparsing::get_file_infos_from_file_check(answer->body);
  if (!file) log_long_answer(get_base_url() + request_path, *answer, " upload_file_by_blocks()");
  return file;
}

// Unlike upload_file_by_blocks, this reports failures by null and throws of its own accord only
// for an interruption. The caller supplies the body length, which must match what the read
// callback delivers for these ranges and skip.
std::unique_ptr<FileInfoCustom> block_http_client::resume_task(std::int32_t task_id, const std::string& local_path,
                                                               const std::string& request_path, std::uint64_t skip,
                                                               const std::vector<std::unique_ptr<ByteRange>>& ranges,
                                                               std::uint64_t body_length) {
  reset_states();
  transfertimer timer(task_id, local_path, body_length, transfer_upload);
  timer.transfer_id =
      ConnectionSpeedManager::getInstance()->startTransfer(task_id, local_path, body_length, transfer_upload);

  resume_state.path = local_path;
  // The ranges stay with the caller and are only pointed at, so they must live until send_stream
  // returns; reset_states follows it at once.
  resume_state.ranges = &ranges;
  resume_state.range_count = static_cast<std::uint32_t>(ranges.size());
  resume_state.skip = skip;
  std::unique_ptr<http_response> answer =
      send_stream(request_path, body_length, &block_resume_read_callback, &resume_state, timer);
  reset_states();
  if (!answer) return nullptr;

  if (is_interruptible() && interrupted) {
    interrupted = false;
    if (answer->transfer_state == 2) rethrow_interruption("block_http_client::resume_task()");
  }
  // Any JSON object reads as a file record, so an error answer would pass for a finished
  // upload: only a 200 finishes it.
  if (answer->transfer_state != 0 || !check_response_headers(answer->header_lines, nullptr)) return nullptr;
  // A failed transfer or refused headers returned null just above without a log entry; here the
  // server did answer, so its text is logged.
  if (answer->http_status != 200) {
    log_long_answer(get_base_url() + request_path, *answer, " resume_task()");
    return nullptr;
  }
  std::unique_ptr<FileInfoCustom> file = jsonparsing::get_file_infos_from_file_check(answer->body);
  // The caller gets the same null as for the failures above; the log entry is what shows that a
  // 200 came with an unreadable body.
  if (!file) log_long_answer(get_base_url() + request_path, *answer, " resume_task()");
  return file;
}
