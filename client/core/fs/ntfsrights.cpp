/*
 * Turns three flags (write, modify, delete) into deny and grant entries in a folder's access list,
 * and reads them back from the deny entries. A change reads the list, alters it in memory and
 * writes it whole. apply_distant_rights feeds set_rights with the platform's answer; rightsguard
 * saves what get_rights finds, writes the rights it was asked for and later puts the saved ones
 * back. The guards share one table of lifts behind a mutex, held during those reads and writes
 * too.
 */
#include "fs/ntfsrights.h"

#include <QDir>
#include <QDirIterator>
#include <QString>

#include <map>
#include <mutex>

#include "fs/fileinfo.h"
#include "fs/platformfeatures.h"
#include "fs/platformqueries.h"
#include "fs/pathqueries.h"
#include "oscompat/dacl.h"
#include "runtime/applogger.h"
#include "runtime/conversions.h"
#include "runtime/genericcontainer.h"
#include "runtime/translations.h"

namespace {

void log_at(int level, const std::string& text) { applogger::instance()->log(text, level, 0); }
constexpr int kDebug = 1, kInfo = 2, kWarn = 3, kError = 4;

std::string from_utf16(const char16_t* s) {
  return QString::fromUtf16(s).toStdString();
}


// All four fields must match exactly; a deny entry with any other mask, trustee or inheritance
// stays in the list.
bool is_own_deny(const oscompat::dacl::ace& a) {
  return a.type == oscompat::dacl::ACCESS_DENIED_ACE_TYPE && a.flags == fenwa::ntfs::kInheritance &&
         a.trustee == fenwa::ntfs::kTrustee &&
         (a.mask == fenwa::ntfs::kDenyReadOnly || a.mask == fenwa::ntfs::kDenyAdd);
}

}  // namespace

