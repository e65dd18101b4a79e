#pragma once
// The platform API client object: one method per REST call, built on a REST client and a
// transfer client. Every thread that calls the platform works on its own copy.
#include <rapidjson/document.h>

#include <QString>

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "api/basichttpclient.h"
#include "transfer/blockhttpclient.h"
#include "transfer/blocksignature.h"
#include "transfer/filepart.h"

class transfertimer;

// The result kind of most REST calls (scoped: other result kinds use the same names).
enum class ApiResponse {
  ok = 0,
  not_found = 1,
  forbidden = 2,
  case_conflict = 3,
  version_too_old = 4,
  locked = 5,
  insufficient_storage = 6,
  invalid_name = 7,
  payment_required = 8,
  unauthorized = 9,
  no_answer = 10,
  unknown_error = 11,
};

// One JSON request body; keeps copies of the member names and values alive until written.
class json_body {
 public:
  json_body();
  void add_string(const std::string& name, const std::string& value);
  // The object written compactly, members in the order they were added.
  std::string to_string() const;
  rapidjson::Document& document() { return doc; }

 private:
  rapidjson::Document doc;
  std::list<std::string> names;
  std::list<std::string> values;
};

// The body with "\r" and "\n" written out, cut to limit characters plus "...(truncated)".
QString format_body_for_log(const std::string& body, int limit);

class apifunctions {
 public:
  apifunctions();
  apifunctions(bool use_https, const std::string& host, int port);
  apifunctions(const apifunctions& other);
  apifunctions& operator=(const apifunctions& other);
  ~apifunctions();

  void set_token(const std::string& token);
  std::string get_token() const;
  void set_proxy(const std::string& host, int port, int type, const std::string& user,
                 const std::string& password);
  void set_language(const std::string& code) { language = code; }
  const std::string& get_language() const { return language; }
  void set_trash(bool flag) { trash = flag; }
  bool get_trash() const { return trash; }
  bool download_to_file(const std::string& path, const std::string& local_path);

  int listing_timeout() const { return learned_listing_timeout; }

  // Hash requests. None on any failure but 403, which throws code 6.
  std::optional<std::vector<std::string>> get_md5_hashes(std::int64_t file_id);
  std::optional<std::vector<std::vector<std::string>>> get_md5_for_sub_blocks(
      std::int64_t file_id, const std::vector<std::uint32_t>& blocks);
  std::optional<SignatureTable> get_xor_and_md5_sigs(std::int64_t file_id,
                                                     const std::vector<std::uint32_t>& blocks);

  // Ranged download of the file's current version, one part per range; none on failure.
  // Throws code 6 on 403 and code 19 on 409 (the platform is still preparing the file).
  std::optional<std::vector<FilePart>> get_file_parts(std::int64_t file_id,
                                                      const std::vector<ByteRange>& ranges,
                                                      transfertimer* timer);
  // A HEAD on the file's download address, counted by the platform as a download.
  bool fake_download(std::int64_t file_id);

  // Accounts a transfer's bytes with the speed manager; returns how many milliseconds the
  // caller's timer waits before its next report. Blocks while transfers are paused and
  // while the direction is over its limit.
  static std::int64_t update_transfer_in_progress(std::int32_t transfer_id, std::uint64_t bytes,
                                                  bool wait);

  basic_http_client& api_client() { return api; }
  const basic_http_client& api_client() const { return api; }
  block_http_client& transfer_client() { return transfer; }
  const block_http_client& transfer_client() const { return transfer; }

 protected:
  void configure(bool use_https, const std::string& host, int port);

  basic_http_client api;
  block_http_client transfer;
  int learned_listing_timeout = 300;
  std::string language = "en";
  bool trash = true;
};
