/*
 * Turns one string of the model into a two-line row: paint splits it, places the picture at the
 * left edge, starts the text to the right of it and rules off the row below. sizeHint keeps the
 * style's width but fixes the height, and paint centres the picture in whatever height it is
 * given. The painter's state is saved on entry and restored on both ways out.
 */
#include "sharing/useritemdelegate.h"

#include <QPainter>
#include <QStringList>

#include "sharing/avatar.h"
#include "sharing/sharelinkemailwidget.h"

UserItemDelegate::UserItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void UserItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  painter->save();
  if (option.state & QStyle::State_MouseOver) painter->fillRect(option.rect, QColor(240, 240, 240));
  // Empty parts count, so "x;;" is still a user, with an empty name; a text without ";;", or with
  // two of them, falls back to the default painting.
  const QStringList parts = index.data(Qt::DisplayRole).toString().split(QStringLiteral(";;"), Qt::KeepEmptyParts);
  if (parts.size() != 2) {
    QStyledItemDelegate::paint(painter, option, index);
    painter->restore();
    return;
  }
  const QString& email = parts.at(0);
  const QString& name = parts.at(1);
  const QByteArray bytes = index.data(pictureRole).toByteArray();
  const QRect pictureRect(option.rect.left() + 5, option.rect.top() + (option.rect.height() - avatar::side) / 2,
                          avatar::side, avatar::side);
  const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
  painter->drawPixmap(pictureRect, avatar::draw(!bytes.isEmpty(), avatar::decode(bytes), name, ratio));

  QRect textRect = option.rect;
  textRect.setLeft(pictureRect.right() + 10);
  QFont font = option.font;
  shrinkByOne(font);
  painter->setFont(font);
  painter->setPen(option.palette.color(QPalette::Text));
  painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, email + QLatin1Char('\n') + name);

  if (index.model() && index.row() < index.model()->rowCount(index.parent()) - 1) {
    painter->setPen(Qt::lightGray);
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
  }
  painter->restore();
}

QSize UserItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  size.setHeight(rowHeight);
  return size;
}
