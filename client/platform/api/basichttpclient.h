#pragma once
// The HTTP client of every platform call: the login (token and base URL), the header set
// every request carries, the check of every answer (no HTML, required headers present),
// and the interruption of a running transfer when its thread is asked to stop.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/httptransport.h"
#include "runtime/corvaneexception.h"

class basic_http_client;
class transfertimer;

// What the progress callback reads.
struct progress_context {
  basic_http_client* client = nullptr;
  transfertimer* timer = nullptr;  // may be empty
  bool download = true;
  std::uint64_t reported = 0;      // bytes already reported to the timer
};

class basic_http_client : public http_transport {
 public:
  // Content kinds of request().
  static constexpr int content_json = 0;
  static constexpr int content_form = 1;

  basic_http_client();
  basic_http_client(const basic_http_client& other);
  basic_http_client& operator=(const basic_http_client& other);
  ~basic_http_client() override;

  void set_base_url(const std::string& url);
  const std::string& get_base_url() const { return base_url; }
  void set_token(const std::string& value) { token = value; }
  std::string get_token() const { return token; }
  void set_interruptible(bool flag);
  bool is_interruptible() const { return interruptible; }
  void add_required_header(const std::string& name, const std::string& expected);
  void set_compression(bool flag) { compression = flag; }
  bool get_compression() const { return compression; }

  // Never returns null. Throws corvaneexception when an interruption aborted the transfer.
  std::unique_ptr<http_response> request(const std::string& path, int method,
                                         const std::vector<std::string>* extra_headers,
                                         const std::string& body, transfertimer* timer,
                                         int content_kind);
  bool download_to_file(const std::string& path, const std::string& local_path);
  // Never returns null. Throws like request().
  std::unique_ptr<http_response> upload_file(const std::string& path, int method,
                                             const std::vector<std::string>* extra_headers,
                                             const std::string& local_path);

  bool check_response_headers(const std::vector<std::string>& header_lines, std::string* error) const;

  static int progress_callback(void* data, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                               curl_off_t ulnow);

 protected:
  // "X-Corvane-Account: <user> (<computer>)".
  static std::string account_header();
  // Installs a table whose only entry is the progress callback; returns the previous one.
  http_callbacks install_progress_only(transfertimer* timer, bool download);
  // Throws the stored interruption with name added to its call stack.
  [[noreturn]] void rethrow_interruption(const std::string& name);

  progress_context progress;
  bool interrupted = false;

 private:
  std::string token;
  std::string base_url;
  bool interruptible = false;
  std::vector<std::pair<std::string, std::string>> required_headers;
  corvaneexception stored_interruption;
};
