// Reading the platform's notices into news slides: the answer's shapes, the languages, the
// pictures' paths and the description's markup.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "guitestsupport.h"
#include "main/newsslides.h"

namespace {

// Keeps the order of the slides, so comparing the ids checks both which slides were kept and how
// they are ordered.
QStringList ids(const QList<NewsSlide>& slides) {
  QStringList out;
  for (const NewsSlide& s : slides) out << s.id;
  return out;
}

TEST(NewsSlides, TheSlideArrayIsFoundInEachShapeOfTheAnswer) {
  const QString two = QStringLiteral(R"([{"id":"a"},{"id":"b"}])");
  const struct {
    QString answer;
    QStringList ids;
    int elements;
  } cases[] = {
      {two, {"a", "b"}, 2},
      {QStringLiteral(R"({"slides":)") + two + "}", {"a", "b"}, 2},
      {QStringLiteral(R"({"dadaz":)") + two + "}", {"a", "b"}, 2},
      // "slides" wins over "dadaz", whatever the key order.
      {QStringLiteral(R"({"dadaz":[{"id":"d"}],"slides":[{"id":"s"}]})"), {"s"}, 1},
      // Neither: the first array member in key order.
      {QStringLiteral(R"({"zeta":[{"id":"z"}],"count":3,"items":[{"id":"i"}]})"), {"i"}, 1},
      {QStringLiteral(R"({"notices":[]})"), {}, 0},
      {QStringLiteral(R"("text")"), {}, 0},
      // Without an id, or not an object: skipped, still counted.
      {QStringLiteral(R"([{"title":"x"},"y",{"id":""},{"id":"k"}])"), {"k"}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.toStdString());
    QList<NewsSlide> slides;
    // Starts at -1 so that the cases expecting 0 elements fail if the reader leaves the count
    // untouched.
    int elements = -1;
    QString error;
    // Valid JSON without slides, such as a bare string or an empty array, still counts as success
    // with nothing in the list. Failure is expected below for text that does not parse.
    ASSERT_TRUE(readNewsSlides(c.answer, QStringLiteral("en"), slides, elements, error));
    EXPECT_EQ(ids(slides), c.ids);
    // The count covers the array's entries before filtering: the last case has four entries and
    // yields one slide.
    EXPECT_EQ(elements, c.elements);
  }
  QList<NewsSlide> slides;
  int elements = 0;
  QString error;
  EXPECT_FALSE(readNewsSlides(QStringLiteral("{oops"), QStringLiteral("en"), slides, elements, error));
  EXPECT_FALSE(error.isEmpty());
}

// The order of choice is the user's language, then English, then the first key. QJsonObject sorts
// its keys, so {"it","de"} gives the "de" text. If that first value is not a string, as with
// {"de":3,"it":"Ciao"}, the result is empty and the search does not go on to "it".
TEST(NewsSlides, TextsArePickedInTheUsersLanguage) {
  const struct {
    const char* json;
    const char* language;
    const char* text;
  } cases[] = {
      {R"("plain")", "fr", "plain"},
      {R"({"fr":"Bonjour","en":"Hello"})", "fr", "Bonjour"},
      {R"({"en":"Hello","de":"Hallo"})", "fr", "Hello"},
      {R"({"it":"Ciao","de":"Hallo"})", "fr", "Hallo"},
      {R"({"de":3,"it":"Ciao"})", "fr", ""},
      {R"({})", "fr", ""},
      {R"(12)", "fr", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // The value is wrapped in an object so that plain strings and numbers can be parsed the same
    // way as objects, then taken out again as a QJsonValue.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("{\"v\":") + c.json + "}");
    EXPECT_EQ(localisedText(doc.object().value("v"), QLatin1String(c.language)), QString::fromUtf8(c.text));
  }
}

TEST(NewsSlides, ASlideReadsItsFieldsAndNormalisesItsPicture) {
  const QString answer = QStringLiteral(R"({"slides":[
    {"id":"n1","title":{"en":"New","fr":"Nouveau"},"badge":[{"fr":"Nouveauté"},{"de":""},"Beta"],
     "content":{"description":{"fr":"<p onclick='x()'>Voir <a href='https://ex.org/a?b=1'>ici</a> <a href='javascript:alert(1)'>là</a><script>bad()</script><img src=x></p>"},
                "media":{"picture":"HTTPS://cdn.ex.org/img/news/caf%C3%A9.png?v=2"}}},
    {"id":"n2","content":{"media":{"picture":"a.png"}}},
    {"id":"n3","content":{"media":{"picture":"/static/b.png"}}},
    {"id":"n4"}]})");
  QList<NewsSlide> slides;
  int elements = 0;
  QString error;
  ASSERT_TRUE(readNewsSlides(answer, QStringLiteral("fr"), slides, elements, error));
  ASSERT_EQ(slides.size(), 4);
  EXPECT_EQ(slides[0].title, QStringLiteral("Nouveau"));
  // A badge may be a plain string or a set of translations; the one whose text is empty is dropped
  // instead of leaving a blank badge.
  EXPECT_EQ(slides[0].badges, (QStringList{QStringLiteral("Nouveauté"), QStringLiteral("Beta")}));
  // The onclick attribute, the script with its content and the image disappear. The javascript
  // link keeps its tag and text but loses its href, while the https link survives with its query.
  EXPECT_EQ(slides[0].description,
            QStringLiteral("<p>Voir <a href=\"https://ex.org/a?b=1\">ici</a> <a>là</a></p>"));
  // Scheme, host and query are removed and %C3%A9 is decoded to é, leaving a plain path.
  EXPECT_EQ(slides[0].picture, QStringLiteral("/img/news/café.png"));
  // A bare file name is placed under /img/news/, whereas a path that already starts with a slash
  // is kept as it is.
  EXPECT_EQ(slides[1].picture, QStringLiteral("/img/news/a.png"));
  EXPECT_EQ(slides[2].picture, QStringLiteral("/static/b.png"));
  EXPECT_TRUE(slides[3].picture.isEmpty());
  EXPECT_TRUE(slides[3].badges.isEmpty());
}

}  // namespace
