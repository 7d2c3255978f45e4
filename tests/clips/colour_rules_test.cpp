/*
 * Checks the rules that turn a source's tags and pixels into what the screen shows, with one table
 * of cases per test. The path runs from colour tags to a matrix and range, from a display matrix
 * to an orientation, from an orientation to moved pixels, and from RGBA to opaque 16-bit and
 * 24-bit pixels. The second and third tests meet in Orientation: what the one expects from a
 * matrix, the other applies to a small picture. The tests share no changing state, so they can run
 * in any order.
 */
#include "clips/colour_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Kind = SourceColour::Kind;
using Range = SourceColour::Range;

// A matrix tag that names a usable matrix wins over the picture's height: code 1 gives Bt709 even
// at 480 lines. Codes 2, 3 and 8 fall back to the height, where 720 lines is the first to get
// Bt709 and 719 still gets Smpte170m. An unspecified range reads as limited for Yuv and full for
// JpegYuv, while Rgb comes out full even when tagged limited.
TEST(ColourRules, MatrixAndRangeAsTaggedOrByThePlayersRule) {
  const struct {
    const char* what;
    // Filled in the order kind, matrix code, range, height in lines.
    SourceColour in;
    bool useMatrix;
    ColourMatrix matrix;
    bool fullRange;
  } cases[] = {
      {"tagged BT.709", {Kind::Yuv, 1, Range::Limited, 480}, true, ColourMatrix::Bt709, false},
      {"tagged FCC", {Kind::Yuv, 4, Range::Limited, 1080}, true, ColourMatrix::Fcc, false},
      {"tagged BT.470BG", {Kind::Yuv, 5, Range::Full, 1080}, true, ColourMatrix::Bt470bg, true},
      {"tagged SMPTE 170M", {Kind::Yuv, 6, Range::Limited, 1080}, true, ColourMatrix::Smpte170m, false},
      {"tagged SMPTE 240M", {Kind::Yuv, 7, Range::Full, 480}, true, ColourMatrix::Smpte240m, true},
      {"tagged BT.2020", {Kind::Yuv, 9, Range::Limited, 2160}, true, ColourMatrix::Bt2020Ncl, false},
      {"BT.2020 constant", {Kind::Yuv, 10, Range::Limited, 2160}, true, ColourMatrix::Bt2020Ncl, false},
      {"untagged 720 lines", {Kind::Yuv, 2, Range::Unspecified, 720}, true, ColourMatrix::Bt709, false},
      {"untagged 719 lines", {Kind::Yuv, 2, Range::Unspecified, 719}, true, ColourMatrix::Smpte170m, false},
      {"untagged 1080 lines", {Kind::Yuv, 2, Range::Unspecified, 1080}, true, ColourMatrix::Bt709, false},
      {"untagged SD", {Kind::Yuv, 2, Range::Unspecified, 576}, true, ColourMatrix::Smpte170m, false},
      {"untagged matrix, tagged full", {Kind::Yuv, 2, Range::Full, 480}, true, ColourMatrix::Smpte170m, true},
      {"reserved counts as untagged", {Kind::Yuv, 3, Range::Unspecified, 1080}, true, ColourMatrix::Bt709, false},
      {"YCgCo counts as untagged", {Kind::Yuv, 8, Range::Unspecified, 480}, true, ColourMatrix::Smpte170m, false},
      {"JPEG untagged: full", {Kind::JpegYuv, 2, Range::Unspecified, 480}, true, ColourMatrix::Smpte170m, true},
      {"JPEG HD untagged", {Kind::JpegYuv, 2, Range::Unspecified, 1080}, true, ColourMatrix::Bt709, true},
      {"JPEG tagged limited", {Kind::JpegYuv, 1, Range::Limited, 480}, true, ColourMatrix::Bt709, false},
      {"RGB: no matrix", {Kind::Rgb, 1, Range::Limited, 1080}, false, ColourMatrix::Smpte170m, true},
  };
  for (const auto& c : cases) {
    const ColourReading r = readColour(c.in);
    EXPECT_EQ(r.useMatrix, c.useMatrix) << c.what;
    // The RGB row's matrix only fills its field, so it is not compared.
    if (c.useMatrix) {
      EXPECT_EQ(r.matrix, c.matrix) << c.what;
    }
    EXPECT_EQ(r.fullRange, c.fullRange) << c.what;
  }
}

// One in the 16.16 fixed point of a display matrix; the ninth entry is 2.30 instead, hence its 1
// << 30.
constexpr int32_t kOne = 1 << 16;

