#pragma once
// "conflict": conflict copies in one remote folder tree whose content the platform already
// keeps, as a version of their base file or of another conflict copy of the same folder;
// reported, and with "fix" deleted for good.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "remotetreeprocedure.h"

// The conflict suffixes of a copy's name: " Conflit dd.mm.yyyy hh.mm.ss", each followed by any
// number of " (n)" with n of one or two digits, one or more in a row.
extern const char* const conflict_name_pattern;

// True when the pattern occurs anywhere in the name.
bool is_conflict_name(const std::string& name);

class conflict_deleter : public remote_tree_procedure {
 public:
  // The name without its first run of conflict suffixes; empty when it has none or is
  // nothing else.
  static std::string base_name(const std::string& name);

  // Conflict copies and false conflicts of the last root walked.
  std::uint32_t conflicts_found() const { return conflicts; }
  std::uint32_t false_conflicts_found() const { return false_conflicts; }

 protected:
  void walk(FolderInfoCustom& root, bool fix) override;

 private:
  // A folder's own copies first, then its subfolders in list order.
  void scan_folder(FolderInfoCustom& folder, bool fix);
  // The file's versions, asked of the platform once per file id and run; null when the
  // platform gave none (nothing is kept then, so a later copy asks again).
  const file_list* versions_of(const FileInfoCustom& file);

  // By the whole file id: two files never share a list.
  std::unordered_map<std::int64_t, file_list> versions_cache;
  std::uint32_t conflicts = 0;
  std::uint32_t false_conflicts = 0;
};
