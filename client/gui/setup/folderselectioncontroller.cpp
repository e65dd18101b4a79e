/*
 * Keeps a platform folder tree in step with the page that shows it as rows, and turns the final
 * selection into a stored task or a list of pending changes. A tree read gives root; folders are
 * registered under item numbers before the page hears of them, because signals in both directions
 * carry those numbers. Check box changes come back queued and rewrite the bits in sync_type, which
 * validate() then completes and counts. From there the setup goes through save(), while a
 * controller with a task runs updateSyncFolders(), which compares the bits with those noted at
 * registration.
 */
#include "setup/folderselectioncontroller.h"

#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

#include "api/apimanager.h"
#include "services/folderlisting.h"
#include "fs/fileinfo.h"
#include "main/messagedialog.h"
#include "records/syncchange.h"
#include "runtime/applogger.h"
#include "runtime/translations.h"
#include "setup/treeselectionwidget.h"
#include "store/cachemanager.h"
#include "store/configurationmanager.h"
#include "trees/syncchanges.h"
#include "widgets/guiresources.h"

namespace {

// Bits of sync_type: the folder itself, its subfolders, its files. kVirtual lies outside kFull, so
// checking and unchecking a row leave it as it was: 0x17 unchecked becomes 0x10.
constexpr int kSelf = 0x1, kFolders = 0x2, kFiles = 0x4, kVirtual = 0x10;
constexpr int kPartial = kSelf | kFolders;
// Fully chosen is 7 and partly chosen is 3. As 7 contains 3, a test against kPartial also matches
// full folders, so kFull has to be tested first where the two differ.
constexpr int kFull = kSelf | kFolders | kFiles;

// announce() takes the check box away from the rows of these two ids.
bool isSpaceRoot(std::int64_t id) { return id == -2 || id == -3; }

QString nameOf(const FolderInfoCustom* node) { return QString::fromStdString(node->name); }

// The stable sort leaves folders whose names compare equal, such as "Docs" and "docs", in the
// order they already had.
void sortByName(std::vector<FolderInfoCustom*>& folders) {
  std::stable_sort(folders.begin(), folders.end(), [](const FolderInfoCustom* a, const FolderInfoCustom* b) {
    return FolderSelectionController::nameLess(nameOf(a), nameOf(b));
  });
}

// Every folder below the node, depth first.
template <class Fn>
void forEachBelow(FolderInfoCustom* node, Fn&& fn) {
  // The starting node is left out, and a child is handed to fn before its own subfolders.
  for (FolderInfoCustom* child : node->folders) {
    fn(child);
    forEachBelow(child, fn);
  }
}

// The word stored with the task's first synchronisation by writeTask(); a direction other than
// these two is stored as "none".
const char* priorityText(SyncDirection direction) {
  switch (direction) {
    case syncdirection::platformFirst:
      return "remote";
    case syncdirection::computerFirst:
      return "local";
    default:
      return "none";
  }
}

}  // namespace

FolderSelectionController::FolderSelectionController(QWidget* parent, int taskId)
    : FolderSelectionController(parent, taskId, programFolderListing()) {}

