#include "display/label_painter.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>

namespace {

QFont labelFont() {
  QFont font(QString::fromLatin1(kLabelFontFamily));
  font.setPixelSize(kLabelFontPixels);
  font.setWeight(QFont::Normal);
  font.setFixedPitch(true);
  font.setStyleHint(QFont::Monospace);
  font.setStyleStrategy(QFont::PreferAntialias);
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
      painter.fillRect(t.at.x, t.at.y, metrics.horizontalAdvance(text), metrics.height(), back);
      painter.drawText(t.at.x, t.at.y + metrics.ascent(), text);
    }
  }
  surface.unlock();
  return true;
}
