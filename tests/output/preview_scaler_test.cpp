/*
 * Scales 16-bit surfaces into 32-bit targets and compares the result with values worked out here,
 * pixel by pixel or at chosen points. Most tests go through scaled, which allocates a tightly
 * packed target, runs one scale and returns the picture to be read with at. Random surfaces come
 * from fixed seeds, so a failure repeats. The last two tests call the scaler directly, because
 * they need a padded target or one that must stay unwritten.
 */
#include <gtest/gtest.h>

#include <random>

#include "output/preview_scaler.h"

namespace {

struct Picture {
  int width, height;
  std::vector<uint32_t> pixels;
  // The prefill has alpha 0x12, while the expected pixels have alpha 0xFF, so a pixel the scaler
  // skips shows up as a difference.
  Picture(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * static_cast<size_t>(h), 0x12345678u) {}
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
};

// Without a scaler the call uses a fresh one; passing one in lets a test carry its buffers from
// size to size. A refused scale shows as the prefill left in the picture.
Picture scaled(const Surface& src, const Rect& rect, int w, int h, OutputFit fit, OutputFilter filter,
               PreviewScaler* scaler = nullptr) {
  PreviewScaler own;
  Picture out(w, h);
  (scaler ? *scaler : own).scale(src, rect, out.pixels.data(), w, h, static_cast<size_t>(w) * 4, fit, filter);
  return out;
}

// Keeps the low 16 bits of each draw, so bit 15 is set in about half the pixels even when the
// layout is Rgb555.
void fillRandom(Surface& s, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0; x < s.width(); ++x) s.mutableRow(y)[x] = static_cast<uint16_t>(rng());
}

// In the 0xAARRGGBB pixels, shift 16 gives red, 8 green and 0 blue; the cast drops the channels
// above.
uint8_t channel(uint32_t p, int shift) { return static_cast<uint8_t>(p >> shift); }

}  // namespace

// A field is widened by repeating its top bits below itself, so full scale becomes 255. In 0x4210
// each 5-bit field is 16, which gives 16 * 8 + 16 / 4 = 132, or 0x84. Bit 15 of Rgb555 has no
// effect: 0x8000 is black.
TEST(PreviewScaler, WidenedPixels) {
  struct Case {
    uint16_t pixel;
    PixelLayout layout;
    uint32_t rgb32;
  } cases[] = {
      {0x0000, PixelLayout::Rgb565, 0xFF000000}, {0xFFFF, PixelLayout::Rgb565, 0xFFFFFFFF},
      {0xF800, PixelLayout::Rgb565, 0xFFFF0000}, {0x07E0, PixelLayout::Rgb565, 0xFF00FF00},
      {0x001F, PixelLayout::Rgb565, 0xFF0000FF}, {0x0821, PixelLayout::Rgb565, 0xFF080408},
      {0x7FFF, PixelLayout::Rgb555, 0xFFFFFFFF}, {0x8000, PixelLayout::Rgb555, 0xFF000000},
      {0x7C00, PixelLayout::Rgb555, 0xFFFF0000}, {0x03E0, PixelLayout::Rgb555, 0xFF00FF00},
      {0x4210, PixelLayout::Rgb555, 0xFF848484},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(widenPixel(c.pixel, c.layout), c.rgb32) << std::hex << c.pixel;
    const uint32_t rgba = widenPixelRgba(c.pixel, c.layout);
    // The Rgba form keeps alpha and green in place and swaps red with blue: 0xFFFF0000 becomes
    // 0xFF0000FF.
    EXPECT_EQ(rgba, (c.rgb32 & 0xFF00FF00u) | (c.rgb32 >> 16 & 0xFF) | (c.rgb32 & 0xFF) << 16) << std::hex << c.pixel;
  }
}

// Integer and nearest: every target pixel is the source pixel under it, the
// borders black; the same at 1x from a rectangle inside a larger surface.
TEST(PreviewScaler, IntegerNearestIsPixelForPixel) {
  Surface screen(334, 396, PixelLayout::Rgb565);
  fillRandom(screen, 7);
  // Right and bottom are exclusive, so this is 320 x 240. The random pixels around it expose a
  // wrong offset or row pitch.
  const Rect preview{7, 7, 327, 247};
  struct Case {
    // k is the smaller whole quotient and the rest is halved: for 1920 x 1080, min(6, 4) = 4, left
    // (1920 - 1280) / 2 = 320, top (1080 - 960) / 2 = 60.
    int w, h, k, left, top;
  } cases[] = {{1920, 1080, 4, 320, 60}, {1000, 740, 3, 20, 10}, {320, 240, 1, 0, 0}, {333, 250, 1, 6, 5}};
  PreviewScaler scaler;  // one scaler for every size: its buffers follow
  for (const Case& c : cases) {
    const Picture out = scaled(screen, preview, c.w, c.h, OutputFit::Integer, OutputFilter::Nearest, &scaler);
    int differing = 0;
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        const int sx = x - c.left, sy = y - c.top;
        // The signs must be tested before dividing: integer division rounds towards zero, so -1 /
        // 4 would pass for source column 0.
        const bool inside = sx >= 0 && sy >= 0 && sx < 320 * c.k && sy < 240 * c.k;
        const uint32_t expected =
            inside ? widenPixel(screen.pixel(preview.left + sx / c.k, preview.top + sy / c.k), PixelLayout::Rgb565)
                   : 0xFF000000u;
        differing += out.at(x, y) != expected;
      }
    }
    EXPECT_EQ(differing, 0) << c.w << "x" << c.h;
  }
}

