// Folder listings: the field selection of each listing kind, one listing request, and the
// listing of a tree to a depth.
#include "api/apifunctions.h"
#include "api/folderparsing.h"
#include "api/remotetreelister.h"
#include "runtime/applogger.h"

namespace {

// Ties one mask bit to the field name written in the query.
struct bit_name {
  std::uint32_t bit;
  const char* name;
};

// Written in this order; 0x4000 appears twice, so a mask holding it asks for the flags twice.
const bit_name kFolderBits[] = {
    {0x1, "folder.id"},           {0x2, "folder.name"},        {0x4, "folder.parent_id"},
    {0x8, "folder.can_read"},     {0x10, "folder.can_download"}, {0x20, "folder.can_write"},
    {0x40, "folder.can_edit"},    {0x80, "folder.can_delete"}, {0x100, "folder.can_share"},
    {0x200, "folder.folders"},    {0x4000, "folder.flags"},    {0x800, "folder.creation"},
    {0x1000, "folder.modification"},
};
// Kept apart from kFolderBits so that these names come after the owner and flags, which
// listing_fields adds by its own tests.
const bit_name kFolderTailBits[] = {
    {0x8000, "folder.path"}, {0x10000, "folder.size"}, {0x20000, "folder.nb_d_folders"}};
const bit_name kFileBits[] = {
    {0x1, "file.id"},           {0x800, "file.guid"},        {0x2, "file.name"},
    {0x4, "file.parent_id"},    {0x8, "file.size"},          {0x10, "file.hash"},
    {0x20, "file.can_download"}, {0x40, "file.can_write"},   {0x80, "file.can_edit"},
    {0x100, "file.can_delete"}, {0x200, "file.can_share"},   {0x400, "file.modification"},
    {0x1000, "file.creation"},
};

// An unknown kind gets the default pair: folder mask 0x7FF covers id to folders plus files,
// without dates. ListDated adds 0x800, 0x1000 and 0x2000, meaning both dates and the owner;
// ListFull also adds flags, path, size and nb_d_folders. File mask 0xFFF lacks only file.creation.
void masks_of(int kind, std::uint32_t& folder_mask, std::uint32_t& file_mask) {
  switch (kind) {
    case ListDated:
      folder_mask = 0x3FFF;
      file_mask = 0x1FFF;
      break;
    case ListFull:
      folder_mask = 0x3FFFF;
      file_mask = 0x1FFF;
      break;
    default:
      folder_mask = 0x7FF;
      file_mask = 0xFFF;
      break;
  }
}

// Builds the comma-separated selection. For a non-root folder, folder mask 0x403 with file mask
// 0x3 gives "folder.id,folder.name,folder.files,file.id,file.name".
std::string listing_fields(bool root_listing, std::uint32_t folder_mask, std::uint32_t file_mask) {
  std::string out;
  auto add = [&out](const char* name) {
    if (!out.empty()) out += ',';
    out += name;
  };
  for (const auto& b : kFolderBits)
    if (folder_mask & b.bit) add(b.name);
  // A root listing asks for owner and flags whatever the mask says, so its selection is never
  // empty.
  if ((folder_mask & 0x2000) || root_listing) add("folder.owner_id");
  if ((folder_mask & 0x4000) || root_listing) add("folder.flags");
  for (const auto& b : kFolderTailBits)
    if (folder_mask & b.bit) add(b.name);
  // Bit 0x400 opens the file part; without it `file_mask` has no effect.
  if (folder_mask & 0x400) {
    add("folder.files");
    for (const auto& b : kFileBits)
      if (file_mask & b.bit) add(b.name);
  }
  return out;
}

}  // namespace

// Returns the raw answer, leaving status handling and parsing to the caller.
std::unique_ptr<http_response> apifunctions::get_folder_with_fields(std::int64_t folder_id, int depth,
                                                                    std::uint32_t folder_mask,
                                                                    std::uint32_t file_mask) {
  // Id 0 and virtual root ids name no single folder, so they use the path that carries no id.
  const bool root_listing = folder_id == 0 || is_virtual_root_id(folder_id);
  std::string path = root_listing ? std::string("/api/folders") : "/api/folder/" + std::to_string(folder_id);
  path += "?depth=" + std::to_string(depth);
  const std::string fields = listing_fields(root_listing, folder_mask, file_mask);
  // With no field selected the parameter is left out altogether, rather than sent empty.
  if (!fields.empty()) path += "&_query=" + fields;
  return listing_call("get_folder_with_fields", path);
}

std::unique_ptr<http_response> apifunctions::get_folder_with_fields_of_kind(std::int64_t folder_id, int depth,
                                                                            int kind) {
  std::uint32_t folder_mask = 0, file_mask = 0;
  masks_of(kind, folder_mask, file_mask);
  return get_folder_with_fields(folder_id, depth, folder_mask, file_mask);
}

folder_result apifunctions::get_folder_infos(std::int64_t folder_id, int depth, int kind) {
  // Any depth other than 0, negative ones included, goes to the tree lister; the code below
  // handles the single-request case only.
  if (depth != 0) return remotetreelister(*this).run(folder_id, depth, kind);
  folder_result result{nullptr, ApiResponse::unknown_error};
  std::unique_ptr<http_response> answer = get_folder_with_fields_of_kind(folder_id, 0, kind);
  switch (answer->http_status) {
    case 200:
      result.first = jsonparsing::get_folder_infos(answer->body, folder_id);
      // A 200 that can't be parsed keeps the null record and unknown_error.
      if (result.first) result.second = ApiResponse::ok;
      break;
    case 404:
      log_error("[API] (404) Le repertoire distant n'existe pas.");
      result.second = ApiResponse::not_found;
      break;
    case 403:
      log_error("[API] (403) Le repertoire distant exite. Droits insuffisants pour recuperer les informations du dossier");
      result.second = ApiResponse::forbidden;
      break;
    case 402:
      log_error("[API] (402) Impossible de recuperer les informations du dossier. La plateforme a expire, paiement requis.");
      result.second = ApiResponse::payment_required;
      break;
    case 401:
      log_info("[API] (401) Le token, le nom d'utilisateur ou le mot de passe est invalide.");
      result.second = ApiResponse::unauthorized;
      break;
    case 507:
      log_info("[API] (507) Espace insuffisant sur la plateforme.");
      result.second = ApiResponse::insufficient_storage;
      break;
    default:
      // Only a timeout is logged here; it and every other unlisted outcome return unknown_error.
      if (answer->transfer_state == 1) log_error("[API] Un timeout est apparu durant le listing non recursif du dossier distant");
      break;
  }
  return result;
}
