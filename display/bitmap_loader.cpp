/*
 * Turns a named picture into 16-bit pixels on a Surface. Both loader calls decode the picture
 * afresh and hand it to one copy routine, which locks the surface, packs the pixels that fall
 * inside it and unlocks. One call stretches the picture to the surface first, the other keeps its
 * size. A false return comes before any pixel is written.
 */
#include "display/bitmap_loader.h"

#include <QFile>
#include <QImage>
#include <QString>

#include "display/pixel_pack.h"

namespace {

QImage loadPicture(const std::string& name) {
  QImage image(QString::fromStdString(bitmapResourcePath(name)));
  if (image.isNull() && !name.empty()) image = QImage(QFile::decodeName(QByteArray::fromStdString(name)));
  if (image.isNull()) return {};
  // copyInto reads the scan lines as QRgb, which needs a 32-bit format like this one.
  return image.convertToFormat(QImage::Format_RGB32);
}

// Writes the picture's pixels at (x, y), packed into the surface's layout.
bool copyInto(Surface& surface, const QImage& picture, int x, int y) {
  SurfaceLock lock;
  if (!surface.lock(lock)) return false;
  const PixelLayout layout = Surface::layoutOf(lock.greenMask);
  for (int py = 0; py < picture.height(); ++py) {
    const int sy = y + py;
    if (sy < 0 || sy >= lock.height) continue;
    const auto* in = reinterpret_cast<const QRgb*>(picture.constScanLine(py));
    // The pitch counts bytes, so the row offset is added before the cast to 16-bit pixels.
    auto* out = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(lock.pixels) +
                                            static_cast<ptrdiff_t>(sy) * lock.pitch);
    for (int px = 0; px < picture.width(); ++px) {
      const int sx = x + px;
      if (sx < 0 || sx >= lock.width) continue;
      out[sx] = packRgb(layout, qRed(in[px]), qGreen(in[px]), qBlue(in[px]));
    }
  }
  surface.unlock();
  return true;
}

}  // namespace

std::string bitmapResourcePath(const std::string& name) { return ":/bitmaps/" + name; }

bool BitmapLoader::loadInto(Surface& surface, const std::string& name, int width, int height) const {
  if (width <= 0 || height <= 0) return false;
  QImage picture = loadPicture(name);
  if (picture.isNull()) return false;
  if (picture.width() != width || picture.height() != height)
    picture = picture.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  // The first stretch still shows here: a 64-wide picture asked for at 32 on a 64-wide surface
  // loses half its columns, then has the rest doubled.
  if (picture.width() != surface.width() || picture.height() != surface.height())
    picture = picture.scaled(surface.width(), surface.height(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
  return copyInto(surface, picture, 0, 0);
}

bool BitmapLoader::drawAt(Surface& surface, const std::string& name, int x, int y) const {
  const QImage picture = loadPicture(name);
  if (picture.isNull()) return false;
  return copyInto(surface, picture, x, y);
}
