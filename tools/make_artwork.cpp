// Draws the program's pictures: the panel background, the loop switch, the
// highlight frame, the speaker, the About picture and the icon. Run by hand
// after changing it, then commit what it wrote:
//   cmake --build build --target velmora_artwork
//   QT_QPA_PLATFORM=offscreen build/tools/velmora_artwork resources
// Every picture keeps to a small palette, so that both 16-bit layouts show it
// without banding, and to the panel's geometry.
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <iterator>

#include "app/key_legend.h"
#include "display/panel_geometry.h"

namespace {

const QColor kOrange(222, 148, 33);
const QColor kLabel(222, 148, 41);
const QColor kLightOrange(246, 192, 100);
const QColor kOutline(58, 30, 8);
const QColor kBrown(122, 70, 18);
const QColor kCell(44, 36, 32);
const QColor kNavy(22, 26, 52);
const QColor kDeepBlue(40, 52, 104);
const QColor kTeal(48, 168, 176);
const QColor kRed(196, 40, 24);
const QColor kYellow(255, 226, 72);
const QColor kWhite(255, 255, 255);
const QColor kGrey(150, 150, 150);
const QColor kBlack(0, 0, 0);

QFont font(int pixels, bool bold = false) {
  QFont f(QStringLiteral("IPAGothic"));
  f.setPixelSize(pixels);
  f.setBold(bold);
  f.setStyleStrategy(QFont::NoAntialias);
  return f;
}

void outline(QPainter& p, int left, int top, int right, int bottom, const QColor& c) {
  // Inclusive corners, one pixel wide.
  p.fillRect(left, top, right - left + 1, 1, c);
  p.fillRect(left, bottom, right - left + 1, 1, c);
  p.fillRect(left, top, 1, bottom - top + 1, c);
  p.fillRect(right, top, 1, bottom - top + 1, c);
}

// The loop icon: a ring with an arrow head on each run, in 12 x 10 pixels
// with its top-left corner at (x, y).
void drawLoopIcon(QPainter& p, int x, int y, const QColor& ring, const QColor& back) {
  static const char* const kRows[10] = {
      "......#.....", "......##....", "..########..", ".#....##..#.", ".#....#...#.",
      ".#...#....#.", ".#..##....#.", "..########..", "....##......", ".....#......",
  };
  p.fillRect(x, y, 12, 10, back);
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 12; ++c)
      if (kRows[r][c] == '#') p.fillRect(x + c, y + r, 1, 1, ring);
}

void drawFolderIcon(QPainter& p, int x, int y) {
  // 12 x 9 at (x, y): tab, body, outline.
  p.fillRect(x + 1, y + 2, 10, 6, kYellow);
  p.fillRect(x + 1, y + 1, 4, 1, kYellow);
  outline(p, x, y + 2, x + 11, y + 8, kOutline);
  outline(p, x, y, x + 5, y + 2, kOutline);
  p.fillRect(x + 1, y + 1, 4, 1, kYellow);
  p.fillRect(x + 1, y + 3, 10, 1, kLightOrange);
}

void drawTitle(QPainter& p, const QRect& area) {
  p.fillRect(area, kNavy);
  // Three bands of ten keys, one per channel, fading into the picture.
  const QColor bands[3] = {kTeal, kDeepBlue, kRed};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 10; ++c) {
      const int x = area.left() + 22 + c * 28 + r * 6;
      const int y = area.top() + 150 + r * 26;
      p.fillRect(x, y, 22, 18, bands[r]);
      outline(p, x, y, x + 21, y + 17, kOutline);
      if ((c + r) % 4 == 0) p.fillRect(x + 3, y + 3, 16, 12, kYellow);
    }
  }
  // The name, in orange with a dark shadow.
  p.setFont(font(48, true));
  const QRect nameBox(area.left(), area.top() + 34, area.width(), 64);
  p.setPen(kOutline);
  p.drawText(nameBox.translated(3, 3), Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("Velmora"));
  p.setPen(kOrange);
  p.drawText(nameBox, Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("Velmora"));
  p.setFont(font(12));
  p.setPen(kLightOrange);
  p.drawText(QRect(area.left(), area.top() + 104, area.width(), 20), Qt::AlignHCenter,
             QStringLiteral("live video from the keyboard"));
  p.fillRect(area.left() + 60, area.top() + 128, area.width() - 120, 1, kLightOrange);
}

