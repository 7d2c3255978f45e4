// The stretching and the unscaled blit, clipping and refusal, and the quad effect.
#include <gtest/gtest.h>

#include "pixels/blit.h"
#include "compositor/effect_ops.h"
#include "pixel_test_support.h"

namespace {

// Every pixel holds its own coordinates, so a copy shows where it came from.
void fillCoordinates(Surface& s) {
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0; x < s.width(); ++x) s.mutableRow(y)[x] = static_cast<uint16_t>(y << 8 | x);
}

uint16_t at(int x, int y) { return static_cast<uint16_t>(y << 8 | x); }

TEST(Blt, HalvesByTakingEverySecondPixel) {
  Surface src(8, 6, PixelLayout::Rgb565), dst(4, 3, PixelLayout::Rgb565);
  fillCoordinates(src);
  ASSERT_TRUE(blt(dst, nullptr, src, nullptr));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.pixel(x, y), at(2 * x, 2 * y));
}

TEST(Blt, HalvingClippedAtTheLeftStartsAtTheFirstVisiblePixel) {
  Surface src(40, 4, PixelLayout::Rgb565), dst(12, 2, PixelLayout::Rgb565);
  fillCoordinates(src);
  dst.fill(0xFFFF);
  const Rect d{-3, 0, 17, 2};  // 20 x 2 from 40 x 4, three columns off the left
  ASSERT_TRUE(blt(dst, &d, src, nullptr));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 12; ++x) EXPECT_EQ(dst.pixel(x, y), at(2 * (x + 3), 2 * y)) << x << "," << y;
}

TEST(Blt, DoublesAndKeepsItsScaleWhenTheDestinationIsClipped) {
  Surface src(4, 4, PixelLayout::Rgb565), dst(6, 6, PixelLayout::Rgb565);
  fillCoordinates(src);
  dst.fill(0xFFFF);
  const Rect d{-2, 2, 6, 10};  // 8 x 8 from a 4 x 4 source, hanging off left and bottom
  ASSERT_TRUE(blt(dst, &d, src, nullptr));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(dst.pixel(x, y), y < 2 ? 0xFFFF : at((x + 2) / 2, (y - 2) / 2)) << x << "," << y;
}

TEST(Blt, RefusesWhatIsOutsideOrUnlockable) {
  Surface src(4, 4, PixelLayout::Rgb565), dst(4, 4, PixelLayout::Rgb565);
  dst.fill(7);
  const Rect outside{10, 10, 20, 20};
  EXPECT_FALSE(blt(dst, &outside, src, nullptr));
  EXPECT_FALSE(blt(dst, nullptr, src, &outside));
  const Rect empty{1, 1, 1, 3};
  EXPECT_FALSE(blt(dst, &empty, src, nullptr));
  src.setLockable(false);
  EXPECT_FALSE(blt(dst, nullptr, src, nullptr));
  EXPECT_EQ(dst.pixel(0, 0), 7);
  EXPECT_FALSE(dst.isLocked() || src.isLocked());
}

// Within one surface, every way a stretch can overlap itself gives what the
// same stretch from a separate copy gives.
TEST(Blt, WithinOneSurfaceEqualsTheStretchFromACopy) {
  struct Case {
    Rect dst, src;
  };
  const Case cases[] = {
      {{0, 0, 8, 6}, {0, 0, 16, 12}},   // shrink towards the origin: runs forward
      {{8, 6, 16, 12}, {0, 0, 16, 12}},  // shrink away from it
      {{0, 0, 16, 12}, {4, 3, 12, 9}},  // grow the middle over everything
      {{3, 1, 13, 9}, {2, 2, 12, 10}},  // same size, shifted right and up
      {{1, 3, 11, 11}, {2, 2, 12, 10}},  // same size, shifted left and down
      {{0, 0, 10, 8}, {2, 2, 12, 10}},   // same size, towards the origin
      {{6, 4, 16, 12}, {2, 2, 12, 10}},  // same size, away from it
      {{4, 4, 16, 12}, {0, 0, 6, 4}},   // grow away from the origin: runs backward
  };
  for (const Case& c : cases) {
    Surface self(16, 12, PixelLayout::Rgb565), original(16, 12, PixelLayout::Rgb565),
        want(16, 12, PixelLayout::Rgb565);
    fillCoordinates(self);
    fillCoordinates(original);
    fillCoordinates(want);
    ASSERT_TRUE(blt(want, &c.dst, original, &c.src));
    ASSERT_TRUE(blt(self, &c.dst, self, &c.src));
    EXPECT_EQ(pixelsOf(self), pixelsOf(want)) << c.dst.left << "," << c.dst.top;
    EXPECT_FALSE(self.isLocked());
  }
}

