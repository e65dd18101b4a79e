/*
 * Builds its labels and layout once in the constructor, from an arrangement that is first reduced
 * to one the given image can support; the label pointers stay null for parts that arrangement
 * lacks, and later methods test them. Mouse and key handlers share one path: a press sets the
 * style property through setPressed, a release clears it and then emits clicked(). setText works
 * from the maximum size stored at construction, so later changes to the widget's own limits do not
 * affect the fitting.
 */
#include "widgets/corvanebutton.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOption>

#include "widgets/appfonts.h"
#include "widgets/guihelpers.h"

CorvaneButton::CorvaneButton(QWidget* parent, const QString& name, const QString& imagePath,
                             const QSize& minimumSize, const QSize& maximumSize, bool feedback, int arrangement)
    : QWidget(parent), pressFeedback(feedback), minimumSz(minimumSize), maximumSz(maximumSize), arrange(arrangement) {
  setFocusPolicy(Qt::TabFocus);
  setObjectName(name);
  setProperty("bouton_pressed", QStringLiteral("false"));

  // Without an image every arrangement, the one above the text included, is text only: an
  // empty grid cell would only push the text down.
  if (arrange < ImageBeforeText || arrange > TextOnly) arrange = TextOnly;
  if (arrange != TextOnly && imagePath.isEmpty()) arrange = TextOnly;
  // Taken after the fallbacks above: an ImageAboveText button without an image is TextOnly by now
  // and must use the row layout, since the grid branch dereferences imageLbl.
  horizontal = arrange != ImageAboveText;

  if (arrange != TextOnly) {
    imageLbl = new QLabel(this);
    imageLbl->setObjectName(name + QStringLiteral("_image"));
    // A path that does not load leaves an empty image, 0 wide and high.
    image = QPixmap(imagePath);
    imageLbl->setPixmap(image);
  }
  if (arrange != ImageOnly) {
    textLbl = new QLabel(this);
    textLbl->setObjectName(name + QStringLiteral("_text"));
    textLbl->setFont(appfonts::font2());
    if (horizontal) {
      textLbl->setContentsMargins(0, 0, 0, 1);
    } else {
      textLbl->setContentsMargins(0, 0, 0, 0);
      textLbl->setAlignment(Qt::AlignHCenter);
    }
  }

  if (horizontal) {
    boxLayout = new QHBoxLayout();
    boxLayout->setContentsMargins(0, 0, 0, 0);
    switch (arrange) {
      case ImageBeforeText:
        boxLayout->addWidget(imageLbl);
        boxLayout->addWidget(textLbl);
        break;
      case TextBeforeImage:
        boxLayout->addWidget(textLbl);
        boxLayout->addWidget(imageLbl);
        imageLbl->setMaximumWidth(image.width());
        break;
      case ImageOnly:
        boxLayout->addWidget(imageLbl, 0, Qt::AlignCenter);
        break;
      default:
        boxLayout->addWidget(textLbl, 0, Qt::AlignCenter);
        break;
    }
    setLayout(boxLayout);
  } else {
    gridLayout = new QGridLayout();
    gridLayout->setContentsMargins(0, 0, 0, 0);
    imageLbl->setMaximumHeight(image.height());
    // The image spans rows 0 to 2 and the text rows 1 to 2, so they share cells; the alignment
    // keeps the text at the bottom. A column span of -1 reaches the last column.
    gridLayout->addWidget(imageLbl, 0, 0, 3, -1, Qt::AlignCenter);
    gridLayout->addWidget(textLbl, 1, 0, 2, -1, Qt::AlignBottom);
    setLayout(gridLayout);
  }

  if (arrange == ImageAboveText)
    setContentsMargins(0, 1, 0, 10);
  else if (arrange != ImageOnly)
    setContentsMargins(10, 1, 10, 1);

  if (minimumSz.width() != 0) setMinimumWidth(minimumSz.width());
  if (minimumSz.height() != 0) setMinimumHeight(minimumSz.height());
  if (maximumSz.width() != 0) setMaximumWidth(maximumSz.width());
  if (maximumSz.height() != 0) setMaximumHeight(maximumSz.height());
}

void CorvaneButton::setText(const QString& text, bool fit) {
  if (!textLbl) return;
  textLbl->setText(text);
  if (fit) {
    // Width is fitted only when both maxima are set. With a maximum width of 200 and a 16-pixel
    // image in a row, 200 - (30 + 16) leaves 154 pixels for the text; in the grid 198 remain.
    if (maximumSz.width() != 0 && maximumSz.height() != 0) {
      int reserved = 2;
      if (horizontal) {
        reserved = 30 + (imageLbl ? image.width() : 0);
      }
      fitFontToWidth(text, maximumSz.width() - reserved, textLbl, 5);
    }
    if (horizontal && maximumSz.height() != 0) fitFontToHeight(text, maximumSz.height() - 2, textLbl, 0);
  }
  adjustSize();
}

QString CorvaneButton::text() const { return textLbl ? textLbl->text() : QString(); }

void CorvaneButton::setEnabled(bool enabled) {
  // QWidget::setEnabled is not virtual: a call through a QWidget pointer skips this version and
  // the label's own flag.
  QWidget::setEnabled(enabled);
  if (textLbl) textLbl->setEnabled(enabled);
}

void CorvaneButton::setPressed(bool pressed) {
  if (!pressFeedback) return;
  setProperty("bouton_pressed", pressed ? QStringLiteral("true") : QStringLiteral("false"));
  // A changed dynamic property does not by itself re-evaluate the style sheet's selectors;
  // polishing again does.
  style()->unpolish(this);
  style()->polish(this);
}

bool CorvaneButton::isClickKey(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space; }

void CorvaneButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) setPressed(true);
  QWidget::mousePressEvent(event);
}

void CorvaneButton::mouseReleaseEvent(QMouseEvent* event) {
  QPointer<CorvaneButton> self(this);
  if (event->button() == Qt::LeftButton) {
    setPressed(false);
    emit clicked();
  }
  // A receiver of clicked() may have deleted the button.
  if (self) QWidget::mouseReleaseEvent(event);
}

void CorvaneButton::keyPressEvent(QKeyEvent* event) {
  if (isClickKey(event->key())) setPressed(true);
  QWidget::keyPressEvent(event);
}

void CorvaneButton::keyReleaseEvent(QKeyEvent* event) {
  // The base handler runs first because a receiver of clicked() may delete the button; nothing
  // touches it after the signal.
  QWidget::keyReleaseEvent(event);
  if (isClickKey(event->key())) {
    setPressed(false);
    emit clicked();
  }
}

void CorvaneButton::paintEvent(QPaintEvent*) {
  // A QWidget subclass with its own paint event gets its style sheet background and border only by
  // drawing PE_Widget.
  QStyleOption option;
  option.initFrom(this);
  QPainter painter(this);
  style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
