/*
 * Draws parts of the control panel into a back buffer and checks the result pixel by pixel. The
 * back buffer starts as the single value kBack and the background holds a changing pattern, so
 * changed() counts what was written and restored() tells whether a rectangle was copied from the
 * same place in the background. Clips come from a ClipMatrix, while the folder labels and loop
 * switches are handed to the draw calls. Drawings accumulate within a test, so later checks rest
 * on earlier calls.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "display/control_panel.h"
#include "display/label_painter.h"
#include "display/panel_geometry.h"
#include "matrix/clip_matrix.h"
#include "panel_fixture.h"

namespace {

// The base classes are constructed before the members, so the surfaces are filled before the panel
// is built from them.
struct ControlPanelTest : testing::Test, PanelSurfaces {
  ControlPanel panel{backBuffer, background, bitmaps};
  ClipMatrix matrix;
  std::array<std::string, 3> rowLabel;
  std::array<bool, 3> loopSwitch{};

  // Installs a new slot and destroys the one that was there, so a reference or pointer to the old
  // slot must not be used after a second call for the same bank and scan.
  ClipSlot& clip(int bank, int scan, const std::string& path) {
    auto& slot = matrix.slots[static_cast<size_t>(bank)][static_cast<size_t>(scan)];
    slot = std::make_unique<ClipSlot>();
    slot->path = path;
    slot->loaded = true;
    return *slot;
  }
};

const uint16_t kWhite = packRgb(PixelLayout::Rgb565, 255, 255, 255);
const uint16_t kHighlightFill = packRgb(PixelLayout::Rgb565, 223, 144, 32);

}  // namespace

TEST_F(ControlPanelTest, HighlightDrawnAndErasedAtTheKeysCell) {
  // Key 13 is column 3 of row 1, so its cell is at 84 + 3 * 25 = 159 and 273 + 48 = 321. The frame
  // starts one pixel up and left of that, and its 22 by 17 pixels end at (179, 336).
  panel.highlightKey(13, true);
  EXPECT_EQ(backBuffer->pixel(158, 320), kWhite);
  EXPECT_EQ(backBuffer->pixel(179, 336), kWhite);
  EXPECT_EQ(backBuffer->pixel(159, 321), kHighlightFill);
  EXPECT_EQ(changed(), 22 * 17);

  panel.highlightKey(29, true);
  EXPECT_EQ(backBuffer->pixel(308, 368), kWhite);
  EXPECT_EQ(backBuffer->pixel(329, 384), kWhite);

  panel.highlightKey(13, false);
  EXPECT_TRUE(restored(158, 320, 180, 337));
  // Only key 29's frame remains drawn; the restored cell is the background's.
  EXPECT_FALSE(restored(308, 368, 330, 385));
  // One pixel left of the erased frame is still kBack, so erasing copies the frame's rectangle and
  // no more.
  EXPECT_EQ(backBuffer->pixel(157, 320), kBack);
}

TEST_F(ControlPanelTest, KeysWithoutACellDrawNothing) {
  // The panel has 30 cells, keys 0 to 29, so both drawing and erasing must do nothing from 30 up.
  panel.highlightKey(35, true);
  panel.highlightKey(30, false);
  EXPECT_EQ(changed(), 0);
}

TEST_F(ControlPanelTest, LoopSwitchOnThenOff) {
  loopSwitch[0] = true;
  // The switch picture of row 0 starts at (2, 287), and the rows below are 48 pixels apart.
  panel.drawLoopSwitches(loopSwitch);
  Surface picture(13, 11, PixelLayout::Rgb565);
  ASSERT_TRUE(bitmaps.drawAt(picture, kLoopSwitchPicture, 0, 0));
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 13; ++x) ASSERT_EQ(backBuffer->pixel(2 + x, 287 + y), picture.pixel(x, y)) << x << "," << y;
  // The other rows' switches are off: their strips come from the background.
  EXPECT_TRUE(restored(2, 304, 14, 345));
  EXPECT_TRUE(restored(2, 352, 14, 393));

  loopSwitch[0] = false;
  panel.drawLoopSwitches(loopSwitch);
  EXPECT_TRUE(restored(2, 256, 14, 297));
}

TEST_F(ControlPanelTest, LoopSwitchLeavesNothingBehindOnTheRealBackground) {
  // Both surfaces get the same picture, so they agree everywhere at the start and any difference
  // later was left by a switch.
  ASSERT_TRUE(bitmaps.loadInto(*background, kBackgroundPicture, 334, 396));
  ASSERT_TRUE(bitmaps.loadInto(*backBuffer, kBackgroundPicture, 334, 396));
  for (int r = 0; r < 3; ++r) {
    loopSwitch[static_cast<size_t>(r)] = true;
    panel.drawLoopSwitches(loopSwitch);
    // Without this the check after switching off would also pass if the switch had not been drawn
    // at all.
    EXPECT_FALSE(restored(2, 256 + 48 * r, 15, 298 + 48 * r)) << r;
    loopSwitch[static_cast<size_t>(r)] = false;
    panel.drawLoopSwitches(loopSwitch);
    // The picture's outer column and row lie outside what is restored; they
    // must match the background already.
    EXPECT_TRUE(restored(0, 0, 334, 396)) << r;
  }
}

TEST_F(ControlPanelTest, RestoreRowCopiesTheBandOnly) {
  // The band is 333 pixels wide on a surface of 334, so column 333 keeps its old value, as do the
  // lines just above and below.
  panel.restoreRow(1);
  EXPECT_TRUE(restored(0, 302, 333, 347));
  EXPECT_EQ(backBuffer->pixel(333, 310), kBack);
  EXPECT_EQ(backBuffer->pixel(0, 301), kBack);
  EXPECT_EQ(backBuffer->pixel(0, 347), kBack);
  // This count works because no background pixel in the band happens to equal kBack; one that did
  // would be copied but not counted.
  EXPECT_EQ(changed(), 333 * 45);
}

TEST_F(ControlPanelTest, ChannelMonitorShrinksTheFrameIntoItsBox) {
  // A pixel holds its column plus 1000 for each band of 12 lines. The largest is 319 + 19000,
  // which fits 16 bits, and none equals kBack, so the count of changed pixels is exact.
  Surface frame(320, 240, PixelLayout::Rgb565);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) frame.mutableRow(y)[x] = static_cast<uint16_t>(x + 1000 * (y / 12));
  // Rows run from 0 to 2. A row outside them or a missing frame returns false and draws nothing.
  EXPECT_FALSE(panel.drawChannelMonitor(3, &frame));
  EXPECT_FALSE(panel.drawChannelMonitor(1, nullptr));
  EXPECT_EQ(changed(), 0);

  ASSERT_TRUE(panel.drawChannelMonitor(1, &frame));
  EXPECT_EQ(changed(), 30 * 22);
  for (int x = 0; x < 30; ++x) EXPECT_EQ(backBuffer->pixel(20 + x, 321), frame.pixel(x * 320 / 30, 0));
  EXPECT_EQ(backBuffer->pixel(49, 342), frame.pixel(29 * 320 / 30, 21 * 240 / 22));
  EXPECT_EQ(backBuffer->pixel(50, 342), kBack);
}

TEST_F(ControlPanelTest, ThumbnailsOfTheSelectedBankAndEmptyCellsElsewhere) {
  ClipSlot& w = clip(0, 17, "/v/w.avi");  // W: key 11
  w.thumbnail = std::make_unique<Surface>(20, 15, PixelLayout::Rgb565);
  w.thumbnail->fill(0x0777);
  clip(0, 18, "/v/e.avi");  // E: a slot without a thumbnail
  ClipSlot& other = clip(1, 2, "/v/one.avi");
  other.thumbnail = std::make_unique<Surface>(20, 15, PixelLayout::Rgb565);
  other.thumbnail->fill(0x0555);

  // The frame is drawn first because the thumbnails must fit inside it without erasing it.
  panel.highlightKey(11, true);  // W plays
  panel.drawThumbnails(matrix);
  EXPECT_EQ(backBuffer->pixel(109, 321), 0x0777);
  EXPECT_EQ(backBuffer->pixel(128, 335), 0x0777);
  EXPECT_EQ(backBuffer->pixel(108, 320), kWhite);  // inside its frame
  // Every other cell is the background's, E's and those of empty keys alike;
  // nothing outside the cells is touched.
  for (unsigned i = 0; i < 30; ++i) {
    if (i == 11) continue;
    const int x = 84 + 25 * static_cast<int>(i % 10), y = 273 + 48 * static_cast<int>(i / 10);
    EXPECT_TRUE(restored(x, y, x + 20, y + 15)) << i;
  }
  // Thirty cells of 300 pixels make 9000, and W's frame adds the 74 pixels around its cell, 374 -
  // 300.
  EXPECT_EQ(changed(), 30 * 20 * 15 + 22 * 17 - 20 * 15);

  // Bank 1 selected: W's cell is emptied inside the frame it keeps.
  matrix.currentBank = 1;
  panel.drawThumbnails(matrix);
  // Bank 1 has no clip on W's key, so the old thumbnail has to be overwritten with background
  // rather than left.
  EXPECT_TRUE(restored(109, 321, 129, 336));
  EXPECT_EQ(backBuffer->pixel(108, 320), kWhite);
  // The clip on scan 2 of bank 1 belongs to key 0, the first cell.
  EXPECT_EQ(backBuffer->pixel(84, 273), 0x0555);
}

namespace {

// The strip of a row as drawLabelTexts draws the text alone over the
// background; nothing for no text.
std::unique_ptr<Surface> expectedStrip(const Surface& background, int row, const std::string& text) {
  // Starts from a full copy of the background, because the back buffer must show the same pixels
  // around and between the letters.
  auto s = std::make_unique<Surface>(334, 396, PixelLayout::Rgb565);
  for (int y = 0; y < 396; ++y)
    for (int x = 0; x < 334; ++x) s->mutableRow(y)[x] = background.pixel(x, y);
  if (!text.empty()) {
    const LabelText t{labelTextPoint(row), text};
    drawLabelTexts(*s, std::span<const LabelText>(&t, 1));
  }
  return s;
}

}  // namespace

TEST_F(ControlPanelTest, LabelsNameThePlayingClipElseTheFolder) {
  struct Case { const char* playing; const char* folder; const char* shown; };
  const Case cases[] = {
      {"/v/loops/a.avi", "set2/", "loops/a.avi"},
      {nullptr, "set2/", "set2/"},
      {"/a.avi", "set2/", ""},  // a clip in the root folder gives no label
      {nullptr, "", ""},
  };
  for (const Case& c : cases) {
    // Cleared before clip() replaces the slot, so that no channel keeps a pointer to the destroyed
    // one.
    matrix.channelClip = {};
    if (c.playing) matrix.channelClip[1] = &clip(0, 17, c.playing);
    rowLabel = {"", c.folder, ""};
    // Refilled for each case, otherwise a strip left from the case before could pass as a restored
    // one.
    backBuffer->fill(kBack);
    ASSERT_TRUE(panel.drawLabels(matrix, rowLabel));
    const auto expectedPtr = expectedStrip(*background, 1, c.shown);
    const Surface& expected = *expectedPtr;
    int differing = 0, inked = 0;
    for (int y = 305; y < 317; ++y)
      for (int x = 33; x < 330; ++x) {
        differing += backBuffer->pixel(x, y) != expected.pixel(x, y);
        // Neither the background pattern nor kBack contains 0, so black pixels in the strip can
        // only be text.
        inked += backBuffer->pixel(x, y) == 0;
      }
    EXPECT_EQ(differing, 0) << c.shown;
    // Guards against both strips being empty where a label is due, which the comparison alone
    // would accept.
    EXPECT_EQ(inked > 0, *c.shown != '\0') << c.shown;
    // All three strips were restored first.
    EXPECT_TRUE(restored(33, 257, 330, 269)) << c.shown;
    EXPECT_TRUE(restored(33, 353, 330, 365)) << c.shown;
  }
}

TEST_F(ControlPanelTest, LabelTextIsBlackOnTheLabelColourFromItsCorner) {
  rowLabel = {"set1/", "", ""};
  ASSERT_TRUE(panel.drawLabels(matrix, rowLabel));
  const uint16_t labelBack = packRgb(PixelLayout::Rgb565, 222, 148, 41);
  // The bounds start the wrong way round, so the first black pixel sets all four and the rest
  // widen the box.
  int ink = 0, left = 334, right = 0, top = 396, bottom = 0;
  for (int y = 250; y < 280; ++y)
    for (int x = 0; x < 334; ++x) {
      const uint16_t p = backBuffer->pixel(x, y);
      if (p != 0) continue;
      ++ink;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  EXPECT_GT(ink, 10);
  EXPECT_GE(left, 35);
  // Five characters of a fixed-pitch face 10 pixels high stay within 50
  // pixels; glyphs scattered across the strip would not.
  EXPECT_LT(right, 35 + 50);
  EXPECT_GE(top, 258);
  EXPECT_LE(bottom, 268);  // 10 pixels high at most
  // The corner at the text point shows the fill behind the letters, not the background pattern.
  EXPECT_EQ(backBuffer->pixel(35, 258), labelBack);
}

TEST_F(ControlPanelTest, NoDrawingOnALockedBackBuffer) {
  rowLabel = {"set1/", "", ""};
  backBuffer->setLockable(false);
  EXPECT_FALSE(panel.drawLabels(matrix, rowLabel));
  backBuffer->setLockable(true);
  // The restoring of the strips is also held back, not just the text.
  EXPECT_EQ(changed(), 0);
}

TEST_F(ControlPanelTest, LongLabelsRunToTheRightEdge) {
  rowLabel = {std::string(200, 'x') + "/", "", ""};
  ASSERT_TRUE(panel.drawLabels(matrix, rowLabel));
  int inkBeyondStrip = 0;
  for (int y = 258; y < 269; ++y)
    for (int x = 330; x < 334; ++x) inkBeyondStrip += backBuffer->pixel(x, y) == 0;
  // The strip ends at column 330, but the text is cut only by the surface, so letters reach
  // columns 330 to 333.
  EXPECT_GT(inkBeyondStrip, 0);
}
