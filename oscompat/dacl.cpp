/*
 * Keeps a Windows-style access list for files and folders in an extended attribute, or in a side
 * file under the application's data folder where attributes are not supported. Only an object's
 * explicit entries are stored; inherited ones are worked out from the direct parent at each read.
 * Changes are merged in memory, put in canonical order and written back as one record. The list
 * touches the real permissions in one case: a folder that denies the current user every kind of
 * change loses its write bits, and the record remembers them so that a later list can give them
 * back.
 */
#include "oscompat/dacl.h"

#include "oscompat/username.h"
#include "oscompat/xdgpaths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace oscompat::dacl {
namespace {

constexpr const char* kAttrName = "user.queltdadaz.dacl";
constexpr const char* kMagic = "qdacl1";
// A folder loses its write bits only when all three of these rights are denied; denying one or two
// is recorded without touching the mode.
constexpr std::uint32_t kEveryChange = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD;

// What one object keeps: its explicit entries and, when the list took them away, the folder's
// write bits that must come back.
struct record {
  acl entries;
  // Unset means that no bits were taken away, which is different from a stored value of 0.
  std::optional<unsigned> removed_bits;
};

int win_error(int err) {
  switch (err) {
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case EACCES:
    case EPERM: return kAccessDenied;
    case ENOTSUP: return kNotSupported;
    default: return kInvalidData;
  }
}

bool unsupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

// The name is built from device and inode numbers, so the record still belongs to the object after
// a rename within its file system. The folder is created on demand, for reads as well; an empty
// result means it could not be made.
std::string side_store_file(const struct stat& st) {
  std::string dir = oscompat::app_data_dir() + "/dacl";
  if (!oscompat::ensure_private_dir(dir)) return {};
  return dir + "/" + std::to_string(static_cast<unsigned long long>(st.st_dev)) + "-" +
         std::to_string(static_cast<unsigned long long>(st.st_ino));
}

// Writes the magic line, an optional "bits" line in octal and one line per entry. The fixed widths
// matter because parse cuts by position: in "D 00 00000002 Everyone" the flags start at 2, the
// mask at 5 and the trustee at 14. The trustee comes last, so it may contain spaces.
std::string serialise(const record& r) {
  std::ostringstream out;
  out << kMagic << '\n';
  if (r.removed_bits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03o", *r.removed_bits);
    out << "bits " << buf << '\n';
  }
  for (const ace& a : r.entries) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%c %02x %08x ", a.type == ACCESS_DENIED_ACE_TYPE ? 'D' : 'A',
                  static_cast<unsigned>(a.flags), static_cast<unsigned>(a.mask));
    out << buf << a.trustee << '\n';
  }
  return out.str();
}

// One malformed line rejects the whole text, and r may then hold the entries read before it, so
// callers must look at the result first.
bool parse(const std::string& text, record& r) {
  r = record{};
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kMagic) return false;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line.compare(0, 5, "bits ") == 0) {
      // The mask lets through write bits alone, so whatever the stored text says, no other
      // permission can be added to a folder from here.
      r.removed_bits = static_cast<unsigned>(std::strtoul(line.c_str() + 5, nullptr, 8)) & 0222;
      continue;
    }
    // "<A|D> <flags hex> <mask hex> <trustee>"
    if (line.size() < 15 || (line[0] != 'A' && line[0] != 'D') || line[1] != ' ' ||
        line[4] != ' ' || line[13] != ' ')
      return false;
    ace a;
    a.type = line[0] == 'D' ? ACCESS_DENIED_ACE_TYPE : ACCESS_ALLOWED_ACE_TYPE;
    a.flags = static_cast<std::uint8_t>(std::strtoul(line.substr(2, 2).c_str(), nullptr, 16));
    a.mask = static_cast<std::uint32_t>(std::strtoul(line.substr(5, 8).c_str(), nullptr, 16));
    a.trustee = line.substr(14);
    r.entries.push_back(std::move(a));
  }
  return true;
}

