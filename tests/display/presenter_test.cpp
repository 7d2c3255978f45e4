/*
 * Copies a source surface, or a part of it, to a client rectangle on the Presenter's own screen
 * surface and then reports the rectangle written to a RepaintSink. The log here records those
 * reports, so a test can check both the pixels and what the window was told.
 */
#include <gtest/gtest.h>

#include <vector>

#include "display/presenter.h"

namespace {

struct RepaintLog : RepaintSink {
  std::vector<Rect> rects;
  void repaint(const Rect& r) override { rects.push_back(r); }
};

std::unique_ptr<Surface> patterned(int w, int h) {
  auto s = std::make_unique<Surface>(w, h, PixelLayout::Rgb565);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s->mutableRow(y)[x] = static_cast<uint16_t>(y * 1000 + x + 1);
  // Pixel (0, 0) is 1 and differs from the 0 of a screen not yet drawn on; values beyond 16 bits
  // wrap.
  return s;
}

}  // namespace

TEST(Presenter, CopiesToTheClientPositionAndTellsTheWindow) {
  RepaintLog log;
  Presenter presenter(PixelLayout::Rgb565, &log);
  auto framePtr = patterned(320, 240);
  Surface& frame = *framePtr;
  ASSERT_TRUE(presenter.present(Rect{7, 7, 327, 247}, frame));
  EXPECT_EQ(presenter.screen().pixel(7, 7), frame.pixel(0, 0));
  // The rectangle's right and bottom are exclusive, so the last pixel written is (326, 246).
  EXPECT_EQ(presenter.screen().pixel(326, 246), frame.pixel(319, 239));
  EXPECT_EQ(presenter.screen().pixel(6, 7), 0);
  ASSERT_EQ(log.rects.size(), 1u);
  EXPECT_EQ(log.rects[0], (Rect{7, 7, 327, 247}));
}

TEST(Presenter, PartOfASourceAndTheClientEdges) {
  RepaintLog log;
  Presenter presenter(PixelLayout::Rgb565, &log);
  auto panelPtr = patterned(334, 396);
  Surface& panel = *panelPtr;
  const Rect box{20, 321, 50, 343};
  ASSERT_TRUE(presenter.present(box, panel, &box));
  EXPECT_EQ(presenter.screen().pixel(20, 321), panel.pixel(20, 321));
  EXPECT_EQ(presenter.screen().pixel(49, 342), panel.pixel(49, 342));
  EXPECT_EQ(presenter.screen().pixel(50, 342), 0);
  // Beyond the client area nothing is written, and only the visible part is repainted.
  const Rect corner{0, 0, 40, 20};
  ASSERT_TRUE(presenter.present(Rect{300, 380, 340, 400}, panel, &corner));
  EXPECT_EQ(log.rects.back(), (Rect{300, 380, 334, 396}));
  // Only 34 by 16 of the 40 by 20 pixels fit. They are cut off and not shrunk, so the last one
  // comes from source pixel (33, 15).
  EXPECT_EQ(presenter.screen().pixel(333, 395), panel.pixel(33, 15));
}

TEST(Presenter, ALostScreenShowsNothing) {
  RepaintLog log;
  Presenter presenter(PixelLayout::Rgb555, &log);
  auto framePtr = patterned(320, 240);
  Surface& frame = *framePtr;
  presenter.screen().setLockable(false);
  EXPECT_FALSE(presenter.present(Rect{7, 7, 327, 247}, frame));
  // A failed copy sends no repaint, since the screen has nothing new to show.
  EXPECT_TRUE(log.rects.empty());
  presenter.screen().setLockable(true);
  EXPECT_EQ(presenter.screen().pixel(7, 7), 0);
  EXPECT_EQ(presenter.screen().layout(), PixelLayout::Rgb555);
}
