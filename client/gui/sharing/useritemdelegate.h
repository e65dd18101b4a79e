#pragma once
// Draws a row of the recipient completer: the user's round avatar, the e-mail above the name,
// and a thin line under every row but the last. A row's text is "e-mail;;name" and its picture
// bytes are under Qt::UserRole + 1.
#include <QStyledItemDelegate>

class UserItemDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit UserItemDelegate(QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  static constexpr int rowHeight = 60;
  static constexpr int pictureRole = Qt::UserRole + 1;
};
