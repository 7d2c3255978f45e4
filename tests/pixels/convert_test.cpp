// convertDib24 on whole frames, on every path.
#include <gtest/gtest.h>

#include "pixels/convert.h"
#include "pixels/dib.h"
#include "pixel_test_support.h"

namespace {

// A packed bottom-up DIB whose last byte is the last readable byte.
struct Dib {
  PageEndBuffer bytes{kDib24Bytes};
  // The header stays zero throughout: set and randomise touch only the pixel rows after it.
  Dib() { std::memset(bytes.data(), 0, kDib24Bytes); }
  // Stored row `stored` (0 is the bottom picture row), pixel x.
  void set(int stored, int x, uint8_t b, uint8_t g, uint8_t r) {
    // 320 pixels of three bytes make 960, already a multiple of four, so the rows need no padding
    // and x steps by three bytes.
    uint8_t* p = bytes.data() + kDibHeaderBytes + stored * kDib24RowBytes + 3 * x;
    p[0] = b;
    p[1] = g;
    p[2] = r;
  }
  void randomise(uint32_t seed) {
    std::mt19937 rng(seed);
    for (size_t i = kDibHeaderBytes; i < kDib24Bytes; ++i) bytes.data()[i] = static_cast<uint8_t>(rng());
  }
  const uint8_t* data() const { return bytes.data(); }
};

class Convert : public ::testing::TestWithParam<SimdPath> {
 protected:
  // Stops a test before its body if the path could not be selected or the buffer could not be set
  // up.
  void SetUp() override {
    ASSERT_TRUE(path_.ok());
    ASSERT_TRUE(dib.bytes.ok());
  }
  ActivePath path_{GetParam()};
  Dib dib;
};

struct SourcePixel {
  uint8_t b, g, r;
  uint16_t want565, want555;
};

// Channels are cut, not rounded: blue 0x07 and green 0x03 vanish. Green 0x04 is the lowest step of
// the 6-bit field, 0x0020, and is lost in the 5-bit one. For 0x08 in all three, Rgb565 gives
// 0x0800 + 0x0040 + 0x0001 = 0x0841.
TEST_P(Convert, WorkedPixels) {
  constexpr SourcePixel kCases[] = {
      {255, 255, 255, 0xFFFF, 0x7FFF},
      {0, 0, 0, 0x0000, 0x0000},
      {0x07, 0x03, 0xFF, 0xF800, 0x7C00},
      {0x00, 0x04, 0x00, 0x0020, 0x0000},
      {0x08, 0x08, 0x08, 0x0841, 0x0421},
  };
  for (const SourcePixel& c : kCases) {
    // The whole row gets the colour, so the first and last columns must agree however a path
    // splits the row. Stored row 17 is picture row 222.
    for (int x = 0; x < kDibWidth; ++x) dib.set(17, x, c.b, c.g, c.r);
    for (PixelLayout layout : {PixelLayout::Rgb565, PixelLayout::Rgb555}) {
      PixelFrame frame(kDibWidth, kDibHeight, layout);
      ASSERT_EQ(convertDib24(dib.data(), frame), 1);
      const uint16_t want = layout == PixelLayout::Rgb565 ? c.want565 : c.want555;
      EXPECT_EQ(frame.pixel(0, 239 - 17), want) << std::hex << +c.b << " " << +c.g << " " << +c.r;
      EXPECT_EQ(frame.pixel(319, 239 - 17), want);
    }
  }
}

// The first stored row is the bottom row; the last stored row, which ends the
// buffer, is the top row; no row is mirrored.
TEST_P(Convert, RowsAreFlippedAndPixelsKeepTheirColumn) {
  dib.set(0, 0, 0, 0, 0xFF);          // bottom-left red
  dib.set(239, 319, 0xFF, 0, 0);      // top-right blue: the last three bytes of the buffer
  dib.set(239, 0, 0, 0xFF, 0);        // top-left green
  PixelFrame frame(kDibWidth, kDibHeight, PixelLayout::Rgb565);
  ASSERT_EQ(convertDib24(dib.data(), frame), 1);
  EXPECT_EQ(frame.pixel(0, 239), 0xF800);
  EXPECT_EQ(frame.pixel(319, 0), 0x001F);
  EXPECT_EQ(frame.pixel(0, 0), 0x07E0);
  // This corner was never set; mirrored rows would put the bottom-left red here.
  EXPECT_EQ(frame.pixel(319, 239), 0x0000);
}

TEST_P(Convert, RandomFrameMatchesTheReference) {
  dib.randomise(11);
  for (PixelLayout layout : {PixelLayout::Rgb565, PixelLayout::Rgb555}) {
    PixelFrame want(kDibWidth, kDibHeight, layout), got(kDibWidth, kDibHeight, layout);
    {
      // The inner scope ends the scalar override before got is converted. This relies on
      // ActivePath putting the path under test back.
      ActivePath scalar(SimdPath::Scalar);
      ASSERT_EQ(convertDib24(dib.data(), want), 1);
    }
    ASSERT_EQ(convertDib24(dib.data(), got), 1);
    EXPECT_EQ(pixelsOf(got), pixelsOf(want));
  }
}

TEST_P(Convert, APitchOf1024WritesTheRowsAndLeavesTheBytesAfterThem) {
  dib.randomise(12);
  // A pitch of 1024 bytes is 512 pixels, so 192 follow the 320 of each row.
  PixelFrame wide(kDibWidth, kDibHeight, PixelLayout::Rgb555, 1024);
  for (int y = 0; y < kDibHeight; ++y)
    for (int x = 0; x < 512; ++x) wide.mutableRow(y)[x] = 0xA5A5;
  PixelFrame packed(kDibWidth, kDibHeight, PixelLayout::Rgb555);
  ASSERT_EQ(convertDib24(dib.data(), wide), 1);
  {
    ActivePath scalar(SimdPath::Scalar);
    ASSERT_EQ(convertDib24(dib.data(), packed), 1);
  }
  EXPECT_EQ(pixelsOf(wide), pixelsOf(packed));
  // The loop starts at the first pixel after the picture, so a vector store that overruns the row
  // end is caught.
  for (int y = 0; y < kDibHeight; ++y)
    for (int x = kDibWidth; x < 512; ++x) ASSERT_EQ(wide.row(y)[x], 0xA5A5) << x << "," << y;
}

TEST_P(Convert, NoSourceOrNoLockLeavesTheFrame) {
  PixelFrame frame(kDibWidth, kDibHeight, PixelLayout::Rgb565);
  frame.fill(0x1234);
  EXPECT_EQ(convertDib24(nullptr, frame), 0);
  // The source is valid this time, so the 0 can only come from the lock that fails.
  frame.setLockable(false);
  EXPECT_EQ(convertDib24(dib.data(), frame), 0);
  EXPECT_EQ(frame.pixel(7, 7), 0x1234);
  // A failed call must not leave the frame locked.
  EXPECT_FALSE(frame.isLocked());
}

TEST_P(Convert, AFrameTooSmallForThePictureIsRefused) {
  // At 20 x 15 the frame cannot hold the 320 x 240 picture, and writing it would run past the
  // frame's pixels. The last pixel must keep its fill, and no lock may remain.
  PixelFrame thumb(20, 15, PixelLayout::Rgb565);
  thumb.fill(0x4321);
  EXPECT_EQ(convertDib24(dib.data(), thumb), 0);
  EXPECT_EQ(thumb.pixel(19, 14), 0x4321);
  EXPECT_FALSE(thumb.isLocked());
}

// The name generator puts the path in each test's name, so a failure tells which path it came
// from.
INSTANTIATE_TEST_SUITE_P(Paths, Convert, ::testing::ValuesIn(allPaths()),
                         [](const auto& info) { return pathParamName(info.param); });

}  // namespace
