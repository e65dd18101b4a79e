/*
 * Lets the file layer and the store question the platform without depending on the client that
 * does the requests. One process-wide slot holds the handed object; each function fetches the
 * pointer once, forwards the call and passes the answer back unchanged, or gives a neutral result
 * while the slot is empty.
 */
#include "fs/platformqueries.h"

#include "runtime/handedservice.h"

namespace platform_queries {
namespace {
handed_service<PlatformQueries> g_queries("the file layer needs the platform client's queries");
}  // namespace

void use(PlatformQueries* queries) { g_queries.use(queries); }
PlatformQueries* handed() { return g_queries.get(); }

void folder_fields(genericcontainer<std::string>& out, std::int64_t folder_id, int depth,
                   const std::list<std::string>& fields) {
  if (PlatformQueries* q = g_queries.get()) out = q->folderFields(folder_id, depth, fields);
}

std::unique_ptr<FolderInfoCustom> folder_infos(std::uint64_t folder_id, int depth) {
  PlatformQueries* q = g_queries.get();
  return q ? q->folderInfos(folder_id, depth) : nullptr;
}

parent_answer file_parent_id(std::uint64_t file_id) {
  PlatformQueries* q = g_queries.get();
  // The default parent_answer carries code 11, so a caller sees a failed request and not code 1,
  // which would say the object doesn't exist.
  return q ? q->fileParentId(file_id) : parent_answer{};
}

parent_answer folder_parent_id(std::uint64_t folder_id) {
  PlatformQueries* q = g_queries.get();
  return q ? q->folderParentId(folder_id) : parent_answer{};
}

std::optional<quotainfo> quota(std::optional<std::uint64_t> folder_id) {
  PlatformQueries* q = g_queries.get();
  return q ? q->quota(folder_id) : std::nullopt;
}

void download_account_picture(const QString& file) {
  if (PlatformQueries* q = g_queries.get()) q->downloadAccountPicture(file);
}
}  // namespace platform_queries
