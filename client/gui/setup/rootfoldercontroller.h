#pragma once
// Where the new task's local folder lies: the root folder page, by default the folder "Quelt"
// in the home folder. Once the platform folders are chosen it looks at that folder: an empty
// or missing one is used as it is; one that holds something makes the setup ask how the first
// synchronisation treats the two sides.
#include <QString>

#include <functional>

#include "setup/selectiontypes.h"
#include "widgets/widgetcontroller.h"

class RootFolderWidget;

class RootFolderController : public WidgetController {
  Q_OBJECT

 public:
  explicit RootFolderController(QWidget* parent = nullptr);

  RootFolderWidget* page() const;
  const QString& rootPath() const { return root; }

  // The system's folder chooser (caption, starting folder) → the chosen folder, or a null text
  // when cancelled. Tests put their own in place; an empty function restores the system's.
  using FolderChooser = std::function<QString(const QString& caption, const QString& start)>;
  static void setFolderChooser(FolderChooser chooser);

 signals:
  void rootDefined(const QString& path);
  void folderSelectionRequested();
  void prioritySelected(const QString& path, SyncDirection direction);
  void priorityRequested(const QString& path);

 public slots:
  void selectRootFolder();
  void checkExistingContent();

 private:
  QString root;
};
