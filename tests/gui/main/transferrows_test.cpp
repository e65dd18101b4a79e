// The rows of the main menu's list: their states, the progress animation, and how the delegate
// paints them, rendered into images.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QStandardItemModel>

#include <cstdlib>
#include <memory>
#include <vector>

#include "guitestsupport.h"
#include "main/menu/transferdelegate.h"
#include "main/menu/transferitem.h"

namespace {

using guitest::pump_until;

// The language is fixed to English because the status texts are compared word for word.
class TransferRows : public ::testing::Test {
 protected:
  void SetUp() override { guitest::use_language("en"); }
};

// ---- states ---------------------------------------------------------------------------------

TEST_F(TransferRows, StatesFollowKindTotalProgressAndReset) {
  TransferItem item;
  EXPECT_EQ(item.state(), Blank);
  item.setKind(Upload);
  EXPECT_EQ(item.state(), Waiting) << "a blank item given a kind waits";
  item.setKind(Download);
  EXPECT_EQ(item.state(), Waiting);
  // A known size is enough to turn a waiting row into a running one; no progress is needed.
  item.setTotal(1000);
  EXPECT_EQ(item.state(), Running);
  // 2000 is cut down to the total of 1000, and reaching the total ends the row.
  item.setProgress(2000);
  EXPECT_EQ(item.progress(), 1000u) << "never above the total";
  EXPECT_EQ(item.state(), Done);

  item.reset();
  EXPECT_EQ(item.state(), Blank);
  // The kind survives the reset, whereas the path, the sizes and the state are cleared.
  EXPECT_EQ(item.kind(), Download);
  EXPECT_TRUE(item.path().isEmpty());
  EXPECT_EQ(item.total(), 0u);
  EXPECT_EQ(item.progress(), 0u);
  EXPECT_EQ(item.displayedProgress(), 0u);

  // A progress while the size is unknown ends the row at 0.
  TransferItem unsized;
  unsized.setKind(Download);
  // 300 is cut down to the unknown total of 0, so the progress equals the total and the row counts
  // as done.
  unsized.setProgress(300);
  EXPECT_EQ(unsized.state(), Done);
  EXPECT_EQ(unsized.progress(), 0u);

  // Done fills the bar.
  TransferItem ended;
  ended.setKind(Upload);
  ended.setTotal(400);
  ended.setProgress(100);
  // Setting Done by hand lifts the progress from 100 to the total of 400. The displayed value gets
  // there through the animation, so it is awaited rather than read at once.
  ended.setState(Done);
  EXPECT_EQ(ended.progress(), 400u);
  EXPECT_TRUE(pump_until([&] { return ended.displayedProgress() == 400u; }));
}

// The bar glides to each target in ten equal ticks, from wherever it stood.
TEST_F(TransferRows, TheBarReachesEachTargetInTenTicks) {
  // The model makes the ticks observable, as its itemChanged signal reports a change of the item.
  // It also takes ownership of the item, so the test does not delete it.
  QStandardItemModel model;
  auto* item = new TransferItem();
  item->setPath(QStringLiteral("/tmp/a.bin"));
  item->setKind(Download);
  item->setTotal(1000);
  model.appendRow(item);
  std::vector<quint64> seen;
  QObject::connect(&model, &QStandardItemModel::itemChanged, [&](QStandardItem*) {
    seen.push_back(item->displayedProgress());
  });

  // From 0 to 500 in ten ticks is 50 per tick, and the last tick lands exactly on the target.
  item->setProgress(500);
  ASSERT_TRUE(pump_until([&] { return !item->animating(); }));
  EXPECT_EQ(seen, (std::vector<quint64>{50, 100, 150, 200, 250, 300, 350, 400, 450, 500}));

  // Drops the first run so that the second is compared alone: it starts from the 500 already
  // shown, and its first tick must read 550.
  seen.clear();
  item->setProgress(1000);
  ASSERT_TRUE(pump_until([&] { return !item->animating(); }));
  EXPECT_EQ(seen, (std::vector<quint64>{550, 600, 650, 700, 750, 800, 850, 900, 950, 1000}));
  EXPECT_EQ(item->state(), Done);

  seen.clear();
  // The bar already stands at 1000, so there is no distance left to animate.
  item->setProgress(1000);
  EXPECT_FALSE(item->animating()) << "the same target starts nothing";
}

// ---- layout, icons and texts ----------------------------------------------------------------

TEST_F(TransferRows, LayoutOfARowOfSixtyPixels) {
  // A row that does not start at 0 shows that the vertical positions are taken from the row's top
  // and not from the top of the list.
  const int y = 120;
  const QRect row(0, y, 360, 60);
  const TransferDelegate::Layout shown = TransferDelegate::computeLayout(row, true);
  EXPECT_EQ(shown.icon, QRect(20, y + 10, 32, 32));
  EXPECT_EQ(shown.name.top(), y + 10);
  EXPECT_EQ(shown.name.bottom(), y + 26);
  // The icon covers columns 20 to 51, and a gap of 16 puts the name at 67.
  EXPECT_EQ(shown.name.left(), 51 + 16);
  // The row's last column is 359, so 339 leaves the same margin of 20 as on the left.
  EXPECT_EQ(shown.name.right(), 339);
  // Built from two corners that both belong to the rectangle: 299 to 339 is 41 pixels wide, 30 to
  // 44 is 15 high.
  EXPECT_EQ(shown.folderLink, QRect(QPoint(299, y + 30), QPoint(339, y + 44)));
  EXPECT_EQ(shown.status.top(), y + 30);
  EXPECT_EQ(shown.status.bottom(), y + 44);
  // The status stops 4 pixels before the link's left edge, at 295, so the two texts cannot touch.
  EXPECT_EQ(shown.status.right(), 299 - 4);
  EXPECT_EQ(shown.bar.top(), y + 48);
  // Rows 48 and 49 are both inside, so the bar is two pixels high.
  EXPECT_EQ(shown.bar.bottom(), y + 49);

  const TransferDelegate::Layout waiting = TransferDelegate::computeLayout(row, false);
  EXPECT_TRUE(waiting.folderLink.isEmpty());
  EXPECT_EQ(waiting.status.right(), 339) << "without the link the status takes the whole width";
}

TEST_F(TransferRows, IconOfEachRow) {
  // A directory that really exists is needed: the refused path "/s/bad:name" has no extension
  // either, yet gets the generic icon instead of the folder.
  const QString folder = QString::fromStdString(testenv::make_temp_dir("refused"));
  struct Case {
    QString path;
    int kind;
    const char* icon;
  } cases[] = {
      {QStringLiteral("/s/report.pdf"), Download, ":ext/pdf"},
      {QStringLiteral("/s/photo.JPG"), Upload, ":ext/jpeg"},
      {QStringLiteral("/s/report.final.pdf"), Download, ":ext/generic"},  // "final.pdf" has none
      {QStringLiteral("/s/Makefile"), Download, ":ext/generic"},
      {QStringLiteral("/s/a.") + QString(101, QLatin1Char('x')), Upload, ":ext/generic"},
      {folder, InvalidName, ":ext/folder"},
      {QStringLiteral("/s/bad:name.docx"), InvalidName, ":ext/docx"},
      {QStringLiteral("/s/bad:name"), InvalidName, ":ext/generic"},
  };
  // The extension is what follows the first dot, compared without regard to case: "photo.JPG"
  // finds the jpeg icon, while "report.final.pdf" looks for "final.pdf" and falls back to the
  // generic one. So does an extension of 101 characters.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    TransferItem item;
    item.setPath(c.path);
    item.setKind(c.kind);
    EXPECT_EQ(TransferDelegate::iconResource(item), QLatin1String(c.icon));
  }
}

