#pragma once
#include <optional>

#include "pixels/rect.h"

// Where everything sits on the control panel. Coordinates are back-buffer
// pixels, which are also the window's client coordinates; rectangles are
// (left, top, right, bottom) with right and bottom exclusive. Rows 0..2 are the
// channels A, B and C, and key index i = 10 * row + column.

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

inline constexpr int kPanelWidth = 334;
inline constexpr int kPanelHeight = 396;
inline constexpr int kPanelRows = 3;
inline constexpr int kRowPitch = 48;
inline constexpr int kCellWidth = 20;
inline constexpr int kCellHeight = 15;
inline constexpr int kHighlightWidth = 22;
inline constexpr int kHighlightHeight = 17;
inline constexpr int kMonitorWidth = 30;
inline constexpr int kMonitorHeight = 22;

inline constexpr Rect kPanelRect{0, 0, kPanelWidth, kPanelHeight};
inline constexpr Rect kPreviewRect{7, 7, 327, 247};

// The whole band of a row; its right edge stops one pixel short of the panel's.
constexpr Rect rowBandRect(int row) { return Rect{0, 254 + kRowPitch * row, 333, 299 + kRowPitch * row}; }
// The loop switch as the background shows it (off).
constexpr Rect loopSwitchOffRect(int row) { return Rect{2, 256 + kRowPitch * row, 14, 297 + kRowPitch * row}; }
// Where the loop switch's on picture goes.
constexpr Point loopSwitchOnPoint(int row) { return Point{2, 287 + kRowPitch * row}; }
constexpr Rect labelStripRect(int row) { return Rect{33, 257 + kRowPitch * row, 330, 269 + kRowPitch * row}; }
constexpr Point labelTextPoint(int row) { return Point{35, 258 + kRowPitch * row}; }
constexpr Rect monitorRect(int channel) {
  return Rect{20, 273 + kRowPitch * channel, 20 + kMonitorWidth, 273 + kRowPitch * channel + kMonitorHeight};
}

// The thumbnail cell and the highlight frame of a key; none for key indexes 30
// and above, which have no cell (their row would lie below the panel).
std::optional<Point> thumbnailCellPoint(unsigned keyIndex);
std::optional<Point> highlightPoint(unsigned keyIndex);
// The 20 x 15 cell as a rectangle, for restoring it.
std::optional<Rect> thumbnailCellRect(unsigned keyIndex);

// The mouse regions, bounds inclusive: a row's folder button, loop switch and
// monitor box. They do not overlap, so a point is in at most one.
enum class PanelRegion { None, FolderButton, LoopSwitch, MonitorBox };

struct PanelHit {
  PanelRegion region = PanelRegion::None;
  int row = -1;
  bool operator==(const PanelHit&) const = default;
};

PanelHit panelHitAt(int x, int y);
