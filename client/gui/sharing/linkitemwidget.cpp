/*
 * Lays out one row of icon, texts and delete button, and keeps the full item name apart from the
 * label, which may show only a shortened form. setItem stores the name and kind, then has
 * shortenName compute the visible text. The same computation runs again whenever the row or the
 * label changes width, each time from the stored name, so a widened row gets its letters back. A
 * click on the button leaves as a signal carrying the row's id.
 */
#include "sharing/linkitemwidget.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

#include "runtime/syshelpers.h"
#include "widgets/guiresources.h"

LinkItemWidget::LinkItemWidget(QWidget* parent)
    : CustomWidget(parent),
      icon(new QLabel(this)),
      nameLbl(new QLabel(this)),
      infoLbl(new QLabel(this)),
      removeBtn(new QToolButton(this)) {
  init_gui_resources();
  if (objectName().isEmpty()) setObjectName(QStringLiteral("LinkItemWidget"));
  resize(230, 156);
  setWindowTitle(QStringLiteral("Form"));

  auto* row = new QHBoxLayout(this);
  row->setObjectName(QStringLiteral("horizontalLayout"));
  row->setSpacing(10);
  row->setContentsMargins(0, 0, 0, 0);

  icon->setObjectName(QStringLiteral("icon"));
  icon->setMinimumSize(48, 48);
  icon->setMaximumSize(48, 48);
  icon->setPixmap(QPixmap(QStringLiteral(":/ext/xls")));
  icon->setScaledContents(true);
  icon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

  auto* texts = new QVBoxLayout();
  texts->setObjectName(QStringLiteral("verticalLayout"));
  texts->setSpacing(0);
  texts->setContentsMargins(0, 0, 0, 0);
  nameLbl->setObjectName(QStringLiteral("nameLbl"));
  nameLbl->setWordWrap(false);
  nameLbl->setText(QStringLiteral("TextLabel"));
  nameLbl->setProperty("class", QStringLiteral("Caption"));
  // The label takes the line's free width, whatever its text: sized by its text, it would
  // keep the width of the first text it held and shorten every name to that.
  nameLbl->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Lets eventFilter see the label's own resizes, which can come without any resize of the whole
  // row, for instance when the delete button is hidden.
  nameLbl->installEventFilter(this);
  infoLbl->setObjectName(QStringLiteral("infoLbl"));
  infoLbl->setText(QStringLiteral("TextLabel"));
  infoLbl->setProperty("class", QStringLiteral("Overline"));
  texts->addWidget(nameLbl);
  texts->addWidget(infoLbl);

  removeBtn->setObjectName(QStringLiteral("removeBtn"));
  removeBtn->setStyleSheet(QStringLiteral("border: none;"));
  removeBtn->setIcon(QIcon(QStringLiteral(":/icons/remove")));
  removeBtn->setText(QStringLiteral("..."));

  row->addWidget(icon);
  row->addLayout(texts, 1);
  row->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
  row->addWidget(removeBtn);

  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  connect(removeBtn, &QToolButton::clicked, this, &LinkItemWidget::onDeleteClicked);
}

// The name and the kind must be stored before shortenName runs, since it reads both from the
// members and not from the label.
void LinkItemWidget::setItem(const QString& name, bool file, const QString& infoText, bool hideInfo) {
  itemName = name;
  isFile = file;
  info = infoText;
  shownIcon = file ? file_type_icon_for_path(name) : folder_icon();
  const QPixmap picture(shownIcon);
  icon->setPixmap(picture.scaled(icon->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  shortenName();
  infoLbl->setText(info);
  if (hideInfo) infoLbl->hide();
}

void LinkItemWidget::setRemoveButtonVisible(bool visible) { removeBtn->setVisible(visible); }

// The row doesn't remove itself; it reports the id given through setId, or 0 if none was set, and
// leaves the rest to the receiver.
void LinkItemWidget::onDeleteClicked() { emit deletionRequested(id); }

void LinkItemWidget::resizeEvent(QResizeEvent* event) {
  CustomWidget::resizeEvent(event);
  shortenName();
}

bool LinkItemWidget::eventFilter(QObject* watched, QEvent* event) {
  // The label's width settles after the line's resize, when its layout runs.
  if (watched == nameLbl && event->type() == QEvent::Resize) shortenName();
  // The event is passed on, so the label still handles its own resize.
  return CustomWidget::eventFilter(watched, event);
}

void LinkItemWidget::shortenName() {
  if (itemName.isEmpty()) {
    nameLbl->clear();
    return;
  }
  const QFontMetrics metrics(nameLbl->font());
  const int width = nameLbl->width();
  // A dot in a folder name is no extension: "v1.2 drafts" is cut at the end like plain text.
  if (!isFile) {
    nameLbl->setText(metrics.elidedText(itemName, Qt::ElideRight, width));
    return;
  }
  // Only the last dot counts: "archive.tar.gz" splits into "archive.tar" and "gz". Without a dot
  // the whole name is the base.
  const int dot = itemName.lastIndexOf(QLatin1Char('.'));
  const QString base = dot < 0 ? itemName : itemName.left(dot);
  const QString suffix = dot < 0 ? QString() : itemName.mid(dot + 1);
  if (suffix.isEmpty()) {
    nameLbl->setText(metrics.elidedText(base, Qt::ElideRight, width));
    return;
  }
  const QString tail = QLatin1Char('.') + suffix;
  // The extension's width is set aside first. With 200 pixels for the label and 30 for ".pdf", the
  // base gets 170; a longer base loses its end, and the extension stays whole.
  QString shortened = metrics.elidedText(base, Qt::ElideRight, width - metrics.horizontalAdvance(tail));
  // An unchanged base means that the full name fits. A name such as ".profile" also ends here: its
  // base is empty before and after, so it is shown whole.
  if (shortened == base) {
    nameLbl->setText(base + tail);
    return;
  }
  // A shortened name's ellipsis stands for its dot too ("report…pdf"): no four dots in a row.
  if (shortened.isEmpty()) shortened = QString(QChar(0x2026));
  nameLbl->setText(shortened + suffix);
}