// Fill crops: the target is covered, and its centre shows the picture's centre.
// Fit at 1920 x 1080 leaves 240-pixel bars.
TEST(PreviewScaler, FillCoversAndFitLeavesBars) {
  Surface src(320, 240, PixelLayout::Rgb555);
  fillRandom(src, 3);
  // A white column at 160 makes the centre pixel known, and different from a border.
  for (int y = 0; y < 240; ++y) src.mutableRow(y)[160] = 0x7FFF & ~static_cast<uint16_t>(0);
  const Picture fill = scaled(src, Rect{0, 0, 320, 240}, 1920, 1080, OutputFit::Fill, OutputFilter::Nearest);
  int black = 0;
  for (uint32_t p : fill.pixels) black += p == 0xFF000000u;
  // About one Rgb555 pixel in 32768 is black, so some two of the 76800 are, each covering 36
  // target pixels. The limit of 2073 leaves room for that, while a border would exceed it.
  EXPECT_LT(black, 1920 * 1080 / 1000);  // only pixels the random picture made black
  // The scale is 6 and the picture starts 180 rows above the target: 960 / 6 = 160 and (540 + 180)
  // / 6 = 120.
  EXPECT_EQ(fill.at(960, 540), widenPixel(src.pixel(160, 120), PixelLayout::Rgb555));
  const Picture fit = scaled(src, Rect{0, 0, 320, 240}, 1920, 1080, OutputFit::Fit, OutputFilter::Smooth);
  // At scale 4.5 the picture is 1440 wide and fills columns 240 to 1679, so 239 and 1680 are the
  // bar columns that touch it.
  for (int y : {0, 539, 1079}) {
    EXPECT_EQ(fit.at(0, y), 0xFF000000u);
    EXPECT_EQ(fit.at(239, y), 0xFF000000u);
    EXPECT_EQ(fit.at(1680, y), 0xFF000000u);
    EXPECT_EQ(fit.at(1919, y), 0xFF000000u);
  }
  // The corner's sample point lies outside the first source pixel's centre, so it must be held at
  // the edge and not mixed with the border.
  EXPECT_EQ(fit.at(240, 0), widenPixel(src.pixel(0, 0), PixelLayout::Rgb555));
}

// Smooth: a flat picture stays flat, 1:1 is the picture itself, and between
// a black and a white column at twice the size the values step evenly.
TEST(PreviewScaler, SmoothMixesNeighbours) {
  Surface flat(320, 240, PixelLayout::Rgb565);
  flat.fill(0x8410);
  // The sizes enlarge, barely change and shrink the picture. Mixing weights that did not add up to
  // a whole would darken the flat colour at some of them.
  for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{333, 251}, std::pair{100, 75}}) {
    const Picture out = scaled(flat, Rect{0, 0, 320, 240}, w, h, OutputFit::Stretch, OutputFilter::Smooth);
    int differing = 0;
    for (uint32_t p : out.pixels) differing += p != widenPixel(0x8410, PixelLayout::Rgb565);
    EXPECT_EQ(differing, 0) << w << "x" << h;
  }

  Surface random(320, 240, PixelLayout::Rgb565);
  fillRandom(random, 11);
  const Picture same = scaled(random, Rect{0, 0, 320, 240}, 320, 240, OutputFit::Fit, OutputFilter::Smooth);
  int differing = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) differing += same.at(x, y) != widenPixel(random.pixel(x, y), PixelLayout::Rgb565);
  EXPECT_EQ(differing, 0);

  // Columns 0..159 black, 160..319 white; at 2x the centres of target pixels
  // 319 and 320 sit a quarter pixel either side of the edge.
  Surface edge(320, 240, PixelLayout::Rgb565);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) edge.mutableRow(y)[x] = x < 160 ? 0x0000 : 0xFFFF;
  const Picture two = scaled(edge, Rect{0, 0, 320, 240}, 640, 480, OutputFit::Fit, OutputFilter::Smooth);
  const int row = 200;
  // Target column x samples the source at (x + 0.5) / 2 - 0.5. Column 318 gives 158.75, between
  // two black columns; 319 gives 159.25, a quarter white; 321 gives 160.25, between two white
  // ones.
  EXPECT_EQ(channel(two.at(317, row), 16), 0);
  EXPECT_EQ(channel(two.at(318, row), 16), 0);
  EXPECT_EQ(channel(two.at(319, row), 16), 63);   // a quarter of the way: 255 * 64 / 256
  EXPECT_EQ(channel(two.at(320, row), 16), 191);  // three quarters
  EXPECT_EQ(channel(two.at(321, row), 16), 255);
  EXPECT_EQ(two.at(0, 0), 0xFF000000u);
  EXPECT_EQ(two.at(639, 479), 0xFFFFFFFFu);
}

