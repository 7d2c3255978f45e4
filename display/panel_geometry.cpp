/*
 * Finds the cells of the 30 keys by arithmetic and tests a mouse point against the boxes of one
 * row after another, keeping no state.
 */
#include "display/panel_geometry.h"

namespace {

constexpr unsigned kCellKeys = 30;

}  // namespace

std::optional<Point> thumbnailCellPoint(unsigned keyIndex) {
  if (keyIndex >= kCellKeys) return std::nullopt;
  const int c = static_cast<int>(keyIndex % 10);
  const int r = static_cast<int>(keyIndex / 10);
  return Point{84 + 25 * c, 273 + kRowPitch * r};
}

std::optional<Point> highlightPoint(unsigned keyIndex) {
  if (keyIndex >= kCellKeys) return std::nullopt;
  const int c = static_cast<int>(keyIndex % 10);
  const int r = static_cast<int>(keyIndex / 10);
  // One pixel up and left of the cell: key 12 (column 2, row 1) has its cell at (134, 321) and its
  // frame at (133, 320).
  return Point{83 + 25 * c, 272 + kRowPitch * r};
}

std::optional<Rect> thumbnailCellRect(unsigned keyIndex) {
  const auto p = thumbnailCellPoint(keyIndex);
  if (!p) return std::nullopt;
  return Rect{p->x, p->y, p->x + kCellWidth, p->y + kCellHeight};
}

PanelHit panelHitAt(int x, int y) {
  for (int r = 0; r < kPanelRows; ++r) {
    // Row 0 has base 267, so its loop switch covers y 254 to 299; row 1's begins at 302.
    const int base = 267 + kRowPitch * r;
    if (x >= 20 && x <= 31 && y >= base - 8 && y <= base) return {PanelRegion::FolderButton, r};
    if (x >= 0 && x <= 16 && y >= base - 13 && y <= base + 32) return {PanelRegion::LoopSwitch, r};
    if (x >= 19 && x <= 50 && y >= base + 5 && y <= base + 28) return {PanelRegion::MonitorBox, r};
  }
  return {};
}
