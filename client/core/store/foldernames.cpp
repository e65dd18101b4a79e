/*
 * Keeps the one lookup pointer handed in for the process and gives it back to callers on request.
 */
#include "store/foldernames.h"

#include "runtime/handedservice.h"

namespace folder_names {
namespace {
handed_service<FolderNameLookup> g_lookup("the store needs the engine's name lookups");
}  // namespace

void use(FolderNameLookup* lookup) { g_lookup.use(lookup); }
FolderNameLookup* handed() { return g_lookup.get(); }
}  // namespace folder_names
