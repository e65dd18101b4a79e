#pragma once
// The platform API client object: one method per REST call, built on a REST client and a
// transfer client. Every thread that calls the platform works on its own copy.
#include <rapidjson/document.h>

#include <QList>
#include <QString>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/accountinfos.h"
#include "api/basichttpclient.h"
#include "api/jsonparsing_quota.h"
#include "api/sharelinks.h"
#include "api/tokens.h"
#include "api/uploadtypes.h"
#include "fs/fileinfo.h"
#include "records/remoteevententity.h"
#include "runtime/genericcontainer.h"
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

// The result of a file deletion (its own numbering).
enum class DeleteFileResult {
  NotFound = 0,
  Ok = 1,
  Conflicted = 2,
  PermissionDenied = 3,
  PaymentRequired = 4,
  InvalidAccount = 5,
  Unknown = 6,
};

// Which fields a folder listing asks for; any other value lists as ListStructure.
enum FolderListingKind { ListStructure = 0, ListDated = 1, ListFull = 2 };

// Records handed back by the file and folder calls belong to the caller.
using file_result = std::pair<std::unique_ptr<FileInfoCustom>, ApiResponse>;
using folder_result = std::pair<std::unique_ptr<FolderInfoCustom>, ApiResponse>;
using file_list = std::vector<std::unique_ptr<FileInfoCustom>>;

// A chain of folders made one inside the other: `first` owns the chain, `last` is the deepest,
// reached from `first` through the sub-folder lists and back up through the parent links.
struct folder_chain {
  std::unique_ptr<FolderInfoCustom> first;
  FolderInfoCustom* last = nullptr;
};

// The result of taking a lock (its own numbering).
enum class LockFileResult {
  Locked = 0,
  Forbidden = 1,        // the user lacks the right
  LockedByOther = 2,
  PaymentRequired = 3,
  Failed = 4,           // any other answer, or none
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

// {"creation": ..., "modification": ...} holding the dates that are set, each as a UTC ISO 8601
// text to the second ("2024-05-01T10:20:30Z").
std::string dates_body(const boost::posix_time::ptime& creation, const boost::posix_time::ptime& modification);

// The body with "\r" and "\n" written out, cut to limit characters plus "...(truncated)".
QString format_body_for_log(const std::string& body, int limit);

enum class platform_reach;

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
  // Both clients go direct again.
  void clear_proxy();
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

  // ---- Event feed ----
  // The resume number of a page refused for its token: the paging stops at once.
  static constexpr std::uint64_t resume_marker = UINT64_MAX;
  // The newest event number; 0 on any failure.
  std::uint64_t get_latest_event_id();
  // One page of events after `event_number`; the blocking form is a long poll.
  QList<RemoteEventEntity> getEventSince(std::uint64_t event_number, bool blocking,
                                         std::uint64_t& resume, int& status, std::string& error);
  // True (logged, error text read) for every status but 200 and 202; 0 and 401 also
  // disconnect.
  bool handle_event_status(int status, const std::string& context, const std::string& body,
                           std::string& error);
  // Every page from `start` on, following "resume" until it is 0.
  QList<RemoteEventEntity> fetch_events(std::uint64_t start, bool blocking, std::uint64_t& resume,
                                        int& status, std::string& error, std::uint64_t newest);
  // The wait of the non-blocking paging before it asks again (5000 ms); tests shorten it.
  static void set_feed_retry_wait_ms(int ms);

  // ---- Files ----
  file_result create_empty_file(const std::string& name, std::int64_t parent_id, const std::string& md5);
  // The file record after a whole-file upload; null on failure or when the platform's size
  // disagrees with the local file.
  std::unique_ptr<FileInfoCustom> upload_file(const std::string& local_path, std::int64_t file_id);
  // Without a flag, the client's trash setting decides.
  DeleteFileResult delete_file(std::int64_t file_id, std::optional<bool> trash = std::nullopt);
  file_result get_file_infos(const std::string& file_id);
  file_result get_latest_file_infos(std::int64_t file_id, bool latest);
  // "return_value" (ApiResponse) and each field read ("name" text, ids std::uint64_t).
  genericcontainer<std::string> get_file_fields(std::int64_t file_id, bool latest,
                                                const std::list<std::string>& names);
  bool get_file_guid(std::int64_t file_id, std::string& guid, int& status);
  std::pair<std::int64_t, ApiResponse> get_file_parent_id(std::int64_t file_id);
  bool get_file_version_ids(std::int64_t file_id, std::vector<std::int64_t>& ids, int& status);
  std::pair<ApiResponse, std::optional<file_list>> get_file_versions(std::int64_t file_id);
  file_result get_file_by_path(std::int64_t root_id, const std::string& path);
  std::pair<std::string, ApiResponse> get_object_path(std::int64_t root_id, std::int64_t object_id,
                                                      bool is_file);
  // A not-a-date-time value leaves that date out.
  ApiResponse set_file_dates(std::int64_t file_id, const boost::posix_time::ptime& creation,
                             const boost::posix_time::ptime& modification);

