#pragma once
// The platform's news items as the news window shows them, and how the platform's answer is
// read into them: in the user's language, with the picture as a path on the platform and the
// description reduced to a few text tags.
#include <QList>
#include <QString>
#include <QStringList>

class QJsonValue;

struct NewsSlide {
  QString id;
  QStringList badges;
  QString title;
  QString description;  // rich text, already reduced by sanitisedNewsText
  QString picture;      // a path on the platform; empty: none
};

// The slides of the answer in order, those without an id left out. False when the answer is
// not JSON (`error` gets the parser's text). `elements` gets the size of the slide array.
bool readNewsSlides(const QString& answer, const QString& language, QList<NewsSlide>& slides, int& elements,
                    QString& error);

// A string as it is; an object's member in the language, else "en", else its first member
// in key order when that is a string; anything else empty.
QString localisedText(const QJsonValue& value, const QString& language);

// A web address keeps only its decoded path; "/..." stays; a bare name goes under "/img/news/".
QString normalisedPicturePath(const QString& picture);

// Markup from the platform reduced to paragraphs, line breaks, emphasis, lists and links to
// http or https addresses; other tags go (their text stays), scripts and styles go whole.
QString sanitisedNewsText(const QString& html);
