// Rows of large frames split over helper threads: every row once, the
// caller alone for small frames, and the same picture with and without.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "compositor/compositor.h"
#include "compositor/row_bands.h"
#include "pixel_test_support.h"

namespace {

// Sets the helper count on the one shared RowBands instance and puts the old count back when it
// goes out of scope, so a failed ASSERT that leaves the test early restores it too. The member
// initialiser reads the old count before the body changes it.
struct Helpers {
  explicit Helpers(int n) : before(RowBands::instance().helpers()) { RowBands::instance().setHelpers(n); }
  ~Helpers() { RowBands::instance().setHelpers(before); }
  int before;
};

}  // namespace

TEST(RowBands, EveryRowOnceOnAsManyThreadsAsAsked) {
  for (int helpers : {0, 1, 3}) {
    Helpers h(helpers);
    for (int rows : {1, 2, 3, 5, 1080, 2160}) {
      // Atomic counters, so a row handed to two threads at once counts as 2 instead of losing an
      // increment.
      std::vector<std::atomic<int>> touched(static_cast<size_t>(rows));
      std::mutex m;
      std::set<std::thread::id> threads;
      // The pixel count sits exactly on the bound and stays there for all row counts, so even a
      // single row takes the path for large frames.
      RowBands::instance().run(rows, RowBands::kSplitPixels, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) ++touched[static_cast<size_t>(y)];
        std::lock_guard<std::mutex> l(m);
        threads.insert(std::this_thread::get_id());
      });
      for (int y = 0; y < rows; ++y) ASSERT_EQ(touched[static_cast<size_t>(y)].load(), 1) << rows << " row " << y;
      // The caller works beside the helpers, and no thread joins without a row: 3 helpers with 2
      // rows make 2 threads, with 1080 rows 4.
      EXPECT_EQ(threads.size(), static_cast<size_t>(std::min(helpers + 1, rows))) << helpers << " helpers, " << rows;
      EXPECT_EQ(threads.count(std::this_thread::get_id()), 1u);
    }
    // A frame under the bound runs on the caller alone.
    std::set<std::thread::id> small;
    // One pixel under the bound, the whole range 0 to 240 must come in one piece. The set needs no
    // lock because the caller is the one thread expected here.
    RowBands::instance().run(240, RowBands::kSplitPixels - 1,
                             [&](int begin, int end) {
                               EXPECT_EQ(begin, 0);
                               EXPECT_EQ(end, 240);
                               small.insert(std::this_thread::get_id());
                             });
    EXPECT_EQ(small, std::set<std::thread::id>{std::this_thread::get_id()});
  }
}

// A 1080p tick of three layers in each blend mode with every effect, with three
// helpers and with none, packed and with padded rows: the same pixels.
TEST(RowBands, ALargeTickIsTheSameWithAndWithoutHelpers) {
  const int32_t effects[] = {static_cast<int32_t>(EffectCode::Echo), static_cast<int32_t>(EffectCode::Invert),
                             static_cast<int32_t>(EffectCode::Quad), static_cast<int32_t>(EffectCode::Echo)};
  constexpr int kW = 1920, kH = 1080;
  std::vector<std::vector<uint16_t>> sources;
  // Seeds 1 to 3 become the layers and 4 to 6 the echo history, so no two frames start alike.
  for (uint32_t seed = 1; seed <= 6; ++seed) sources.push_back(randomPixels(static_cast<size_t>(kW) * kH, seed));
  auto filled = [&](size_t source, int pitch) {
    auto f = std::make_unique<PixelFrame>(kW, kH, PixelLayout::Rgb565, pitch);
    for (int y = 0; y < kH; ++y)
      std::copy_n(sources[source].begin() + static_cast<long>(y) * kW, kW, f->mutableRow(y));
    return f;
  };
  // Pitch 0 asks for packed rows; the other is 1920 * 2 + 64 = 3904 bytes, 64 more than a row of
  // 16-bit pixels fills.
  for (int pitch : {0, kW * 2 + 64}) {
    for (int32_t mode : {256, 768, 1280}) {
      std::vector<std::vector<uint16_t>> results;
      for (int helpers : {0, 3}) {
        Helpers h(helpers);
        LayerFrames layers;
        EchoFrames echo;
        // The frames are built afresh for each helper count, as composing changes them and both
        // runs must start from the same pixels.
        for (size_t i = 0; i < 3; ++i) {
          layers[i] = filled(i, pitch);
          echo[i] = filled(i + 3, pitch);
        }
        Compositor c;
        c.layerFrames = &layers;
        c.echoHistory = &echo;
        Composition what;
        what.layerCount = 3;
        what.drawn = {true, true, true};
        what.blendMode = mode;
        what.mixLevel = 9;
        what.effects = effects;
        ASSERT_EQ(c.compose(what), 1);
        // The picture is read from the last layer, and the echo frames are added behind it so that
        // a difference in the history shows as well.
        std::vector<uint16_t> all = pixelsOf(*layers[2]);
        for (const auto& f : echo) {
          const std::vector<uint16_t> p = pixelsOf(*f);
          all.insert(all.end(), p.begin(), p.end());
        }
        results.push_back(std::move(all));
      }
      EXPECT_TRUE(results[0] == results[1]) << "mode " << mode << " pitch " << pitch;
    }
  }
}
