/*
 * Checks how the user's picture is found, drawn as a disc and fetched through a client hook. The
 * tests share the one file at profile_picture_path, so each removes it before and after its work.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QImage>

#include "fs/appfolders.h"
#include "filelayerdoubles.h"
#include "fs/avatar.h"
#include "testenv.h"

namespace {

void remove_picture() { QFile::remove(profile_picture_path()); }

QImage solid(int w, int h, QColor c) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(c);
  return img;
}

}  // namespace

TEST(Avatar, WithoutPictureTheUserIconIsShown) {
  remove_picture();
  EXPECT_FALSE(avatar_exists());
  QImage icon = avatar_image();
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(icon, QImage(":/icons/user-active"));
  // An unreadable file falls back too.
  ASSERT_TRUE(testenv::write_file(profile_picture_path().toStdString(), "not an image"));
  // The existence check looks at the file alone and not at its content, so it is true here while
  // the image still falls back to the icon.
  EXPECT_TRUE(avatar_exists());
  EXPECT_EQ(avatar_image(), icon);
  remove_picture();
}

TEST(Avatar, PictureIsDrawnAsADisc) {
  remove_picture();
  ASSERT_TRUE(solid(40, 20, Qt::red).save(profile_picture_path(), "PNG"));
  ASSERT_TRUE(avatar_exists());
  QImage disc = avatar_image();
  ASSERT_EQ(disc.size(), QSize(40, 20));
  EXPECT_EQ(disc.format(), QImage::Format_ARGB32);
  EXPECT_EQ(qAlpha(disc.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(disc.pixel(39, 19)), 0);
  EXPECT_EQ(disc.pixel(20, 10), QColor(Qt::red).rgba());
  // A circle of diameter 20 would span columns 10 to 30 and leave column 3 transparent.
  EXPECT_EQ(disc.pixel(3, 10), QColor(Qt::red).rgba());  // the ellipse fills the width
  remove_picture();
}

TEST(Avatar, DownloadGoesThroughTheClientHookIntoThePictureFile) {
  remove_picture();
  filelayer_test::handed_queries().on_picture({});
  download_avatar();  // no client installed: nothing happens
  EXPECT_FALSE(avatar_exists());
  QString asked;
  filelayer_test::handed_queries().on_picture([&](const QString& file) {
    asked = file;
    solid(8, 8, Qt::blue).save(file, "PNG");
  });
  download_avatar();
  // The hook holds a reference to the local variable asked, so it is cleared before that goes out
  // of scope.
  filelayer_test::handed_queries().on_picture({});
  EXPECT_EQ(asked, profile_picture_path());
  EXPECT_TRUE(avatar_exists());
  EXPECT_EQ(avatar_image().pixel(4, 4), QColor(Qt::blue).rgba());
  remove_picture();
}
