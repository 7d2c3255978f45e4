// The compositor on frames it is handed: which frame shows which layer, and
// what it does with frames that were not drawn this tick.
#include <gtest/gtest.h>

#include "compositor/compositor.h"
#include "pixel_test_support.h"

namespace {

constexpr int32_t kAlternate = static_cast<int32_t>(BlendMode::Alternate);
constexpr int32_t kCrossFade = static_cast<int32_t>(BlendMode::CrossFade);

TEST(Compose, SourceOfLayer) {
  struct Case { int position, count; int32_t mode; uint32_t turn; int want; };
  const Case cases[] = {
      {0, 3, kCrossFade, 7, 0},  {2, 3, kCrossFade, 7, 2},   {3, 3, kCrossFade, 0, -1},
      {-1, 3, kCrossFade, 0, -1}, {0, 0, kCrossFade, 0, -1},
      {0, 1, kAlternate, 5, 0},   // one layer: itself, whatever the turn
      {0, 3, kAlternate, 5, -1},  // only the top frame is drawn
      {2, 3, kAlternate, 5, 2},   {2, 3, kAlternate, 4, 1}, {1, 2, kAlternate, 0xFFFFFFFFu, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Compositor::sourceOfLayer(c.position, c.count, c.mode, c.turn), c.want)
        << c.position << " of " << c.count << " mode " << c.mode << " turn " << c.turn;
}

// A frame not drawn this tick keeps its stale picture and is not blended; the
// effects still apply to the top frame, in the order given.
TEST(Compose, BlendsDrawnFramesOnlyAndAppliesEffectsInOrder) {
  LayerFrames frames;
  for (size_t i = 0; i < 3; ++i) frames[i] = std::make_unique<PixelFrame>(kDesignCanvas.width, kDesignCanvas.height, PixelLayout::Rgb565);
  frames[0]->fill(0x0841);
  frames[1]->fill(0x1234);
  frames[2]->fill(0xF800);
  Compositor c;
  c.layerFrames = &frames;
  const int32_t effects[] = {static_cast<int32_t>(EffectCode::Invert)};
  Composition what;
  what.layerCount = 3;
  what.drawn = {true, false, true};
  what.blendMode = static_cast<int32_t>(BlendMode::Difference);
  what.effects = effects;
  ASSERT_EQ(c.compose(what), 1);
  EXPECT_EQ(c.layerCount, 3);
  EXPECT_EQ(frames[1]->pixel(3, 3), 0x1234);
  uint16_t top = 0xF800, below = 0x1234;
  kernelsOf(SimdPath::Scalar)->difference(&top, &below, 1, false);
  EXPECT_EQ(frames[2]->pixel(3, 3), static_cast<uint16_t>(~top));

  Composition none;
  EXPECT_EQ(c.compose(none), 1);
  EXPECT_EQ(c.layerCount, 0);
}

// Quad at canvas sizes whose halves are even, odd and large: each quarter is
// the whole picture at half size, every second pixel of every second row.
TEST(Compose, QuadMakesFourWholeQuartersAtAnyCanvasSize) {
  for (CanvasSize c : {kDesignCanvas, CanvasSize{322, 182}, CanvasSize{1920, 1080}}) {
    PixelFrame frame(c.width, c.height, PixelLayout::Rgb565);
    fillRandom(frame, static_cast<uint32_t>(c.width));
    const std::vector<uint16_t> before = pixelsOf(frame);
    ASSERT_EQ(EffectOps().quad(frame), 1);
    const int w = c.width / 2, h = c.height / 2;
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint16_t want = before[static_cast<size_t>(2 * y) * static_cast<size_t>(c.width) + 2 * x];
        for (const auto& [dx, dy] : {std::pair{0, 0}, {w, 0}, {0, h}, {w, h}})
          wrong += frame.pixel(x + dx, y + dy) != want;
      }
    EXPECT_EQ(wrong, 0) << c.width << " x " << c.height;
  }
}

}  // namespace
