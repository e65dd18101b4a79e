#pragma once
// The choice of the platform folders a sync task synchronises, on the folder tree page. Two
// variants: the first-run setup's (task 0) lists the platform's folders as the user opens them
// and its save creates the task; the folder settings' (a task id) shows the task's tree as the
// folder cache holds it and turns the user's changes into pending selection changes.
//
// The model is the folder tree itself: each folder's sync type bits are the selection. Rows of
// the page and folders meet through item numbers; the page and the controller talk only
// through signals and slots.
#include <QMap>
#include <QString>

#include <cstdint>
#include <functional>

#include "setup/selectiontypes.h"
#include "widgets/widgetcontroller.h"

class FolderInfoCustom;
class FolderListing;
class TreeSelectionWidget;

class FolderSelectionController : public WidgetController {
  Q_OBJECT

 public:
  // The page is created with the given parent. A task id other than 0 reads that task's tree
  // from the folder cache. The trees are read through `listing` (the program's by default),
  // off the GUI thread; the page shows its loading rows meanwhile.
  explicit FolderSelectionController(QWidget* parent, int taskId = 0);
  FolderSelectionController(QWidget* parent, int taskId, FolderListing& listing);
  ~FolderSelectionController() override;

  TreeSelectionWidget* page() const;
  int taskId() const { return task; }
  // The folder tree (owned), or null before the first listing.
  const FolderInfoCustom* tree() const { return root; }
  // The folder of an item, or null.
  const FolderInfoCustom* folderOf(ItemId item) const;
  // The item of a folder id; 0 when the folder is not registered.
  ItemId itemOf(std::int64_t folderId) const { return folderIds.value(folderId, 0); }

  // How long an item's listing waits after it was asked for.
  static constexpr int itemRequestDelayMs = 10;
  // The order of sibling folders: lower case, decomposed, by UTF-16 code units.
  static bool nameLess(const QString& a, const QString& b);

 signals:
  void rootLoaded(ItemId item, const QString& text, bool hideHeader = false);
  void itemLoaded(ItemId parent, ItemId item, const QString& name);
  void expandItem(ItemId item);
  void hideItemHeader(ItemId item);
  void itemExpandable(ItemId item, bool flag);
  void itemCheckable(ItemId item, bool flag);
  void itemChecked(ItemId item);
  // The children of the item could not be listed.
  void itemLoadFailed(ItemId item);
  void enableValidationButton(bool flag);
  void populateStarted();
  void populateFinished();
  void foldersSelected(qulonglong count, qulonglong totalSize);
  void saved();
  void canceled();
  void finished();

 public slots:
  // The setup's save: creates the root folder and writes the task, its highest chosen
  // folders and its first synchronisation. On failure nothing is left behind, an error
  // dialog tells the user, and `saved` is not emitted.
  void save(const QString& rootPath, SyncDirection direction);
  // The settings' confirmation: the changes of the folders whose selection changed replace
  // the task's pending selection changes.
  void updateSyncFolders();
  void closeDialog();
  void loadRoot();
  // Lists the item's children a moment later (once per folder).
  void loadItem(ItemId item);
  void onItemStateChanged(ItemId item, int state);
  void validate();

 private:
  struct ItemEntry {
    bool loaded = false;
    bool listing = false;  // a listing of its children is under way
    FolderInfoCustom* node = nullptr;
    int initialSyncType = 0;
  };

  void registerSubtree(FolderInfoCustom* node);
  void announce(ItemId parent, FolderInfoCustom* node);
  void listItem(ItemId item);
  // Shows the item's children once they are known.
  void showChildren(ItemId item);
  void showRoot();
  // Takes the listed folder's children as the node's, keeping the registered ones.
  void adoptChildren(FolderInfoCustom* node, FolderInfoCustom* listed);
  bool writeTask(const QString& rootPath, SyncDirection direction);
  void showSaveError(const QString& rootPath);

  FolderListing& listing;
  int task = 0;
  // The root's read is under way; the page asked for the root meanwhile.
  bool rootReading = false;
  bool rootWanted = false;
  ItemId nextItem = 1;
  QMap<ItemId, ItemEntry> items;
  QMap<std::int64_t, ItemId> folderIds;
  FolderInfoCustom* root = nullptr;
};
