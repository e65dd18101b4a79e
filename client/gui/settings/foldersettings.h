#pragma once
// The settings dialog's Folders page: one sentence and the button that opens the folder
// selection of the sync task, modal above the dialog; that window loads, shows and saves the
// selection itself.
#include <QPointer>
#include <QWidget>

#include "setup/folderselectioncontroller.h"
#include "widgets/widgetcontroller.h"


class FolderSettingWidget : public QWidget {
  Q_OBJECT

 public:
  explicit FolderSettingWidget(QWidget* parent = nullptr);

 signals:
  void configButtonClicked();
};

class FolderSettingController : public WidgetController {
  Q_OBJECT

 public:
  explicit FolderSettingController(QWidget* parent);

  // The selection opened last, or null.
  FolderSelectionController* selection() const { return lastSelection; }

 public slots:
  void selectFolders();

 private:
  QPointer<FolderSelectionController> lastSelection;
};
