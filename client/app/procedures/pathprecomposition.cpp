/*
 * Lists a local folder with everything below it, then examines the last element of each path and
 * reports the names that change under NFC normalisation. Renaming happens only when a fourth
 * argument is present, and stays in the item's own folder. Each item is handled alone: a failure
 * is logged and the next path follows.
 */
#include "pathprecomposition.h"

#include <QString>

#include <string>
#include <vector>

#include "fs/fileoperations.h"
#include "fs/pathqueries.h"
#include "procedurelog.h"
#include "runtime/conversions.h"

using namespace procedures;

namespace {

// A name whose bytes are no UTF-8 text has no Unicode form to take: renaming it would put
// replacement characters in its place.
bool is_utf8(const std::string& text) {
  // Invalid bytes decode to replacement characters, so the text encoded again differs from the
  // original.
  return QString::fromUtf8(text.data(), static_cast<int>(text.size())).toUtf8().toStdString() == text;
}

void precompose(const std::string& path, bool rename) {
  const std::string name = genericfilesystem::filename(path);
  if (!is_utf8(name)) return;
  // An "e" followed by a combining acute accent (3 bytes) becomes the single "é" (2 bytes); a name
  // already composed comes back equal and is left alone.
  const std::string composed = normalize_nfc(name);
  if (composed == name) return;
  log_key(info, "CV2_PATH_PRECOMPOSITION_ELEMENT_FOUND", path);
  if (!rename) return;
  std::string destination = genericfilesystem::parent_path(path);
  // The parent of an item directly below "/" already ends with the separator.
  if (!destination.empty() && destination.back() != '/') destination += '/';
  destination += composed;
  if (genericfilesystem::exists(destination)) {
    log_key(error, "CV2_PATH_PRECOMPOSITION_DESTINATION_EXISTS", path);
    return;
  }
  unsigned kind = 0;
  bool taken = false;
  // The move itself refuses to replace, which covers an item that appears after the check above;
  // `taken` then selects the message.
  if (genericfilesystem::move_no_replace(path, destination, kind, taken)) return;
  log_key(error, taken ? "CV2_PATH_PRECOMPOSITION_DESTINATION_EXISTS" : "CV2_PATH_PRECOMPOSITION_MOVE_ERROR", path);
}

}  // namespace

void pathprecomposition_procedure(int argc, char** argv) {
  if (argc != 3 && argc != 4) return;
  log_key(info, "CV2_PATH_PRECOMPOSITION_HEADER");
  const std::string folder = argv[2];
  if (folder.empty()) {
    log_key(error, "CV2_PROCEDURE_INVALID_ARGS");
    log_footer_and_wait();
    return;
  }
  // Every path first: the renames below must not change what is examined.
  std::vector<std::string> paths;
  genericfilesystem::list_folder(folder, paths, true);
  if (paths.empty()) log_key(error, "CV2_PATH_PRECOMPOSITION_DIRECTORY_SEEMS_EMPTY", folder);
  // The fourth argument's presence is what counts, not its text.
  for (const std::string& path : paths) precompose(path, argc == 4);
  log_footer_and_wait();
}
