/*
 * Works on the one file at profile_picture_path(), read afresh on each call, so a finished
 * download shows at the next avatar_image().
 */
#include "fs/avatar.h"

#include <QBrush>
#include <QFile>
#include <QPainter>
#include <QPen>

#include <mutex>

#include "fs/appfolders.h"
#include "fs/platformqueries.h"

// Stays outside any namespace, as Q_INIT_RESOURCE requires.
static void init_user_icon_resources() { Q_INIT_RESOURCE(core_usericons); }

bool avatar_exists() { return QFile::exists(profile_picture_path()); }

QImage avatar_image() {
  QImage picture(profile_picture_path());
  if (picture.isNull()) {
    static std::once_flag once;
    std::call_once(once, init_user_icon_resources);
    return QImage(QStringLiteral(":/icons/user-active"));
  }
  QImage disc(picture.size(), QImage::Format_ARGB32);
  disc.fill(Qt::transparent);
  QPainter painter(&disc);
  painter.setRenderHint(QPainter::Antialiasing);
  // The texture starts at 0,0 like the ellipse, so the picture is cut, not shifted; a 200x100
  // picture gives an oval.
  painter.setBrush(QBrush(picture));
  painter.setPen(QPen(Qt::transparent, 1, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
  painter.drawEllipse(0, 0, picture.width(), picture.height());
  painter.end();
  return disc;
}

void download_avatar() { platform_queries::download_account_picture(profile_picture_path()); }