namespace fenwa::ntfs {

// Read, merge, write: the first step that fails ends the call with its code, so nothing is written
// unless reading and merging succeeded. The inheritance is cut to 8 bits.
int set_acl_entry(const char16_t* object_name, int object_type, const std::string& trustee,
                  int trustee_form, std::uint32_t mask, int access_mode, std::uint32_t inheritance) {
  (void)object_type;
  (void)trustee_form;
  if (!object_name) return oscompat::dacl::kInvalidParameter;
  const std::string object = from_utf16(object_name);
  oscompat::dacl::acl current, next;
  int rc = oscompat::dacl::get_dacl(object, current);
  if (rc != 0) {
    log_at(kError, get_message("CV2_FSR_CALL_FAILED", object, "GetNamedSecurityInfo", std::to_string(rc)));
    return rc;
  }
  // Only the object's own entries are written back.
  oscompat::dacl::acl own;
  for (const auto& a : current)
    if (!(a.flags & oscompat::dacl::INHERITED_ACE)) own.push_back(a);
  rc = oscompat::dacl::set_entries(
      {mask, access_mode, static_cast<std::uint8_t>(inheritance), trustee}, own, next);
  if (rc != 0) {
    log_at(kError, get_message("CV2_FSR_CALL_FAILED", object, "SetEntriesInAcl", std::to_string(rc)));
    return rc;
  }
  rc = oscompat::dacl::set_dacl(object, next);
  if (rc != 0) {
    log_at(kError, get_message("CV2_FSR_CALL_FAILED", object, "SetNamedSecurityInfo", std::to_string(rc)));
    return rc;
  }
  return 0;
}

// The restricted cases are tested from the strictest down. With no right at all the masks are
// 0x10056 denied and 0x1E00A9 granted; with delete alone, 0x16 and 0x1F00E9. Both pairs differ by
// 0x10040: the bits no longer denied are the ones the grant gains.
void set_rights(const std::string& path, bool write, bool modify, bool del) {
  std::uint32_t deny = 0, grant = kGrantAll;
  if (!write && !modify && !del) {
    deny = kDenyReadOnly;
    grant = kGrantReadOnly;
  } else if (!write && !modify) {
    deny = kDenyAdd;
    grant = kGrantDeleteOnly;
  }
  // The user's entries are removed, then the deny entry (unless every right is given) and the
  // grant entry are written: merged into one read and one write of the list.
  using oscompat::dacl::explicit_access;
  const std::uint8_t inherit = static_cast<std::uint8_t>(kInheritance);
  explicit_access changes[3];
  std::size_t count = 0;
  // The removal goes first, so that it takes out the entries of an earlier call and not those that
  // follow it here.
  changes[count++] = explicit_access{0, oscompat::dacl::REVOKE_ACCESS, inherit, kTrustee};
  if (!(write && modify && del))
    changes[count++] = explicit_access{deny, oscompat::dacl::DENY_ACCESS, inherit, kTrustee};
  changes[count++] = explicit_access{grant, oscompat::dacl::GRANT_ACCESS, inherit, kTrustee};
  oscompat::dacl::apply_step failed = oscompat::dacl::apply_step::none;
  const int rc = oscompat::dacl::apply_entries(path, changes, count, &failed);
  if (rc == 0) return;
  if (failed == oscompat::dacl::apply_step::object) {
    log_at(kWarn, get_message("CV2_FSR_OBJECT_NOT_FOUND", path));
    return;
  }
  // As when each entry is written on its own: the removal's failure is only logged, and the
  // next entry fails the same way and raises.
  const char* call = failed == oscompat::dacl::apply_step::read    ? "GetNamedSecurityInfo"
                     : failed == oscompat::dacl::apply_step::merge ? "SetEntriesInAcl"
                                                                   : "SetNamedSecurityInfo";
  const std::string object = QString::fromStdString(path).toStdString();
  for (int entry = 0; entry < 2; ++entry)
    log_at(kError, get_message("CV2_FSR_CALL_FAILED", object, call, std::to_string(rc)));
  throw rights_change_exception();
}

// Only deny entries count, whoever their trustee is. Write and modify fall together and so come
// back equal. The 0x16 entry gives false, false, true, as it lacks the DELETE bit (0x10000 in
// Windows). When the read fails, the flags have already been set to true.
void get_rights(const std::string& path, bool& write, bool& modify, bool& del) {
  write = modify = del = true;
  // A missing path fails the read of its list.
  oscompat::dacl::acl list;
  if (oscompat::dacl::get_dacl(path, list) != 0) throw right_check_exception();
  for (const auto& a : list) {
    if (a.type != oscompat::dacl::ACCESS_DENIED_ACE_TYPE) continue;
    if (a.mask & oscompat::dacl::DELETE) del = false;
    if (a.mask & oscompat::dacl::FILE_GENERIC_WRITE) write = modify = false;
  }
}

// Keeps the grant entry of set_rights, and writes the list back even when nothing matched.
// Failures are logged, not raised, so clean_rights can go on to the next folder.
void clean_folder_rights(const std::string& path) {
  oscompat::dacl::acl list;
  if (oscompat::dacl::get_dacl(path, list) != 0) {
    log_at(kError, "[FSR] fona=\"" + path +
                       "\" Erreur lors du nettoyage des droits : Impossible de recuperer le DACL");
    return;
  }
  std::vector<std::size_t> own;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (is_own_deny(list[i])) own.push_back(i);
  // From the highest index down, since deleting shifts the entries behind: with 1 and 3 to remove,
  // deleting 1 first would move the other to 2.
  for (auto it = own.rbegin(); it != own.rend(); ++it) {
    if (!oscompat::dacl::delete_ace(list, *it))
      log_at(kError, "[FSR] fona=\"" + path +
                         "\" Erreur lors du nettoyage des droits : impossible de supprimer l'ACE du DACL");
  }
  if (oscompat::dacl::set_dacl(path, list) != 0)
    log_at(kError, "[FSR] fona=\"" + path +
                       "\" Erreur lors du nettoyage des droits : impossible de remettre le DACL en place");
}

void clean_rights(const std::string& path) {
  log_at(kInfo, "[FSR] fona=\"" + path + "\" Nettoyage des droits");
  clean_folder_rights(path);
  // Links are not followed: a link to a folder elsewhere is not part of the tree.
  QDirIterator it(QString::fromStdString(path), QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) clean_folder_rights(it.next().toStdString());
  log_at(kInfo, "[FSR] fona=\"" + path + "\" Nettoyage des droits termine");
}

}  // namespace fenwa::ntfs

