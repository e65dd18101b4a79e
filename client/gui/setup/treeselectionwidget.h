#pragma once
// The folder selection page: a title, the folder tree in a scroll area, and the buttons
// "Cancel" and "Synchronize". Rows are announced by number and never removed; a row asks for
// its children when it is first opened.
#include <QMap>
#include <QPixmap>

#include "setup/itemselectionwidget.h"
#include "setup/selectiontypes.h"
#include "widgets/customwidget.h"

class QLabel;
class QPushButton;
class QScrollArea;

class TreeSelectionWidget : public CustomWidget {
  Q_OBJECT

 public:
  explicit TreeSelectionWidget(QWidget* parent = nullptr);

  void setItemIcon(const QPixmap& icon) { itemIcon = icon; }
  void setLoadingIcon(const QPixmap& icon) { loadingIcon = icon; }

  ItemSelectionWidget* rootRow() const { return root; }
  // The row of an item, or null.
  ItemSelectionWidget* row(ItemId item) const { return rows.value(item, nullptr); }
  int populateDepth() const { return depth; }

 signals:
  void messageRequested();
  void rootRequested();
  void itemRequested(ItemId item);
  void itemStateChanged(ItemId item, int state);
  void itemSelected();
  void canceled();

 public slots:
  void setRoot(ItemId item, const QString& text, bool hideHeader);
  void setItem(ItemId parent, ItemId item, const QString& name);
  void expandItem(ItemId item);
  void hideItemHeader(ItemId item);
  void setItemExpandable(ItemId item, bool flag);
  void setItemCheckable(ItemId item, bool flag);
  // The children of the item could not be listed: its row may ask again.
  void setItemLoadFailed(ItemId item);
  void enableValidationButton(bool flag);
  void checkItem(ItemId item);
  void beginPopulate();
  void endPopulate();

 protected:
  // Every showing asks for the root again.
  void showEvent(QShowEvent* event) override;

 private:
  void relay(ItemSelectionWidget* r);

  ItemSelectionWidget* root = nullptr;
  QMap<ItemId, ItemSelectionWidget*> rows;
  QPixmap itemIcon;
  QPixmap loadingIcon;
  int depth = 0;

  QLabel* title = nullptr;
  QScrollArea* scrollArea = nullptr;
  QPushButton* cancelBtn = nullptr;
  QPushButton* selectBtn = nullptr;
};