// The tree read starts before the page is wired, so either the read or the page's request may come
// first; rootReading and rootWanted settle which of them shows the root.
FolderSelectionController::FolderSelectionController(QWidget* parent, int taskId, FolderListing& trees)
    : WidgetController(new TreeSelectionWidget(parent)), listing(trees), task(taskId) {
  // Queued connections copy their arguments through the meta-type system, so the types have to be
  // registered before such signals are delivered.
  registerSelectionTypes();
  if (task != 0) {
    rootReading = true;
    listing.storedTree(task, this, [this](ListedTree stored) {
      rootReading = false;
      root = stored.take();
      if (root) registerSubtree(root);
      // If the page has already asked, its request was put off in loadRoot() and is answered here;
      // otherwise the tree waits for loadRoot().
      if (rootWanted) showRoot();
    });
    // With a task, confirming the page writes the changes at once. In the setup this link is
    // absent: save() needs a path and a direction that foldersSelected does not carry.
    connect(this, &FolderSelectionController::foldersSelected, this, &FolderSelectionController::updateSyncFolders);
  }
  TreeSelectionWidget* tree = page();
  init_gui_resources();
  const QPixmap folder(QStringLiteral(":/icons/folder"));
  tree->setItemIcon(folder);
  tree->setLoadingIcon(folder);

  connect(tree, &TreeSelectionWidget::rootRequested, this, &FolderSelectionController::loadRoot, Qt::QueuedConnection);
  connect(this, &FolderSelectionController::rootLoaded, tree, &TreeSelectionWidget::setRoot);
  connect(tree, &TreeSelectionWidget::itemRequested, this, &FolderSelectionController::loadItem, Qt::QueuedConnection);
  connect(this, &FolderSelectionController::itemLoaded, tree, &TreeSelectionWidget::setItem);
  connect(this, &FolderSelectionController::populateStarted, tree, &TreeSelectionWidget::beginPopulate);
  connect(this, &FolderSelectionController::populateFinished, tree, &TreeSelectionWidget::endPopulate);
  connect(this, &FolderSelectionController::expandItem, tree, &TreeSelectionWidget::expandItem);
  connect(this, &FolderSelectionController::hideItemHeader, tree, &TreeSelectionWidget::hideItemHeader);
  connect(this, &FolderSelectionController::itemExpandable, tree, &TreeSelectionWidget::setItemExpandable);
  connect(this, &FolderSelectionController::itemCheckable, tree, &TreeSelectionWidget::setItemCheckable);
  // Queued, so a check that spreads over many rows finishes in the page before the model handles
  // the reports, in the order they were sent.
  connect(tree, &TreeSelectionWidget::itemStateChanged, this, &FolderSelectionController::onItemStateChanged,
          Qt::QueuedConnection);
  connect(this, &FolderSelectionController::itemChecked, tree, &TreeSelectionWidget::checkItem);
  connect(this, &FolderSelectionController::enableValidationButton, tree, &TreeSelectionWidget::enableValidationButton);
  connect(tree, &TreeSelectionWidget::itemSelected, this, &FolderSelectionController::validate);
  connect(tree, &TreeSelectionWidget::canceled, this, &FolderSelectionController::canceled);
  connect(this, &FolderSelectionController::saved, this, &FolderSelectionController::finished);
  connect(this, &FolderSelectionController::canceled, this, &FolderSelectionController::finished);
  connect(this, &FolderSelectionController::itemLoadFailed, tree, &TreeSelectionWidget::setItemLoadFailed);
}

FolderSelectionController::~FolderSelectionController() { delete root; }

TreeSelectionWidget* FolderSelectionController::page() const { return qobject_cast<TreeSelectionWidget*>(widget()); }

// Looks the number up without inserting, so an unknown item gives null and leaves the map
// unchanged.
const FolderInfoCustom* FolderSelectionController::folderOf(ItemId item) const {
  auto it = items.constFind(item);
  return it == items.constEnd() ? nullptr : it->node;
}

// Decomposing puts accented letters beside their base letter: "École" becomes "e", a combining
// accent, "cole", and sorts between "ed" and "f". Composed, its first letter would come after "z".
bool FolderSelectionController::nameLess(const QString& a, const QString& b) {
  return a.toLower().normalized(QString::NormalizationForm_D) < b.toLower().normalized(QString::NormalizationForm_D);
}

// Gives numbers to the folders that have none yet and can be run again on the same branch: a known
// id keeps its number and its initial selection, while its children are still visited for
// newcomers.
void FolderSelectionController::registerSubtree(FolderInfoCustom* node) {
  if (!folderIds.contains(node->id)) {
    // Number 0 belongs to the root, so root must be assigned before this runs on it; the other
    // folders count up from 1.
    const ItemId item = node == root ? 0 : nextItem++;
    ItemEntry entry;
    // Subfolders in hand, or both the folders and files bits, count as loaded. listItem() still
    // compares the number of children with nb_d_folders before it relies on this.
    entry.loaded = (node->sync_type & (kFolders | kFiles)) == (kFolders | kFiles) || !node->folders.empty();
    entry.node = node;
    // The reference updateSyncFolders() compares with; later check box changes touch the node and
    // not this copy.
    entry.initialSyncType = node->sync_type;
    items.insert(item, entry);
    folderIds.insert(node->id, item);
  }
  for (FolderInfoCustom* child : node->folders) registerSubtree(child);
}

// The folder must be registered already: an unknown id would yield 0, the root's number.
// itemLoaded goes first because the signals after it address the row it creates.
void FolderSelectionController::announce(ItemId parent, FolderInfoCustom* node) {
  const ItemId item = folderIds.value(node->id, 0);
  emit itemLoaded(parent, item, nameOf(node));
  if (isSpaceRoot(node->id)) emit itemCheckable(item, false);
  if (node->nb_d_folders > 0 || !node->folders.empty()) emit itemExpandable(item, true);
  const int type = node->sync_type;
  // Turns the stored bits into the row's look: 7 checks it, 3 opens it, 1 just gives it an arrow,
  // and 0 leaves it unchecked and closed.
  if ((type & kFull) == kFull)
    emit itemChecked(item);
  else if ((type & kPartial) == kPartial)
    emit expandItem(item);
  else if ((type & kFull) == kSelf)
    emit itemExpandable(item, true);
}

