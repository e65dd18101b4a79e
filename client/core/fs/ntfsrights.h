#pragma once
// Mirroring of the platform's folder rights onto the local folders: entries for the current
// user in each synced folder's access list (emulated on Linux, see oscompat/dacl.h), read back
// as three flags (write, modify, delete), cleaned again, and lifted for the program's own
// changes by `rightsguard`.
#include <cstdint>
#include <stdexcept>
#include <string>

class FolderInfoCustom;

namespace fenwa::ntfs {

class rights_change_exception : public std::runtime_error {
 public:
  rights_change_exception() : std::runtime_error("Error while trying to change rights") {}
};

class right_check_exception : public std::runtime_error {
 public:
  right_check_exception() : std::runtime_error("Error while trying to check rights") {}
};

// Object types, trustee forms and the inheritance the program writes.
inline constexpr int SE_FILE_OBJECT = 1;
inline constexpr int TRUSTEE_IS_NAME = 1;
inline constexpr std::uint32_t kInheritance = 5;  // OBJECT_INHERIT_ACE | NO_PROPAGATE_INHERIT_ACE
inline constexpr const char* kTrustee = "CURRENT_USER";

// Masks written by set_rights.
inline constexpr std::uint32_t kDenyReadOnly = 0x10056;
inline constexpr std::uint32_t kGrantReadOnly = 0x1E00A9;
inline constexpr std::uint32_t kDenyAdd = 0x16;
inline constexpr std::uint32_t kGrantDeleteOnly = 0x1F00E9;
inline constexpr std::uint32_t kGrantAll = 0x1F01FF;

// Writes one explicit entry into the object's list; the Windows error code, 0 on success, 87
// for a null object name. Failures are logged.
int set_acl_entry(const char16_t* object_name, int object_type, const std::string& trustee,
                  int trustee_form, std::uint32_t mask, int access_mode, std::uint32_t inheritance);

// Writes the folder's rights; raises rights_change_exception when an entry cannot be written.
// A missing folder is logged and left alone.
void set_rights(const std::string& path, bool write, bool modify, bool del);
// Reads the rights; raises right_check_exception for a missing path or an unreadable list.
void get_rights(const std::string& path, bool& write, bool& modify, bool& del);

// Removes the deny entries that the program wrote on one folder (nothing below it).
void clean_folder_rights(const std::string& path);
// The same on the folder and every folder below it.
void clean_rights(const std::string& path);

}  // namespace fenwa::ntfs

// Asks the platform for the folder's rights and writes them. Lets the exceptions of the platform
// call, of the answer's lookup and of set_rights through.
void apply_distant_rights(const std::string& path, FolderInfoCustom* folder);

// Mirroring on: the platform's public configuration was received and manages rights.
bool rights_mirroring_on();
// Mirroring allowed: no configuration received yet, or it manages rights.
bool rights_mirroring_allowed();

// Lifts a folder's mirrored restrictions for the duration of one of the program's own changes.
// Guards on the same folder share one lift: the first one lifts, the last one to end puts the
// rights saved by the first back. Neither beginning nor ending raises.
class rightsguard {
 public:
  rightsguard(const std::string& path, bool write, bool modify, bool del);
  ~rightsguard();
  rightsguard(const rightsguard&) = delete;
  rightsguard& operator=(const rightsguard&) = delete;

  bool is_active() const { return active; }

 private:
  bool saved_write = true;
  bool saved_modify = true;
  bool saved_delete = true;
  std::string path;
  bool active = false;  // this guard holds a share of a lift that must be undone
};