// Reads the stored record of an existing object; 0 or a Windows error code.
int read_record(const std::string& path, const struct stat& st, record& r) {
  r = record{};
  std::string value;
  // Lists are short: one call with room on the stack reads almost all of them.
  char room[1024];
  ssize_t n = ::getxattr(path.c_str(), kAttrName, room, sizeof room);
  if (n >= 0) {
    value.assign(room, static_cast<std::size_t>(n));
  } else if (errno == ERANGE) {
    // The list is larger than the buffer: ask for its size, then read it. The last resize trims
    // the text if the value became shorter between the two calls.
    n = ::getxattr(path.c_str(), kAttrName, nullptr, 0);
    if (n < 0) return win_error(errno);
    value.resize(static_cast<std::size_t>(n));
    n = ::getxattr(path.c_str(), kAttrName, value.data(), value.size());
    if (n < 0) return win_error(errno);
    value.resize(static_cast<std::size_t>(n));
  } else if (errno == ENODATA) {
    // An object without the attribute simply has no explicit entries, which is a valid, empty
    // record.
    return kOk;
  } else if (unsupported(errno)) {
    std::string file = side_store_file(st);
    if (file.empty()) return kNotSupported;
    std::ifstream in(file, std::ios::binary);
    if (!in) return kOk;
    std::ostringstream buf;
    buf << in.rdbuf();
    value = buf.str();
  } else {
    return win_error(errno);
  }
  return parse(value, r) ? kOk : kInvalidData;
}

int write_record(const std::string& path, const struct stat& st, const record& r) {
  // An empty record is stored as no record at all, so the attribute or side file is removed;
  // finding nothing to remove is success too.
  const bool empty = r.entries.empty() && !r.removed_bits;
  const std::string value = serialise(r);
  int rc = empty ? ::removexattr(path.c_str(), kAttrName)
                 : ::setxattr(path.c_str(), kAttrName, value.data(), value.size(), 0);
  if (rc == 0 || (empty && errno == ENODATA)) return kOk;
  if (!unsupported(errno)) return win_error(errno);
  std::string file = side_store_file(st);
  if (file.empty()) return kNotSupported;
  if (empty) {
    ::unlink(file.c_str());
    return kOk;
  }
  // The text goes to a temporary file that is renamed over the old one, so a reader finds either
  // the old record or the new one, not half of one.
  const std::string tmp = file + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return win_error(errno);
  bool ok = ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return kInvalidData;
  }
  return kOk;
}

