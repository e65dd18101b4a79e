/*
 * Makes a recipient's round picture: decode turns bytes into an image, and draw paints that image,
 * or the name's initials, inside a circular clip. Painting is done in logical units of 32, while
 * the pixmap holds that number times the device pixel ratio.
 */
#include "sharing/avatar.h"

#include <QPainter>
#include <QPainterPath>
#include <QStringList>

#include <cmath>

namespace avatar {

QString initials(const QString& name) {
  // Two spaces in a row give an empty second word, so "sky  blue" yields only "S".
  const QStringList words = name.split(QLatin1Char(' '), Qt::KeepEmptyParts);
  QString out;
  for (int i = 0; i < 2 && i < words.size(); ++i)
    if (!words.at(i).isEmpty()) out += words.at(i).at(0).toUpper();
  return out;
}

QPixmap draw(bool hasPicture, const QImage& picture, const QString& name, qreal ratio) {
  if (ratio <= 0) ratio = 1;
  const int pixels = static_cast<int>(std::lround(side * ratio));
  QPixmap out(pixels, pixels);
  out.setDevicePixelRatio(ratio);
  out.fill(Qt::transparent);
  if (hasPicture && picture.isNull()) return out;
  QPainter painter(&out);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF circle(0, 0, side, side);
  QPainterPath clip;
  clip.addEllipse(circle);
  painter.setClipPath(clip);
  if (hasPicture) {
    const QImage scaled = picture.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Back to logical units: at ratio 2 a 100 x 50 picture is scaled to 64 x 32 pixels and drawn
    // 32 x 16.
    painter.drawImage(QRectF(0, 0, scaled.width() / ratio, scaled.height() / ratio), scaled);
  } else {
    painter.fillRect(circle, Qt::black);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    font.setWeight(75);
    painter.setFont(font);
    painter.drawText(circle, Qt::AlignCenter, initials(name));
  }
  // The painter must let go of the pixmap before it is returned.
  painter.end();
  return out;
}

QImage decode(const QByteArray& bytes) {
  QImage image;
  if (!bytes.isEmpty()) image.loadFromData(bytes);
  return image;
}

}  // namespace avatar
