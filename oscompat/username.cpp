/*
 * Looks up the login name of the real user id and builds the per-user lock name from it; when the
 * lookup fails, the lock name ends right after kAppName.
 */
#include "oscompat/username.h"

#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "oscompat/xdgpaths.h"

namespace oscompat {

std::string user_name() {
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_name) return {};
  return found->pw_name;
}

std::string program_instance_mutex_name() {
  std::string user = user_name();
  if (user.size() > 256) user.resize(256);  // the most the system's user name call gives
  return std::string("Global\\") + kAppName + user;
}

}  // namespace oscompat