// Remembers the request even when it can't be answered yet, so that the end of a running read
// shows the root.
void FolderSelectionController::loadRoot() {
  rootWanted = true;
  if (rootReading) return;  // shown when the read ends
  // Only the setup lists the platform; the settings show the tree the folder cache holds.
  if (!root && task == 0) {
    rootReading = true;
    listing.listRemote(-1, 0, this, [this](ListedTree listed) {
      // Cleared before the result is looked at, so that after a failed listing the next request
      // starts a new one.
      rootReading = false;
      root = listed.take();
      if (!root) {
        // The page keeps its loading row without a check box and asks again when shown again.
        log_warning(QStringLiteral("[GUI] Fenetre selection dossier, listing de la racine impossible (%1)")
                        .arg(listed.status()));
        return;
      }
      registerSubtree(root);
      showRoot();
    });
    return;
  }
  showRoot();
}

// Sends the top row and the first level below it; deeper folders are announced when their parent
// is opened. Without a tree it emits nothing.
void FolderSelectionController::showRoot() {
  if (!root) return;
  emit rootLoaded(0, translate_key(QStringLiteral("WIZZARD_FOLDERS_SELECT_ALL")), false);
  emit populateStarted();
  sortByName(root->folders);
  for (FolderInfoCustom* child : root->folders) announce(0, child);
  emit expandItem(0);
  emit populateFinished();
}

// The timer is bound to this object, so a request still waiting when the controller is destroyed
// is dropped.
void FolderSelectionController::loadItem(ItemId item) {
  QTimer::singleShot(itemRequestDelayMs, this, [this, item] { listItem(item); });
}

// Answers from memory when the children are known, and from the platform otherwise. A request for
// an unknown item, or for one whose listing is running, is ignored.
void FolderSelectionController::listItem(ItemId item) {
  auto it = items.find(item);
  if (it == items.end() || it->listing) return;
  FolderInfoCustom* node = it->node;
  // A tree may hold part of a folder's children: with 2 records and nb_d_folders at 5 the folder
  // is listed even though it is marked loaded.
  if (it->loaded && static_cast<int>(node->folders.size()) >= node->nb_d_folders) {
    showChildren(item);
    return;
  }
  it->listing = true;
  const std::int64_t id = node->id;
  listing.listRemote(id, 1, this, [this, item, id](ListedTree listed) {
    // The answer comes later, so the entry is looked up again by its number instead of keeping the
    // iterator from the request.
    auto entry = items.find(item);
    if (entry == items.end()) return;
    entry->listing = false;
    // Owns the listed record on each way out; adoptChildren() empties its child list before it is
    // destroyed.
    std::unique_ptr<FolderInfoCustom> children(listed.take());
    if (!children) {
      log_warning(QStringLiteral("[GUI] Fenetre selection dossier, listing du dossier id:%1 impossible (%2)")
                      .arg(id)
                      .arg(listed.status()));
      // The entry is no longer marked as listing, and loaded was not set, so opening the row again
      // asks the platform once more.
      emit itemLoadFailed(item);
      return;
    }
    adoptChildren(entry->node, children.get());
    entry->loaded = true;
    showChildren(item);
  });
}

// With no children, the arrow is withdrawn, which also ends the row's loading display. Otherwise
// each child is registered before it is announced, since announce() needs its number.
void FolderSelectionController::showChildren(ItemId item) {
  auto it = items.find(item);
  if (it == items.end()) return;
  FolderInfoCustom* node = it->node;
  sortByName(node->folders);
  if (node->folders.empty()) {
    emit itemExpandable(item, false);
    return;
  }
  emit populateStarted();
  for (FolderInfoCustom* child : node->folders) {
    registerSubtree(child);
    announce(item, child);
  }
  emit populateFinished();
}

