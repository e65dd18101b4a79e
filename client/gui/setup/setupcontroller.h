#pragma once
// The first-run setup: the platform page, the root folder page and the folder selection page
// in one window, with the sync priority dialog between the last two when the chosen folder
// already holds something. Closing the window quits the application; saving the selection
// closes it and emits `finished`, after which the root folder gets its side-panel bookmark.
#include <QString>

#include "widgets/widgetcontroller.h"

class FolderSelectionController;
class PlatformController;
class RootFolderController;
class SetupWidget;
class SyncPriorityDialog;

class SetupController : public WidgetController {
  Q_OBJECT

 public:
  enum Page { PlatformPage = 0, RootFolderPage = 1, FolderSelectionPage = 2 };

  SetupController();

  SetupWidget* page() const;
  const QString& rootPath() const { return root; }
  PlatformController* platform() const { return platformController; }
  RootFolderController* rootFolder() const { return rootController; }
  FolderSelectionController* folderSelection() const { return selectionController; }
  SyncPriorityDialog* priorityDialog() const { return priority; }

 signals:
  void imageDefined(const QString& path);
  // The selection is saved: the main windows may be created.
  void finished();

 public slots:
  void close();
  void setRoot(const QString& path);
  void addFolderAnchor();

 private:
  QString root;
  PlatformController* platformController = nullptr;
  RootFolderController* rootController = nullptr;
  FolderSelectionController* selectionController = nullptr;
  SyncPriorityDialog* priority = nullptr;
};
