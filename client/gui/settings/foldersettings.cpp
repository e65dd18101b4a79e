/*
 * Builds the page in code and turns a click on its button into a folder selection. The click
 * leaves the page as a signal, so the page itself knows nothing of tasks or windows. The
 * controller answers it by reading the stored configuration, choosing a task id and opening a new
 * selection for that id.
 */
#include "settings/foldersettings.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "runtime/translations.h"
#include "settings/settingforms.h"
#include "setup/folderselectioncontroller.h"
#include "store/configurationmanager.h"

FolderSettingWidget::FolderSettingWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FolderSettingWidget"));
  resize(400, 300);

  auto* layout = new QVBoxLayout(this);
  layout->setObjectName(QStringLiteral("verticalLayout"));
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);

  // Framed as the other pages: the content, then the button bar.
  QFrame* frame = settingforms::panel(QStringLiteral("frame"), this);
  auto* content = new QVBoxLayout(frame);
  content->setObjectName(QStringLiteral("verticalLayout_3"));
  content->setSpacing(16);
  content->setContentsMargins(32, 24, 32, 24);
  content->addWidget(settingforms::label(QStringLiteral("title"), "Body2_sb",
                                         translate_key(QStringLiteral("FOLDER_SETTINGS_TITLE")), frame));
  QFrame* note = settingforms::panel(QStringLiteral("frame_3"), frame);
  note->setMaximumHeight(65);
  note->setStyleSheet(QStringLiteral("background: #F6F6F6;"));
  auto* noteLayout = new QVBoxLayout(note);
  noteLayout->setObjectName(QStringLiteral("verticalLayout_2"));
  noteLayout->setContentsMargins(8, 16, 8, 16);
  QLabel* msg =
      settingforms::label(QStringLiteral("msg"), "Body2_sb", translate_key(QStringLiteral("FOLDER_SETTINGS_MSG")), note);
  msg->setWordWrap(true);
  noteLayout->addWidget(msg);
  content->addWidget(note);
  // The expanding spacer takes the spare height, so the title and the note stay at the top.
  content->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
  layout->addWidget(frame);

  QFrame* bottom = settingforms::panel(QStringLiteral("frame_2"), this);
  auto* bottomLayout = new QHBoxLayout(bottom);
  bottomLayout->setObjectName(QStringLiteral("horizontalLayout"));
  bottomLayout->setContentsMargins(32, 24, 32, 24);
  bottomLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  QPushButton* configure = settingforms::button(QStringLiteral("configBtn"), "Button secondary",
                                                translate_key(QStringLiteral("FOLDER_SETTINGS_CONFIGURE")), bottom);
  bottomLayout->addWidget(configure);
  layout->addWidget(bottom);
  // One signal is passed on as the other; the controller decides what a click does.
  connect(configure, &QPushButton::clicked, this, &FolderSettingWidget::configButtonClicked);
}

// The base class is handed a FolderSettingWidget, which is what makes the cast of widget() below
// valid.
FolderSettingController::FolderSettingController(QWidget* parent) : WidgetController(new FolderSettingWidget(parent)) {
  connect(static_cast<FolderSettingWidget*>(widget()), &FolderSettingWidget::configButtonClicked, this,
          &FolderSettingController::selectFolders);
}

void FolderSettingController::selectFolders() {
  // The configuration's first task; a fresh database numbers it 1.
  const configuration stored = configurationmanager::getInstance()->getConfiguration();
  // The empty test must come first, since front() on an empty list is undefined. No tasks gives 1,
  // a first task with id 0 gives 1, and a first task with id 7 gives 7.
  const int task = stored.tasks.empty() || stored.tasks.front().id == 0 ? 1 : stored.tasks.front().id;
  auto* selection = new FolderSelectionController(nullptr, task);
  // Connected before the dialog is shown, so that a finish reported while it is open already
  // closes it.
  connect(selection, &FolderSelectionController::finished, selection, &FolderSelectionController::closeDialog);
  // The parent owns the selection from here on and deletes it with this controller at the latest.
  selection->setParent(this);
  // A QPointer turns null when the selection is destroyed, so selection() does not hand out a
  // dangling pointer.
  lastSelection = selection;
  selection->showModalDialog();
}
