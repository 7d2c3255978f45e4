// A composition tick allocates nothing: operator new is counted in this
// program while ticks run, on the tick's own thread (decode workers allocate
// as they decode, off the tick).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include "clips/clock.h"
#include "clips/decode_ring.h"
#include "frame_tick_fixture.h"
#include "media_writer.h"
#include "pixel_test_support.h"

namespace {
std::atomic<long> allocations{0};
// Only the test's thread counts; every thread starts uncounted.
thread_local bool counted = false;
}

// Counts, then forwards to the aligned form, which the library supplies and
// which pairs with the library's operator delete.
void* operator new(std::size_t n) {
  if (counted) allocations.fetch_add(1, std::memory_order_relaxed);
  return ::operator new(n, std::align_val_t{__STDCPP_DEFAULT_NEW_ALIGNMENT__});
}
void operator delete(void* p) noexcept { ::operator delete(p, std::align_val_t{__STDCPP_DEFAULT_NEW_ALIGNMENT__}); }
void operator delete(void* p, std::size_t) noexcept {
  ::operator delete(p, std::align_val_t{__STDCPP_DEFAULT_NEW_ALIGNMENT__});
}

namespace {

TEST(ComposeFrame, AllocatesNothingPerTickInAnyMode) {
  counted = true;
  FrameTickFixture f;
  for (int c = 0; c < 3; ++c) f.playAvi(c, static_cast<uint16_t>(0x1234 * (c + 1)));
  f.holdEffects({dik::Back, dik::LControl, dik::Space});
  for (int32_t mode : {256, 768, 1280, 1536}) {
    f.matrix.blendMode = mode;
    f.tick.composeFrame();  // the first tick may size reusable scratch
    f.monitors.calls.reserve(f.monitors.calls.size() + 64);
    const long before = allocations.load();
    for (int t = 0; t < 10; ++t) f.tick.composeFrame();
    EXPECT_EQ(allocations.load() - before, 0) << "mode " << mode;
  }
}

// The counter sees allocations at all (else the test above proves nothing).
TEST(ComposeFrame, TheAllocationCounterCounts) {
  counted = true;
  const long before = allocations.load();
  auto p = std::make_unique<int>(3);
  EXPECT_EQ(allocations.load() - before, 1);
}

// A clock that moves by hand and, like the real one, never waits for a
// decoder.
class HandClock final : public Clock {
 public:
  uint32_t milliseconds() const override { return ms.load(); }
  std::atomic<uint32_t> ms{0};
};

// Real movies decoding ahead on workers: the ticks that take their frames
// (in time or late) allocate nothing.
TEST(ComposeFrame, ClipsDecodedAheadAllocateNothingOnTheTick) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("velmora-alloc-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  HandClock clock;
  setAppClock(&clock);
  DecodeWorkers::instance().setThreadCount(2);
  {
    FrameTickFixture f;
    for (int c = 0; c < 3; ++c) {
      media_writer::MovieSpec spec;
      spec.frames = 90;
      const std::string path = (dir / ("m" + std::to_string(c) + ".mp4")).string();
      ASSERT_TRUE(media_writer::writeMovie(path, spec, [c](int frame, const media_writer::Picture& p) {
                    for (int y = 0; y < p.height; ++y)
                      for (int x = 0; x < p.width; ++x)
                        p.set(x, y, static_cast<uint8_t>(x + frame), static_cast<uint8_t>(y * c), 40);
                  }).ok);
      ClipSlot& slot = f.slotFor(c);
      slot.movieClip = std::make_unique<MovieClip>();
      ASSERT_EQ(slot.movieClip->openAndStart(path), 1);
    }
    f.holdEffects({dik::LControl, dik::Space});
    f.tick.composeFrame();  // the first frames, waited for
    f.monitors.calls.reserve(f.monitors.calls.size() + 1024);
    counted = true;
    const long before = allocations.load();
    for (int t = 0; t < 300; ++t) {
      clock.ms += 10;
      f.tick.composeFrame();
      if (t % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(allocations.load() - before, 0);
    counted = false;
  }
  DecodeWorkers::instance().setThreadCount(defaultDecodeThreads());
  setAppClock(nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