// 1:1 is a plain copy: pixel (x, y) of the destination rectangle takes the
// source's (x - d.left + s.left, y - d.top + s.top); what falls off the
// destination is cut off, and nothing outside the rectangle changes.
TEST(Blt, SameSizeCopiesThePixelsUnderTheRectangle) {
  const Rect cases[][2] = {
      {{1, 2, 7, 7}, {0, 0, 6, 5}},   // all of it, inside
      {{-2, -1, 4, 4}, {0, 0, 6, 5}},  // off the top left
      {{5, 5, 11, 10}, {0, 0, 6, 5}},  // off the bottom right
      {{2, 0, 5, 2}, {3, 3, 6, 5}},    // a part of the source
  };
  Surface src(6, 5, PixelLayout::Rgb565);
  fillCoordinates(src);
  for (const auto& c : cases) {
    const Rect& d = c[0];
    const Rect& r = c[1];
    Surface dst(8, 8, PixelLayout::Rgb565);
    dst.fill(0x5555);
    ASSERT_TRUE(blt(dst, &d, src, &r));
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const bool inside = x >= d.left && x < d.right && y >= d.top && y < d.bottom;
        const uint16_t want = inside ? src.pixel(x - d.left + r.left, y - d.top + r.top) : 0x5555;
        ASSERT_EQ(dst.pixel(x, y), want) << d.left << "," << d.top << " at " << x << "," << y;
      }
  }
}

TEST(BltFast, CopiesUnscaledAndClipsAtEveryEdge) {
  Surface src(6, 6, PixelLayout::Rgb565);
  fillCoordinates(src);
  struct Case {
    int x, y;
    Rect srcRect;
  };
  const Case cases[] = {{1, 1, {0, 0, 3, 3}}, {-2, 0, {0, 0, 4, 4}}, {3, 3, {1, 1, 6, 6}}, {0, -1, {-1, 0, 3, 3}}};
  for (const Case& c : cases) {
    Surface dst(5, 5, PixelLayout::Rgb565);
    dst.fill(0xFFFF);
    ASSERT_TRUE(bltFast(dst, c.x, c.y, src, &c.srcRect));
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 5; ++x) {
        const int sx = x - c.x + c.srcRect.left, sy = y - c.y + c.srcRect.top;
        const bool inside = sx >= std::max(c.srcRect.left, 0) && sx < c.srcRect.right &&
                            sy >= std::max(c.srcRect.top, 0) && sy < c.srcRect.bottom;
        EXPECT_EQ(dst.pixel(x, y), inside ? at(sx, sy) : 0xFFFF) << x << "," << y << " case " << c.x;
      }
    }
  }
}

TEST(BltFast, OverlappingCopyWithinOneSurfaceReadsBeforeItWrites) {
  Surface s(8, 8, PixelLayout::Rgb565);
  fillCoordinates(s);
  const Rect r{0, 0, 6, 6};
  ASSERT_TRUE(bltFast(s, 2, 2, s, &r));
  for (int y = 2; y < 8; ++y)
    for (int x = 2; x < 8; ++x) EXPECT_EQ(s.pixel(x, y), at(x - 2, y - 2));
}

TEST(BltFast, RefusesUnlockableOrOffTheSurface) {
  Surface src(4, 4, PixelLayout::Rgb565), dst(4, 4, PixelLayout::Rgb565);
  dst.fill(3);
  EXPECT_FALSE(bltFast(dst, 4, 0, src, nullptr));
  dst.setLockable(false);
  EXPECT_FALSE(bltFast(dst, 0, 0, src, nullptr));
  dst.setLockable(true);
  EXPECT_EQ(dst.pixel(0, 0), 3);
  EXPECT_FALSE(dst.isLocked() || src.isLocked());
}

TEST(Quad, LeftRedRightBlueGivesFourHalfRedHalfBlueCopies) {
  PixelFrame frame(kDesignCanvas.width, kDesignCanvas.height, PixelLayout::Rgb565);
  for (int y = 0; y < kDesignCanvas.height; ++y)
    for (int x = 0; x < kDesignCanvas.width; ++x) frame.mutableRow(y)[x] = x < 160 ? 0xF800 : 0x001F;
  EXPECT_EQ(EffectOps().quad(frame), 1);
  for (int y = 0; y < kDesignCanvas.height; ++y)
    for (int x = 0; x < kDesignCanvas.width; ++x)
      ASSERT_EQ(frame.pixel(x, y), x % 160 < 80 ? 0xF800 : 0x001F) << x << "," << y;
  EXPECT_FALSE(frame.isLocked());
}

TEST(Quad, IsTheWholePictureAtHalfSizeFourTimes) {
  PixelFrame frame(kDesignCanvas.width, kDesignCanvas.height, PixelLayout::Rgb555);
  fillRandom(frame, 21);
  PixelFrame original(kDesignCanvas.width, kDesignCanvas.height, PixelLayout::Rgb555);
  for (int y = 0; y < kDesignCanvas.height; ++y) std::copy(frame.row(y), frame.row(y) + kDesignCanvas.width, original.mutableRow(y));
  EffectOps().quad(frame);
  for (int y = 0; y < kDesignCanvas.height; ++y)
    for (int x = 0; x < kDesignCanvas.width; ++x)
      ASSERT_EQ(frame.pixel(x, y), original.pixel(2 * (x % 160), 2 * (y % 120))) << x << "," << y;
}

TEST(Quad, AnUnlockableFrameStaysAsItWasAndTheResultIs1) {
  PixelFrame frame(kDesignCanvas.width, kDesignCanvas.height, PixelLayout::Rgb565);
  fillRandom(frame, 22);
  const auto before = pixelsOf(frame);
  frame.setLockable(false);
  EXPECT_EQ(EffectOps().quad(frame), 1);
  EXPECT_EQ(pixelsOf(frame), before);
}

}  // namespace