  // ---- Folders ----
  // 201 makes a folder; 200 (an existing one) is taken only with accept_existing.
  folder_result create_folder(const std::string& name, std::int64_t parent_id, bool accept_existing,
                              bool* existed, bool drop_children);
  // One folder inside the other; stops at the first failure (folders made stay on the platform).
  std::pair<folder_chain, ApiResponse> create_folders(const std::list<std::string>& names,
                                                      std::int64_t parent_id, bool accept_existing,
                                                      std::vector<std::int64_t>* existing_ids,
                                                      bool drop_children);
  folder_result rename_folder(std::int64_t folder_id, const std::string& name);
  folder_result move_folder(std::int64_t folder_id, std::int64_t new_parent_id);
  ApiResponse set_folder_dates(std::int64_t folder_id, const boost::posix_time::ptime& creation,
                               const boost::posix_time::ptime& modification);
  // A folder already gone counts as deleted.
  ApiResponse delete_folder(std::int64_t folder_id);
  // The folder's path, or "404", "403", "401" or "no_connection".
  std::string get_folder_path(std::int64_t folder_id);
  std::pair<std::int64_t, ApiResponse> get_folder_parent_id(std::int64_t folder_id);
  // "return_value" (ApiResponse) and each field read (see jsonparsing::read_requested_fields).
  genericcontainer<std::string> get_folder_fields(std::int64_t folder_id, int depth,
                                                  const std::list<std::string>& names);

  // ---- Listing ----
  // The folder's tree to `depth` levels (-1 all); 0 is one request, any other depth is cut
  // into requests no deeper than the platform allows.
  folder_result get_folder_infos(std::int64_t folder_id, int depth, int kind);
  // One listing request with the listing time-out.
  std::unique_ptr<http_response> get_folder_with_fields(std::int64_t folder_id, int depth,
                                                        std::uint32_t folder_mask,
                                                        std::uint32_t file_mask);
  std::unique_ptr<http_response> get_folder_with_fields_of_kind(std::int64_t folder_id, int depth, int kind);
  // ---- Log export ----
  // Copies every regular file below the folder (or, without is_folder, the one file) into
  // root / platform / user / "quelt-drive" / folder on the platform, making or reusing each
  // level; files whose content the platform already holds are not sent again. Stops with false
  // at the first failure, deleting only the file that failed.
  bool export_logs(const std::string& local_path, bool is_folder, std::int64_t root_id,
                   const std::string& platform_name, const std::string& user_name,
                   const std::string& folder_name);

  // ---- Locks ----
  // The locked files of a folder (a virtual root asks for 0), each with its lock; empty on
  // any failure.
  file_list get_lock_files(std::int64_t folder_id);
  LockFileResult lock_file(std::int64_t file_id);
  // True only when the platform answered 204.
  bool unlock_file(std::int64_t file_id);

  // ---- Quotas, rights, roots ----
  // The quotas, with the folder's own when the id names a real folder; (ok, record) or
  // (unknown_error, none).
  std::pair<ApiResponse, std::optional<quotainfo>> get_quota(std::int64_t folder_id);
  // Whether the user holds the right (one bit: 1 Read, 2 Write, 4 Download, 8 Edit, 16 Delete,
  // 32 Share) on the folder; a value outside the table asks nothing and gives false.
  bool get_rights_list(std::int64_t folder_id, int right);
  // Appends the user's root folders (private, corporate -3, shared -2) with their first-level
  // folders; false, the list untouched, when the platform does not answer 200.
  bool get_roots(std::list<std::shared_ptr<FolderInfoCustom>>& roots);
  // Whether the folder (or, for 0 and the virtual roots, the root list) can be reached.
  ApiResponse check_folder_access(std::int64_t folder_id);