void apply_distant_rights(const std::string& path, FolderInfoCustom* folder) {
  if (!genericfilesystem::exists(path)) {
    log_at(kDebug, "[FSR] apply_distant_rights : Le dossier n'existe pas fona=\"" + path + "\"");
    return;
  }
  genericcontainer<std::string> answer;
  platform_queries::folder_fields(answer, folder ? folder->id : 0, 1, {"can_write", "can_delete"});
  const bool can_write = answer.get<bool>("can_write");
  const bool can_delete = answer.get<bool>("can_delete");
  fenwa::ntfs::set_rights(path, can_write, can_write, can_delete);
  log_at(kInfo, get_message("CV2_FSR_RIGHTS_SYNCHRONIZED", path, bool_to_string(can_write),
                            bool_to_string(can_delete)));
}

bool rights_mirroring_on() {
  const auto rights = platform_features::rights();
  return rights.has_value() && *rights;
}

bool rights_mirroring_allowed() {
  const auto rights = platform_features::rights();
  return !rights.has_value() || *rights;
}

namespace {

// One shared lift per folder.
struct lift {
  // Guards now sharing this lift; the flags below are the rights to put back when it reaches 0.
  int count = 0;
  bool write = true, modify = true, del = true;
};

std::mutex& lifts_mutex() {
  static std::mutex m;
  return m;
}
// A folder has an entry only while some guard holds its lift. Access needs lifts_mutex held.
std::map<std::string, lift>& lifts() {
  static std::map<std::string, lift> m;
  return m;
}

// "/a/b/" and "/a/b" give the same key, while "/" stays as it is. Links are not resolved: a link
// to the folder has a key of its own.
std::string lift_key(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

rightsguard::rightsguard(const std::string& p, bool write, bool modify, bool del) : path(p) {
  if (!rights_mirroring_allowed()) return;
  if (!genericfilesystem::exists(path) || !genericfilesystem::is_directory(path)) return;
  try {
    std::lock_guard<std::mutex> g(lifts_mutex());
    auto& all = lifts();
    auto found = all.find(lift_key(path));
    // A folder already lifted is not touched again: the rights this guard asks for are not
    // applied. It copies the first guard's saved rights, because any of the guards may be the last
    // to end and restore them.
    if (found != all.end()) {
      ++found->second.count;
      saved_write = found->second.write;
      saved_modify = found->second.modify;
      saved_delete = found->second.del;
      active = true;
      return;
    }
    fenwa::ntfs::get_rights(path, saved_write, saved_modify, saved_delete);
    // The folder already has the wanted rights, so the guard stays inactive and its destructor
    // does nothing.
    if (saved_write == write && saved_modify == modify && saved_delete == del) return;
    fenwa::ntfs::set_rights(path, write, modify, del);
    // Recorded only after set_rights has returned; if that raises, no entry is left behind and the
    // guard stays inactive.
    all[lift_key(path)] = lift{1, saved_write, saved_modify, saved_delete};
    active = true;
  } catch (const std::exception&) {
    log_at(kError, get_message("CV2_FSR_SYNC_EXCEPTION", path));
  }
}

rightsguard::~rightsguard() {
  if (!active) return;
  try {
    std::lock_guard<std::mutex> g(lifts_mutex());
    auto& all = lifts();
    auto found = all.find(lift_key(path));
    // Guards that are not the last just lower the count.
    if (found == all.end() || --found->second.count > 0) return;
    // Erased before the rights are written, so that a failure there leaves no stale entry and the
    // next guard reads the folder afresh.
    all.erase(found);
    if (!rights_mirroring_allowed()) return;
    // The change made under the guard may have removed or renamed the folder. Exceptions of
    // set_rights must be caught here, as one leaving a destructor would end the program.
    if (genericfilesystem::exists(path)) fenwa::ntfs::set_rights(path, saved_write, saved_modify, saved_delete);
  } catch (const std::exception&) {
    log_at(kError, get_message("CV2_FSR_SYNC_EXCEPTION", path));
  }
}
