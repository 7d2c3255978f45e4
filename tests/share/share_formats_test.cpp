/*
 * Checks the conversions of 16-bit pixels to BGRX, YUYV and I420. Source pixels are packed by
 * hand, widened through a WideningTable built for their layout, and the bytes written are compared
 * with values worked out beforehand. Buffers whose stride is wider than the picture are filled
 * with 0xAA first, so that a write into the padding can be seen.
 */
#include <gtest/gtest.h>

#include <vector>

#include "share/share_formats.h"

namespace {

// Low bits are dropped, not rounded: 255, 0, 0 packs to 31 << 11 = 0xF800. Green or blue above 255
// would spill into the next field, so callers keep to 0..255.
uint16_t pack565(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}
// Green has one bit less than in 565 and red sits one bit lower, which leaves bit 15 clear: white
// packs to 0x7FFF.
uint16_t pack555(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
}

struct Colour {
  const char* name;
  uint8_t r, g, b;
  Ycc ycc;  // BT.601 at limited range, worked out by hand from the formulas
};

// Full primaries survive the 16-bit layouts exactly (5 and 6 bits of 255
// widen back to 255), so both layouts give the same bytes.
const Colour kColours[] = {
    {"red", 255, 0, 0, {82, 90, 240}},   {"green", 0, 255, 0, {144, 54, 34}},
    {"blue", 0, 0, 255, {41, 240, 110}}, {"white", 255, 255, 255, {235, 128, 128}},
    {"black", 0, 0, 0, {16, 128, 128}},
};

}  // namespace

TEST(ShareFormats, PrimariesInBgrxAndYccForBothLayouts) {
  for (PixelLayout layout : {PixelLayout::Rgb565, PixelLayout::Rgb555}) {
    const WideningTable wide(layout);
    for (const Colour& c : kColours) {
      SCOPED_TRACE(c.name);
      const uint16_t p = layout == PixelLayout::Rgb565 ? pack565(c.r, c.g, c.b) : pack555(c.r, c.g, c.b);
      uint8_t bgrx[4];
      toBgrx(&p, 1, 1, wide, bgrx, 4);
      EXPECT_EQ(bgrx[0], c.b);
      EXPECT_EQ(bgrx[1], c.g);
      EXPECT_EQ(bgrx[2], c.r);
      const Ycc y = yccOf(c.r, c.g, c.b);
      EXPECT_EQ(y.y, c.ycc.y);
      EXPECT_EQ(y.cb, c.ycc.cb);
      EXPECT_EQ(y.cr, c.ycc.cr);
    }
  }
}

TEST(ShareFormats, BgrxKeepsTheStrideAndTheMiddleGreys) {
  const WideningTable wide(PixelLayout::Rgb565);
  // 565 grey of 5/6-bit value 16/32: 16 << 3 | 16 >> 2 = 132; 32 << 2 | 32 >> 4 = 130.
  const std::vector<uint16_t> src = {pack565(128, 128, 128), 0, 0, pack565(128, 128, 128)};
  std::vector<uint8_t> out(2 * 12, 0xAA);
  toBgrx(src.data(), 2, 2, wide, out.data(), 12);
  EXPECT_EQ(out[0], 132);
  EXPECT_EQ(out[1], 130);
  EXPECT_EQ(out[2], 132);
  EXPECT_EQ(out[8], 0xAA) << "past the row's pixels the stride's bytes are left alone";
  // Row 1 starts at byte 12, so byte 16 is the blue of its second pixel, src[3]: the source rows
  // follow each other without padding.
  EXPECT_EQ(out[16], 132);
}

TEST(ShareFormats, YuyvPairsShareTheChromaOfTheirMean) {
  const WideningTable wide(PixelLayout::Rgb565);
  // Red beside blue, then two whites; two rows with padding.
  const std::vector<uint16_t> src = {pack565(255, 0, 0), pack565(0, 0, 255), 0xFFFF, 0xFFFF,
                                     0, 0, 0, 0};
  std::vector<uint8_t> out(2 * 10, 0xAA);
  toYuyv(src.data(), 4, 2, wide, out.data(), 10);
  const Ycc black = yccOf(0, 0, 0);
  EXPECT_EQ(out[0], 82);
  EXPECT_EQ(out[2], 41);
  // (255, 0, 255) / 2 summed: cb = (-38*255 + 112*255 + 32768*2 + 256) / 512.
  EXPECT_EQ(out[1], (-38 * 255 + 112 * 255 + 65536 + 256) / 512);
  // 65536 is the offset 128 times 512, and 256 rounds to nearest: cr is 89762 / 512 = 175, and cb
  // above is 84662 / 512 = 165.
  EXPECT_EQ(out[3], (112 * 255 - 18 * 255 + 65536 + 256) / 512);
  EXPECT_EQ(out[4], 235);
  EXPECT_EQ(out[5], 128);
  EXPECT_EQ(out[8], 0xAA);
  EXPECT_EQ(out[10], black.y);
  EXPECT_EQ(out[11], black.cb);
}

TEST(ShareFormats, I420BlocksIncludingAnOddLastRowAndColumn) {
  const WideningTable wide(PixelLayout::Rgb565);
  const uint16_t red = pack565(255, 0, 0), white = 0xFFFF;
  // 3 x 3: a red 2 x 2 block, a white last column and a white last row.
  const std::vector<uint16_t> src = {red, red, white, red, red, white, white, white, white};
  const size_t stride = 4;
  // Height comes first, then the luma stride. Each chroma plane has half that stride and the rows
  // rounded up, 2 x 2 here, so the size is 12 + 4 + 4 = 20.
  std::vector<uint8_t> out(i420Size(3, stride), 0xAA);
  ASSERT_EQ(out.size(), 4u * 3 + 2 * 2 * 2);
  toI420(src.data(), 3, 3, wide, out.data(), stride);
  EXPECT_EQ(out[0], 82);
  EXPECT_EQ(out[2], 235);
  EXPECT_EQ(out[8], 235);
  const uint8_t* cb = out.data() + stride * 3;
  const uint8_t* cr = cb + 2 * 2;
  EXPECT_EQ(cb[0], 90);
  EXPECT_EQ(cr[0], 240);
  // Reading a fourth column in row 0 would land on src[3], the red that begins row 1, and pull
  // this value away from 128.
  EXPECT_EQ(cb[1], 128) << "the last column's two whites";
  EXPECT_EQ(cb[2], 128) << "the last row's whites";
  EXPECT_EQ(cr[3], 128) << "the corner's one white";
}
