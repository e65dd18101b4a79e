#pragma once
// Stands in for the Windows DACL calls (GetNamedSecurityInfo, SetEntriesInAcl, DeleteAce,
// SetNamedSecurityInfo): an emulated access list per file-system object, kept in an extended
// attribute (or a private side store where the file system has none).
//
// The list holds allow and deny entries with a trustee name, a Windows access mask and
// Windows inheritance flags. A file or folder reads, after its own entries, the entries of its
// parent folder that it inherits (one level, marked INHERITED_ACE). When the explicit entries of
// a folder deny every change (adding files, adding folders and removing children) to the current
// user, the folder's write bits are removed too; they come back as soon as the list no longer
// denies that.
#include <cstdint>
#include <string>
#include <vector>

namespace oscompat::dacl {

// Entry types.
inline constexpr std::uint8_t ACCESS_ALLOWED_ACE_TYPE = 0;
inline constexpr std::uint8_t ACCESS_DENIED_ACE_TYPE = 1;

// Inheritance flags.
inline constexpr std::uint8_t OBJECT_INHERIT_ACE = 0x1;
inline constexpr std::uint8_t CONTAINER_INHERIT_ACE = 0x2;
inline constexpr std::uint8_t NO_PROPAGATE_INHERIT_ACE = 0x4;
inline constexpr std::uint8_t INHERIT_ONLY_ACE = 0x8;
inline constexpr std::uint8_t INHERITED_ACE = 0x10;

// Access mask bits (folder meanings in comments).
inline constexpr std::uint32_t FILE_READ_DATA = 0x1;         // list
inline constexpr std::uint32_t FILE_WRITE_DATA = 0x2;        // add file
inline constexpr std::uint32_t FILE_APPEND_DATA = 0x4;       // add subfolder
inline constexpr std::uint32_t FILE_READ_EA = 0x8;
inline constexpr std::uint32_t FILE_WRITE_EA = 0x10;
inline constexpr std::uint32_t FILE_EXECUTE = 0x20;          // traverse
inline constexpr std::uint32_t FILE_DELETE_CHILD = 0x40;
inline constexpr std::uint32_t FILE_READ_ATTRIBUTES = 0x80;
inline constexpr std::uint32_t FILE_WRITE_ATTRIBUTES = 0x100;
inline constexpr std::uint32_t DELETE = 0x10000;
inline constexpr std::uint32_t READ_CONTROL = 0x20000;
inline constexpr std::uint32_t WRITE_DAC = 0x40000;
inline constexpr std::uint32_t WRITE_OWNER = 0x80000;
inline constexpr std::uint32_t SYNCHRONIZE = 0x100000;
inline constexpr std::uint32_t FILE_ALL_ACCESS = 0x1F01FF;
inline constexpr std::uint32_t FILE_GENERIC_WRITE = 0x120116;

// Access modes of set_entries.
inline constexpr int NOT_USED_ACCESS = 0;
inline constexpr int GRANT_ACCESS = 1;
inline constexpr int SET_ACCESS = 2;
inline constexpr int DENY_ACCESS = 3;
inline constexpr int REVOKE_ACCESS = 4;

// The trustee that names whoever runs the program.
inline constexpr const char* kCurrentUser = "CURRENT_USER";

// Windows error codes returned by this layer.
inline constexpr int kOk = 0;
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidData = 13;
inline constexpr int kNotSupported = 50;
inline constexpr int kInvalidParameter = 87;

struct ace {
  std::uint8_t type = ACCESS_ALLOWED_ACE_TYPE;
  std::uint8_t flags = 0;
  std::uint32_t mask = 0;
  std::string trustee;
  bool operator==(const ace& o) const {
    return type == o.type && flags == o.flags && mask == o.mask && trustee == o.trustee;
  }
};

using acl = std::vector<ace>;

// One change for set_entries (the EXPLICIT_ACCESS of the platform).
struct explicit_access {
  std::uint32_t mask = 0;
  int mode = NOT_USED_ACCESS;
  std::uint8_t inheritance = 0;
  std::string trustee;
};

// Reads the object's list: its explicit entries, then the entries inherited from its parent.
// Returns 0, or a Windows error code (2 for a missing object).
int get_dacl(const std::string& path, acl& out);

// Writes the object's explicit entries (inherited entries in `list` are dropped) and adjusts a
// folder's write bits. Returns 0 or a Windows error code.
int set_dacl(const std::string& path, const acl& list);

// Which step of apply_entries failed.
enum class apply_step { none, object, read, merge, write };

// Merges the changes, in order, into the object's explicit entries and writes them, with one
// read and one write of its list: what get_dacl, set_entries and set_dacl do for each change,
// done once. Returns 0, or the Windows error code of the step given in `failed` (object: the
// object cannot be found or reached).
int apply_entries(const std::string& path, const explicit_access* changes, std::size_t count,
                  apply_step* failed);

// Merges one change into a list, keeping explicit deny entries before explicit allow entries
// and inherited entries last:
//  GRANT_ACCESS adds the mask to the trustee's allow entry of the same inheritance (or adds one);
//  SET_ACCESS replaces the trustee's allow entries by one entry;
//  DENY_ACCESS adds the mask to the trustee's deny entry of the same inheritance (or adds one);
//  REVOKE_ACCESS removes every explicit entry of the trustee.
// A grant or deny with mask 0 adds nothing. Returns 0, or 87 for an unknown mode or empty trustee.
int set_entries(const explicit_access& change, const acl& in, acl& out);

// Removes entry `index`; false when there is no such entry.
bool delete_ace(acl& list, std::size_t index);

// Whether the trustee names the user who runs the program ("CURRENT_USER", the login name or
// "Everyone"), compared without case.
bool is_current_user(const std::string& trustee);

}  // namespace oscompat::dacl
