// Each vector path against the scalar reference, span by span.
#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include "pixel_test_support.h"

namespace {

// One two-span kernel with its arguments bound, as the tests call it.
struct BlendKernel {
  const char* name;
  // u is both the upper operand and the result; l is only read. Kernels that take no mix or layout
  // ignore those arguments, which lets the tests loop over all of them alike. The lambdas capture
  // nothing, so they convert to plain function pointers.
  void (*run)(const PixelKernels& k, uint16_t* u, const uint16_t* l, size_t n, unsigned mix, bool is555);
};

// crossFade must stay first and keep its name: one test takes it by index 0, another finds it by
// name to vary the level.
const std::array<BlendKernel, 4> kBlendKernels{{
    {"crossFade", [](const PixelKernels& k, uint16_t* u, const uint16_t* l, size_t n, unsigned m,
                     bool is555) { k.crossFade(u, l, n, m, is555); }},
    {"selfWeighted", [](const PixelKernels& k, uint16_t* u, const uint16_t* l, size_t n, unsigned,
                        bool is555) { k.selfWeighted(u, l, n, is555); }},
    {"difference", [](const PixelKernels& k, uint16_t* u, const uint16_t* l, size_t n, unsigned,
                      bool is555) { k.difference(u, l, n, is555); }},
    {"copy", [](const PixelKernels& k, uint16_t* u, const uint16_t* l, size_t n, unsigned, bool) {
       k.copy(u, l, n);
     }},
}};

// Partners of the exhaustive operand: the extremes, each field alone at full
// scale and at its lowest bit, bit 15 alone, and mixed patterns.
constexpr std::array<uint16_t, 16> kChosen{0x0000, 0xFFFF, 0x0001, 0x001F, 0x0020, 0x07E0, 0x03E0, 0x0800,
                                           0xF800, 0x7C00, 0x8000, 0x0400, 0x5555, 0xAAAA, 0x1234, 0xF7DE};

// Every width up to past two AVX-512 steps (each tail length of every vector
// path), the design's and the large canvases'.
std::vector<size_t> rowWidths() {
  // Widths 1 to 67: an AVX-512 step is 32 pixels of 16 bits, so two steps are 64 and three more
  // widths lie beyond them.
  std::vector<size_t> w(67);
  std::iota(w.begin(), w.end(), size_t{1});
  for (size_t more : {320u, 321u, 1920u, 3840u}) w.push_back(more);
  return w;
}

// Each of the 65536 pixel values once, at the index equal to the value, so the index of a mismatch
// is also the operand.
std::vector<uint16_t> allValues() {
  std::vector<uint16_t> v(65536);
  std::iota(v.begin(), v.end(), uint16_t{0});
  return v;
}

class KernelPaths : public ::testing::TestWithParam<SimdPath> {
 protected:
  // The result is dereferenced unchecked, and kernelsOf gives null for a path that cannot run
  // here, so the suite may only be instantiated with paths that can.
  const PixelKernels& fast() const { return *kernelsOf(GetParam()); }
  const PixelKernels& ref() const { return *kernelsOf(SimdPath::Scalar); }

