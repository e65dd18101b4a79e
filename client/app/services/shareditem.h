#pragma once
// What the share dialog keeps of one shared file or folder: a copy taken from the engine's
// folder tree (whose nodes an engine thread may change or free while the dialog is open) plus
// the edit right the platform gave for the dialog, which never goes back into the tree.
#include <QString>

#include <cstdint>

struct SharedItem {
  std::int64_t id = 0;
  std::int64_t parentId = 0;  // the folder that holds a file
  QString name;
  std::uint64_t size = 0;  // a folder's: the total of everything below it
  bool canEdit = false;
  bool isFolder = false;
};