// Merges by folder id. With 11 known and 11 and 12 listed, the record of 11 stays, gets the new
// name, count and size, and 12 is appended. A known folder absent from the listing is kept.
void FolderSelectionController::adoptChildren(FolderInfoCustom* node, FolderInfoCustom* listed) {
  // The rows' entries point to the folder records the controller registered: a folder the node
  // already knew keeps its record (with its selection), the listing only refreshes its figures.
  std::vector<FolderInfoCustom*> merged = node->folders;
  for (FolderInfoCustom* child : listed->folders) {
    auto known = std::find_if(merged.begin(), merged.end(),
                              [child](const FolderInfoCustom* f) { return f->id == child->id; });
    if (known != merged.end()) {
      (*known)->name = child->name;
      (*known)->nb_d_folders = child->nb_d_folders;
      (*known)->size = child->size;
      // The registered record stays in use, so the listed duplicate belongs to nobody and is freed
      // here.
      delete child;
      continue;
    }
    // The listed parent is about to be destroyed; validate() and writeTask() follow this pointer,
    // so it must lead to the node that stays.
    child->parent = node;
    merged.push_back(child);
  }
  // Its children have been moved or deleted, so the record must not keep pointers to them when it
  // is destroyed.
  listed->folders.clear();
  node->folders = std::move(merged);
}

// Rewrites the folder's bits from the row's state: from 7, unchecked gives 0 and partly checked
// gives 3; from 0, checked gives 7.
void FolderSelectionController::onItemStateChanged(ItemId item, int state) {
  auto it = items.find(item);
  if (it == items.end()) return;
  FolderInfoCustom* node = it->node;
  const int old = node->sync_type;
  int changed = old;
  switch (state) {
    case Qt::Unchecked:
      changed = old & ~kFull;
      break;
    case Qt::PartiallyChecked:
      changed = (old & ~kFiles) | kPartial;
      break;
    case Qt::Checked:
      changed = old | kFull;
      break;
    default:
      break;
  }
  // A full or empty choice is also written to the whole branch, which reaches folders whose rows
  // have not been shown. A partial one says nothing about the children, so they keep their bits.
  // The rows' own reports then find nothing to change.
  if (changed != old) {
    node->sync_type = changed;
    if (state == Qt::Checked)
      forEachBelow(node, [](FolderInfoCustom* f) { f->sync_type |= kFull; });
    else if (state == Qt::Unchecked)
      forEachBelow(node, [](FolderInfoCustom* f) { f->sync_type &= ~kFull; });
  }
  if (node == root) emit enableValidationButton(state != Qt::Unchecked);
}

// Walks the tree from parent to child, completes the bits and reports the chosen folders. Parents
// must come first, because a node's bits decide what its children receive before they are visited.
void FolderSelectionController::validate() {
  if (!root) return;
  qulonglong count = 0, total = 0;
  std::vector<FolderInfoCustom*> stack{root};
  while (!stack.empty()) {
    FolderInfoCustom* node = stack.back();
    stack.pop_back();
    if ((node->sync_type & kFull) == kFull) {
      total += node->size;
      // The size of each full folder is added, but only the top of a full branch is counted: A at
      // 7 holding B at 7, under a parent at 3, gives a count of 1 and both sizes.
      if (!node->parent || !(node->parent->sync_type & kFiles)) ++count;
    } else if (node->sync_type & kVirtual) {
      node->sync_type |= kPartial;
    }
    // Children of a partly or fully chosen folder are kept at least as themselves: an unchecked
    // child goes from 0 to 1, and its own children are not marked through it.
    if ((node->sync_type & kPartial) == kPartial)
      for (FolderInfoCustom* child : node->folders) child->sync_type |= kSelf;
    for (auto c = node->folders.rbegin(); c != node->folders.rend(); ++c) stack.push_back(*c);
  }
  // Sent after the walk, since updateSyncFolders() runs from this signal and compares the
  // completed bits.
  emit foldersSelected(count, total);
}

// Goes from the local folder to the stored task, and stops at the first failure with an error
// dialog. The configuration is reloaded before saved is emitted, so whoever reacts to the signal
// finds the new task loaded.
void FolderSelectionController::save(const QString& rootPath, SyncDirection direction) {
  if (!root) {
    log_error("[GUI] Fenetre selection dossier, enregistrement sans arborescence");
    showSaveError(rootPath);
    return;
  }
  if (!QDir().mkpath(rootPath) || !QFileInfo(rootPath).isDir()) {
    log_error(QStringLiteral("[GUI] Fenetre selection dossier, creation du dossier racine impossible : %1").arg(rootPath));
    showSaveError(rootPath);
    return;
  }
  if (!writeTask(rootPath, direction)) {
    showSaveError(rootPath);
    return;
  }
  configurationmanager::getInstance()->reload();
  emit saved();
}