TEST_F(TransferRows, StatusTextOfEachKindAndState) {
  struct Case {
    int kind;
    int state;
    const char* text;
  } cases[] = {
      {Download, Waiting, "Downloading"},
      {Download, Running, "Download 500 b of 1000 b -"},
      {Download, Done, "Download - Done"},
      {Download, Blank, "Download - Done"},
      {Upload, Waiting, "Uploading"},
      {Upload, Running, "Upload 500 b of 1000 b -"},
      {Upload, Done, "Upload - Done"},
      {InvalidName, Done, "Invalid name"},
      {InvalidName, Waiting, "Invalid name"},
      {7, Waiting, "Uploading"},  // any other kind reads as an upload
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TransferItem item;
    item.setKind(c.kind);
    item.setTotal(1000);
    item.setProgress(500);
    // Set last because setTotal and setProgress change the state themselves and would overwrite
    // the one under test.
    item.setState(c.state);
    if (c.state == Running) {
      // The running text prints the progress, so this makes sure that forcing the state has left
      // the 500 in place.
      ASSERT_EQ(item.progress(), 500u);
    }
    EXPECT_EQ(TransferDelegate::statusText(item), QLatin1String(c.text));
  }
}

// ---- painting -------------------------------------------------------------------------------

// The strongest ink in the rectangle: of the pixels other than the background, the one
// farthest from it. Text is antialiased, so small letters may never reach their full colour.
QRgb inkOf(const QImage& image, const QRect& rect, QRgb background) {
  // The squared distance is enough because the values are merely compared. Its largest value, 3 *
  // 255 * 255 = 195075, fits easily in an int.
  const auto distance = [](QRgb a, QRgb b) {
    const int dr = qRed(a) - qRed(b), dg = qGreen(a) - qGreen(b), db = qBlue(a) - qBlue(b);
    return dr * dr + dg * dg + db * db;
  };
  // Starting from the background means that a rectangle without ink returns the background itself,
  // which the tests use to show that nothing was drawn there.
  QRgb best = background;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x) {
      const QRgb p = guitest::rgb_at(image, x, y);
      if (distance(p, background) > distance(best, background)) best = p;
    }
  // Clears the alpha byte so that the result can be compared with plain 0xRRGGBB constants.
  return best & 0xFFFFFFu;
}

