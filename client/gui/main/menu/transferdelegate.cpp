/*
 * Paints each row straight from its TransferItem and keeps no state of its own. The paint call
 * resolves the item, fills the background, has the row divided into rectangles, then draws icon,
 * name, status, link and bar in turn. The helpers share the painter, so a font or pen set by one
 * step is what the next one starts from. Row height, text sizes and offsets are fixed pixel values
 * that have to fit each other.
 */
#include "main/menu/transferdelegate.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStandardItemModel>

#include <exception>

#include "main/menu/transferitem.h"
#include "runtime/syshelpers.h"
#include "runtime/translations.h"

namespace {

const QColor kInvalidBackground(0xFF, 0xEB, 0xEE);
const QColor kHoverBackground(240, 240, 240);
const QColor kNameColour(0x33, 0x32, 0x32);
const QColor kInvalidNameColour(0xE7, 0x4C, 0x3C);
const QColor kStatusColour(0x7D, 0x7D, 0x7D);
const QColor kBarBackground(0xFF, 0xED, 0xED);
const QColor kBarFill(0xD7, 0x3F, 0x3F);

// Everything after the first dot of the file's name.
QString completeSuffix(const QString& path) { return QFileInfo(path).completeSuffix(); }

// Gives null for an invalid index, for a model that is not a QStandardItemModel (a proxy model,
// for instance) and for a plain QStandardItem, so callers must test the result.
const TransferItem* itemAt(const QModelIndex& index) {
  if (!index.isValid()) return nullptr;
  const auto* model = qobject_cast<const QStandardItemModel*>(index.model());
  if (!model) return nullptr;
  return dynamic_cast<const TransferItem*>(model->itemFromIndex(index));
}

// Sizes are in pixels, not points, because the text has to fit boxes of 17 and 15 pixels whatever
// the screen's resolution.
QFont fontOfPixelSize(const QFont& base, int pixels) {
  QFont font(base);
  font.setPixelSize(pixels);
  return font;
}

}  // namespace

// The base class still decides the width. The height is fixed because the bar gets only what the
// lines above it leave over.
QSize TransferDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  size.setHeight(kRowHeight);
  return size;
}

// With a 300 by 60 row at (0, 0), the content spans x 20 to 279 and y 10 to 49. The icon takes x
// 20 to 51, the name starts at x 67 and covers y 10 to 26, the status line covers y 30 to 44, and
// the bar gets y 48 to 49, two pixels. QRect's right() and bottom() are the last pixels inside, so
// adding 4 leaves a gap of three.
TransferDelegate::Layout TransferDelegate::computeLayout(const QRect& row, bool showFolderLink) {
  Layout l;
  const QRect content(row.left() + 20, row.top() + 10, row.width() - 40, row.height() - 20);
  l.icon = QRect(content.topLeft(), QSize(32, 32));
  QRect text = content;
  text.setLeft(l.icon.right() + 16);
  l.name = text;
  l.name.setHeight(17);
  if (showFolderLink) {
    l.folderLink = l.name;
    l.folderLink.moveTop(l.name.bottom() + 4);
    l.folderLink.setLeft(l.folderLink.right() - 40);
    l.folderLink.setHeight(15);
  }
  l.status = l.name;
  l.status.moveTop(l.name.bottom() + 4);
  l.status.setHeight(15);
  // The status gives way to the link: in the 300-pixel row the link starts at x 239, so the status
  // ends at 235 and its text is elided to that width.
  if (showFolderLink) l.status.setRight(l.folderLink.left() - 4);
  l.bar = l.name;
  l.bar.moveTop(l.status.bottom() + 4);
  l.bar.setBottom(text.bottom());
  return l;
}

// The suffix selects the icon: "a.tar.gz" asks for "tar.gz", and a name without a dot for "file".
// A refused name takes a path of its own, since it may belong to a folder.
QString TransferDelegate::iconResource(const TransferItem& item) {
  QString kindText;
  if (item.kind() == InvalidName) {
    kindText = QStringLiteral("INVALID_FILENAME");
  } else {
    kindText = completeSuffix(item.path());
    if (kindText.isEmpty()) kindText = QStringLiteral("file");
  }
  QString type;
  // A suffix of more than 100 characters is not taken as a file type and gets the general icon.
  if (kindText.isEmpty() || kindText.size() > 100) {
    type = QStringLiteral("file");
  } else if (kindText == QLatin1String("INVALID_FILENAME")) {
    // This asks the file system, so a path that no longer exists counts as a file and is judged by
    // its suffix.
    if (QFileInfo(item.path()).isDir()) {
      type = QStringLiteral("folder");
    } else {
      type = completeSuffix(item.path());
      if (type.isEmpty()) type = QStringLiteral("file");
    }
  } else {
    type = kindText;
  }
  return file_type_icon(type);
}

