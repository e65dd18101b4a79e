/*
 * Creates a record tree on disk and frees it, both by recursion from a folder into the records it
 * owns.
 */
#include "fs/fileinfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

bool FileInfoCustom::createOnDisk() {
  const QString native = QDir::toNativeSeparators(local_path);
  if (native.isEmpty()) return false;
  const QString folder = QFileInfo(native).absolutePath();
  if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) return false;
  QFile file(native);
  // ReadWrite creates a missing file without truncating; WriteOnly alone would empty an existing
  // one.
  if (!file.open(QIODevice::ReadWrite)) return false;
  file.close();
  return true;
}

FileInfoCustom::~FileInfoCustom() { delete lock; }

bool FolderInfoCustom::createOnDisk() {
  if (local_path.isEmpty()) return false;
  if (!QFileInfo(local_path).isDir() && !QDir().mkpath(local_path)) return false;
  for (FileInfoCustom* f : files)
    if (!f->createOnDisk()) return false;
  for (FolderInfoCustom* d : folders)
    if (!d->createOnDisk()) return false;
  return true;
}

FolderInfoCustom::~FolderInfoCustom() {
  // A record listed twice in a tree would be deleted twice.
  for (FolderInfoCustom* d : folders) delete d;
  for (FileInfoCustom* f : files) delete f;
}
