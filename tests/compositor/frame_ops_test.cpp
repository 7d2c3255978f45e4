// The frame operations (locking, layout, both frames) on every path.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <numeric>

#include "compositor/blend_ops.h"
#include "compositor/effect_ops.h"
#include "pixel_test_support.h"

namespace {

// The operations under test, as values, so that tables and loops can run them all through apply().
// A new one needs a case in both switches below and an entry in kOps.
enum class Op { CrossFade, SelfWeighted, Difference, Copy, Invert };

const char* nameOf(Op op) {
  switch (op) {
    case Op::CrossFade: return "crossFade";
    case Op::SelfWeighted: return "selfWeighted";
    case Op::Difference: return "difference";
    case Op::Copy: return "copy";
    case Op::Invert: return "invert";
  }
  // Reached only by a value that is no enumerator; running off the end of the function instead
  // would be undefined.
  return "?";
}

// Runs one operation with the result going into a. Only CrossFade reads mix, and Invert leaves b
// alone, so the tests may pass anything there. The operation's own result is handed back: 1 when
// done, 0 when refused.
int apply(Op op, PixelFrame& a, PixelFrame& b, uint8_t mix) {
  BlendOps blends;
  EffectOps effects;
  switch (op) {
    case Op::CrossFade: return blends.crossFade(a, b, mix);
    case Op::SelfWeighted: return blends.selfWeighted(a, b);
    case Op::Difference: return blends.difference(a, b);
    case Op::Copy: return blends.copy(a, b);
    case Op::Invert: return effects.invert(a);
  }
  // The same value as a refusal, so a test that expects 1 fails on an operation without a case.
  return 0;
}

// The random, failed-lock and any-width tests loop over this list; an operation left out here is
// skipped by them without a word.
constexpr std::array<Op, 5> kOps{Op::CrossFade, Op::SelfWeighted, Op::Difference, Op::Copy, Op::Invert};

// One pixel of each case fills both frames; every pixel of the result must be
// the expected one. Worked values and anything a random test ever caught.
struct PixelCase {
  Op op;
  PixelLayout layout;
  // Fills the first frame, which the operation overwrites with its result.
  uint16_t upper;
  uint16_t lower;
  // The cross-fade level; the other operations ignore it.
  uint8_t mix;
  uint16_t expected;
};

constexpr PixelLayout k565 = PixelLayout::Rgb565, k555 = PixelLayout::Rgb555;

// The cross-fade values fit (upper * level + lower * (31 - level)) / 32 on five-bit fields,
// divided once after adding: white over black at 15 gives 31 * 15 / 32 = 14, and equal fields of
// 31 give 31 * 31 / 32 = 30. In Rgb555 a difference clears bit 15, while an inversion flips it and
// a copy carries it over. The size must follow the rows: with a row fewer, the array would end in
// an all-zero CrossFade case without any error.
constexpr std::array<PixelCase, 27> kPixelCases{{
    // Self-weighted white over black and black over white.
    {Op::SelfWeighted, k565, 0xFFFF, 0x0000, 0, 0xF7DE},
    {Op::SelfWeighted, k565, 0x0000, 0xFFFF, 0, 0xF7DE},
    {Op::SelfWeighted, k555, 0x7FFF, 0x0000, 0, 0x7BDE},
    {Op::SelfWeighted, k555, 0x0000, 0x7FFF, 0, 0x7BDE},
    // Upper 16 over lower 31 gives 22, over 0 gives 8 (blue, then red of Rgb555).
    {Op::SelfWeighted, k565, 0x0010, 0x001F, 0, 0x0016},
    {Op::SelfWeighted, k565, 0x0010, 0x0000, 0, 0x0008},
    {Op::SelfWeighted, k555, 0x4000, 0x7C00, 0, 0x5800},
    // Bit 15 of Rgb555 belongs to no field and comes out 0.
    {Op::SelfWeighted, k555, 0xFFFF, 0xFFFF, 0, 0x7BDE},
    {Op::Difference, k565, 0xFFFF, 0x07E0, 0, 0xF81F},
    {Op::Difference, k565, 0x07E0, 0xFFFF, 0, 0xF81F},
    {Op::Difference, k565, 0x1234, 0x1234, 0, 0x0000},
    {Op::Difference, k555, 0x8000, 0x0000, 0, 0x0000},
    {Op::Difference, k555, 0x7C1F, 0x03E0, 0, 0x7FFF},
    // Cross-fade at 15 of white over black: red 14, green 28, blue 14.
    {Op::CrossFade, k565, 0xFFFF, 0x0000, 15, 0x738E},
    {Op::CrossFade, k555, 0x7FFF, 0x0000, 15, 0x39CE},
    // A level above 31 counts as 15.
    {Op::CrossFade, k565, 0xFFFF, 0x0000, 200, 0x738E},
    {Op::CrossFade, k565, 0xFFFF, 0x0000, 32, 0x738E},
    // Equal frames lose one step per 5-bit field; a 565 green of 63 becomes 60.
    {Op::CrossFade, k565, 0x07E0, 0x07E0, 31, 0x0780},
    {Op::CrossFade, k565, 0x07E0, 0x07E0, 0, 0x0780},
    {Op::CrossFade, k565, 0xF81F, 0xF81F, 15, 0xF01E},
    {Op::CrossFade, k555, 0x7FFF, 0x7FFF, 7, 0x7BDE},
    {Op::CrossFade, k565, 0x0021, 0x0021, 15, 0x0000},
    {Op::CrossFade, k565, 0x0000, 0xFFFF, 31, 0x0000},
    {Op::Invert, k565, 0x0000, 0, 0, 0xFFFF},
    {Op::Invert, k565, 0xF81F, 0, 0, 0x07E0},
    {Op::Invert, k555, 0x7C00, 0, 0, 0x83FF},
    {Op::Copy, k555, 0x0000, 0x9876, 0, 0x9876},
}};

// Runs every test once for each path in allPaths(). The path is chosen when the member is built,
// before SetUp, and a fatal failure there keeps the test body from running on a path that could
// not be chosen.
class FrameOps : public ::testing::TestWithParam<SimdPath> {
 protected:
  void SetUp() override { ASSERT_TRUE(path_.ok()); }
  ActivePath path_{GetParam()};
};

TEST_P(FrameOps, SinglePixelTable) {
  for (const PixelCase& c : kPixelCases) {
    PixelFrame upper(kDesignCanvas.width, kDesignCanvas.height, c.layout), lower(kDesignCanvas.width, kDesignCanvas.height, c.layout);
    upper.fill(c.upper);
    lower.fill(c.lower);
    ASSERT_EQ(apply(c.op, upper, lower, c.mix), 1);
    const std::vector<uint16_t> got = pixelsOf(upper);
    // Every pixel is counted, so one wrong pixel at the end of a row is enough to fail. The
    // message prints only the first pixel, which may be right when the wrong one lies further on.
    EXPECT_EQ(static_cast<size_t>(std::count(got.begin(), got.end(), c.expected)), kDesignCanvas.pixels())
        << nameOf(c.op) << std::hex << " 0x" << c.upper << " 0x" << c.lower << ": got 0x" << got[0];
  }
}

TEST_P(FrameOps, RandomFramesMatchTheReferenceAndLeaveTheSecondFrame) {
  for (PixelLayout layout : {k565, k555}) {
    for (Op op : kOps) {
      PixelFrame want(kDesignCanvas.width, kDesignCanvas.height, layout), got(kDesignCanvas.width, kDesignCanvas.height, layout),
          lower(kDesignCanvas.width, kDesignCanvas.height, layout);
      // Both destinations get the same seed and so start out equal; the second frame gets another,
      // or a difference would be 0 everywhere.
      fillRandom(want, 1);
      fillRandom(got, 1);
      fillRandom(lower, 2);
      const std::vector<uint16_t> lowerBefore = pixelsOf(lower);
      {
        // The block ends the scalar path before the next call, which has to run on the fixture's
        // path. Without it the reference would be compared with itself.
        ActivePath scalar(SimdPath::Scalar);
        ASSERT_EQ(apply(op, want, lower, 21), 1);
      }
      ASSERT_EQ(apply(op, got, lower, 21), 1);
      EXPECT_EQ(pixelsOf(got), pixelsOf(want)) << nameOf(op);
      EXPECT_EQ(pixelsOf(lower), lowerBefore) << nameOf(op);
      EXPECT_FALSE(got.isLocked() || lower.isLocked());
    }
  }
}

TEST_P(FrameOps, CrossFadeKeepsTheLowestGreenBitOfRgb565Clear) {
  PixelFrame upper(kDesignCanvas.width, kDesignCanvas.height, k565), lower(kDesignCanvas.width, kDesignCanvas.height, k565);
  fillRandom(upper, 3);
  fillRandom(lower, 4);
  BlendOps().crossFade(upper, lower, 11);
  // Green takes bits 5 to 10 in Rgb565, so 0x0020 is its lowest bit. The fade works on five bits
  // of green, which leaves this one 0.
  for (uint16_t p : pixelsOf(upper)) ASSERT_EQ(p & 0x0020, 0);
}

TEST_P(FrameOps, InvertTwiceRestoresTheFrame) {
  PixelFrame frame(kDesignCanvas.width, kDesignCanvas.height, k555);
  fillRandom(frame, 5);
  const auto before = pixelsOf(frame);
  EffectOps().invert(frame);
  // Without this check an inversion that did nothing would pass the test.
  EXPECT_NE(pixelsOf(frame), before);
  EffectOps().invert(frame);
  EXPECT_EQ(pixelsOf(frame), before);
}

// A blend of a frame with itself locks it once and is still the blend.
TEST_P(FrameOps, AFrameBlendedWithItself) {
  PixelFrame frame(kDesignCanvas.width, kDesignCanvas.height, k565);
  frame.fill(0x07E0);
  ASSERT_EQ(BlendOps().crossFade(frame, frame, 15), 1);
  // Green 63 fades to 60, as in the table for equal frames. The pixel is the last of the 320 x 240
  // canvas, so the blend must have reached the far corner.
  EXPECT_EQ(frame.pixel(319, 239), 0x0780);
  EXPECT_FALSE(frame.isLocked());
}

// A frame that cannot be locked: nothing changes, nothing stays locked.
TEST_P(FrameOps, FailedLocksLeaveTheDestinationAndUnlockEverything) {
  for (Op op : kOps) {
    for (int refused = 0; refused < 2; ++refused) {
      // Invert takes one frame only, so refusing the second would not make it fail.
      if (op == Op::Invert && refused == 1) continue;
      PixelFrame first(kDesignCanvas.width, kDesignCanvas.height, k565), second(kDesignCanvas.width, kDesignCanvas.height, k565);
      fillRandom(first, 6);
      fillRandom(second, 7);
      const auto before = pixelsOf(first);
      (refused == 0 ? first : second).setLockable(false);
      EXPECT_EQ(apply(op, first, second, 15), 0) << nameOf(op);
      EXPECT_EQ(pixelsOf(first), before) << nameOf(op);
      // With the second frame refused, the first may already be locked by then and has to be
      // released on the way out.
      EXPECT_FALSE(first.isLocked() || second.isLocked()) << nameOf(op);
    }
  }
}

TEST_P(FrameOps, FramesOfDifferentSizesAreRefused) {
  // Both frames can be locked and share a layout, so the size alone is the ground for refusal.
  PixelFrame upper(kDesignCanvas.width, kDesignCanvas.height, k565), small(20, 15, k565);
  upper.fill(0x1234);
  EXPECT_EQ(BlendOps().copy(upper, small), 0);
  EXPECT_EQ(BlendOps().selfWeighted(upper, small), 0);
  EXPECT_EQ(upper.pixel(0, 0), 0x1234);
  EXPECT_FALSE(upper.isLocked() || small.isLocked());
}

TEST_P(FrameOps, RowsWithPaddingAreBlendedRowByRowAndThePaddingKept) {
  // The pitch is in bytes: 700 against the 640 that 320 pixels need leaves 30 pixels of padding
  // after each row. The packed frame gets the same seed and serves as the reference, so the fill
  // must not depend on the pitch.
  PixelFrame upper(kDesignCanvas.width, kDesignCanvas.height, k565, 700), lower(kDesignCanvas.width, kDesignCanvas.height, k565);
  PixelFrame packed(kDesignCanvas.width, kDesignCanvas.height, k565);
  fillRandom(upper, 8);
  fillRandom(packed, 8);
  fillRandom(lower, 9);
  // Points just past the last visible pixel of row 5. A blend that ran over the whole buffer in
  // one go, instead of row by row, would change the marker put there.
  uint16_t* pad = upper.mutableRow(5) + kDesignCanvas.width;
  pad[0] = 0xABCD;
  BlendOps().difference(upper, lower);
  {
    ActivePath scalar(SimdPath::Scalar);
    BlendOps().difference(packed, lower);
  }
  EXPECT_EQ(pixelsOf(upper), pixelsOf(packed));
  EXPECT_EQ(pad[0], 0xABCD);
}

// Also covers the FrameOps test further down: GoogleTest pairs tests with their parameters when it
// starts up, not at this line. The names made here must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Paths, FrameOps, ::testing::ValuesIn(allPaths()),
                         [](const auto& info) { return pathParamName(info.param); });