  // ---- Sharing ----
  // Creations answer true for 201 and fill the record from the answer; `status`, when given,
  // receives the HTTP status (0 without an answer). Only the ids of the selected files are sent;
  // null entries and folder ids of 0 are left out.
  bool create_share_link(ShareLinkEmail& link, int* status, const std::vector<const FileInfoCustom*>& files,
                         const std::vector<std::uint64_t>& folder_ids);
  bool send_share_link_by_email(ShareLinkEmail& link, int* status, const std::vector<const FileInfoCustom*>& files,
                                const std::vector<std::uint64_t>& folder_ids,
                                std::vector<ShareLinkEmail::Recipient> recipients);
  bool delete_share_link(const ShareLinkEmail& link);
  // True only when the answer names the link's id and key.
  bool create_upload_link(std::uint64_t folder_id, UploadLink& link);
  bool update_upload_link(const UploadLink& link);
  bool delete_upload_link(std::uint64_t link_id);
  // Users and contacts matching the text, with the pictures of the platform's users.
  user_search_result search_users(const QString& query);
  // Replaces the file with the account's picture; a failed download leaves it as it was.
  void download_account_picture(const QString& path);

  // Account and platform information. The record comes only with a 200 answer that was read.
  std::pair<std::unique_ptr<accountinfos>, accountinfos::accountreturntype> get_account_infos();
  // ok, version_too_old or unknown_error; the version read goes to `version` when given.
  ApiResponse get_platform_version(version_triple* version);
  // None when the address gave no platform's configuration; `reach` then tells why.
  std::unique_ptr<serverconfig> get_public_config(platform_reach* reach = nullptr);
  bool get_platform_notices(std::string& text);
  bool acknowledge_platform_notices(const std::vector<std::string>& ids);

  // Logins and tokens. A token obtained by a login is set on both clients.
  auth_result authenticate(const std::string& id, const std::string& user, const std::string& password);
  auth_result request_access_token(const QString& code, const QString& verifier, QString& access_token,
                                   QString& refresh_token);
  auth_result refresh_access_token(QString& access_token, QString& refresh_token);
  accountinfos::accountreturntype check_token();

  // ---- Conflicts ----
  // Whether a download of the file may write local_path (local_md5 empty: computed here).
  // A real conflict moves the local file aside under a conflict name first.
  conflictresult handle_download_conflict(std::uint64_t file_id, const std::string& local_path, int task_id,
                                          const std::string& remote_md5, const std::string& local_md5, bool force);
  // Whether an upload of local_path may replace the remote file; local_md5 receives the local
  // MD5 when the test computes it, and local_blocks (when given) the block MD5 list of the same read.
  conflictresult handle_upload_conflict(const std::string& local_path, int task_id, std::string& local_md5,
                                        bool force, std::optional<std::vector<std::string>>* local_blocks = nullptr);

  // ---- Block download ----
  // Results of download_file_by_blocks.
  enum download_result {
    download_done = 0,
    download_failed = 1,
    download_not_needed = 2,      // the target already had the remote MD5
    download_temp_in_use = 3,     // another download of the same file id holds the temporary file
    download_conflict = 4,        // a conflict was found before the download started
    download_md5_mismatch = 5,    // the rebuilt file did not have the remote MD5
  };
  // Brings target up to the remote file's content, fetching only what neither the target,
  // an interrupted temporary file nor another file of the task already holds. The conflict
  // flag goes to the conflict tests, no_start to the rebuild's timer.
  int download_file_by_blocks(const std::string& target, const FileInfoCustom& remote, int task_id,
                              bool conflict_flag, bool no_start);
  // The last conflict test and the move of the temporary file onto the target.
  bool move_downloaded_file(int task_id, std::int64_t file_id, const std::string& temp_path,
                            const std::string& target, const std::string& remote_md5, bool conflict_flag);
  // The remote dates (or, when it has none, those of the task's remote tree) set on the target.
  void apply_local_dates(int task_id, const std::string& target, const FileInfoCustom* remote);
  // Tests: called with the target once a download's last conflict test passed, before the
  // temporary file takes its place. Empty: none.
  static void set_before_download_move_for_tests(std::function<void(const std::string&)> fn);

