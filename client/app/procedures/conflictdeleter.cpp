/*
 * Finds conflict copies whose content is already held elsewhere in the same folder. The walk
 * resets the counters and scans folder by folder; each copy's hash is compared with the versions
 * of its base file and of the other conflict copies beside it. Version lists come from the
 * platform through a cache keyed by file id. A match is reported and counted, and is deleted only
 * when fixing.
 */
#include "conflictdeleter.h"

#include <optional>
#include <regex>
#include <vector>

#include "procedurelog.h"
#include "trees/foldersmanip.h"

using namespace procedures;

const char* const conflict_name_pattern =
    "(( Conflit \\d{2}\\.\\d{2}\\.\\d{4} \\d{2}\\.\\d{2}\\.\\d{2}( \\(\\d{1,2}\\))*)+)";

namespace {

// Compiled once, on first use, since it is tested against every file name of the tree.
const std::regex& conflict_regex() {
  static const std::regex re(conflict_name_pattern);
  return re;
}

}  // namespace

bool is_conflict_name(const std::string& name) { return std::regex_search(name, conflict_regex()); }

std::string conflict_deleter::base_name(const std::string& name) {
  std::smatch match;
  if (!std::regex_search(name, match, conflict_regex())) return {};
  // Group 1 spans the whole run with its leading space: "a Conflit 01.02.2024 10.11.12.txt" gives
  // "a.txt", so the extension survives.
  std::string base = name;
  base.erase(static_cast<std::size_t>(match.position(1)), static_cast<std::size_t>(match.length(1)));
  return base == name ? std::string() : base;
}

void conflict_deleter::walk(FolderInfoCustom& root, bool fix) {
  conflicts = 0;
  false_conflicts = 0;
  scan_folder(root, fix);
  log_key(debug, "CV2_CONFLICT_STATS", std::to_string(conflicts), std::to_string(false_conflicts));
}

const file_list* conflict_deleter::versions_of(const FileInfoCustom& file) {
  auto cached = versions_cache.find(file.id);
  if (cached != versions_cache.end()) return &cached->second;
  std::optional<file_list> versions = client.get_file_versions(file.id).second;
  // Without a list the candidate is skipped, so a failed request never leads to a deletion.
  if (!versions) {
    log_key(error, "CV2_CONFLICT_DELETER_ERROR2", id_text(file.id));
    return nullptr;
  }
  // The pointer stays valid while later lists are added, because an unordered_map does not move
  // its elements when it grows.
  return &versions_cache.emplace(file.id, std::move(*versions)).first->second;
}

void conflict_deleter::scan_folder(FolderInfoCustom& folder, bool fix) {
  // Gathered before the comparison, because the loop below takes entries out of folder.files and
  // must not do so while iterating over it.
  std::vector<FileInfoCustom*> copies;
  for (FileInfoCustom* f : folder.files)
    if (f && is_conflict_name(f->name)) copies.push_back(f);
  conflicts += static_cast<std::uint32_t>(copies.size());

  // The false conflict found last leaves the folder's list once the next copy is examined,
  // so it is no candidate of the copies after it.
  FileInfoCustom* last_deleted = nullptr;
  for (FileInfoCustom* copy : copies) {
    const std::string base = base_name(copy->name);
    if (base.empty()) continue;
    // Two copies A and B with equal content and no base file: A matches B, then leaves the list
    // before B is examined, so B finds no match and one of them is kept. This happens without
    // "fix" too, so both modes report the same count.
    if (last_deleted) {
      foldersmanip::remove_file(&folder, last_deleted, true);
      last_deleted = nullptr;
    }
    bool matched = false;
    for (FileInfoCustom* candidate : folder.files) {
      if (!candidate) continue;
      // Candidates are the file with the base name and conflict copies with another name; the copy
      // itself is excluded, or it would match its own version.
      if (candidate->name != base && !(candidate->name != copy->name && is_conflict_name(candidate->name))) continue;
      const file_list* versions = versions_of(*candidate);
      if (!versions) continue;
      for (const auto& version : *versions) {
        // An empty hash says nothing about the content, so it never counts as equal.
        if (!version || version->hash.empty() || version->hash != copy->hash) continue;
        log_key(debug, "CV2_CONFLICT_DELETER_FOUND", id_text(copy->id), id_text(version->id),
                foldersmanip::get_path(copy, 1), foldersmanip::get_path(candidate, 1));
        ++false_conflicts;
        if (fix) client.delete_file(copy->id, false);
        last_deleted = copy;
        matched = true;
        break;
      }
      if (matched) break;
    }
  }
  for (FolderInfoCustom* sub : folder.folders)
    if (sub) scan_folder(*sub, fix);
}