QImage panelBackground() {
  QImage img(kPanelWidth, kPanelHeight, QImage::Format_RGB32);
  img.fill(kOrange);
  QPainter p(&img);
  // Preview with its frame.
  outline(p, 5, 5, 328, 248, kOutline);
  outline(p, 6, 6, 327, 247, kBrown);
  drawTitle(p, QRect(kPreviewRect.left, kPreviewRect.top, kPreviewRect.width(), kPreviewRect.height()));

  const char* captions[3] = {"1234567890", "QWERTYUIOP", "ASDFGHJKL;"};
  const char letters[3] = {'A', 'B', 'C'};
  for (int r = 0; r < kPanelRows; ++r) {
    const Rect band = rowBandRect(r);
    outline(p, band.left, band.top, band.right - 1, band.bottom - 1, kOutline);
    p.fillRect(band.left + 1, band.top + 1, band.right - band.left - 2, 1, kLightOrange);
    // Left strip: channel letter above the loop icon.
    p.fillRect(17, band.top, 1, band.bottom - band.top, kOutline);
    p.setFont(font(14));
    p.setPen(kOutline);
    p.drawText(QRect(2, band.top + 3, 14, 16), Qt::AlignCenter, QString(QChar(letters[r])));
    const Point loop = loopSwitchOnPoint(r);
    drawLoopIcon(p, loop.x, loop.y, kBrown, kOrange);
    // Folder button.
    drawFolderIcon(p, 20, 259 + kRowPitch * r);
    // Label strip.
    const Rect strip = labelStripRect(r);
    p.fillRect(strip.left, strip.top, strip.width(), strip.height(), kLabel);
    outline(p, strip.left - 1, strip.top - 1, strip.right, strip.bottom, kOutline);
    // Monitor box.
    const Rect box = monitorRect(r);
    p.fillRect(box.left, box.top, box.width(), box.height(), kBlack);
    outline(p, box.left - 1, box.top - 1, box.right, box.bottom, kOutline);
    // Ten thumbnail frames with their keys' captions beneath.
    p.setFont(font(10));
    for (int c = 0; c < 10; ++c) {
      const unsigned i = static_cast<unsigned>(10 * r + c);
      const Point frame = *highlightPoint(i);
      const Point cell = *thumbnailCellPoint(i);
      outline(p, frame.x, frame.y, frame.x + kHighlightWidth - 1, frame.y + kHighlightHeight - 1, kOutline);
      p.fillRect(cell.x, cell.y, kCellWidth, kCellHeight, kCell);
      p.setPen(kOutline);
      p.drawText(QRect(frame.x, frame.y + kHighlightHeight, kHighlightWidth, 10), Qt::AlignHCenter | Qt::AlignTop,
                 QString(QChar(captions[r][c])));
    }
  }
  return img;
}

// The loop switch in its on colours. Its 13 x 11 picture reaches one column
// and one row beyond the part that switching off restores, so that outer
// column and row carry the background's own pixels and leave nothing behind.
QImage loopSwitchOn(const QImage& background) {
  const Point at = loopSwitchOnPoint(0);
  QImage img = background.copy(at.x, at.y, 13, 11);
  QPainter p(&img);
  drawLoopIcon(p, 0, 0, kYellow, kRed);
  return img;
}

QImage highlight() {
  QImage img(kHighlightWidth, kHighlightHeight, QImage::Format_RGB32);
  img.fill(QColor(223, 144, 32));
  QPainter p(&img);
  outline(p, 0, 0, kHighlightWidth - 1, kHighlightHeight - 1, kWhite);
  return img;
}

