#pragma once
// The whole local platform: the HTTPS server with every route of the platform's API, the
// browser login's page and the page of files, and the control interface. A throw-away one lives
// in memory with a new authority (the tests' double). A kept one lives in a data folder of its
// own: its authority (the key readable by the user alone), the server's port, the model in an
// index beside the contents, and the account made at its first start, whose password is kept in
// a private file, so that started again on the folder it answers as it did.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accountroutes.h"
#include "controlserver.h"
#include "diskstore.h"
#include "fakeplatform.h"
#include "filespage.h"
#include "treeroutes.h"

namespace fakeplatform {

struct account_spec {
  std::string login, password, token;
};

struct local_platform_settings {
  // None: a throw-away platform.
  std::optional<std::string> data_folder;
  server::options serving;  // the version; the port (0: a kept one's own, else any free one)
  std::uint16_t control_port = 0;
  feed_options feed;
  // Accounts made when the model has none of that login. Without any, a kept platform makes
  // one for the system user with a new password, a throw-away one "ada" with random secrets.
  std::vector<account_spec> accounts;
  bool wide_ids = false;  // ids of a new model above 2^32
};

class local_platform {
 public:
  explicit local_platform(local_platform_settings settings);
  ~local_platform();
  local_platform(const local_platform&) = delete;
  local_platform& operator=(const local_platform&) = delete;

  // Opens the data folder, restores the model, makes the accounts, starts serving. Throws with
  // a text for the user when it cannot.
  void start();
  void stop();

  server& platform() { return *srv; }
  account_service& account_routes() { return accounts; }
  control_server& control() { return *ctl; }
  // The accounts of the settings (or the one made for them), in order.
  const std::vector<std::int64_t>& accounts_made() const { return made; }
  // The account the control interface and the page of files act as.
  std::int64_t other_account() const { return other; }
  // Set when this start made the kept platform's account: its password, shown once.
  const std::optional<std::string>& new_password() const { return password_made; }
  // A kept platform's folder, its authority's certificate and its password file.
  const std::string& folder() const { return data; }
  std::string ca_file() const { return data + "/ca.pem"; }
  std::string password_file() const { return data + "/password"; }

  // $XDG_DATA_HOME/QueltLocalPlatform (or below $HOME/.local/share).
  static std::string default_folder();

 private:
  local_platform_settings settings;
  std::string data;
  int folder_lock = -1;
  // Declared before the server, which uses it until it stops.
  std::unique_ptr<disk_store> store;
  std::unique_ptr<server> srv;
  account_service accounts;
  std::unique_ptr<files_page> page;
  std::unique_ptr<control_server> ctl;
  std::vector<std::int64_t> made;
  std::int64_t other = 0;
  std::optional<std::string> password_made;
};

}  // namespace fakeplatform
