#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "share/frame_handover.h"

using namespace std::chrono_literals;

namespace {

// A frame whose every pixel tells which frame it is; padded rows when pitch
// is given, so the copy must take the rows one by one.
std::unique_ptr<Surface> frameOf(uint16_t value, int width = 6, int height = 4, int pitch = 0) {
  auto s = std::make_unique<Surface>(width, height, PixelLayout::Rgb555, pitch);
  s->fill(0xFFFF);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) s->mutableRow(y)[x] = static_cast<uint16_t>(value + y * width + x);
  return s;
}

}  // namespace

TEST(FrameHandover, FramesComeInOrderAndAFullHandoverDropsWithoutWaiting) {
  FrameHandover h(2);
  EXPECT_EQ(h.peek(), nullptr);
  EXPECT_TRUE(h.offer(*frameOf(100), 1));
  EXPECT_TRUE(h.offer(*frameOf(200), 2));
  // Both slots held: the third is dropped at once and counted.
  EXPECT_FALSE(h.offer(*frameOf(300), 3));
  EXPECT_EQ(h.offered(), 3u);
  EXPECT_EQ(h.dropped(), 1u);

  const HandedFrame* first = h.peek();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->pixels.front(), 100);
  EXPECT_EQ(first->sequence, 0u);
  EXPECT_EQ(first->timeNs, 1);
  h.release();
  // The freed slot takes the next frame, behind the one still held.
  EXPECT_TRUE(h.offer(*frameOf(400), 4));
  EXPECT_EQ(h.peek()->pixels.front(), 200);
  h.release();
  const HandedFrame* last = h.peek();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->pixels.front(), 400);
  EXPECT_EQ(last->sequence, 3u) << "the dropped frame keeps its place in the sequence";
  h.release();
  EXPECT_EQ(h.peek(), nullptr);
  h.release();  // nothing held: nothing happens
  EXPECT_TRUE(h.offer(*frameOf(500), 5));
  EXPECT_EQ(h.peek()->pixels.front(), 500);
}

TEST(FrameHandover, CopiesPaddedRowsAndTakesTheFramesSizeAndLayout) {
  FrameHandover h(1);
  const auto padded = frameOf(7, 5, 3, 16);
  ASSERT_TRUE(h.offer(*padded, 0));
  const HandedFrame& f = *h.peek();
  EXPECT_EQ(f.width, 5);
  EXPECT_EQ(f.height, 3);
  EXPECT_EQ(f.layout, PixelLayout::Rgb555);
  ASSERT_EQ(f.pixels.size(), 15u);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(f.pixels[static_cast<size_t>(i)], 7 + i) << i;
  h.release();
  // Another size in the same slot.
  ASSERT_TRUE(h.offer(*frameOf(1, 2, 2), 0));
  EXPECT_EQ(h.peek()->pixels.size(), 4u);
}

TEST(FrameHandover, AWaitingConsumerWakesForAFrameAndForClose) {
  FrameHandover h(2);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(h.waitForFrame(30ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 25ms);

  std::thread producer([&] {
    std::this_thread::sleep_for(20ms);
    h.offer(*frameOf(9), 0);
  });
  EXPECT_TRUE(h.waitForFrame(10s));
  producer.join();
  h.release();

  std::thread closer([&] {
    std::this_thread::sleep_for(20ms);
    h.close();
  });
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(h.waitForFrame(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  closer.join();
  EXPECT_TRUE(h.closed());
}

// A producer that never waits and a consumer that is sometimes slow: every
// frame is either taken whole, in order, or counted as dropped.
TEST(FrameHandover, EveryFrameIsTakenOrCountedAcrossThreads) {
  FrameHandover h(3);
  constexpr int kFrames = 3000;
  std::atomic<bool> done{false};
  uint64_t taken = 0;
  bool whole = true, ordered = true;
  std::thread consumer([&] {
    uint64_t last = 0;
    bool first = true;
    while (!done.load() || h.peek()) {
      if (!h.waitForFrame(5ms)) continue;
      const HandedFrame& f = *h.peek();
      for (size_t i = 0; i < f.pixels.size(); ++i)
        if (f.pixels[i] != static_cast<uint16_t>(f.sequence + i)) whole = false;
      if (!first && f.sequence <= last) ordered = false;
      first = false;
      last = f.sequence;
      ++taken;
      if (taken % 7 == 0) std::this_thread::sleep_for(100us);
      h.release();
    }
  });
  for (int n = 0; n < kFrames; ++n) {
    h.offer(*frameOf(static_cast<uint16_t>(n), 16, 8), n);
    if (n % 50 == 0) std::this_thread::sleep_for(200us);
  }
  done = true;
  consumer.join();
  EXPECT_TRUE(whole);
  EXPECT_TRUE(ordered);
  EXPECT_EQ(h.offered(), static_cast<uint64_t>(kFrames));
  EXPECT_EQ(taken + h.dropped(), static_cast<uint64_t>(kFrames));
  EXPECT_GT(taken, 0u);
}