QImage speaker() {
  QImage img(kCellWidth, kCellHeight, QImage::Format_RGB32);
  img.fill(kCell);
  QPainter p(&img);
  p.fillRect(4, 5, 3, 5, kLightOrange);
  for (int i = 0; i < 4; ++i) p.fillRect(7 + i, 4 - i, 1, 7 + 2 * i, kLightOrange);
  p.fillRect(13, 6, 1, 3, kYellow);
  p.fillRect(15, 4, 1, 7, kYellow);
  p.fillRect(14, 5, 1, 1, kYellow);
  p.fillRect(14, 9, 1, 1, kYellow);
  return img;
}

QImage aboutPicture() {
  QImage img(334, 254, QImage::Format_RGB32);
  img.fill(kNavy);
  QPainter p(&img);
  outline(p, 0, 0, 333, 253, kOrange);
  p.setFont(font(40, true));
  p.setPen(kOutline);
  p.drawText(QRect(3, 21, 334, 52), Qt::AlignHCenter, QStringLiteral("Velmora"));
  p.setPen(kOrange);
  p.drawText(QRect(0, 18, 334, 52), Qt::AlignHCenter, QStringLiteral("Velmora"));
  p.setFont(font(12));
  p.setPen(kLightOrange);
  p.drawText(QRect(0, 74, 334, 16), Qt::AlignHCenter, QStringLiteral("version 0.1 - live video performance"));
  p.fillRect(40, 98, 254, 1, kOrange);
  // The program's own legend, its meanings in a column.
  p.setFont(font(11));
  p.setPen(kWhite);
  const int column = 24 + p.fontMetrics().horizontalAdvance(QString(kLegendKeysWidth, QLatin1Char('n')));
  // The lines share the room between the rule and the bottom line, 19 pixels
  // apart where they fit and closer where the legend is longer.
  const int top = 104, bottom = 230;
  const int lines = static_cast<int>(std::size(kKeyLegend));
  const int spacing = std::min(19, (bottom - top) / lines);
  int y = top;
  for (const LegendLine& line : kKeyLegend) {
    p.drawText(24, y + 10, QString::fromLatin1(line.keys));
    p.drawText(column, y + 10, QString::fromLatin1(line.meaning));
    y += spacing;
  }
  p.setPen(kGrey);
  p.drawText(QRect(0, 232, 334, 14), Qt::AlignHCenter, QStringLiteral("drop clips or a key map on the window"));
  return img;
}

QImage icon(int size) {
  QImage img(size, size, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(kOrange);
  p.setPen(QPen(kOutline, size / 16.0));
  p.drawRoundedRect(QRectF(0.5, 0.5, size - 1.0, size - 1.0), size / 6.0, size / 6.0);
  QPainterPath v;
  v.moveTo(size * 0.2, size * 0.22);
  v.lineTo(size * 0.5, size * 0.8);
  v.lineTo(size * 0.8, size * 0.22);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(kNavy, size / 7.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(v);
  return img;
}

bool save(const QImage& img, const QString& dir, const char* name) {
  const QString path = dir + QLatin1Char('/') + QLatin1String(name);
  if (!img.save(path, "PNG")) {
    std::fprintf(stderr, "make_artwork: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: velmora_artwork OUTPUT-FOLDER\n");
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  const QImage background = panelBackground();
  bool ok = save(background, dir, "panel_background.png");
  ok = save(loopSwitchOn(background), dir, "loop_switch_on.png") && ok;
  ok = save(highlight(), dir, "highlight.png") && ok;
  ok = save(speaker(), dir, "speaker.png") && ok;
  ok = save(aboutPicture(), dir, "about.png") && ok;
  ok = save(icon(32), dir, "icon_32.png") && ok;
  ok = save(icon(16), dir, "icon_16.png") && ok;
  return ok ? 0 : 1;
}