std::string parent_of(const std::string& path) {
  // Trailing slashes go first, or "/a/b/" would give "/a/b" as its own parent instead of "/a".
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto pos = p.rfind('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return p.substr(0, pos);
}

bool same_trustee(const std::string& a, const std::string& b) {
  return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Canonical order: explicit deny, explicit allow, inherited.
acl canonical(const acl& in) {
  // Three passes, one per group, keep the entries of each group in the order they had.
  acl out;
  for (const ace& a : in)
    if (!(a.flags & INHERITED_ACE) && a.type == ACCESS_DENIED_ACE_TYPE) out.push_back(a);
  for (const ace& a : in)
    if (!(a.flags & INHERITED_ACE) && a.type != ACCESS_DENIED_ACE_TYPE) out.push_back(a);
  for (const ace& a : in)
    if (a.flags & INHERITED_ACE) out.push_back(a);
  return out;
}

}  // namespace

bool is_current_user(const std::string& trustee) {
  if (same_trustee(trustee, kCurrentUser) || same_trustee(trustee, "Everyone")) return true;
  const std::string me = oscompat::user_name();
  // When the user's name cannot be told, it matches nobody, not even an empty trustee.
  return !me.empty() && same_trustee(trustee, me);
}

// Returns the object's own entries first and the inherited ones after them. Just the direct
// parent's stored entries are looked at, so what a grandparent passes down does not appear here.
int get_dacl(const std::string& path, acl& out) {
  out.clear();
  if (path.empty()) return kInvalidParameter;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return win_error(errno);
  record own;
  if (int rc = read_record(path, st, own)) return rc;
  out = own.entries;

  // Entries the parent passes down to this object.
  const std::string parent = parent_of(path);
  struct stat pst {};
  // An object that is its own parent, as "/" is, inherits nothing; the inode comparison also
  // catches other spellings of the same folder.
  if (parent != path && ::stat(parent.c_str(), &pst) == 0 && S_ISDIR(pst.st_mode) &&
      !(pst.st_dev == st.st_dev && pst.st_ino == st.st_ino)) {
    record up;
    // A parent whose record cannot be read adds no entries, and the object's own list is still
    // returned.
    if (read_record(parent, pst, up) == kOk) {
      const std::uint8_t wanted = S_ISDIR(st.st_mode) ? CONTAINER_INHERIT_ACE : OBJECT_INHERIT_ACE;
      for (const ace& a : up.entries) {
        if ((a.flags & INHERITED_ACE) || !(a.flags & wanted)) continue;
        ace copy = a;
        // With NO_PROPAGATE_INHERIT_ACE the copy keeps no inheritance flags. Otherwise they stay,
        // but INHERIT_ONLY_ACE is dropped, because the entry does apply to the child itself.
        copy.flags = (a.flags & NO_PROPAGATE_INHERIT_ACE)
                         ? INHERITED_ACE
                         : static_cast<std::uint8_t>((a.flags & ~INHERIT_ONLY_ACE) | INHERITED_ACE);
        out.push_back(copy);
      }
    }
  }
  return kOk;
}

namespace {

// Writes the explicit entries of `list` over the record `old` of the object, and adjusts a
// folder's write bits.
int write_over(const std::string& path, const struct stat& st, const record& old, const acl& list) {
  // Inherited entries are left out, so a list from get_dacl can be passed back without turning the
  // parent's entries into the object's own.
  record next;
  for (const ace& a : list)
    if (!(a.flags & INHERITED_ACE)) next.entries.push_back(a);

  const bool folder = S_ISDIR(st.st_mode);
  const unsigned mode = st.st_mode & 07777;
  unsigned natural = mode;  // the mode with the write bits this layer took away given back
  if (old.removed_bits) natural |= *old.removed_bits;
  unsigned final_mode = natural;
  if (folder) {
    // The masks are added up, so several deny entries can together reach the full set.
    // Inherit-only entries do not count, since they concern the children and not this folder.
    std::uint32_t denied = 0;
    for (const ace& a : next.entries)
      if (a.type == ACCESS_DENIED_ACE_TYPE && !(a.flags & INHERIT_ONLY_ACE) &&
          is_current_user(a.trustee))
        denied |= a.mask;
    if ((denied & kEveryChange) == kEveryChange) {
      // For a folder of mode 0755, 0200 is recorded and the mode becomes 0555. A later list
      // without the denial computes 0555 | 0200 and so returns to 0755.
      next.removed_bits = natural & 0222;
      final_mode = natural & ~0222u;
    }
  } else {
    // Other objects keep their mode, and bits already on record are carried over unchanged.
    next.removed_bits = old.removed_bits;
    final_mode = mode;
  }

  // The attribute of a folder without write bits can only be written by giving them back first.
  bool lifted = false;
  if (!(mode & S_IWUSR) && st.st_uid == ::geteuid()) {
    if (::chmod(path.c_str(), mode | S_IWUSR) != 0) return win_error(errno);
    lifted = true;
  }
  // The record is written before the final mode is set, so write bits are on record by the time
  // they disappear.
  int rc = write_record(path, st, next);
  if (rc != kOk) {
    if (lifted) ::chmod(path.c_str(), mode);
    return rc;
  }
  // After a lift the mode on disk differs from `mode`, so it must be set again even when
  // final_mode equals `mode`.
  if (final_mode != mode || lifted) {
    if (::chmod(path.c_str(), final_mode) != 0) return win_error(errno);
  }
  return kOk;
}

}  // namespace

int set_dacl(const std::string& path, const acl& list) {
  if (path.empty()) return kInvalidParameter;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return win_error(errno);
  record old;
  if (int rc = read_record(path, st, old)) {
    // Other read errors end the call, as the old record may be intact and its removed bits would
    // be lost.
    if (rc != kInvalidData) return rc;
    old = record{};  // an unreadable record is replaced
  }
  return write_over(path, st, old, list);
}

// Merges all changes in memory and writes once, so a change that fails to merge leaves the object
// untouched. Unlike set_dacl it stops at an unreadable record, because the changes build on the
// entries in it.
int apply_entries(const std::string& path, const explicit_access* changes, std::size_t count,
                  apply_step* failed) {
  if (failed) *failed = apply_step::none;
  auto fail = [&](apply_step step, int rc) {
    if (failed) *failed = step;
    return rc;
  };
  if (path.empty()) return fail(apply_step::object, kInvalidParameter);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(apply_step::object, win_error(errno));
  record old;
  if (int rc = read_record(path, st, old)) return fail(apply_step::read, rc);
  acl work = old.entries, next;
  for (std::size_t i = 0; i < count; ++i) {
    if (int rc = set_entries(changes[i], work, next)) return fail(apply_step::merge, rc);
    work.swap(next);
  }
  if (int rc = write_over(path, st, old, work)) return fail(apply_step::write, rc);
  return kOk;
}

int set_entries(const explicit_access& change, const acl& in, acl& out) {
  if (change.trustee.empty()) return kInvalidParameter;
  // Works on a copy: `in` and `out` may be the same list, and `out` stays as it was when the
  // change is refused.
  acl work = in;
  auto mine = [&](const ace& a) {
    return !(a.flags & INHERITED_ACE) && same_trustee(a.trustee, change.trustee);
  };
  switch (change.mode) {
    case GRANT_ACCESS:
    case DENY_ACCESS: {
      if (change.mask == 0) break;
      const std::uint8_t type =
          change.mode == DENY_ACCESS ? ACCESS_DENIED_ACE_TYPE : ACCESS_ALLOWED_ACE_TYPE;
      bool merged = false;
      for (ace& a : work) {
        // Merges only into an entry of the same type and the same inheritance flags: granting mask
        // 1 and then mask 2 leaves one entry with mask 3. With different flags the rights would
        // reach other objects, so a separate entry is added.
        if (mine(a) && a.type == type && a.flags == change.inheritance) {
          a.mask |= change.mask;
          merged = true;
          break;
        }
      }
      if (!merged) work.push_back(ace{type, change.inheritance, change.mask, change.trustee});
      break;
    }
    case SET_ACCESS: {
      acl kept;
      // Replaces the trustee's explicit allow entries, whatever their flags, with a single new
      // one; a mask of 0 just removes them.
      for (const ace& a : work)
        if (!(mine(a) && a.type == ACCESS_ALLOWED_ACE_TYPE)) kept.push_back(a);
      work.swap(kept);
      if (change.mask != 0)
        work.push_back(
            ace{ACCESS_ALLOWED_ACE_TYPE, change.inheritance, change.mask, change.trustee});
      break;
    }
    case REVOKE_ACCESS: {
      acl kept;
      // Takes away the trustee's explicit entries, allow and deny alike; the mask and the
      // inheritance of the change play no part.
      for (const ace& a : work)
        if (!mine(a)) kept.push_back(a);
      work.swap(kept);
      break;
    }
    default:
      return kInvalidParameter;
  }
  // New entries were appended at the end, so a new denial has to be moved ahead of the allow
  // entries here.
  out = canonical(work);
  return kOk;
}

// Later entries move down by one, so a caller that deletes several by index should start with the
// highest.
bool delete_ace(acl& list, std::size_t index) {
  if (index >= list.size()) return false;
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

}  // namespace oscompat::dacl
