// The news window on a real X server against the platform double: paging, the pictures
// downloaded once and kept between runs, and the hub's hand-over with its acknowledgement.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "../../platform/platformtestsupport.h"
#include "accountroutes.h"
#include "api/apimanager.h"
#include "guitestsupport.h"
#include "main/corvanemainwindow.h"
#include "main/newsdialog.h"
#include "runtime/translations.h"
#include "store/configuration.h"

namespace {

using guitest::pump_until;

// A picture of one colour, 200 by 150, encoded in memory. The buffer writes into bytes and must be
// open before save() is called.
QByteArray png(QColor colour) {
  QImage image(200, 150, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Connects the program's API manager to the double as one user and empties the picture cache, so
// each test starts signed in, with nothing downloaded and no requests counted.
class News : public platform_fixture {
 protected:
  void SetUp() override {
    // The base fixture comes first, because the steps below need its server.
    platform_fixture::SetUp();
    // The tests close the last window again and again, which would otherwise make Qt quit the
    // application.
    QApplication::setQuitOnLastWindowClosed(false);
    guitest::use_program_look();
    guitest::use_language("en");
    accounts.install(*server);
    user = server->platform().add_user("ada", "pw", "tok-ada", "Ada");
    configuration record;
    record.apiHost = "127.0.0.1";
    record.port = server->port();
    // Must be the token given to add_user above, as the double finds the user by it.
    record.access_token = "tok-ada";
    record.accountid = std::to_string(user);
    record.username = "ada";
    ASSERT_EQ(apimanager::instance()->connect_with(record, false), connect_result::connected);
    QDir(NewsDialog::pictureCacheFolder()).removeRecursively();
    // Connecting made requests of its own; they are dropped so that the tests count only what the
    // window sends.
    server->clear_journal();
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<NewsDialog*>(w)) delete w;
    guitest::pump();
    // In the reverse order of SetUp: the windows first, then the manager they work with, and the
    // server last.
    apimanager::destroy();
    platform_fixture::TearDown();
  }
  // The platform's slide in the language shown, as the dialog gets it: French or English.
  static NewsSlide slide(const char* id, const char* picture = "") {
    NewsSlide s;
    s.id = QLatin1String(id);
    // Every language but French gets the English slide. The id is added to the title, so that
    // slides can be told apart: "Shared links now expire n2".
    if (translations::instance()->texts_language() == "fr") {
      s.title = QStringLiteral("Les liens partagés expirent") + QLatin1Char(' ') + QLatin1String(id);
      s.badges = QStringList{QStringLiteral("Nouveau"), QStringLiteral("Partage")};
      s.description =
          QStringLiteral("<p>Choisissez <b>quand</b> un lien cesse de fonctionner. <a href=\"https://ex.org\">Plus</a></p>");
    } else {
      s.title = QStringLiteral("Shared links now expire") + QLatin1Char(' ') + QLatin1String(id);
      s.badges = QStringList{QStringLiteral("New"), QStringLiteral("Sharing")};
      s.description = QStringLiteral("<p>Choose <b>when</b> a link stops working. <a href=\"https://ex.org\">More</a></p>");
    }
    s.picture = QLatin1String(picture);
    return s;
  }
  template <class T>
  static T* child(QWidget* w, const char* name) {
    return w->findChild<T*>(QLatin1String(name));
  }
  // The label exists without a picture too, so a picture counts as shown only when its pixmap is
  // not null.
  static bool pictureShown(QWidget* w) {
    const QPixmap p = child<QLabel>(w, "pictureLabel")->pixmap(Qt::ReturnByValue);
    return !p.isNull();
  }
  std::size_t downloads(const std::string& path) const { return requests_to("GET", path); }

  fakeplatform::account_service accounts;
  std::int64_t user = 0;
};

TEST_F(News, PagesWithCounterDotsBackAndDone) {
  for (const char* code : {"en", "fr"}) {
    guitest::use_language(code);
    QPointer<NewsDialog> d = openNewsDialog({slide("n1"), slide("n2"), slide("n3")});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.data(), 20000));
    // Connected before the first click, so that an acknowledgement sent too early would be
    // counted.
    QSignalSpy acks(d.data(), &NewsDialog::acknowledged);
    EXPECT_EQ(child<QLabel>(d, "counterLabel")->text(), QStringLiteral("1 / 3"));
    const QString dots = child<QLabel>(d, "dotsLabel")->text();
    // All three dots are the same character and only the colour marks the current page. On the
    // first page the text therefore begins with the blue span.
    EXPECT_EQ(dots.count(QStringLiteral("&#9679;")), 3);
    EXPECT_TRUE(dots.startsWith(QStringLiteral("<span style=\"color: #185AB4;")));
    EXPECT_FALSE(child<QPushButton>(d, "backButton")->isVisible());
    EXPECT_EQ(child<QPushButton>(d, "nextButton")->text(), translate_key(QStringLiteral("CV_GUI_NEWS_NEXT")));
    EXPECT_EQ(guitest::bare_keys_shown(d), QStringList());
    const QImage first = guitest::screenshot(d, QStringLiteral("NewsFirstSlide"));
    EXPECT_FALSE(first.isNull());
    // The link is drawn in the program's blue, not the platform's default link colour.
    QLabel* text = child<QLabel>(d, "textLabel");
    // The label's place is mapped to the dialog, because the screenshot covers the whole dialog.
    const QRect textRect(text->mapTo(d, QPoint(0, 0)), text->size());
    EXPECT_TRUE(guitest::region_has_colour(first, textRect, 0x185AB4));
    child<QPushButton>(d, "nextButton")->click();
    child<QPushButton>(d, "nextButton")->click();
    EXPECT_EQ(child<QLabel>(d, "counterLabel")->text(), QStringLiteral("3 / 3"));
    EXPECT_TRUE(child<QPushButton>(d, "backButton")->isVisible());
    EXPECT_EQ(child<QPushButton>(d, "nextButton")->text(), translate_key(QStringLiteral("CV_GUI_NEWS_DONE")));
    EXPECT_EQ(guitest::bare_keys_shown(d), QStringList());
    EXPECT_FALSE(guitest::screenshot(d, QStringLiteral("NewsLastSlide")).isNull());
    child<QPushButton>(d, "backButton")->click();
    // Pages count from 0, so going back from "3 / 3" gives 1, the second slide.
    EXPECT_EQ(d->currentPage(), 1);
    child<QPushButton>(d, "nextButton")->click();
    // Reaching the last slide is not enough: the signal comes only with the click on "Done". It
    // comes once and carries the ids of all slides in their order.
    EXPECT_TRUE(acks.isEmpty());
    child<QPushButton>(d, "nextButton")->click();
    ASSERT_EQ(acks.count(), 1);
    EXPECT_EQ(acks.at(0).at(0).toStringList(), (QStringList{"n1", "n2", "n3"}));
    EXPECT_TRUE(pump_until([&] { return d.isNull(); })) << "closed and deleted";
  }
  // One slide: no dots, no back, "Done" at once; the other ways out emit nothing.
  guitest::use_language("en");
  // On a single slide the next button already says "Done", so one click on any of the three closes
  // the window, and only this one acknowledges.
  for (const char* way : {"remindLaterButton", "closeButton", "nextButton"}) {
    SCOPED_TRACE(way);
    QPointer<NewsDialog> d = openNewsDialog({slide("only")});
    QSignalSpy acks(d.data(), &NewsDialog::acknowledged);
    EXPECT_TRUE(child<QLabel>(d, "dotsLabel")->text().isEmpty());
    EXPECT_FALSE(child<QPushButton>(d, "backButton")->isVisible());
    EXPECT_EQ(child<QPushButton>(d, "nextButton")->text(), QStringLiteral("Done"));
    child<QPushButton>(d, way)->click();
    EXPECT_EQ(acks.count(), std::string(way) == "nextButton" ? 1 : 0);
    EXPECT_TRUE(pump_until([&] { return d.isNull(); }));
  }
}

