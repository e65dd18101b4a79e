/*
 * Creates the setup window with its three pages and wires them into one course. A successful login
 * leads to the root folder page and from there to the folder selection. The selected folders make
 * the root controller look at the local folder, and its prioritySelected signal, sent directly or
 * after the priority dialog, triggers the save. Once saved, the window is accepted and the folder
 * anchor is added. The order of some connections matters, because directly connected slots run in
 * the order they were connected.
 */
#include "setup/setupcontroller.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>

#include "fs/shortcuts.h"
#include "setup/folderselectioncontroller.h"
#include "setup/platformcontroller.h"
#include "setup/rootfoldercontroller.h"
#include "setup/setupwidget.h"
#include "setup/syncprioritydialog.h"

SetupController::SetupController() : WidgetController(new SetupWidget()) {
  SetupWidget* form = page();
  // The page controllers live as long as the setup; their pages go with its window.
  platformController = new PlatformController(form);
  platformController->setParent(this);
  rootController = new RootFolderController(form);
  rootController->setParent(this);
  selectionController = new FolderSelectionController(form);
  selectionController->setParent(this);
  priority = new SyncPriorityDialog(form, Qt::WA_DeleteOnClose);

  connect(platformController, &PlatformController::connected, this, [this] {
    if (SetupWidget* w = page()) w->goToNextPage();
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    // Pushed after the page change, because RootFolderWidget empties the override stack when it is
    // shown. Its hideEvent takes one entry off again, which matches the single one set here.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    if (QWidget* rootPage = rootController->widget()) rootPage->setCursor(Qt::ArrowCursor);
  });
  connect(rootController, &RootFolderController::folderSelectionRequested, form, &SetupWidget::goToNextPage);
  connect(selectionController, &FolderSelectionController::canceled, form, &SetupWidget::goToPreviousPage);
  connect(selectionController, &FolderSelectionController::foldersSelected, rootController,
          &RootFolderController::checkExistingContent);
  // show is overloaded, so the version that takes the folder's path has to be picked explicitly.
  connect(rootController, &RootFolderController::priorityRequested, priority,
          QOverload<const QString&>::of(&SyncPriorityDialog::show));
  // The dialog's answer is sent on as the root controller's own signal, so an empty folder and an
  // answered question continue along the same path.
  connect(priority, &SyncPriorityDialog::prioritySelected, rootController, &RootFolderController::prioritySelected);
  // Has to stay before the connection to save: the path is then already in `root` when `saved`
  // leads to addFolderAnchor.
  connect(rootController, &RootFolderController::prioritySelected, this, &SetupController::setRoot);
  connect(rootController, &RootFolderController::prioritySelected, selectionController,
          &FolderSelectionController::save);
  // Connected first, so `finished` and the closing of the window come before the anchor is added.
  // The controller is still there for that step, because deleteLater waits for the event loop.
  connect(selectionController, &FolderSelectionController::saved, this, &SetupController::finished);
  connect(selectionController, &FolderSelectionController::saved, this, &SetupController::addFolderAnchor);
  connect(this, &SetupController::finished, this, &SetupController::close);
  connect(this, &WidgetController::rejected, QCoreApplication::instance(), &QCoreApplication::quit,
          Qt::DirectConnection);

  // Nothing refers to the setup once its window is gone: it goes with its page controllers.
  connect(this, &WidgetController::widgetDestroyed, this, &QObject::deleteLater);

  form->addPage(PlatformPage, platformController->widget());
  form->addPage(RootFolderPage, rootController->widget());
  form->addPage(FolderSelectionPage, selectionController->widget());
  form->setPageOrder({PlatformPage, RootFolderPage, FolderSelectionPage});
  form->showPage(PlatformPage);
}

SetupWidget* SetupController::page() const { return qobject_cast<SetupWidget*>(widget()); }

// Only the path is kept; the direction that comes with the signal is left to the selection
// controller's save.
void SetupController::setRoot(const QString& path) { root = path; }

void SetupController::close() {
  QWidget* w = widget();
  if (!w) return;
  // Accepts the enclosing dialog, if the page's top-level window is one; for another kind of
  // window nothing happens.
  if (auto* dialog = qobject_cast<QDialog*>(w->window())) dialog->accept();
}

void SetupController::addFolderAnchor() { add_navigation_pane_anchor(root); }
