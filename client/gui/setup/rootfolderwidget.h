#pragma once
// The root folder page of the first-run setup: where the local sync folder will be, a button
// to choose another place, and the way on to the folder selection.
#include "widgets/customwidget.h"

class QLabel;
class QPushButton;

class RootFolderWidget : public CustomWidget {
  Q_OBJECT

 public:
  explicit RootFolderWidget(QWidget* parent = nullptr);

  QString rootPath() const;

 signals:
  void rootFolderButtonClicked();
  void folderSelectionButtonClicked();

 public slots:
  void setRootPath(const QString& path);

 protected:
  // The page always shows the arrow cursor, whatever a page before it left.
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QLabel* folderPath = nullptr;
};
