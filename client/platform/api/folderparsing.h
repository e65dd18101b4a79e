#pragma once
// Readers of the platform's folder object and of the folder calls' answers. A root listing
// (an array of top-level folders) becomes the virtual tree: the user's root (-1) with the
// user's own top-level folders, the corporate space (-3) and the shared space (-2).
#include <rapidjson/document.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "api/fileparsing.h"

namespace jsonparsing {

// Bits of a top-level folder's "flags" that tell where it belongs.
constexpr std::int32_t folder_flag_company = 2;
constexpr std::int32_t folder_flag_shared = 4;

// One folder object with the folders and files nested in it; `parent` becomes its parent.
std::unique_ptr<FolderInfoCustom> get_folder_from_object(const rapidjson::Value& object,
                                                         FolderInfoCustom* parent);
// A folder answer: an object is one folder; an array the top-level folders of a root listing,
// built into the virtual tree and cut to the space asked for (-2, -3) or whole. Null (logged)
// for anything else.
std::unique_ptr<FolderInfoCustom> get_folder_infos(const std::string& body, std::int64_t requested_id);

// Reads the folder fields asked for by name into `out` (see read_requested_fields); false
// when a name is unknown or the answer lacks one of them.
bool get_folder_fields(const std::string& body, const std::list<std::string>& names,
                       genericcontainer<std::string>& out);
// Each field under its name; "folders" is the list (std::vector<genericcontainer<std::string>>)
// of the sub-folders of "content", each read with the same fields, empty when there are none.
bool read_requested_fields(const rapidjson::Value& object, const requested_fields& fields,
                           genericcontainer<std::string>& out);

}  // namespace jsonparsing
