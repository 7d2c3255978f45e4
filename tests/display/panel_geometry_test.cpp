/*
 * Checks the arithmetic that places the panel's parts, with no surface involved. One direction
 * turns a clicked point into a region and its row, the other turns a key or row into the point or
 * rectangle where it is drawn. The three rows repeat every 48 pixels. Rectangles exclude their
 * right and bottom edges, while the click ranges noted in the table include them.
 */
#include <gtest/gtest.h>

#include "display/panel_geometry.h"

namespace {

// A default PanelHit stands for no region, and the whole value is compared, row included.
constexpr PanelHit kNone{};
constexpr PanelHit folder(int row) { return {PanelRegion::FolderButton, row}; }
constexpr PanelHit loop(int row) { return {PanelRegion::LoopSwitch, row}; }
constexpr PanelHit monitor(int row) { return {PanelRegion::MonitorBox, row}; }

}  // namespace

TEST(PanelHitAt, ClickPoints) {
  struct Case { int x, y; PanelHit hit; };
  const Case cases[] = {
      // folder buttons: x 20..31, y 259..267 + 48 r
      {20, 259, folder(0)}, {31, 267, folder(0)}, {25, 263, folder(0)},
      {32, 267, kNone}, {20, 258, kNone}, {20, 268, kNone},
      {20, 307, folder(1)}, {31, 315, folder(1)}, {20, 355, folder(2)}, {31, 363, folder(2)}, {31, 364, kNone},
      // loop switches: x 0..16, y 254..299 + 48 r
      {16, 299, loop(0)}, {0, 254, loop(0)}, {16, 300, kNone}, {16, 301, kNone}, {0, 302, loop(1)},
      {16, 347, loop(1)}, {0, 350, loop(2)}, {16, 395, loop(2)}, {17, 280, kNone}, {-1, 280, kNone},
      {0, 253, kNone},
      // monitor boxes: x 19..50, y 272..295 + 48 r
      {19, 272, monitor(0)}, {50, 295, monitor(0)}, {51, 280, kNone}, {19, 271, kNone},
      {19, 320, monitor(1)}, {50, 343, monitor(1)}, {19, 368, monitor(2)}, {50, 391, monitor(2)},
      {19, 367, kNone}, {35, 392, kNone},
      // the preview and the thumbnails are no regions
      {200, 100, kNone}, {90, 280, kNone}, {333, 395, kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(panelHitAt(c.x, c.y), c.hit) << c.x << ", " << c.y;
}

TEST(PanelGeometry, CellsAndFrames) {
  struct Case { unsigned key; std::optional<Point> cell, frame; };
  const Case cases[] = {
      {0, Point{84, 273}, Point{83, 272}},
      {9, Point{309, 273}, Point{308, 272}},
      {13, Point{159, 321}, Point{158, 320}},
      {29, Point{309, 369}, Point{308, 368}},
      {30, std::nullopt, std::nullopt},
      {35, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thumbnailCellPoint(c.key), c.cell) << c.key;
    EXPECT_EQ(highlightPoint(c.key), c.frame) << c.key;
  }
}

TEST(PanelGeometry, RowRectangles) {
  struct Case { Rect actual, expected; };
  const Case cases[] = {
      {rowBandRect(0), {0, 254, 333, 299}},       {rowBandRect(2), {0, 350, 333, 395}},
      {loopSwitchOffRect(1), {2, 304, 14, 345}},  {labelStripRect(0), {33, 257, 330, 269}},
      {monitorRect(0), {20, 273, 50, 295}},       {monitorRect(2), {20, 369, 50, 391}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
  // Row 1 is one step down: 287 + 48 = 335.
  EXPECT_EQ(loopSwitchOnPoint(1), (Point{2, 335}));
  EXPECT_EQ(labelTextPoint(2), (Point{35, 354}));
}