// A refused name outranks the state. After that, a state other than Waiting or Running gets the
// finished text.
QString TransferDelegate::statusText(const TransferItem& item) {
  const bool running = item.state() == Running;
  const bool waiting = item.state() == Waiting;
  if (item.kind() == InvalidName) return translate_key(QStringLiteral("CV_GUI_ERROR_INVALID_NAME"));
  // Any kind other than a download or an invalid name is painted as an upload.
  const bool download = item.kind() == Download;
  if (waiting)
    return translate_key(download ? QStringLiteral("UI_TRANSFER_DOWNLOADING") : QStringLiteral("UI_TRANSFER_UPLOADING"));
  // The two-argument arg() fills both places in one pass, so a percent sign in the first size text
  // can't be taken for a placeholder.
  if (running)
    return translate_key(download ? QStringLiteral("UI_TRANSFER_DOWNLOAD_PROGRESS")
                                  : QStringLiteral("UI_TRANSFER_UPLOAD_PROGRESS"))
        .arg(item.progressText(), item.totalText());
  return translate_key(download ? QStringLiteral("UI_TRANSFER_DOWNLOAD_DONE") : QStringLiteral("UI_TRANSFER_UPLOAD_DONE"));
}

// An item with an empty path, as reset() leaves it, paints nothing at all, not even a background.
void TransferDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const TransferItem* item = itemAt(index);
  if (!item || item->path().isEmpty()) return;

  // The view uses one painter for many rows; without save and restore this row's font, pen, brush
  // and antialiasing would carry over to the next.
  painter->save();
  const bool showFolderLink = item->state() != Waiting;

  QColor background = Qt::white;
  // The invalid colour is tested first, so hovering does not hide it.
  if (item->kind() == InvalidName)
    background = kInvalidBackground;
  else if (option.state & QStyle::State_MouseOver)
    background = kHoverBackground;
  painter->fillRect(option.rect, background);

  const Layout l = computeLayout(option.rect, showFolderLink);
  paintIcon(painter, *item, l.icon);

  const QFont nameFont = fontOfPixelSize(painter->font(), 12);
  const QString name = QFileInfo(item->path()).fileName();
  painter->setFont(nameFont);
  painter->setPen(item->kind() == InvalidName ? kInvalidNameColour : kNameColour);
  // Eliding on the left keeps the end of a long name, and with it the suffix.
  painter->drawText(l.name, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(nameFont).elidedText(name, Qt::ElideLeft, l.name.width()));

  paintStatus(painter, *item, l.status);

  if (showFolderLink) {
    QFont linkFont = fontOfPixelSize(nameFont, 10);
    linkFont.setUnderline(true);
    painter->setFont(linkFont);
    painter->setPen(kStatusColour);
    painter->drawText(l.folderLink, Qt::AlignCenter, translate_key(QStringLiteral("UI_TRANSFER_FOLDER_BTN")));
  }

  paintProgressBar(painter, *item, l.bar);
  painter->restore();
}

// The red square stands for an exception. An image that merely fails to load gives a null pixmap,
// and the icon's place stays as the background left it.
void TransferDelegate::paintIcon(QPainter* painter, const TransferItem& item, const QRect& rect) const {
  try {
    const QPixmap pixmap(iconResource(item));
    const QPixmap scaled = pixmap.scaled(rect.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    painter->drawPixmap(rect.topLeft(), scaled);
  } catch (const std::exception&) {
    painter->fillRect(rect, QColor(255, 0, 0));
  } catch (...) {
    painter->fillRect(rect, QColor(255, 0, 0));
  }
}

void TransferDelegate::paintStatus(QPainter* painter, const TransferItem& item, const QRect& rect) const {
  const QFont font = fontOfPixelSize(painter->font(), 10);
  painter->setFont(font);
  painter->setPen(kStatusColour);
  painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(font).elidedText(statusText(item), Qt::ElideLeft, rect.width()));
}

void TransferDelegate::paintProgressBar(QPainter* painter, const TransferItem& item, const QRect& rect) const {
  // With no known total there is no bar, which also keeps the division below from dividing by 0.
  if (item.total() == 0) return;
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setPen(Qt::NoPen);
  painter->setBrush(kBarBackground);
  painter->drawRoundedRect(QRectF(rect), 5, 5);
  if (item.displayedProgress() == 0) return;
  // Converted to double first, as integer division would give 0 until the end. With 50 of 200
  // shown in a bar 213 pixels wide, the fill is 53.25 wide.
  const double width = rect.width() * (static_cast<double>(item.displayedProgress()) / static_cast<double>(item.total()));
  painter->setBrush(kBarFill);
  painter->drawRoundedRect(QRectF(rect.left(), rect.top(), width, rect.height()), 5, 5);
}