// Nothing is written outside the target, whatever the fit; a target with a
// wider stride keeps its padding.
TEST(PreviewScaler, StaysInsideTheTarget) {
  Surface src(320, 240, PixelLayout::Rgb565);
  fillRandom(src, 5);
  for (OutputFit fit : {OutputFit::Fit, OutputFit::Fill, OutputFit::Stretch, OutputFit::Integer}) {
    for (OutputFilter filter : {OutputFilter::Nearest, OutputFilter::Smooth}) {
      // Each row has four spare pixels after the 997 that are drawn. The stride is counted in
      // pixels here and passed to scale in bytes.
      const int w = 997, h = 611, stride = 1001;
      // Eight more words follow the last row to catch a write past the end. The filler's alpha is
      // 0xDE, so it cannot be mistaken for an opaque pixel.
      std::vector<uint32_t> out(static_cast<size_t>(stride) * h + 8, 0xDEADBEEFu);
      PreviewScaler().scale(src, Rect{0, 0, 320, 240}, out.data(), w, h, stride * 4, fit, filter);
      int padding = 0, unwritten = 0;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < stride; ++x) {
          const uint32_t p = out[static_cast<size_t>(y) * stride + static_cast<size_t>(x)];
          if (x >= w) padding += p == 0xDEADBEEFu;
          else unwritten += p == 0xDEADBEEFu;
        }
      }
      EXPECT_EQ(padding, (stride - w) * h) << nameOf(fit) << " " << nameOf(filter);
      EXPECT_EQ(unwritten, 0) << nameOf(fit) << " " << nameOf(filter);
      for (size_t i = static_cast<size_t>(stride) * h; i < out.size(); ++i) EXPECT_EQ(out[i], 0xDEADBEEFu);
    }
  }
}

// A size the software output cannot serve is made smaller, keeping its
// aspect, and the scaler refuses it outright, writing nothing.
TEST(PreviewScalerBounds, ASizePastTheBoundsIsReducedOrRefused) {
  // The area and each side are bounded: 32000 x 32000 becomes 2880 x 2880, the area of 3840 x
  // 2160, and 32000 x 100 becomes 8192 x 25, as 25.6 is cut. A side that would reach zero or less
  // is held at 1.
  const struct {
    int w, h, boundedW, boundedH;
  } cases[] = {{1920, 1080, 1920, 1080},  {3840, 2160, 3840, 2160}, {7680, 4320, 3840, 2160},
               {32000, 32000, 2880, 2880}, {32000, 100, 8192, 25},   {1, 40000, 1, 8192},
               {0, -5, 1, 1}};
  for (const auto& c : cases) {
    int w = c.w, h = c.h;
    boundOutputSize(w, h);
    EXPECT_EQ(w, c.boundedW) << c.w << " x " << c.h;
    EXPECT_EQ(h, c.boundedH) << c.w << " x " << c.h;
    EXPECT_LE(int64_t{w} * h, kMaxOutputPixels);
  }
  Surface src(320, 240, PixelLayout::Rgb565);
  PreviewScaler scaler;
  // Sixteen pixels are far fewer than the sizes below call for, so the refusal has to come before
  // the first write.
  std::vector<uint32_t> out(16, 0x12345678u);
  for (const auto& [w, h] : {std::pair{32000, 32000}, std::pair{8193, 1}, std::pair{1, 8193}, std::pair{3841, 2160}})
    EXPECT_FALSE(scaler.scale(src, Rect{0, 0, 320, 240}, out.data(), w, h, static_cast<size_t>(w) * 4, OutputFit::Fit,
                              OutputFilter::Nearest))
        << w << " x " << h;
  EXPECT_EQ(out, std::vector<uint32_t>(16, 0x12345678u));
  std::vector<uint32_t> fits(64 * 48);
  // The same scaler must still serve an ordinary size after its refusals.
  EXPECT_TRUE(scaler.scale(src, Rect{0, 0, 320, 240}, fits.data(), 64, 48, 64 * 4, OutputFit::Fit, OutputFilter::Smooth));
}
