#pragma once
// Paints the rows of the main menu's list: background, file-type icon, file name, status line,
// the "Folder" link and a thin progress bar. Rows are TransferItems of a QStandardItemModel;
// any other index paints nothing.
#include <QRect>
#include <QStyledItemDelegate>

class TransferItem;

class TransferDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 60;

  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // Where each part of a row goes in the row's rectangle.
  struct Layout {
    QRect icon;
    QRect name;
    QRect status;
    QRect folderLink;  // empty when the link is not shown
    QRect bar;
  };
  static Layout computeLayout(const QRect& row, bool showFolderLink);

  // The icon resource of a row; a failing paint leaves a red square instead.
  static QString iconResource(const TransferItem& item);
  // The status line's text.
  static QString statusText(const TransferItem& item);

 private:
  void paintIcon(QPainter* painter, const TransferItem& item, const QRect& rect) const;
  void paintStatus(QPainter* painter, const TransferItem& item, const QRect& rect) const;
  void paintProgressBar(QPainter* painter, const TransferItem& item, const QRect& rect) const;
};
