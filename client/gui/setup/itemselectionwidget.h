#pragma once
// One row of the folder tree page with the rows below it: a tri-state check box, an expand
// arrow, the folder's icon and name, and a frame, hidden until the row is opened, that holds
// the child rows. The rows keep the partial states of their parents themselves; whoever fills
// the tree only announces rows, answers requests for children and listens to the states.
#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include "setup/selectiontypes.h"

class QCheckBox;
class QFrame;
class QGridLayout;
class QToolButton;
class QVBoxLayout;

class ItemSelectionWidget : public QWidget {
  Q_OBJECT

 public:
  // The root row, under the given widget.
  ItemSelectionWidget(ItemId id, const QString& text, QWidget* parent);
  // A child row: added at the end of the parent row's list, which becomes expandable and stops
  // loading.
  ItemSelectionWidget(ItemId id, ItemSelectionWidget* parentRow, const QString& name);

  ItemId id() const { return _id; }
  void setId(ItemId id) { _id = id; }
  const QString& name() const { return _name; }
  void setName(const QString& name);
  // The text the name button shows (the name, or the name with the loading mark).
  QString shownText() const;

  void setIcons(const QPixmap& itemIcon, const QPixmap& loadingIcon);
  bool isExpandable() const { return expandable; }
  // False also restores the plain name (an empty answer ends the loading).
  void setExpandable(bool flag);
  bool isLoading() const { return loading; }
  bool isExpanded() const;
  void setCheckBoxVisible(bool flag);
  bool isCheckBoxVisible() const;
  // The check box leaves tri-state mode for any state other than partially checked.
  void setState(Qt::CheckState state);
  Qt::CheckState checkState() const;

  ItemSelectionWidget* parentRow() const { return parent; }
  const QList<ItemSelectionWidget*>& childRows() const { return children; }

  void refreshArrow();
  // Opens the row; the first opening of a row without child rows asks for its children.
  void expand();
  // Hides the check box, the arrow and the name, then opens the row.
  void hideHeader();
  // A request for the children failed: the row shows its plain name, closes, and asks again
  // the next time it is opened.
  void stopLoading();

  QCheckBox* checkBox() const { return box; }
  QToolButton* expandButton() const { return expandBtn; }
  QToolButton* nameButton() const { return text; }
  QFrame* childFrame() const { return frame; }

 signals:
  void stateChanged(ItemId id, int state);
  void contentMissing(ItemId id);

 public slots:
  void onStateChanged(int state);
  void onChildStateChanged(ItemId child, int state);
  void onExpandButtonClicked(bool checked);

 private:
  void build();
  void showPlainName();
  void addChild(ItemSelectionWidget* child);
  // The state taken by the code, with the check box leaving tri-state mode unless partial.
  static void applyState(QCheckBox* box, Qt::CheckState state);

  ItemId _id = 0;
  QString _name;
  ItemSelectionWidget* parent = nullptr;
  QList<ItemSelectionWidget*> children;
  bool expandable = false;
  bool loading = false;
  // Set while this row hands its state down: the children's answers would only flicker it.
  bool passingDown = false;
  QPixmap itemIcon;
  QPixmap loadingIcon;

  QGridLayout* grid = nullptr;
  QToolButton* expandBtn = nullptr;
  QCheckBox* box = nullptr;
  QToolButton* text = nullptr;
  QFrame* frame = nullptr;
  QVBoxLayout* list = nullptr;
};