TEST(PixelLayoutOf, OnlyTheGreenMask0x3E0MeansRgb555) {
  EXPECT_EQ(Surface::layoutOf(0x3E0), PixelLayout::Rgb555);
  // The mask has to match exactly: one bit more (0x3E1), every bit of the word or no mask at all
  // still gives Rgb565.
  for (uint32_t mask : {0x7E0u, 0u, 0x3E1u, 0xFFFFu, 0x1F0u}) EXPECT_EQ(Surface::layoutOf(mask), PixelLayout::Rgb565);
}

}  // namespace

// Frames of every width a row kernel has a tail at, and of the large
// canvases', packed and with padded rows: each operation as the scalar
// reference makes it, the padding untouched.
TEST_P(FrameOps, FramesOfAnyWidthMatchTheReference) {
  // Every width from 1 to 67, then two large ones.
  std::vector<int> widths(67);
  std::iota(widths.begin(), widths.end(), 1);
  widths.insert(widths.end(), {1920, 3840});
  constexpr int kHeight = 3;
  for (int w : widths) {
    // 0 asks for packed rows; the other pitch adds 6 bytes, three pixels. The padding loop below
    // tests pitch first, since a packed row has nothing of its own after its last pixel.
    for (int pitch : {0, w * 2 + 6}) {
      for (Op op : kOps) {
        // Odd widths run as Rgb555 and even ones as Rgb565, so the two large canvases are tried in
        // Rgb565 only.
        const PixelLayout layout = w % 2 ? k555 : k565;
        PixelFrame want(w, kHeight, layout, pitch), got(w, kHeight, layout, pitch), lower(w, kHeight, layout, pitch);
        fillRandom(want, static_cast<uint32_t>(w));
        fillRandom(got, static_cast<uint32_t>(w));
        fillRandom(lower, static_cast<uint32_t>(w + 1));
        {
          ActivePath scalar(SimdPath::Scalar);
          ASSERT_EQ(apply(op, want, lower, 11), 1);
        }
        ASSERT_EQ(apply(op, got, lower, 11), 1);
        ASSERT_EQ(pixelsOf(got), pixelsOf(want)) << nameOf(op) << " width " << w << " pitch " << pitch;
        // The three pixels of padding after each row stay as made (0).
        for (int y = 0; pitch && y < kHeight; ++y)
          for (int x = w; x < w + 3; ++x) ASSERT_EQ(got.row(y)[x], 0) << nameOf(op) << " width " << w;
      }
    }
  }
}
