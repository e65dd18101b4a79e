/*
 * Reads the replies to a file-state request and to a block upload. Both functions parse the whole
 * body and pick members through member(), which yields null where one is missing; the file record
 * itself is built by get_file_from_value().
 */
#include "api/filecheckparsing.h"

#include <rapidjson/document.h>

#include "api/fileparsing.h"
#include "runtime/applogger.h"

namespace jsonparsing {

std::unique_ptr<FileInfoCustom> get_file_infos_from_file_check(const std::string& body) {
  rapidjson::Document doc;
  doc.Parse(body.data(), body.size());
  if (doc.HasParseError()) {
    log_fatal("get_file_infos_from_file_check parse error");
    return nullptr;
  }
  if (!doc.IsObject()) {
    log_fatal("get_file_infos_from_file_check invalid object");
    return nullptr;
  }
  const rapidjson::Value* file = member(doc, "file");
  return get_file_from_value(file && file->IsObject() ? *file : doc);
}

std::uint64_t get_task_length(const std::string& body) {
  rapidjson::Document doc;
  doc.Parse(body.data(), body.size());
  if (doc.HasParseError() || !doc.IsObject()) return 0;
  const rapidjson::Value* task = member(doc, "task");
  // member() also gives null when "task" is not an object, so {"task": 5} ends as 0.
  const rapidjson::Value* length = task ? member(*task, "length") : nullptr;
  return length && length->IsUint64() ? length->GetUint64() : 0;
}

}  // namespace jsonparsing
