#include "display/label_painter.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>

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
  {
    const QImage::Format format =
        Surface::layoutOf(lock.greenMask) == PixelLayout::Rgb555 ? QImage::Format_RGB555 : QImage::Format_RGB16;
    // The image borrows the surface's memory; it must be gone before the unlock.
    QImage image(reinterpret_cast<uchar*>(lock.pixels), lock.width, lock.height, lock.pitch, format);
    QPainter painter(&image);
    const QFont font = labelFont();
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const QColor back(kLabelBackRed, kLabelBackGreen, kLabelBackBlue);
    painter.setPen(Qt::black);
    for (const LabelText& t : texts) {
      if (t.text.empty()) continue;
      const QString text = QString::fromUtf8(t.text.data(), static_cast<qsizetype>(t.text.size()));
      // Opaque cells: the text's advance, one line high, in the label colour.
      painter.fillRect(t.at.x, t.at.y, metrics.horizontalAdvance(text), kLabelFontPixels, back);
      painter.drawText(t.at.x, t.at.y + metrics.ascent(), text);
    }
  }
  surface.unlock();
  return true;
}
