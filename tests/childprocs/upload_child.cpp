// Runs one block upload against the platform at the given address, as a transfer thread of
// the program would, with a task whose trees know nothing yet. Usage:
//   quelt_upload_child <port> <CA file> <token> <local path> <parent id> <task root> <root id>
// Ends with 0 when the platform describes the uploaded file, 3 when the upload gave none and
// 4 when it threw (the code is printed).
#include <curl/curl.h>

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "api/apifunctions.h"
#include "api/httptransport.h"
#include "tasktreesdouble.h"
#include "enginedoubles.h"

int main(int argc, char** argv) {
  if (argc != 8) return 64;
  QCoreApplication app(argc, argv);
  curl_global_init(CURL_GLOBAL_ALL);
  set_ca_bundle_path(argv[2]);
  const std::string root = argv[6];
  const qint64 root_id = std::atoll(argv[7]);

  trees_test::Answers trees;
  trees.get_root_path = [root](int) { return root; };
  trees.get_root_folder_id = [root_id](int, bool) { return root_id; };
  trees.get_id_by_path = [root_id](int, const std::string& path, bool, bool, int) {
    return path.empty() ? root_id : 0;
  };
  trees_test::hand(trees);
  static std::mutex mutex;
  static std::set<std::string> locks;
  static commands_double engine;
  engine.take_lock = [](const std::string& path, int) {
    std::lock_guard<std::mutex> g(mutex);
    return locks.insert(path).second;
  };
  engine.release_lock = [](const std::string& path) {
    std::lock_guard<std::mutex> g(mutex);
    locks.erase(path);
  };
  path_locks::use(&engine);

  int rc = 3;
  {
    apifunctions api(true, "127.0.0.1", std::atoi(argv[1]));
    api.set_token(argv[3]);
    try {
      if (api.upload_file_by_blocks(argv[4], std::atoll(argv[5]), 1, false)) rc = 0;
    } catch (const corvaneexception& e) {
      std::printf("code=%d\n", e.code);
      rc = 4;
    }
  }
  curl_global_cleanup();
  return rc;
}
