/*
 * Loads pictures by name into a Surface, converting them to its pixel layout, from the embedded
 * resources or from a file when there is no such resource. drawAt puts a picture at a point in its
 * own size and cuts it at the edges, while loadInto stretches it to a given size. Both return
 * whether they succeeded, and the failing cases also check that the surface kept its pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include "display/bitmap_loader.h"
#include "display/control_panel.h"
#include "display/pixel_pack.h"

TEST(BitmapLoader, ThePicturesAreEmbeddedAtTheirSizes) {
  struct Case { const char* name; int w, h; };
  const Case cases[] = {{kBackgroundPicture, 334, 396}, {kLoopSwitchPicture, 13, 11}, {kHighlightPicture, 22, 17},
                        {kSpeakerPicture, 20, 15},      {kAboutPicture, 334, 254}};
  for (const Case& c : cases) {
    const QImage image(QString::fromStdString(bitmapResourcePath(c.name)));
    EXPECT_EQ(image.size(), QSize(c.w, c.h)) << c.name;
  }
  // Below the title picture the background is mostly the panel orange.
  const QImage bg(QString::fromStdString(bitmapResourcePath(kBackgroundPicture)));
  std::map<QRgb, int> counts;
  for (int y = 248; y < bg.height(); ++y)
    for (int x = 0; x < bg.width(); ++x) ++counts[bg.pixel(x, y)];
  // The comparison looks at the counts alone, since the map's pairs would otherwise be ordered by
  // colour first.
  const auto most = std::max_element(counts.begin(), counts.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
  EXPECT_EQ(most->first, qRgb(222, 148, 33));
}

TEST(BitmapLoader, PacksIntoTheSurfacesLayout) {
  Surface s565(22, 17, PixelLayout::Rgb565), s555(22, 17, PixelLayout::Rgb555);
  ASSERT_TRUE(BitmapLoader().drawAt(s565, kHighlightPicture, 0, 0));
  ASSERT_TRUE(BitmapLoader().drawAt(s555, kHighlightPicture, 0, 0));
  // White sets all 16 bits in 565 but only the lower 15 in 555, so the same picture gives
  // different words.
  EXPECT_EQ(s565.pixel(0, 0), 0xFFFF);
  EXPECT_EQ(s555.pixel(0, 0), 0x7FFF);
  EXPECT_EQ(s565.pixel(5, 5), packRgb(PixelLayout::Rgb565, 223, 144, 32));
  EXPECT_EQ(s555.pixel(5, 5), packRgb(PixelLayout::Rgb555, 223, 144, 32));
}

TEST(BitmapLoader, FileWhenNoResourceStretchedOverTheSurface) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QImage picture(2, 1, QImage::Format_RGB32);
  picture.setPixel(0, 0, qRgb(255, 0, 0));
  picture.setPixel(1, 0, qRgb(0, 0, 255));
  const QString path = dir.filePath(QStringLiteral("two.png"));
  ASSERT_TRUE(picture.save(path));

  Surface s(8, 4, PixelLayout::Rgb565);
  // Two pixels stretched to eight columns make red 0 to 3 and blue 4 to 7. Columns 3 and 4 show
  // that the edge stays sharp, with no mixed colour between.
  ASSERT_TRUE(BitmapLoader().loadInto(s, path.toStdString(), 8, 4));
  EXPECT_EQ(s.pixel(0, 0), 0xF800);
  EXPECT_EQ(s.pixel(3, 3), 0xF800);
  EXPECT_EQ(s.pixel(4, 0), 0x001F);
  EXPECT_EQ(s.pixel(7, 3), 0x001F);

  // A relative name resolves against the current directory.
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  Surface t(2, 1, PixelLayout::Rgb565);
  // Not an ASSERT, which would return on failure and leave the whole process in the temporary
  // directory, because the next line puts the old one back.
  EXPECT_TRUE(BitmapLoader().drawAt(t, "two.png", 0, 0));
  QDir::setCurrent(previous);
  EXPECT_EQ(t.pixel(1, 0), 0x001F);
}

TEST(BitmapLoader, MissingOrBrokenPicturesDrawNothing) {
  QTemporaryDir dir;
  const QString broken = dir.filePath(QStringLiteral("broken.png"));
  {
    // The block ends the QFile's life, which flushes and closes it before the loader reads the
    // file.
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The signature is that of a real PNG, so the failure comes from the contents and not from an
    // unknown format.
    f.write("\x89PNG\r\n\x1a\n not really");
  }
  Surface s(20, 15, PixelLayout::Rgb565);
  s.fill(0x4242);
  const BitmapLoader loader;
  EXPECT_FALSE(loader.loadInto(s, "IDB_NOSUCH", 20, 15));
  EXPECT_FALSE(loader.drawAt(s, "", 0, 0));
  EXPECT_FALSE(loader.loadInto(s, broken.toStdString(), 20, 15));
  EXPECT_FALSE(loader.loadInto(s, kSpeakerPicture, 0, 15));
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(s.pixel(x, y), 0x4242);
}

TEST(BitmapLoader, LockedSurfaceOrEdgesAreSafe) {
  Surface s(334, 396, PixelLayout::Rgb565);
  s.setLockable(false);
  EXPECT_FALSE(BitmapLoader().drawAt(s, kHighlightPicture, 0, 0));
  s.setLockable(true);
  // Half off the bottom-right corner, and entirely off the top-left.
  EXPECT_TRUE(BitmapLoader().drawAt(s, kHighlightPicture, 323, 390));
  EXPECT_EQ(s.pixel(323, 390), 0xFFFF);
  // Only 11 columns and 6 rows fit, as 334 - 323 and 396 - 390, so the last surface pixel is
  // picture pixel (10, 5), inside the frame.
  EXPECT_EQ(s.pixel(333, 395), packRgb(PixelLayout::Rgb565, 223, 144, 32));
  EXPECT_TRUE(BitmapLoader().drawAt(s, kHighlightPicture, -100, -100));
  // Nothing of the picture was visible, yet the call above succeeds: being off the surface is not
  // a failure.
  EXPECT_EQ(s.pixel(0, 0), 0);
}