  // ---- Block upload ----
  // Sends the local file as a new file of the folder or a new version of the file of that
  // name, with only the blocks the platform lacks, resuming a stream the platform holds in
  // part. The platform's file record, or none. The file's size and date are checked again
  // once it is read, before anything is sent: a file changed in between is read again (a few
  // times at most), and `content_time`, when given, then gets the date of the content read.
  std::unique_ptr<FileInfoCustom> upload_file_by_blocks(const std::string& local_path, std::int64_t parent_id,
                                                        int task_id, bool conflict_flag,
                                                        boost::posix_time::ptime* content_time = nullptr);
  // Tests: called with the local path once an upload's reads are done, before the file is
  // checked again and sent. Empty: none.
  static void set_after_upload_reads_for_tests(std::function<void(const std::string&)> fn);
  // None when the answer cannot be used.
  std::unique_ptr<file_check_result> check_file_state(const std::string& name, const std::string& md5,
                                                      std::uint64_t size, std::int64_t parent_id,
                                                      const std::string& upload_id);
  bool cancel_upload(const std::string& upload_id);
  // Creates the remote file with the local MD5 announced, then sends the whole content unless
  // the platform already holds it (with force, in any case).
  std::unique_ptr<FileInfoCustom> create_remote_file_with_md5(const std::string& local_path,
                                                              std::int64_t parent_id, bool force);
  // Queues the download of the platform's version of the local file ahead of every other remote
  // event, to replace the local copy; false when the platform has no file at that path.
  bool queue_remote_version(const std::string& local_path, std::int64_t parent_id, int task_id);
  // The platform deleted the file this local one was synchronised with, while it was changed
  // here: the change wins. Once the platform confirms the file is gone (404 by its id; a file
  // merely moved is left to its feed event), the task's trees forget it, so the next try sends
  // the local file as a new file, and the user is told. False when the file is not confirmed
  // gone.
  bool keep_edit_over_remote_deletion(const std::string& local_path, int task_id);
  // The user's notice that an edit made here was sent again after the platform deleted the file.
  static void tell_edit_kept(const std::string& local_path);
  // The label a conflict copy's name takes: the word of the user's language, a space and the
  // local time ("Conflit 24.12.2024 13.05.59").
  static std::string conflict_suffix();
  // The MD5 of name "_" size "_" md5 "_" parent: the same content under the same name and
  // folder names the same upload task in every run.
  static std::string upload_id(const std::string& name, std::uint64_t size, const std::string& md5,
                               std::int64_t parent_id);

  basic_http_client& api_client() { return api; }
  const basic_http_client& api_client() const { return api; }
  block_http_client& transfer_client() { return transfer; }
  const block_http_client& transfer_client() const { return transfer; }

 protected:
  void configure(bool use_https, const std::string& host, int port);
  // One request; a corvaneexception passing through gets `name` on its call stack.
  std::unique_ptr<http_response> rest_call(const char* name, const std::string& path, int method,
                                           const std::string& body,
                                           const std::vector<std::string>* headers = nullptr);
  // The same with the listing time-out, whose growth is kept for later listings.
  std::unique_ptr<http_response> listing_call(const char* name, const std::string& path);
  // Moves the local file aside under its conflict name, announcing the rename as the
  // program's own change; a thrown exception gets `handler` on its call stack.
  bool make_conflict_copy(const std::string& local_path, int task_id, const std::string& suffix,
                          const char* handler);
  // One read of upload_file_by_blocks and what follows it; `changed` is set, and nothing is
  // sent, when the file changed while it was read.
  std::unique_ptr<FileInfoCustom> upload_as_read(const std::string& local_path, std::int64_t parent_id, int task_id,
                                                 bool conflict_flag, std::int64_t started, bool& changed);
  // The file record a whole-file upload got back, whatever the local file holds by then; null
  // on failure.
  std::unique_ptr<FileInfoCustom> send_whole_file(const std::string& local_path, std::int64_t file_id);
  // The resumed half of upload_file_by_blocks.
  std::unique_ptr<FileInfoCustom> resume_upload(const std::string& local_path, int task_id, std::uint64_t size,
                                                const std::string& id, const std::string& header_cache,
                                                const std::string& offsets_cache, std::uint64_t held,
                                                std::int64_t started_ms);
  QList<RemoteEventEntity> event_page(std::uint64_t event_number, bool blocking, std::uint64_t& resume,
                                      int& status, std::string& error, bool* readable);

  basic_http_client api;
  block_http_client transfer;
  int learned_listing_timeout = 300;
  std::string language = "en";
  bool trash = true;
};
