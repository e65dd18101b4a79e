// The request helpers shared by the feed, file, folder and listing calls.
#include "api/apifunctions.h"

// Both helpers pass a request to the shared client and hand back its answer whatever the HTTP
// status, so callers test http_status themselves. A corvaneexception leaves with the calling
// method's name added to its call stack. The listing form wraps the plain one in its own learned
// timeout and puts the client's earlier settings back on success and on failure.
std::unique_ptr<http_response> apifunctions::rest_call(const char* name, const std::string& path, int method,
                                                       const std::string& body,
                                                       const std::vector<std::string>* headers) {
  try {
    return api.request(path, method, headers, body, nullptr, basic_http_client::content_json);
  } catch (corvaneexception& e) {
    throw corvaneexception::add_call_stack(e, std::string("apifunctions::") + name + "()");
  }
}

std::unique_ptr<http_response> apifunctions::listing_call(const char* name, const std::string& path) {
  int saved = 0, step = 0, maximum = 0;
  api.get_timeouts(&saved, &step, &maximum);
  api.set_adaptive_timeout(learned_listing_timeout, 120, 600);
  std::unique_ptr<http_response> answer;
  try {
    answer = rest_call(name, path, 1, std::string());
  } catch (...) {
    api.set_adaptive_timeout(saved, step, maximum);
    throw;
  }
  int grown = 0, unused_step = 0, unused_max = 0;
  // Read before the settings are put back, otherwise the saved value would be learned instead of
  // the one this listing ended on. A listing that throws leaves the learned value as it was.
  api.get_timeouts(&grown, &unused_step, &unused_max);
  learned_listing_timeout = grown;
  api.set_adaptive_timeout(saved, step, maximum);
  return answer;
}