TEST_F(News, PicturesComeFromThePlatformOnceAndACorruptOneAgain) {
  // Two colours and two paths, so that each picture has its own cache file and its own count of
  // downloads.
  accounts.set_news_picture("/img/news/a.png", png(QColor(0x18, 0x5A, 0xB4)).toStdString());
  accounts.set_news_picture("/img/news/b.png", png(QColor(0xE0, 0x40, 0x20)).toStdString());
  QPointer<NewsDialog> d = openNewsDialog({slide("n1", "/img/news/a.png"), slide("n2", "/img/news/b.png")});
  ASSERT_TRUE(QTest::qWaitForWindowExposed(d.data(), 20000));
  ASSERT_TRUE(pump_until([&] { return pictureShown(d); }));
  EXPECT_EQ(downloads("/img/news/a.png"), 1u);
  const QString cached = NewsDialog::pictureCacheFile(QStringLiteral("/img/news/a.png"));
  EXPECT_TRUE(QFileInfo::exists(cached));
  // 64 characters of hash and the 4 of ".png".
  EXPECT_EQ(QFileInfo(cached).fileName().size(), 64 + 4) << "a hash of the platform path and the extension";
  EXPECT_FALSE(guitest::screenshot(d, QStringLiteral("NewsWithPicture")).isNull());
  // Paged away and back before and after the second one arrived: each drawn from its file.
  child<QPushButton>(d, "nextButton")->click();
  child<QPushButton>(d, "backButton")->click();
  // The paging comes back to the second slide while its download may still be running. The count
  // of 1 below shows that this visit does not ask for it again.
  child<QPushButton>(d, "nextButton")->click();
  ASSERT_TRUE(pump_until([&] { return pictureShown(d); }));
  EXPECT_EQ(downloads("/img/news/b.png"), 1u);
  // With the dialog go the pictures it holds, so the next one has to start from the files on disk.
  delete d.data();

  // A later run: the kept files, no download; a damaged one is fetched again.
  ASSERT_TRUE(testenv::write_file(NewsDialog::pictureCacheFile(QStringLiteral("/img/news/b.png")).toStdString(),
                                  "not a picture"));
  d = openNewsDialog({slide("n1", "/img/news/a.png"), slide("n2", "/img/news/b.png")});
  ASSERT_TRUE(pump_until([&] { return pictureShown(d); }));
  // Still 1 from the first dialog: the picture shown now came from the kept file.
  EXPECT_EQ(downloads("/img/news/a.png"), 1u);
  // The damaged file is not drawn; its download may end before the next look, so the test
  // waits for the picture rather than for the file's absence.
  child<QPushButton>(d, "nextButton")->click();
  EXPECT_FALSE(pictureShown(d));
  child<QPushButton>(d, "backButton")->click();
  child<QPushButton>(d, "nextButton")->click();
  ASSERT_TRUE(pump_until([&] { return pictureShown(d); }));
  // One download from the first dialog and one to replace the damaged file.
  EXPECT_EQ(downloads("/img/news/b.png"), 2u);
  EXPECT_NE(testenv::read_file(NewsDialog::pictureCacheFile(QStringLiteral("/img/news/b.png")).toStdString()),
            "not a picture");
}

