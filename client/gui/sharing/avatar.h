#pragma once
// The round 32 x 32 picture of a recipient, shared by the chips, the recipients' list and the
// completer's rows: the user's picture scaled into the circle, or white initials on a black
// disc when there is none.
#include <QImage>
#include <QPixmap>
#include <QString>

namespace avatar {

constexpr int side = 32;

// The upper-cased first letters of the name's first two words (split at single spaces, empty
// words kept, so " Sky" gives "S"); a name of one word gives one letter.
QString initials(const QString& name);

// A transparent square of 32 x ratio pixels at that device pixel ratio, clipped to the circle:
// with a picture, the picture scaled to it keeping its aspect (a picture that did not decode
// leaves it transparent); without one, the initials of the name.
QPixmap draw(bool hasPicture, const QImage& picture, const QString& name, qreal ratio);

// The picture decoded from its bytes (format read from the data); a null image when there are
// none or they do not decode.
QImage decode(const QByteArray& bytes);

}  // namespace avatar
