/*
 * Looks a name up in the installed-services file, read afresh on each query, so that a change to
 * the file shows at the next call.
 */
#include "oscompat/servicemanager.h"

#include <cerrno>
#include <fstream>

#include <sys/stat.h>

#include "oscompat/xdgpaths.h"

namespace oscompat {
namespace {

std::string lowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

std::string installed_services_file() {
  const std::string dir = runtime_dir();
  return dir.empty() ? std::string() : dir + "/installed-services";
}

service_query query_service(const std::string& name) {
  const std::string file = installed_services_file();
  if (file.empty()) return service_query::unknown;
  struct stat st {};
  // stat comes first because its errno tells an absent file from one that cannot be reached:
  // ENOENT is a definite no, while EACCES gives unknown.
  if (::stat(file.c_str(), &st) != 0) return errno == ENOENT ? service_query::not_installed : service_query::unknown;
  std::ifstream in(file);
  if (!in) return service_query::unknown;
  const std::string wanted = lowered(name);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (lowered(line) == wanted) return service_query::installed;
  }
  // getline stops alike at the end and on a read error; bad() tells them apart.
  return in.bad() ? service_query::unknown : service_query::not_installed;
}

}  // namespace oscompat
