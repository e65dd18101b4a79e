// The last step of a block-wise download: copies from a local source, ranged requests for
// the rest, and the MD5 check of the result.
#include <algorithm>
#include <mutex>

#include "api/apifunctions.h"
#include "fs/rawfile.h"
#include "runtime/applogger.h"
#include "runtime/corvaneexception.h"
#include "runtime/filehelpers.h"
#include "runtime/translations.h"
#include "transfer/blockshandler.h"
#include "transfer/transfertimer.h"

namespace blockshandler {

namespace {

constexpr int kRead = 0;
constexpr int kReadWrite = 2;
constexpr int kShareNone = 5;
constexpr int kOpenExisting = 0;

const char* const kFailed = "[Blo] La reconstruction du fichier a echoue : ";

// Logs one general line and then one line per bad argument, so a call with several faults names
// them all in the log. The timer is not tested because build_file accepts a null one.
bool check_parameters(const std::string& source, const std::string& destination, const std::string& md5,
                      const block_action_list* actions, const apifunctions* api) {
  if (!source.empty() && !destination.empty() && !md5.empty() && actions && api) return true;
  log_info(std::string(kFailed) + "parametres invalides");
  if (source.empty()) log_info(std::string(kFailed) + "source_file invalide");
  if (destination.empty()) log_info(std::string(kFailed) + "destination_file invalide");
  if (md5.empty()) log_info(std::string(kFailed) + "md5 invalide");
  if (!actions) log_info(std::string(kFailed) + "block_actions invalide");
  if (!api) log_info(std::string(kFailed) + "api invalide");
  return false;
}

// Takes from the front of the sorted ranges what one request carries: at most 10 MiB and
// at most 20 ranges, ranges that follow each other without a gap merged.
std::vector<ByteRange> next_batch(const std::vector<ByteRange>& ranges, std::size_t& from) {
  // The cursor moves only past ranges that went into the batch, so the range that ends one batch
  // opens the next. The caller has to pass sorted ranges, since only neighbours in the list are
  // compared for merging.
  std::vector<ByteRange> batch;
  std::uint64_t total = 0;
  while (from < ranges.size()) {
    const ByteRange& r = ranges[from];
    total += r.last - r.first + 1;
    // The limit applies only once the batch holds something: a first range above 10 MiB is taken
    // alone. Each call therefore consumes at least one range, and the loop in build_file ends.
    if (total > max_batch_bytes && !batch.empty()) break;
    // Ranges are inclusive, so 0-65535 and 65536-131071 touch and become 0-131071, which counts as
    // one of the 20.
    if (!batch.empty() && batch.back().last + 1 == r.first) {
      batch.back().last = r.last;
    } else {
      // Tested only when a new entry is needed; a range that merges into the twentieth entry is
      // still accepted.
      if (batch.size() == max_batch_ranges) break;
      batch.push_back(r);
    }
    ++from;
  }
  return batch;
}

}  // namespace

// Runs all copies first, in list order, and only collects the adds; these are then sorted, fetched
// in batches and written at their offsets. Nothing here sets the file's length, so a destination
// longer than the expected result keeps its tail and fails the MD5 check. Error returns leave the
// partly written destination on disk. Failures before the fetch phase neither start nor stop the
// timer.
int build_file(const std::string& source, const std::string& destination, const std::string& md5,
               const block_action_list* actions, std::int64_t file_id, apifunctions* api,
               transfertimer* timer, bool no_start) {
  if (!check_parameters(source, destination, md5, actions, api)) return build_invalid_parameters;

  rawfile dest;
  if (!dest.open(destination, kReadWrite, kShareNone, kOpenExisting)) {
    log_error(get_message("CV2_OPEN_BUILDFILE_ERROR", destination));
    return build_open_failed;
  }
  // When both paths are the same text the file is opened once, and src refers to dest. A copy then
  // reads what earlier copies have already written, so the order of the list matters.
  const bool own_source = source != destination;
  rawfile src_file;
  if (own_source && !src_file.open(source, kRead, kShareNone, kOpenExisting)) {
    dest.close();
    log_error(get_message("CV2_OPEN_SRC_BUILDFILE_ERROR", source));
    return build_open_failed;
  }
  rawfile& src = own_source ? src_file : dest;

  std::vector<ByteRange> ranges;
  {
    std::vector<char> buffer;
    for (const auto& action : *actions) {
      std::uint64_t chunk = 0;
      std::uint64_t target = 0;
      switch (action->type()) {
        case 0: {
          const auto& add = static_cast<const baaddblock&>(*action);
          // An add at 65536 of length 65536 becomes 65536-131071. A zero length is left out
          // because the inclusive end would fall before the start, or wrap below zero at position
          // 0.
          if (add.length > 0) ranges.push_back({add.position, add.position + add.length - 1});
          continue;
        }
        case 1:
          chunk = block_size;
          // The action's position is the offset in the source, its index the place in the
          // destination: master block 3 lands at 3145728, sub-block 17 at 1114112. The widening to
          // 64 bits comes before the product so that large offsets don't wrap.
          target = std::uint64_t(static_cast<const bacopymasterblock&>(*action).index) * block_size;
          break;
        default:
          chunk = sub_block_size;
          target = std::uint64_t(static_cast<const bacopysubblock&>(*action).index) * sub_block_size;
          break;
      }
      if (buffer.size() < chunk) buffer.resize(chunk);
      std::uint64_t got = 0;
      // A short read is accepted, as the last block of a file may be partial, and only the bytes
      // read are written. Reading nothing at all is an error.
      if (!src.seek(static_cast<std::int64_t>(action->position), 0) || !src.read(buffer.data(), chunk, &got) ||
          got == 0) {
        log_error(get_message("CV2_READING_SRC_BUILDFILE_ERROR", source));
        if (own_source) src_file.close();
        dest.close();
        return build_read_failed;
      }
      std::uint64_t written = 0;
      if (!dest.seek(static_cast<std::int64_t>(target), 0) || !dest.write(buffer.data(), got, &written) ||
          written != got) {
        log_error(get_message("CV2_WRITING_DEST_BUILDFILE_ERROR", destination));
        if (own_source) src_file.close();
        dest.close();
        return build_write_failed;
      }
    }
  }
  if (own_source) src_file.close();

  std::mutex write_mutex;
  if (timer && !no_start) timer->start();
  // next_batch merges only ranges that are adjacent in the list, and the actions may come in
  // another order.
  std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });

  std::size_t next = 0;
  const bool fetched = !ranges.empty();
  while (next < ranges.size()) {
    const std::vector<ByteRange> batch = next_batch(ranges, next);
    std::optional<std::vector<FilePart>> parts;
    try {
      parts = api->get_file_parts(file_id, batch, timer);
    } catch (corvaneexception& e) {
      // The file is closed and the timer stopped before the exception leaves, since no later step
      // of this function will run.
      dest.close();
      if (timer) timer->stop();
      throw corvaneexception::add_call_stack(e, "blockshandler::build_file");
    }
    if (!parts) {
      dest.close();
      if (timer) timer->stop();
      log_info(std::string(kFailed) + "Impossible de recuperer les parties du fichier");
      return build_no_parts;
    }
    // A part that fails to land is caught by the MD5 check below.
    for (auto& part : *parts) {
      std::lock_guard<std::mutex> lock(write_mutex);
      if (dest.seek(static_cast<std::int64_t>(part.offset), 0)) dest.write(part.data.data(), part.size);
      part.data = {};
    }
  }
  if (timer) timer->stop();
  // Closed before the MD5 is computed, because md5_file_hex opens the file again by its path.
  dest.close();

  // With no adds, no request for the file's parts was made, so fake_download is called with its id
  // instead. If that fails, the call returns its own code without reaching the MD5 check, even
  // though the copies are already in place.
  if (!fetched) {
    bool faked = false;
    try {
      faked = api->fake_download(file_id);
    } catch (corvaneexception& e) {
      throw corvaneexception::add_call_stack(e, "blockshandler::build_file()");
    }
    if (!faked) {
      log_info(std::string(kFailed) + "Echec du download");
      return build_fake_download_failed;
    }
  }

  const std::string computed = md5_file_hex(destination);
  // Compared as text, so the expected MD5 must have the same letter case as the output of
  // md5_file_hex.
  if (computed != md5) {
    log_error(get_message("CV2_DOWNLOAD_FILE_BUILD_MD5_ERROR", destination, md5, computed));
    return build_md5_mismatch;
  }
  return build_ok;
}

}  // namespace blockshandler
