/*
 * Holds the path of the local root folder and decides from its content whether the first
 * synchronisation can simply merge or the user has to be asked. The path is set by the constructor
 * and by selectRootFolder, and both announce it through rootDefined, which is how the page gets
 * its text. checkExistingContent then emits exactly one of two signals.
 */
#include "setup/rootfoldercontroller.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

#include "runtime/translations.h"
#include "setup/rootfolderwidget.h"
#include "widgets/windowfocuslistener.h"

namespace {

QString systemChooser(const QString& caption, const QString& start) {
  return QFileDialog::getExistingDirectory(nullptr, caption, start, QFileDialog::ShowDirsOnly);
}

RootFolderController::FolderChooser& chooser() {
  // Made on first use and shared by all controllers, so a replacement applies to pages that
  // already exist too.
  static RootFolderController::FolderChooser current = systemChooser;
  return current;
}

}  // namespace

void RootFolderController::setFolderChooser(FolderChooser made) { chooser() = made ? std::move(made) : systemChooser; }

RootFolderController::RootFolderController(QWidget* parent) : WidgetController(new RootFolderWidget(parent)) {
  registerSelectionTypes();
  const QString home = QStandardPaths::locate(QStandardPaths::HomeLocation, QString(), QStandardPaths::LocateDirectory);
  // With a home folder of /home/u this gives /home/u/Quelt. The folder is not created here.
  const QString defaultRoot = QDir(home.isEmpty() ? QDir::homePath() : home).absoluteFilePath(QStringLiteral("Quelt"));
  RootFolderWidget* form = page();
  connect(this, &RootFolderController::rootDefined, form, &RootFolderWidget::setRootPath);
  connect(form, &RootFolderWidget::rootFolderButtonClicked, this, &RootFolderController::selectRootFolder);
  connect(form, &RootFolderWidget::folderSelectionButtonClicked, this, &RootFolderController::folderSelectionRequested);
  root = defaultRoot;
  // Has to follow the connections above, or the page would show no path. Whoever connects after
  // construction misses this signal and reads rootPath() instead.
  emit rootDefined(root);
}

RootFolderWidget* RootFolderController::page() const { return qobject_cast<RootFolderWidget*>(widget()); }

void RootFolderController::selectRootFolder() {
  // The chooser runs its own event loop: losing the focus to it must not close anything.
  const bool listening = windowfocuslistener::stop();
  const QString chosen = chooser()(translate_key(QStringLiteral("CV_GUI_WIZARD_SELECT_ROOT_MSG")), root);
  if (listening) windowfocuslistener::start();
  // Cancelling leaves the earlier path in place and announces nothing.
  if (chosen.isNull()) return;
  root = chosen;
  emit rootDefined(root);
}

void RootFolderController::checkExistingContent() {
  // Hidden entries (a name that begins with ".") and system entries do not count.
  const QStringList entries =
      QDir(root).entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
  // A folder with only ".cache" in it counts as empty on Unix and is merged; a single "a.txt"
  // leads to the question.
  if (entries.isEmpty())
    emit prioritySelected(root, syncdirection::merge);
  else
    emit priorityRequested(root);
}
