#pragma once
// The maintenance procedures run as a user runs them: the built program started with the
// procedure's arguments, to its end, against the platform test double where they talk to a
// platform; what each run wrote to the program log is read back.
#include <QJsonObject>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "accountroutes.h"
#include "fakeplatform.h"
#include "programrun.h"
#include "runtime/translations.h"

namespace proctest {

// The catalogue text of a key, filled.
template <class... Args>
std::string message(const std::string& key, const Args&... args) {
  static const bool loaded = [] {
    translations::instance()->load();
    return true;
  }();
  (void)loaded;
  return get_message(key, args...);
}
// The log line of a catalogue text at a level, as the program writes it (from the level on).
enum class level { debug, info, warn, error };
std::string head(level l);
template <class... Args>
std::string line(level l, const std::string& key, const Args&... args) {
  return head(l) + message(key, args...) + "\n";
}
std::string id(std::int64_t value);

// What one run of the program did.
struct run_result {
  int exit_code = -1;
  std::string log;  // what the run added to the program log
  bool published_port = false;
  std::vector<QJsonObject> desktop_opens;
};
// Runs the program with these arguments to its end.
run_result run_program(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {});

// True when the texts occur in the log in this order.
bool in_order(const std::string& log, const std::vector<std::string>& texts);
int count(const std::string& log, const std::string& text);

// The platform double with the routes the procedures use, one user whose own root folder is
// the account's only root, and the program's configuration pointing at it with the user's
// token and one task.
class platform {
 public:
  platform();
  ~platform();

  // Writes the configuration again with these tokens (the user's own token by default).
  void configure(const std::string& access_token, const std::string& refresh_token = "");
  run_result run(const std::vector<std::string>& args);

  fakeplatform::platform_model& model() { return srv.platform(); }
  fakeplatform::server srv;
  fakeplatform::account_service accounts;
  std::int64_t user = 0;
  std::int64_t root = 0;
  std::string token = "ada-token";
  std::string ca_file;

  // The DELETE requests of the journal, as "<path>?<query>".
  std::vector<std::string> deletions() const;
  // How many times the versions of each file were asked for.
  std::map<std::string, int> version_requests() const;
};

}  // namespace proctest
