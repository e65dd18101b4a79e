/*
 * Turns the platform's JSON answer into slides ready for display. readNewsSlides finds the slide
 * array and passes each element's texts through localisedText, its description also through
 * sanitisedNewsText and its picture through normalisedPicturePath. Nothing is kept between calls,
 * and a field that is missing or of the wrong type becomes empty instead of failing the whole
 * answer.
 */
#include "main/newsslides.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <set>

// Presence of the key decides, not its content: a language member that is not a string gives an
// empty text without falling back to "en". With only "it" and "de" present, a French user gets
// "de".
QString localisedText(const QJsonValue& value, const QString& language) {
  if (value.isString()) return value.toString();
  if (!value.isObject()) return QString();
  const QJsonObject o = value.toObject();
  if (o.contains(language)) return o.value(language).toString();
  if (o.contains(QLatin1String("en"))) return o.value(QLatin1String("en")).toString();
  if (o.isEmpty()) return QString();
  // QJsonObject keeps its keys sorted: begin() is the first in key order.
  return o.begin().value().toString();
}

// For a web address, path() leaves out host and query, so one ending in "/img/a%20b.png?v=2" gives
// "/img/a b.png".
QString normalisedPicturePath(const QString& picture) {
  if (picture.startsWith(QLatin1String("http"), Qt::CaseInsensitive))
    return QUrl(picture).path(QUrl::FullyDecoded);
  if (picture.startsWith(QLatin1Char('/'))) return picture;
  return QStringLiteral("/img/news/") + picture;
}

// Rebuilds the text from its tags: text between them is copied, a kept tag is written anew in
// lower case without its attributes, and another is skipped.
QString sanitisedNewsText(const QString& html) {
  static const std::set<QString> kept = {"p", "br", "b", "strong", "i", "em", "u", "ul", "ol", "li", "a"};
  static const QRegularExpression dropped(QStringLiteral("<(script|style)\\b.*?</\\1\\s*>|<!--.*?-->"),
                                          QRegularExpression::CaseInsensitiveOption |
                                              QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression tag(QStringLiteral("<\\s*(/?)\\s*([A-Za-z][A-Za-z0-9]*)([^>]*)>"));
  static const QRegularExpression href(QStringLiteral("href\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+))"),
                                       QRegularExpression::CaseInsensitiveOption);
  QString text = html;
  // Done before the loop, which keeps the text around dropped tags and would otherwise show a
  // script's source.
  text.remove(dropped);
  QString out;
  int at = 0;
  auto it = tag.globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    out += text.mid(at, m.capturedStart() - at);
    at = m.capturedEnd();
    const bool closing = !m.captured(1).isEmpty();
    const QString name = m.captured(2).toLower();
    if (!kept.count(name)) continue;
    if (name != QLatin1String("a") || closing) {
      out += QLatin1Char('<') + (closing ? QStringLiteral("/") : QString()) + name + QLatin1Char('>');
      continue;
    }
    const QRegularExpressionMatch h = href.match(m.captured(3));
    // Only one of the three quoting forms can match and the other groups are empty, so joining
    // them gives the value.
    const QString target = h.hasMatch() ? h.captured(1) + h.captured(2) + h.captured(3) : QString();
    const QUrl url(target.trimmed());
    const QString scheme = url.scheme().toLower();
    // A link with another target still gets a bare opening tag, so that its closing tag has a
    // partner.
    if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
      out += QStringLiteral("<a href=\"") + url.toString(QUrl::FullyEncoded).toHtmlEscaped() + QStringLiteral("\">");
    else
      out += QStringLiteral("<a>");
  }
  out += text.mid(at);
  return out;
}

bool readNewsSlides(const QString& answer, const QString& language, QList<NewsSlide>& slides, int& elements,
                    QString& error) {
  slides.clear();
  elements = 0;
  QJsonParseError parse;
  const QJsonDocument doc = QJsonDocument::fromJson(answer.toUtf8(), &parse);
  if (parse.error != QJsonParseError::NoError) {
    // This Qt reads only arrays and objects at the top; a lone string, number or literal is a
    // valid answer without slides.
    QJsonParseError scalar;
    QJsonDocument::fromJson("[" + answer.toUtf8() + "]", &scalar);
    if (scalar.error == QJsonParseError::NoError) return true;
    error = parse.errorString();
    return false;
  }
  QJsonArray array;
  if (doc.isArray()) {
    array = doc.array();
  } else if (doc.isObject()) {
    const QJsonObject o = doc.object();
    // "slides" wins over "dadaz", then comes the first array in key order. An object without one
    // gives no slides and still returns true.
    if (o.value(QLatin1String("slides")).isArray())
      array = o.value(QLatin1String("slides")).toArray();
    else if (o.value(QLatin1String("dadaz")).isArray())
      array = o.value(QLatin1String("dadaz")).toArray();
    else
      for (auto m = o.begin(); m != o.end(); ++m)
        if (m.value().isArray()) {
          array = m.value().toArray();
          break;
        }
  }
  // Counted before filtering: three elements, one of them without an id, give 3 here and two
  // slides.
  elements = array.size();
  for (const QJsonValue& element : array) {
    const QJsonObject o = element.toObject();
    NewsSlide slide;
    slide.id = o.value(QLatin1String("id")).toString();
    // toString() is empty for a number, so an element with a numeric id is left out as well.
    if (slide.id.isEmpty()) continue;
    slide.title = localisedText(o.value(QLatin1String("title")), language);
    const QJsonObject content = o.value(QLatin1String("content")).toObject();
    slide.description = sanitisedNewsText(localisedText(content.value(QLatin1String("description")), language));
    for (const QJsonValue& b : o.value(QLatin1String("badge")).toArray()) {
      const QString badge = localisedText(b, language);
      if (!badge.isEmpty()) slide.badges << badge;
    }
    const QString picture =
        localisedText(content.value(QLatin1String("media")).toObject().value(QLatin1String("picture")), language);
    // An empty name must stay empty; normalised, it would become "/img/news/" and the dialog would
    // try to fetch it.
    if (!picture.isEmpty()) slide.picture = normalisedPicturePath(picture);
    slides << slide;
  }
  return true;
}
