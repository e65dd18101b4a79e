#pragma once
// Asks how the first synchronisation treats a local folder that already holds files: merge
// (preselected), the platform first or the computer first. Its buttons and its window frame
// only hide it, so a later request shows it again with the last choice.
#include <QDialog>
#include <QString>

#include "setup/selectiontypes.h"

class QLabel;
class QPushButton;
class QRadioButton;

class SyncPriorityDialog : public QDialog {
  Q_OBJECT

 public:
  SyncPriorityDialog(QWidget* parent, Qt::WidgetAttribute attribute);

  const QString& rootPath() const { return root; }

 signals:
  void prioritySelected(const QString& path, SyncDirection direction);

 public slots:
  void show(const QString& path);
  // Hides the dialog and sends the checked choice.
  void accept() override;
  // Only hides: nothing is sent and the dialog is kept.
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QString root;
  QLabel* pathLbl = nullptr;
  QRadioButton* mergeChoice = nullptr;
  QRadioButton* remoteChoice = nullptr;
  QRadioButton* localChoice = nullptr;
};
