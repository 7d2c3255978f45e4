// A composition tick allocates nothing: operator new is counted in this
// program while ticks run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "frame_tick_fixture.h"
#include "pixel_test_support.h"

namespace {
std::atomic<long> allocations{0};
}

// Counts, then forwards to the aligned form, which the library supplies and
// which pairs with the library's operator delete.
void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return ::operator new(n, std::align_val_t{__STDCPP_DEFAULT_NEW_ALIGNMENT__});
}
void operator delete(void* p) noexcept { ::operator delete(p, std::align_val_t{__STDCPP_DEFAULT_NEW_ALIGNMENT__}); }
void operator delete(void* p, std::size_t) noexcept {
  ::operator delete(p, std::align_val_t{__STDCPP_DEFAULT_NEW_ALIGNMENT__});
}

namespace {

TEST(ComposeFrame, AllocatesNothingPerTickInAnyMode) {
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
  const long before = allocations.load();
  auto p = std::make_unique<int>(3);
  EXPECT_EQ(allocations.load() - before, 1);
}

}  // namespace