  // Runs kernel on both paths with upper and lower and says where they first differ.
  void expectSame(const BlendKernel& kernel, const std::vector<uint16_t>& upper,
                  const std::vector<uint16_t>& lower, unsigned mix, bool is555) const {
    // Both runs start from their own copy of upper, because a kernel overwrites it; lower is
    // shared, as it is only read.
    std::vector<uint16_t> want = upper, got = upper;
    kernel.run(ref(), want.data(), lower.data(), upper.size(), mix, is555);
    kernel.run(fast(), got.data(), lower.data(), upper.size(), mix, is555);
    for (size_t j = 0; j < want.size(); ++j) {
      if (want[j] != got[j]) {
        ADD_FAILURE() << kernel.name << (is555 ? " Rgb555" : " Rgb565") << " mix " << mix << " upper 0x"
                      << std::hex << upper[j] << " lower 0x" << lower[j] << ": want 0x" << want[j]
                      << ", got 0x" << got[j];
        // One report per comparison is enough; a broken kernel could otherwise add a failure for
        // each of 65536 pixels.
        return;
      }
    }
  }
};

TEST_P(KernelPaths, BlendsMatchReferenceOverEveryUpperAndLowerValue) {
  const std::vector<uint16_t> all = allValues();
  for (bool is555 : {false, true}) {
    for (const BlendKernel& kernel : kBlendKernels) {
      // Every level for the cross-fade over a few partners, the middle level over all.
      const bool fades = std::string(kernel.name) == "crossFade";
      // Each partner is spread over a whole span, so one call pairs it with all 65536 values. Both
      // orders are run because a blend need not treat upper and lower alike.
      for (size_t c = 0; c < kChosen.size(); ++c) {
        const std::vector<uint16_t> same(all.size(), kChosen[c]);
        // Only the first four partners get all 32 levels, which keeps the run short: the
        // cross-fade takes 4 * 32 + 12 = 140 rounds per layout, the others 16.
        const unsigned levels = fades && c < 4 ? 32 : 1;
        for (unsigned m = 0; m < levels; ++m) {
          const unsigned mix = levels == 1 ? 15 : m;
          expectSame(kernel, all, same, mix, is555);
          expectSame(kernel, same, all, mix, is555);
        }
      }
    }
  }
}

TEST_P(KernelPaths, CrossFadeMatchesReferenceAtEveryLevelOnRandomPixels) {
  // 4099 is 128 steps of 32 pixels plus 3, so even the widest vectors leave a tail.
  const auto upper = randomPixels(4099, 7), lower = randomPixels(4099, 8);
  for (bool is555 : {false, true})
    for (unsigned m = 0; m <= 31; ++m) expectSame(kBlendKernels[0], upper, lower, m, is555);
}

// The fused echo against its five steps, with a guard after every span.
TEST_P(KernelPaths, EchoMatchesItsFiveStepsOnEveryLengthAndLevel) {
  constexpr uint16_t kGuard = 0xBEEF;
  std::vector<size_t> lengths = rowWidths();
  lengths.push_back(4099);
  for (size_t n : lengths) {
    for (bool is555 : {false, true}) {
      for (unsigned m : {0u, 9u, 15u, 31u}) {
        std::array<std::vector<uint16_t>, 4> want;
        for (size_t k = 0; k < 4; ++k) {
          // The seed differs for each length and span, so swapped spans cannot match by chance; it
          // does not depend on the level or layout.
          want[k] = randomPixels(n, static_cast<uint32_t>(n * 4 + k));
          want[k].push_back(kGuard);
        }
        // The copy has to be taken before the reference runs, since echo may change any of the
        // four spans.
        auto got = want;
        ref().echo(want[0].data(), want[1].data(), want[2].data(), want[3].data(), n, m, is555);
        fast().echo(got[0].data(), got[1].data(), got[2].data(), got[3].data(), n, m, is555);
        for (size_t k = 0; k < 4; ++k) {
          EXPECT_EQ(want[k], got[k]) << "span " << k << " n " << n << " mix " << m << (is555 ? " Rgb555" : "");
          // Checked on its own as well, because the comparison above would pass if both paths
          // overwrote the guard in the same way.
          EXPECT_EQ(got[k].back(), kGuard);
        }
      }
    }
  }
}

TEST_P(KernelPaths, InvertMatchesReferenceOverEveryValue) {
  // got is copied from want while both still hold the untouched values; the kernels then invert in
  // place.
  std::vector<uint16_t> want = allValues(), got = want;
  ref().invert(want.data(), want.size());
  fast().invert(got.data(), got.size());
  EXPECT_EQ(want, got);
}

// Awkward lengths and unaligned starts; the pixels after the span stay as they were.
TEST_P(KernelPaths, AnyLengthAndStartTouchOnlyTheirSpan) {
  constexpr uint16_t kGuard = 0xBEEF;
  for (size_t n : rowWidths()) {
    // Starts of 0, 1 and 2 pixels are 0, 2 and 4 bytes, so at least two of them are off a vector
    // boundary.
    for (size_t start = 0; start < 3; ++start) {
      const auto lower = randomPixels(start + n, static_cast<uint32_t>(n));
      const auto upper = randomPixels(start + n, static_cast<uint32_t>(n + 99));
      for (bool is555 : {false, true}) {
        for (const BlendKernel& kernel : kBlendKernels) {
          // The whole vectors are compared later, so a write before start is noticed as well as
          // one after the span.
          std::vector<uint16_t> want(upper), got(upper);
          want.push_back(kGuard);
          got.push_back(kGuard);
          kernel.run(ref(), want.data() + start, lower.data() + start, n, 9, is555);
          kernel.run(fast(), got.data() + start, lower.data() + start, n, 9, is555);
          EXPECT_EQ(want, got) << kernel.name << " n " << n << " start " << start;
          EXPECT_EQ(got.back(), kGuard);
        }
      }
      std::vector<uint16_t> want(upper), got(upper);
      want.push_back(kGuard);
      got.push_back(kGuard);
      ref().invert(want.data() + start, n);
      fast().invert(got.data() + start, n);
      EXPECT_EQ(want, got) << "invert n " << n;

      // The 2:1 row reduction into another span and in place.
      const auto wide = randomPixels(start + 2 * n, static_cast<uint32_t>(n + 7));
      // The output has start guards in front and one behind. The source needs 2 * n pixels after
      // start, because each output pixel stands for two.
      std::vector<uint16_t> halfWant(start + n + 1, kGuard), halfGot(halfWant);
      ref().halve(halfWant.data() + start, wide.data() + start, n);
      fast().halve(halfGot.data() + start, wide.data() + start, n);
      EXPECT_EQ(halfWant, halfGot) << "halve n " << n;
      std::vector<uint16_t> inPlace(wide);
      // Source and target begin at the same pixel, so a path must load the pixels of a step before
      // it stores over them, and its stores must not run ahead into source it has yet to read.
      fast().halve(inPlace.data() + start, inPlace.data() + start, n);
      // Only the n results are compared: the end of halfWant is a guard, while inPlace still holds
      // old source pixels after them.
      EXPECT_TRUE(std::equal(halfWant.begin() + static_cast<long>(start), halfWant.end() - 1,
                             inPlace.begin() + static_cast<long>(start)))
          << "halve in place n " << n;
    }
  }
}

// Every 24-bit source pixel, in rows whose last byte is the last readable one.
TEST_P(KernelPaths, ConvertMatchesReferenceOverEverySourcePixel) {
  constexpr size_t kRow = 1 << 16;  // pixels per call: all blues and greens for one red
  PageEndBuffer src(kRow * 3);
  ASSERT_TRUE(src.ok());
  std::vector<uint16_t> want(kRow), got(kRow);
  for (bool is555 : {false, true}) {
    for (unsigned r = 0; r < 256; ++r) {
      for (size_t i = 0; i < kRow; ++i) {
        // i carries two channels: 0x1234 gives blue 0x34 and green 0x12. With 256 reds over 65536
        // pixels, all 16777216 colours are covered.
        src.data()[3 * i] = static_cast<uint8_t>(i);
        src.data()[3 * i + 1] = static_cast<uint8_t>(i >> 8);
        src.data()[3 * i + 2] = static_cast<uint8_t>(r);
      }
      ref().convertRow(want.data(), src.data(), kRow, is555);
      fast().convertRow(got.data(), src.data(), kRow, is555);
      // An assertion, so a broken path stops at the first red that differs and does not print
      // 65536 pixels for each one.
      ASSERT_EQ(want, got) << "red " << r << (is555 ? " Rgb555" : " Rgb565");
    }
  }
}

TEST_P(KernelPaths, HalveReadsNothingPastItsSource) {
  for (size_t n : rowWidths()) {
    // n * 4 bytes are exactly the 2 * n source pixels of two bytes each. They end at the last
    // readable byte, so a load that runs over faults instead of passing unnoticed.
    PageEndBuffer src(n * 4);
    ASSERT_TRUE(src.ok());
    auto* in = reinterpret_cast<uint16_t*>(src.data());
    // The multiplier makes neighbouring pixels differ, so taking the wrong one of a pair, or a
    // shifted pair, changes the result.
    for (size_t i = 0; i < 2 * n; ++i) in[i] = static_cast<uint16_t>(i * 977);
    std::vector<uint16_t> want(n), got(n);
    ref().halve(want.data(), in, n);
    fast().halve(got.data(), in, n);
    EXPECT_EQ(want, got) << "n " << n;
  }
}

TEST_P(KernelPaths, ConvertOfAnyLengthReadsAndWritesOnlyItsSpan) {
  for (size_t n : rowWidths()) {
    // Three-byte pixels do not fill a vector evenly, so a path that loads whole vectors must stop
    // early and finish the tail another way.
    PageEndBuffer src(n * 3);
    ASSERT_TRUE(src.ok());
    std::mt19937 rng(static_cast<uint32_t>(n));
    for (size_t i = 0; i < n * 3; ++i) src.data()[i] = static_cast<uint8_t>(rng());
    for (bool is555 : {false, true}) {
      // The extra pixel is a guard; both vectors start with it, so comparing them also covers a
      // write past n.
      std::vector<uint16_t> want(n + 1, 0xBEEF), got(n + 1, 0xBEEF);
      ref().convertRow(want.data(), src.data(), n, is555);
      fast().convertRow(got.data(), src.data(), n, is555);
      EXPECT_EQ(want, got) << "n " << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Vector, KernelPaths, ::testing::ValuesIn(fastPaths()),
                         [](const auto& info) { return pathParamName(info.param); });

TEST(SimdDispatch, NamesRoundTripAndUnknownNamesAreRefused) {
  for (SimdPath p : kAllSimdPaths) EXPECT_EQ(parseSimdPath(simdPathName(p)), p);
  EXPECT_FALSE(parseSimdPath("mmx"));
  EXPECT_FALSE(parseSimdPath(""));
}

TEST(SimdDispatch, ScalarAndPortableAlwaysRunAndTheFastestIsTheDefault) {
  ASSERT_NE(kernelsOf(SimdPath::Scalar), nullptr);
  ASSERT_NE(kernelsOf(SimdPath::Portable), nullptr);
  for (SimdPath p : kAllSimdPaths) {
    const auto paths = availableSimdPaths();
    const bool listed = std::find(paths.begin(), paths.end(), p) != paths.end();
    // The list and kernelsOf must agree for every path, in both directions: a path is listed
    // exactly when it has kernels.
    EXPECT_EQ(listed, kernelsOf(p) != nullptr) << simdPathName(p);
  }
  // The default is the last path in the list, so the list's order matters. The variable would
  // override it, and a test that selects a path has to put it back for this to hold.
  if (!std::getenv("VELMORA_SIMD")) {
    EXPECT_EQ(activeSimdPath(), availableSimdPaths().back());
  }
}

// Run by ctest with VELMORA_SIMD set to each path: the first use honours it.
TEST(SimdDispatch, EnvironmentForcesThePath) {
  const char* wanted = std::getenv("VELMORA_SIMD");
  if (!wanted) GTEST_SKIP() << "VELMORA_SIMD is not set: this test checks the path the variable forces, and runs when it names one";
  const auto named = parseSimdPath(wanted);
  // A name that is unknown, or known but not runnable on this machine, falls back to the default
  // path, so it is not an error.
  const SimdPath want = named && kernelsOf(*named) ? *named : availableSimdPaths().back();
  EXPECT_EQ(activeSimdPath(), want);
}

// Where every path can run, the loop skips them all and the test passes without trying a
// selection.
TEST(SimdDispatch, SelectingAMissingPathChangesNothing) {
  const SimdPath before = activeSimdPath();
  for (SimdPath p : kAllSimdPaths) {
    if (kernelsOf(p)) continue;
    EXPECT_FALSE(selectSimdPath(p));
    EXPECT_EQ(activeSimdPath(), before);
  }
}

}  // namespace