bool FolderSelectionController::writeTask(const QString& rootPath, SyncDirection direction) {
  // The highest fully chosen real folders: those right under the top or under a space, and
  // those whose parent is not fully chosen.
  QList<qint64> chosen;
  for (const ItemEntry& entry : items) {
    const FolderInfoCustom* node = entry.node;
    if (is_virtual_root_id(node->id) || (node->sync_type & kFull) != kFull || !node->parent) continue;
    // Lists a branch by its top: with A at 7 right under a virtual root and B at 7 inside A, A
    // alone is stored. C at 7 under a parent at 3 is stored too.
    if (node->parent->sync_type != kFull || is_virtual_root_id(node->parent->id)) chosen.append(node->id);
  }

  cachemanager* store = cachemanager::getInstance();
  // Without this property, the next start still runs the setup as long as no task is stored;
  // removed first, so that a failure below leaves nothing that counts as a configuration.
  if (!store->delete_property("disconnectmode")) {
    log_error("[GUI] Fenetre selection dossier, suppression de la propriete disconnectmode impossible");
    return false;
  }
  taskconfig record;
  record.id = 0;
  record.local_folder = QDir::toNativeSeparators(rootPath).toUtf8().toStdString();
  record.remote_folder_id = root->id;
  record.override_mode = NoOverride;
  record.sync_mode = TwoWays;
  record.filewatchertype = Automatic;
  const int id = store->addTask(record);
  // An id of 0 stands for a failed insertion; the rows written below need the real one.
  if (id == 0) {
    log_error("[GUI] Fenetre selection dossier, ecriture de la tache impossible");
    return false;
  }
  // Tried in this order, and the folders are skipped if the synchronisation fails. An empty choice
  // is no error: the task is then stored without folders.
  if (!store->addTaskSync(id, priorityText(direction), false) ||
      (!chosen.isEmpty() && !store->addSyncFolders(id, chosen))) {
    log_error(QStringLiteral("[GUI] Fenetre selection dossier, ecriture de la tache %1 incomplete : annulee").arg(id));
    // The synchronisation that refers to the task is removed before the task itself.
    store->deleteTaskSync(id);
    store->deleteTask(id);
    return false;
  }
  return true;
}

// The translated text carries a "%s" where the path goes. show() does not wait for the answer, so
// save() returns while the dialog is open.
void FolderSelectionController::showSaveError(const QString& rootPath) {
  QWidget* page = widget();
  auto* dialog = new MessageDialog(
      MessageDialog::Error, MessageDialog::Ok,
      translate_key(QStringLiteral("CV_GUI_WIZARD_SAVE_ERROR")).replace(QStringLiteral("%s"), rootPath),
      page ? page->window() : nullptr);
  dialog->show();
}

// Collects a change for each folder whose bits differ from those at registration, going down a
// branch as long as its children may need changes of their own.
void FolderSelectionController::updateSyncFolders() {
  log_info("[GUI] Fenetre selection dossier, changements de synchro");
  QList<syncchange> changes;
  std::vector<FolderInfoCustom*> stack;
  if (root) stack.push_back(root);
  while (!stack.empty()) {
    FolderInfoCustom* node = stack.back();
    stack.pop_back();
    // An unregistered id falls back to 0, the root's number; comparing the node rejects that
    // entry, and the folder then counts as unchanged.
    const auto entry = items.constFind(folderIds.value(node->id, 0));
    const int initial = entry != items.constEnd() && entry->node == node ? entry->initialSyncType : node->sync_type;
    const int current = node->sync_type;
    if (current != initial) {
      build_sync_changes(changes, *node, initial, current, task);
      // Adding a folder in full covers its branch, so its children are not examined.
      if (current == kFull) {
        log_info(QStringLiteral("Selection dossier synchro : ajout '%1' id:%2").arg(nameOf(node)).arg(node->id));
        continue;
      }
      if (initial == kFull)
        log_info(QStringLiteral("Selection dossier synchro : suppression '%1' id:%2").arg(nameOf(node)).arg(node->id));
      // The change of a folder that keeps no subfolders removes them all: they need none.
      if (!(current & kFolders)) continue;
    }
    // Reached for unchanged and partly chosen folders: a folder going from 7 to 3 is recorded, and
    // its children are still compared one by one. Pushing in reverse makes the first child come
    // out first.
    for (auto c = node->folders.rbegin(); c != node->folders.rend(); ++c) stack.push_back(*c);
  }
  // The whole list is handed over, even an empty one, so a selection put back to its start also
  // replaces earlier pending changes.
  replace_sync_changes(task, changes);
  emit saved();
}

void FolderSelectionController::closeDialog() {
  if (QWidget* page = widget()) page->window()->close();
}
