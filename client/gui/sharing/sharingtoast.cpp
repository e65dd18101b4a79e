/*
 * Builds a frameless window that stays on top around one coloured label, places it in a corner of
 * the screen and leaves its deletion to a timer it owns.
 */
#include "sharing/sharingtoast.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace sharing_toast {

QWidget* show(const QString& text, const QColor& colour) {
  auto* toast = new QWidget();
  toast->setObjectName(QStringLiteral("shareToast"));
  auto* layout = new QVBoxLayout(toast);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* label = new QLabel(text, toast);
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet(QStringLiteral("background-color: %1; color: black; border-radius: 5px; padding: 10px;")
                           .arg(colour.name(QColor::HexRgb)));
  layout->addWidget(label);
  toast->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  toast->setAttribute(Qt::WA_TranslucentBackground);
  toast->setAttribute(Qt::WA_ShowWithoutActivating);
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  // The size must be settled before the move, which computes the corner from it. On a 1920 by 1080
  // screen at the origin, a 200 by 40 toast lands at 1710, 980: 10 pixels from the right edge and
  // 60 from the bottom.
  toast->adjustSize();
  if (screen) {
    const QRect area = screen->geometry();
    toast->move(area.left() + area.width() - toast->width() - 10, area.top() + area.height() - toast->height() - 60);
  }
  toast->show();
  auto* life = new QTimer(toast);
  life->setSingleShot(true);
  QObject::connect(life, &QTimer::timeout, toast, &QObject::deleteLater);
  life->start(lifeMs);
  return toast;
}

}  // namespace sharing_toast