// Within a few steps of the colour on every channel.
bool near(QRgb a, QRgb b) {
  // A tolerance of 40 per channel absorbs antialiasing but still separates the colours compared
  // here: the name's 0x33 and the status's 0x7D are 74 apart.
  return std::abs(qRed(a) - qRed(b)) <= 40 && std::abs(qGreen(a) - qGreen(b)) <= 40 && std::abs(qBlue(a) - qBlue(b)) <= 40;
}

class PaintedRow : public TransferRows {
 protected:
  // The row painted alone into a 360 x 60 image.
  QImage paint(TransferItem* item, bool hovered = false) {
    // The delegate reads its item through a model index, so the item is lent to a temporary model
    // for the duration of the painting.
    QStandardItemModel model;
    model.appendRow(item);
    QImage image(360, 60, QImage::Format_RGB32);
    // Black is neither the white, the grey nor the pink background expected of a row, so an area
    // the delegate leaves alone can be told from a painted one.
    image.fill(Qt::black);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 360, 60);
    if (hovered) option.state |= QStyle::State_MouseOver;
    delegate.paint(&painter, option, model.index(0, 0));
    // Ends the painting before the image is returned, so that no painter is still active on it.
    painter.end();
    // Takes the item back out before the model is destroyed. The model would otherwise delete it,
    // and the fixture's unique_ptr would then delete it a second time.
    model.takeRow(0);
    return image;
  }
  TransferItem* row(const QString& path, int kind, quint64 total = 0) {
    // The fixture owns the items. The vector may move its unique_ptrs as it grows, but the items
    // stay where they are, so pointers returned earlier remain valid.
    items.push_back(std::make_unique<TransferItem>());
    TransferItem* item = items.back().get();
    item->setPath(path);
    item->setKind(kind);
    item->setTotal(total);
    return item;
  }
  // Must be waited for before painting a row with progress, or the bar would be caught halfway
  // through its animation.
  static bool settle(TransferItem* item) { return pump_until([&] { return !item->animating(); }); }
  // The resource's picture as the row draws it, on the row's background.
  static QImage iconOn(const QString& resource, QRgb background) {
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(background);
    QPainter painter(&image);
    // The scaling has to match the delegate's own, since the tests compare the two pictures pixel
    // by pixel.
    painter.drawPixmap(0, 0, QPixmap(resource).scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return image;
  }

  // Computed for the same rectangle that paint() uses and with the link included. Rows without a
  // link are probed with it too, to show that the link's place is empty.
  const TransferDelegate::Layout shown = TransferDelegate::computeLayout(QRect(0, 0, 360, 60), true);
  TransferDelegate delegate;
  std::vector<std::unique_ptr<TransferItem>> items;
};

TEST_F(PaintedRow, ARunningDownloadShowsItsIconNameStatusLinkAndBar) {
  TransferItem* item = row(QStringLiteral("/s/Documents/report.pdf"), Download, 1000);
  item->setProgress(500);
  ASSERT_TRUE(settle(item));
  const QImage image = paint(item);

  EXPECT_EQ(guitest::rgb_at(image, 5, 5), 0xFFFFFFu) << "white background";
  // QImage equality compares size and pixels, so the icon must match in position, scaling and
  // background alike.
  EXPECT_EQ(image.copy(shown.icon), iconOn(QStringLiteral(":ext/pdf"), 0xFFFFFF));
  EXPECT_TRUE(near(inkOf(image, shown.name, 0xFFFFFF), 0x333232u)) << "the name";
  EXPECT_TRUE(near(inkOf(image, shown.status, 0xFFFFFF), 0x7D7D7Du)) << "the status";
  EXPECT_TRUE(near(inkOf(image, shown.folderLink, 0xFFFFFF), 0x7D7D7Du)) << "the folder link";
  // Half the bar is filled.
  const int y = shown.bar.top();
  // With 500 of 1000 the fill ends at the middle. The samples lie 10 pixels to either side, which
  // keeps the rounding of the edge out of the check.
  const int mid = shown.bar.left() + shown.bar.width() / 2;
  EXPECT_EQ(guitest::rgb_at(image, shown.bar.left() + 20, y), 0xD73F3Fu);
  EXPECT_EQ(guitest::rgb_at(image, mid - 10, y), 0xD73F3Fu);
  EXPECT_EQ(guitest::rgb_at(image, mid + 10, y), 0xFFEDEDu);
  EXPECT_EQ(guitest::rgb_at(image, shown.bar.right() - 20, y), 0xFFEDEDu);

  EXPECT_EQ(guitest::rgb_at(paint(item, true), 5, 5), 0xF0F0F0u) << "grey under the mouse";
}