TEST_F(News, TheHubShowsTheNoticesAndAcknowledgesThemOnlyWhenAllWereRead) {
  // Declared before the hub that is given it, so it is destroyed after the hub.
  guitest::NoEngineThreads threads;
  CorvaneMainWindow hub{threads};
  // Three entries, but the one without an id is left out, hence "1 / 2" below. A title may be a
  // plain text or an object with one text per language.
  const QString answer = QStringLiteral(
      R"({"slides":[{"id":"s1","title":{"en":"One"}},{"title":"no id"},{"id":"s2","title":"Two"}]})");
  for (const char* way : {"closeButton", "remindLaterButton", "nextButton"}) {
    SCOPED_TRACE(way);
    hub.platformNoticesReceived(answer);
    NewsDialog* d = nullptr;
    // The window may open some time after the answer arrives, so the top-level widgets are
    // searched until it is there. Asking for a visible one skips a window of the round before that
    // is closed but not yet deleted.
    ASSERT_TRUE(pump_until([&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if ((d = qobject_cast<NewsDialog*>(w)) && d->isVisible()) return true;
      return false;
    }));
    EXPECT_EQ(child<QLabel>(d, "counterLabel")->text(), QStringLiteral("1 / 2"));
    // With two slides the first click only turns the page; the click after it is the one on
    // "Done".
    if (std::string(way) == "nextButton") child<QPushButton>(d, "nextButton")->click();
    child<QPushButton>(d, way)->click();
    guitest::pump();
  }
  // One request over all three rounds: closing and "remind me later" sent none, and "Done" sent
  // the ids of both slides together.
  ASSERT_TRUE(pump_until([&] { return requests_to("POST", "/api/platform-notices/acknowledge") == 1; }));
  EXPECT_EQ(accounts.acknowledged(), (std::vector<std::vector<std::string>>{{"s1", "s2"}}));

  // Answers that open nothing.
  for (const char* nothing : {"{oops", R"({"notices":[]})", R"([{"title":"x"}])"}) {
    hub.platformNoticesReceived(QLatin1String(nothing));
    guitest::pump();
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(qobject_cast<NewsDialog*>(w) && w->isVisible());
  }
}

}  // namespace
