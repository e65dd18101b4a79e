#pragma once
// Stands in for the volume queries (GetVolumePathName, GetDriveType): which mount holds a path
// and whether it is a network file system.
#include <string>

namespace oscompat::mounts {

struct mount_info {
  std::string mount_point;  // "/" when nothing better is known
  std::string fs_type;      // as /proc/self/mountinfo names it ("ext4", "nfs4", "fuse.sshfs"...)
};

// The mount that holds an absolute path (the longest mount point above it; bind mounts count).
mount_info mount_of(const std::string& absolute_path);

// Whether the file system type names a network file system (NFS, CIFS/SMB, FUSE network
// mounts and the like).
bool is_network_fs_type(const std::string& fs_type);

// Whether an existing path (or its nearest existing parent) lies on a network file system.
bool is_remote(const std::string& path);

}  // namespace oscompat::mounts