TEST_F(PaintedRow, AWaitingRowHasNoLinkAndNoBar) {
  // No total is given, so it stays 0 and the row remains in the waiting state asserted next.
  TransferItem* item = row(QStringLiteral("/s/up.txt"), Upload);
  ASSERT_EQ(item->state(), Waiting);
  const QImage image = paint(item);
  // The link's place holds the end of the status line at most, never the underlined link;
  // the row's end is blank.
  EXPECT_EQ(inkOf(image, shown.folderLink, 0xFFFFFF), 0xFFFFFFu);
  EXPECT_EQ(inkOf(image, shown.bar, 0xFFFFFF), 0xFFFFFFu) << "no bar while the size is unknown";
  EXPECT_TRUE(near(inkOf(image, shown.status, 0xFFFFFF), 0x7D7D7Du));
}

TEST_F(PaintedRow, AnInvalidNameRowForAFolderIsPinkWithARedNameAndTheFolderIcon) {
  // The folder must exist on disk for the row to get the folder icon.
  const QString folder = QString::fromStdString(testenv::make_temp_dir("refused"));
  TransferItem* item = row(folder, InvalidName);
  // With no transfer to carry it there, the row is put in its final state by hand; the folder link
  // is expected further down.
  item->setState(Done);
  const QImage image = paint(item);
  EXPECT_EQ(guitest::rgb_at(image, 5, 5), 0xFFEBEEu);
  EXPECT_EQ(guitest::rgb_at(paint(item, true), 5, 5), 0xFFEBEEu) << "pink under the mouse too";
  EXPECT_EQ(image.copy(shown.icon), iconOn(QStringLiteral(":ext/folder"), 0xFFEBEE));
  EXPECT_TRUE(near(inkOf(image, shown.name, 0xFFEBEE), 0xE74C3Cu)) << "a red name";
  EXPECT_TRUE(near(inkOf(image, shown.folderLink, 0xFFEBEE), 0x7D7D7Du));
  EXPECT_EQ(inkOf(image, shown.bar, 0xFFEBEE), 0xFFEBEEu) << "total 0: no bar";
}

TEST_F(PaintedRow, ALongNameKeepsItsEnd) {
  const QString tail = QStringLiteral("_the_end_of_the_name.txt");
  // The file name has 60 start letters, 100 filler letters and the ending, 184 characters in all,
  // far more than fits in the name's 273 pixels.
  const auto name = [&](QChar start, const QString& end) {
    return QStringLiteral("/s/") + QString(60, start) + QString(100, QLatin1Char('x')) + end;
  };
  const auto nameLine = [&](TransferItem* item) { return paint(item).copy(shown.name); };
  // Names that differ only in their beginning look the same; in their end they do not.
  const QImage a = nameLine(row(name(QLatin1Char('a'), tail), Download, 10));
  const QImage b = nameLine(row(name(QLatin1Char('b'), tail), Download, 10));
  // Its ending has the same 24 characters in length as the other one, so the difference lies in
  // the text and not in the number of characters.
  const QImage c = nameLine(row(name(QLatin1Char('a'), QStringLiteral("_another_ending_here.txt")), Download, 10));
  // The first 60 letters differ, yet the pictures are equal, so the beginning is what gets cut.
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

TEST_F(PaintedRow, AnItemWithoutPathPaintsNothing) {
  TransferItem* item = row(QString(), Download, 10);
  const QImage image = paint(item);
  // The image was filled with black beforehand, so the absence of white shows that not even the
  // row's background was painted.
  EXPECT_FALSE(guitest::region_has_colour(image, image.rect(), 0xFFFFFFu));
}

}  // namespace