TEST(ColourRules, OrientationOfTheDisplayMatrix) {
  const struct {
    const char* what;
    // Entries 0 and 1 say where the source's x axis goes, entries 3 and 4 its y axis, with y
    // pointing down. For 80 degrees, cos is 0.1736 and sin 0.9848, which times 65536 give 11380
    // and 64540.
    std::array<int32_t, 9> m;
    Orientation want;
  } cases[] = {
      {"identity", {kOne, 0, 0, 0, kOne, 0, 0, 0, 1 << 30}, {}},
      {"all zero", {}, {}},
      // A quarter turn clockwise: the source's x axis points down the screen.
      {"90 clockwise", {0, kOne, 0, -kOne, 0, 0, 0, 0, 1 << 30}, {true, true, false}},
      {"180", {-kOne, 0, 0, 0, -kOne, 0, 0, 0, 1 << 30}, {false, true, true}},
      {"270 clockwise", {0, -kOne, 0, kOne, 0, 0, 0, 0, 1 << 30}, {true, false, true}},
      {"mirror", {-kOne, 0, 0, 0, kOne, 0, 0, 0, 1 << 30}, {false, true, false}},
      {"upside down mirror", {kOne, 0, 0, 0, -kOne, 0, 0, 0, 1 << 30}, {false, false, true}},
      {"transpose", {0, kOne, 0, kOne, 0, 0, 0, 0, 1 << 30}, {true, false, false}},
      // 80 degrees snaps to the quarter turn, 10 degrees to none.
      {"80 clockwise", {11380, 64540, 0, -64540, 11380, 0, 0, 0, 1 << 30}, {true, true, false}},
      {"10 clockwise", {64540, 11380, 0, -11380, 64540, 0, 0, 0, 1 << 30}, {}},
      {"scaled twice", {2 * kOne, 0, 0, 0, 2 * kOne, 0, 0, 0, 1 << 30}, {}},
  };
  for (const auto& c : cases) {
    const Orientation o = orientationOf(c.m);
    EXPECT_EQ(o.transpose, c.want.transpose) << c.what;
    EXPECT_EQ(o.flipX, c.want.flipX) << c.what;
    EXPECT_EQ(o.flipY, c.want.flipY) << c.what;
  }
}

// A 3 x 2 picture of distinct pixels: the scaled source is 3 x 2, or 2 x 3
// under a transpose; each case names the shown picture row by row.
TEST(ColourRules, OrientedPixelsLandWhereTheScreenShowsThem) {
  const struct {
    const char* what;
    // Flips act after the transpose. For 90 clockwise, 1 2 / 3 4 / 5 6 transposes to 1 3 5 / 2 4
    // 6, and flipX then gives 5 3 1 / 6 4 2.
    Orientation o;
    std::vector<uint16_t> shown;
  } cases[] = {
      // Source as scaled (3 x 2):  1 2 3 / 4 5 6
      {"upright", {}, {1, 2, 3, 4, 5, 6}},
      {"mirror", {false, true, false}, {3, 2, 1, 6, 5, 4}},
      {"180", {false, true, true}, {6, 5, 4, 3, 2, 1}},
      // Source as scaled (2 x 3):  1 2 / 3 4 / 5 6, turned into 3 x 2.
      {"90 clockwise", {true, true, false}, {5, 3, 1, 6, 4, 2}},
      {"270 clockwise", {true, false, true}, {2, 4, 6, 1, 3, 5}},
      {"transpose", {true, false, false}, {1, 3, 5, 2, 4, 6}},
  };
  const std::vector<uint16_t> src = {1, 2, 3, 4, 5, 6};
  for (const auto& c : cases) {
    EXPECT_EQ(scaledWidth(c.o, 3, 2), c.o.transpose ? 2 : 3) << c.what;
    // No source pixel is 0, so a place left unwritten fails the comparison.
    std::vector<uint16_t> dst(6, 0);
    // The size passed is that of the shown picture, even when a transpose makes the source 2 x 3.
    orientPixels(src.data(), dst.data(), 3, 2, c.o);
    EXPECT_EQ(dst, c.shown) << c.what;
  }
}

TEST(ColourRules, AlphaGoesOverBlack) {
  const struct {
    uint8_t rgba[4];
    // Green has six bits in 565 but five in 555, so the blended 25 becomes 6 in one and 3 in the
    // other. Blended blue 2 drops to 0 in both.
    uint16_t want565, want555;
    uint8_t wantBgr[3];
  } cases[] = {
      {{255, 255, 255, 255}, 0xFFFF, 0x7FFF, {255, 255, 255}},
      {{255, 255, 255, 0}, 0x0000, 0x0000, {0, 0, 0}},
      // 255 * 128 / 255 = 128: red field 16 of 31.
      {{255, 0, 0, 128}, 16 << 11, 16 << 10, {0, 0, 128}},
      // (200 * 64 + 127) / 255 = 50; 100 -> 25; 8 -> 2.
      {{200, 100, 8, 64}, (50 >> 3) << 11 | (25 >> 2) << 5 | (2 >> 3), (50 >> 3) << 10 | (25 >> 3) << 5,
       {2, 25, 50}},
  };
  for (const auto& c : cases) {
    // Starting from 1 proves that a fully transparent pixel is written as black, not skipped.
    uint16_t p565 = 1, p555 = 1;
    rgbaOverBlack(c.rgba, 1, &p565, PixelLayout::Rgb565);
    rgbaOverBlack(c.rgba, 1, &p555, PixelLayout::Rgb555);
    EXPECT_EQ(p565, c.want565);
    EXPECT_EQ(p555, c.want555);
    uint8_t bgr[3] = {1, 1, 1};
    rgbaOverBlackBgr24(c.rgba, 1, bgr);
    EXPECT_EQ(bgr[0], c.wantBgr[0]);
    EXPECT_EQ(bgr[1], c.wantBgr[1]);
    EXPECT_EQ(bgr[2], c.wantBgr[2]);
  }
}

}  // namespace
