#pragma once
// The sync type of a folder: which of the folder, its subfolders and its files are present on
// the disk. A bit set held in a 32-bit integer (FolderRights.sync_type, FolderInfoCustom::sync_type).
enum SyncType : int {
  NoSYnc = 0,
  SyncSelf = 0x1,     // the folder itself
  SyncFolders = 0x2,  // its subfolders
  SyncFiles = 0x4,    // its files
  SyncVirtual = 0x10,
  PlaceHolder = SyncSelf,
  Partial = SyncSelf | SyncFolders,
  Full = SyncSelf | SyncFolders | SyncFiles,
};
