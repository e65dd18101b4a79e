/*
 * Finds out whether a file manager has mapped the overlay library and whether the seven overlay
 * identifiers are registered and stand among the first eleven. run drives it: the process check,
 * check_overlay_keys over every identifier, then check_key_indexes, whose foreign names rename_key
 * moves behind with a leading "z", and check_key_indexes once more for the outcome. Findings
 * become bits of the exit code. Thrown failures are fenwa exceptions: get_id_from_name turns
 * dll_handle_exeption into 2, while the others reach run and give -1.
 */
#include "overlaychecker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "diaglib/crashdump.h"
#include "diaglib/diaglog.h"
#include "oscompat/processes.h"
#include "oscompat/registry.h"

namespace overlaychecker {
namespace {

namespace reg = oscompat::registry;
constexpr reg::hive kMachine = reg::hive::local_machine;

// Each bit is a distinct power of two, so the seven together make 127, kAllSeven.
struct suffix {
  int bit;
  const char* text;
};
// The table's order: the missing ones are reported in it, and check_key_indexes tries it.
constexpr suffix kSuffixes[] = {
    {1, "02_FW_Syncing"}, {2, "01_FW_Checked"}, {4, "04_FW_Locked"},  {8, "05_FW_LockedByOther"},
    {16, "06_FW_Offline"}, {32, "03_FW_Online"}, {64, "07_FW_Error"},
};
// check_overlay_keys tries them in the alphabetical order of their texts.
constexpr suffix kSuffixesByText[] = {
    {2, "01_FW_Checked"}, {1, "02_FW_Syncing"}, {32, "03_FW_Online"}, {4, "04_FW_Locked"},
    {8, "05_FW_LockedByOther"}, {16, "06_FW_Offline"}, {64, "07_FW_Error"},
};

// The longest name each enumeration's buffer takes (its size less the terminating null).
constexpr std::size_t kOverlayKeysNameMax = 254;
constexpr std::size_t kKeyIndexesNameMax = 255;
// What a process's module list holds at most.
constexpr std::size_t kMaxModules = 8000;

const std::string kFffd = "\xEF\xBF\xBD";

// Compares with case and ignores what precedes the tail: "z01_FW_Checked" still counts as
// "01_FW_Checked".
bool ends_with(const std::string& name, const char* tail) {
  const std::size_t n = std::strlen(tail);
  return name.size() >= n && name.compare(name.size() - n, n, tail) == 0;
}

// The file paths of a process's mappings, each once, in the order of its address space.
// Throws as the module enumeration does.
std::vector<std::string> mapped_files(const oscompat::process_handle& process) {
  const std::string maps = "/proc/" + std::to_string(process.pid()) + "/maps";
  const int fd = ::open(maps.c_str(), O_RDONLY | O_CLOEXEC);
  // The type thrown decides the outcome: a process that is gone becomes 2 in get_id_from_name,
  // while another error, such as EACCES, throws the base class, passes through it and ends run
  // with -1.
  if (fd < 0 && (errno == ENOENT || errno == ESRCH)) {
    throw fenwa::dll_handle_exeption("[check_process_by_pid] An error occured while trying to open the process");
  }
  if (fd < 0) throw fenwa::dll_exeption("[check_process_by_pid] An error occured while trying list loaded modules");
  std::string text;
  char buf[65536];
  for (;;) {
    // Files under /proc do not tell their size beforehand, so reading goes on until read returns
    // 0.
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      throw fenwa::dll_exeption("[check_process_by_pid] An error occured while trying list loaded modules");
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // A process that ended meanwhile shows no mappings: that tells nothing.
  if (process.has_ended()) {
    throw fenwa::dll_handle_exeption("[check_process_by_pid] An error occured while trying to open the process");
  }
  std::vector<std::string> files;
  // A library is usually mapped in several segments, each with its own line; the set drops the
  // repeats while the vector keeps the order.
  std::set<std::string> seen;
  std::size_t pos = 0;
  while (pos < text.size() && files.size() < kMaxModules) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    // "start-end perms offset dev inode   path": the path is all after the fifth field.
    std::size_t at = pos;
    // In "7f00-7f10 r-xp 0000 08:01 42   /opt/a b.so" five rounds skip five fields and the padding
    // after each, which leaves `at` on the slash. Blanks inside the path stay, since the rest of
    // the line is taken whole.
    for (int field = 0; field < 5 && at < end; ++field) {
      at = text.find(' ', at);
      if (at == std::string::npos || at > end) at = end;
      while (at < end && text[at] == ' ') ++at;
    }
    // Anonymous mappings have no path and entries such as [heap] do not begin with a slash, so
    // both are left out.
    if (at < end && text[at] == '/') {
      std::string path = text.substr(at, end - at);
      if (seen.insert(path).second) files.push_back(std::move(path));
    }
    pos = end + 1;
  }
  return files;
}

}  // namespace

int get_id_from_name(const std::string& name, const char* mapped) {
  std::vector<std::uint32_t> pids;
  try {
    if (!oscompat::find_processes_by_name(name, false, pids)) {
      throw fenwa::dll_handle_exeption("[get_id_from_name] An error occured while tryng to create a process snapshot");
    }
  } catch (const fenwa::dll_handle_exeption&) {
    return 2;
  }
  // Only the first process found is examined below; further ones of the same name do not change
  // the answer.
  if (pids.empty()) return 1;
  try {
    return check_process_by_pid(pids.front(), mapped);
  } catch (const fenwa::dll_handle_exeption&) {
    return 2;
  }
}

int check_process_by_pid(std::uint32_t pid, const char* mapped) {
  oscompat::process_handle process;
  if (!process.open(pid)) {
    throw fenwa::dll_handle_exeption("[check_process_by_pid] An error occured while trying to open the process");
  }
  for (const std::string& file : mapped_files(process)) {
    // A match anywhere in the path counts, folders included, not just in the file name.
    if (file.find(mapped) != std::string::npos) return 0;
  }
  return 1;
}

int check_overlay_keys() {
  LogLine(LogLevel::Info) << "V" << kFffd << "rification overlay";
  int mask = 0;
  // When the key cannot be opened the mask stays 0, so all seven are logged as missing and the
  // caller sees the same 0 as for an empty key. check_key_indexes throws in that case instead.
  if (reg::open_key(kMachine, kOverlayKey) != reg::ERROR_SUCCESS) {
    LogLine(LogLevel::Error) << "V" << kFffd << "rification overlay : erreur ouverture cl" << kFffd;
  } else {
    std::vector<std::string> names;
    reg::enum_subkeys(kMachine, kOverlayKey, &names);
    for (const std::string& name : names) {
      if (name.size() > kOverlayKeysNameMax) continue;
      for (const suffix& s : kSuffixesByText) {
        if (!ends_with(name, s.text)) continue;
        LogLine(LogLevel::Info) << "cl" << kFffd << " '" << s.text << "' trouv" << kFffd << "e";
        mask |= s.bit;
        // One name sets one bit at most. No text is the ending of another, so the order of the
        // table does not affect the mask.
        break;
      }
    }
  }
  for (const suffix& s : kSuffixes) {
    if (!(mask & s.bit)) LogLine(LogLevel::Warn) << "cl" << kFffd << " '" << s.text << "' manquante";
  }
  return mask;
}

key_index_result check_key_indexes() {
  if (reg::open_key(kMachine, kOverlayKey) != reg::ERROR_SUCCESS) {
    throw fenwa::dll_register_exeption("[check_key_indexes] Impossible to open the Overlays Register key");
  }
  std::vector<std::string> names;
  reg::enum_subkeys(kMachine, kOverlayKey, &names);
  key_index_result out;
  // The limit applies to positions in the store's order, not to matches: the twelfth identifier is
  // never looked at.
  for (std::size_t i = 0; i < names.size() && i < static_cast<std::size_t>(kTakenIdentifiers); ++i) {
    const std::string& name = names[i];
    // A name that is skipped for its length still uses up one of the eleven places.
    if (name.size() > kKeyIndexesNameMax) continue;
    bool matched = false;
    for (const suffix& s : kSuffixes) {
      if (ends_with(name, s.text)) {
        out.mask |= s.bit;
        matched = true;
        break;
      }
    }
    // Once all seven have been met, later names do no harm and are not collected. If one of the
    // seven is still missing at the end, every unmatched name among the eleven has been collected.
    if (!matched && out.mask != kAllSeven) out.foreign.push_back(name);
  }
  return out;
}

namespace {

// Copies the key's values, each with its type, and its sub-keys at every depth under `to`.
bool copy_tree(const std::string& from, const std::string& to) {
  // The source is listed before the target is created, so an unreadable source creates nothing at
  // this level. A failure further down leaves a partial copy, which rename_key deals with.
  std::vector<reg::value_entry> values;
  std::vector<std::string> subkeys;
  if (reg::enum_values(kMachine, from, &values) != reg::ERROR_SUCCESS ||
      reg::enum_subkeys(kMachine, from, &subkeys) != reg::ERROR_SUCCESS ||
      reg::create_key(kMachine, to) != reg::ERROR_SUCCESS) {
    return false;
  }
  for (const reg::value_entry& v : values)
    if (reg::set_value(kMachine, to, v.name, v.type, v.data) != reg::ERROR_SUCCESS) return false;
  for (const std::string& sub : subkeys)
    if (!copy_tree(from + "\\" + sub, to + "\\" + sub)) return false;
  return true;
}

}  // namespace

// Copies first and deletes afterwards, so the old key is still whole if the copy fails.
bool rename_key(const std::string& old_path, const std::string& new_path) {
  if (reg::open_key(kMachine, old_path) != reg::ERROR_SUCCESS) {
    throw fenwa::dll_register_exeption("[rename_key] An error occured while trying to open the old key");
  }
  // The key moves whole: what another program keeps there is its own, values and sub-keys.
  bool created = false;
  // `created` records whether the target is new. A key that already existed is merged into, with
  // values of the same name overwritten, and it is not removed when the copy fails.
  if (reg::create_key(kMachine, new_path, reg::view::native, &created) != reg::ERROR_SUCCESS) {
    throw fenwa::dll_register_exeption("[rename_key] An error occured while trying to create the new key");
  }
  if (!copy_tree(old_path, new_path)) {
    if (created) reg::delete_tree(kMachine, new_path);
    throw fenwa::dll_register_exeption("[rename_key] An error occured while trying to create the new key");
  }
  if (reg::delete_tree(kMachine, old_path) != reg::ERROR_SUCCESS) {
    if (created) reg::delete_tree(kMachine, new_path);
    throw fenwa::dll_register_exeption("[rename_key] An error occured while trying to delete the old key");
  }
  return true;
}

// Reports failure by returning false, whereas rename_key throws.
bool delete_key(const std::string& path) { return reg::delete_key(kMachine, path) == reg::ERROR_SUCCESS; }

int run() {
  const std::string processor = diaglib::build_processor();
  // Set up before the checks, since they write their findings to this log.
  DiagLogger::instance()->configure("overlayChecker " + std::string(kVersion) + " " + processor,
                                    basePathProvider("QueltDadaz/Logs/overlayChecker.log"), 1000000, 500000);
  installCrashFilter(basePathProvider("QueltDadaz/Dumps/[overlayChecker][" + std::string(kVersion) + "][" +
                                      processor + "][<TIME>].dmp"));
  int bits = 0;
  try {
    bool loaded = false;
    // Stops asking at the first file manager that has the overlays. The answers 1 (not loaded) and
    // 2 (cannot be told) both count as not loaded.
    for (const file_manager& fm : kFileManagers) loaded = loaded || get_id_from_name(fm.process, fm.mapped) == 0;
    if (!loaded) bits |= kNotLoaded;
    const int found = check_overlay_keys();
    // 0 means that none was found; a partial mask, such as 63 when only 07_FW_Error is absent,
    // means a damaged installation.
    if (found == 0) {
      bits |= kNotInstalled;
    } else if (found != kAllSeven) {
      bits |= kInstallCorrupted;
    }
    const key_index_result first = check_key_indexes();
    // With none of the seven registered, moving the others behind cannot help.
    if (first.mask != kAllSeven && found != 0) {
      // With five foreign names ahead, the first eleven hold those five and six of the seven.
      // Renamed, the five sort behind as long as the seven sort before "z", and all seven fit.
      for (const std::string& name : first.foreign) {
        // kOverlayKey ends with its separator, so the "z" lands at the front of the subkey's name:
        // Foo becomes zFoo.
        rename_key(std::string(kOverlayKey) + name, std::string(kOverlayKey) + "z" + name);
      }
    }
    // Judges the order after the renames, so a successful repair leaves this bit clear. An
    // identifier that is not registered at all cannot be among the eleven either: an incomplete
    // set gives 8 + 1 = 9 even when the overlays are loaded.
    if (check_key_indexes().mask != kAllSeven) bits |= kTooManyOverlays;
  } catch (...) {
    // The bits gathered so far are dropped, but renames already made stay in place.
    return -1;
  }
  return bits;
}

}  // namespace overlaychecker
