// Export of a folder of diagnostic files (or one file) into
// root / platform / user / "quelt-drive" / folder on the platform the client is connected to.
#include <boost/filesystem/operations.hpp>

#include "api/apifunctions.h"
#include "fs/pathqueries.h"
#include "runtime/applogger.h"
#include "runtime/filehelpers.h"

namespace {

const char* const kPrefix = "[LOG] erreur export : ";

void export_error(const std::string& text) { log_info(kPrefix + text); }

// Every regular file anywhere below the folder, in the order the file system lists them;
// false (logged) when the folder cannot be walked or an entry cannot be examined.
bool files_below(const std::string& folder, std::vector<std::string>& out) {
  namespace fs = boost::filesystem;
  boost::system::error_code ec;
  fs::recursive_directory_iterator it(fs::path(folder), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string path = it->path().string();
    bool failed = false;
    const bool regular = genericfilesystem::is_regular_file(path, &failed);
    if (failed) {
      export_error("impossible de verifier si '" + path + "' est un fichier");
      return false;
    }
    if (regular) out.push_back(path);
  }
  if (ec) {
    export_error("impossible de lister le contenu de '" + folder + "'");
    return false;
  }
  return true;
}

}  // namespace

bool apifunctions::export_logs(const std::string& local_path, bool is_folder, std::int64_t root_id,
                               const std::string& platform_name, const std::string& user_name,
                               const std::string& folder_name) {
  if (is_virtual_root_id(root_id)) {
    export_error("le dossier id=" + std::to_string(root_id) + " est un dossier virtuel");
    root_id = 0;
  }
  if (local_path.empty()) {
    export_error("le dossier de rapport n'est pas defini");
    return false;
  }
  if (root_id == 0) {
    export_error("ID dossier invalide");
    return false;
  }
  if (platform_name.empty()) {
    export_error("la plateforme n'est pas defini");
    return false;
  }
  if (user_name.empty()) {
    export_error("le nom d'utilisateur n'est pas defini");
    return false;
  }
  if (folder_name.empty()) {
    export_error("le nom du dossier n'est pas defini");
    return false;
  }

  // Each level is made or, when it exists, reused. A level that exists under another letter
  // case gives no id to go on with: the export stops there like on any other failure.
  const std::string levels[] = {platform_name, user_name, "quelt-drive", folder_name};
  const char* const verbs[] = {"recupere", "recupere", "recuperer", "recuperer"};
  std::int64_t parent = root_id;
  std::string reached;
  for (int i = 0; i < 4; ++i) {
    reached += (i ? "/" : "") + levels[i];
    folder_result level = create_folder(levels[i], parent, true, nullptr, true);
    if (!level.first) {
      export_error(std::string("impossible de ") + verbs[i] + " ou cree le dossier distant '" + reached +
                   "', cause=" + std::to_string(static_cast<int>(level.second)));
      return false;
    }
    parent = level.first->id;
  }

  std::vector<std::string> files;
  if (is_folder) {
    if (!files_below(local_path, files)) return false;
  } else {
    files.push_back(local_path);
  }

  for (const std::string& path : files) {
    const std::string md5 = md5_file_hex(path);
    if (md5.empty()) {
      export_error("echec calcul md5 '" + path + "'");
      return false;
    }
    file_result created = create_empty_file(genericfilesystem::filename(path), parent, md5);
    if (!created.first) {
      export_error("impossible de creer le fichier distant '" + path + "'");
      return false;
    }
    if (created.first->hash == md5) continue;  // the platform already holds this content
    const std::int64_t file_id = created.first->id;
    std::unique_ptr<FileInfoCustom> uploaded = upload_file(path, file_id);
    if (!uploaded) {
      delete_file(file_id);
      export_error("impossible de modifier le fichier distant '" + path + "'");
      return false;
    }
    if (uploaded->hash != md5) {
      delete_file(file_id);
      export_error("md5 local et distant diff?rents pour '" + path + "'");
      return false;
    }
  }
  return true;
}
