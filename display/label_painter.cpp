#include "display/label_painter.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <cstring>

namespace {

// Design note: "height 10" is the height of the text's cells, ascent plus
// descent, as the label font asks for it; Qt sizes fonts by their em, so the
// largest em whose line fits in 10 pixels is taken. The glyphs are drawn
// without antialiasing: at this size antialiased strokes turn to browns on the
// orange, and solid black on the label colour is what the label shows.
QFont labelFont() {
  QFont font(QString::fromLatin1(kLabelFontFamily));
  font.setWeight(QFont::Normal);
  font.setFixedPitch(true);
  font.setStyleHint(QFont::Monospace);
  font.setStyleStrategy(QFont::NoAntialias);
  for (int em = kLabelFontPixels; em > 1; --em) {
    font.setPixelSize(em);
    if (QFontMetrics(font).height() <= kLabelFontPixels) break;
  }
  return font;
}

}  // namespace

bool drawLabelTexts(Surface& surface, std::span<const LabelText> texts) {
  SurfaceLock lock;
  if (!surface.lock(lock)) return false;
  const bool is555 = Surface::layoutOf(lock.greenMask) == PixelLayout::Rgb555;
  const QFont font = labelFont();
  const QFontMetrics metrics(font);
  const QColor back(kLabelBackRed, kLabelBackGreen, kLabelBackBlue);
  for (const LabelText& t : texts) {
    if (t.text.empty()) continue;
    const QString text = QString::fromUtf8(t.text.data(), static_cast<qsizetype>(t.text.size()));
    // Opaque cells: the text's advance, one line high, in the label colour. The
    // text is drawn into a 32-bit image and then copied in: Qt's raster engine
    // misplaces unantialiased glyphs drawn straight into a 16-bit image.
    const int w = std::min(metrics.horizontalAdvance(text), lock.width - t.at.x);
    const int h = std::min(kLabelFontPixels, lock.height - t.at.y);
    if (w <= 0 || h <= 0 || t.at.x < 0 || t.at.y < 0) continue;
    QImage cells(w, h, QImage::Format_RGB32);
    cells.fill(back);
    {
      QPainter painter(&cells);
      painter.setFont(font);
      painter.setPen(Qt::black);
      painter.drawText(0, metrics.ascent(), text);
    }
    const QImage packed = cells.convertToFormat(is555 ? QImage::Format_RGB555 : QImage::Format_RGB16);
    for (int y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(lock.pixels) +
                                              static_cast<ptrdiff_t>(t.at.y + y) * lock.pitch);
      std::memcpy(row + t.at.x, packed.constScanLine(y), static_cast<size_t>(w) * 2);
    }
  }
  surface.unlock();
  return true;
}
