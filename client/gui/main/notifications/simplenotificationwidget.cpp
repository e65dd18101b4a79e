/*
 * Builds the small card that shows one notice and gives its content back for the desktop's
 * service. The constructor lays out icon, title, message and product name in a grid with default
 * content, then puts in the caller's texts and picture. The labels are the only store: titleText,
 * messageText and picture read them back.
 */
#include "main/notifications/simplenotificationwidget.h"

#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QVariant>

#include "widgets/guiresources.h"

SimpleNotificationWidget::SimpleNotificationWidget(const QString& titleText, const QString& messageText,
                                                   const QString& iconPath)
    : CustomWidget(nullptr) {
  init_gui_resources();
  setObjectName(QStringLiteral("SimpleNotificationWidget"));
  resize(364, 144);
  setStyleSheet(QString());
  setWindowTitle(QStringLiteral("Form"));

  gridLayout_2 = new QGridLayout(this);
  gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
  // Margins, 48 for the icon, 16 of spacing and 260 for the message add up to the 364 of width: 20
  // + 48 + 16 + 260 + 20.
  gridLayout_2->setContentsMargins(20, 20, 20, 20);
  gridLayout_2->setHorizontalSpacing(16);

  icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("icon"));
  icon->setFixedSize(48, 48);
  icon->setPixmap(QPixmap(QStringLiteral(":/icons/logo")));
  // Scales only the drawing; picture() still returns the pixmap at its own size.
  icon->setScaledContents(true);
  gridLayout_2->addWidget(icon, 0, 0, Qt::AlignLeft);

  title = new QLabel(QStringLiteral("title"), this);
  title->setObjectName(QStringLiteral("title"));
  title->setProperty("class", QStringLiteral("Heading1"));
  gridLayout_2->addWidget(title, 0, 1);

  message = new QLabel(QStringLiteral("text"), this);
  message->setObjectName(QStringLiteral("message"));
  // Fixed width with word wrap, so a longer message adds height, not width.
  message->setMinimumWidth(260);
  message->setMaximumWidth(260);
  message->setWordWrap(true);
  message->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
  message->setProperty("class", QStringLiteral("Body"));
  gridLayout_2->addWidget(message, 1, 1, Qt::AlignTop);

  label = new QLabel(QStringLiteral("Quelt Dadaz"), this);
  label->setObjectName(QStringLiteral("label"));
  label->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
  label->setProperty("class", QStringLiteral("Body"));
  gridLayout_2->addWidget(label, 2, 1);
  gridLayout_2->setRowStretch(1, 1);
  gridLayout_2->setColumnStretch(1, 1);

  // Notices carry file names: never read as markup.
  title->setTextFormat(Qt::PlainText);
  // Set before the texts; the default format guesses from the text itself whether it is markup.
  message->setTextFormat(Qt::PlainText);
  if (!iconPath.isEmpty()) icon->setPixmap(QPixmap(iconPath));
  title->setText(titleText);
  message->setText(messageText);
}

QString SimpleNotificationWidget::titleText() const { return title->text(); }

QString SimpleNotificationWidget::messageText() const { return message->text(); }

QImage SimpleNotificationWidget::picture() const { return icon->pixmap(Qt::ReturnByValue).toImage(); }

void SimpleNotificationWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit clicked();
}
