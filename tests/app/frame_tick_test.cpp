// The frame tick's composition with synthetic clip sources: the channels
// gathered from the matrix, pulled into their frames and composed.
#include <gtest/gtest.h>

#include "pixels/kernels/simd_dispatch.h"
#include "frame_tick_fixture.h"
#include "pixel_test_support.h"

namespace {

constexpr std::array<uint16_t, 3> kColour{0x8410, 0xF81F, 0x07E0};  // channels A, B, C

// What a blend of two solid frames gives, from the scalar reference.
uint16_t blendOf(int32_t mode, uint16_t upper, uint16_t lower, unsigned mix, bool is555 = false) {
  const PixelKernels& k = *kernelsOf(SimdPath::Scalar);
  switch (mode) {
    case static_cast<int32_t>(BlendMode::CrossFade): k.crossFade(&upper, &lower, 1, mix, is555); break;
    case static_cast<int32_t>(BlendMode::SelfWeighted): k.selfWeighted(&upper, &lower, 1, is555); break;
    case static_cast<int32_t>(BlendMode::Difference): k.difference(&upper, &lower, 1, is555); break;
    default: break;
  }
  return upper;
}

bool solid(const PixelFrame& f, uint16_t colour) {
  const auto p = pixelsOf(f);
  return std::all_of(p.begin(), p.end(), [&](uint16_t v) { return v == colour; });
}

constexpr int32_t kBlendModes[] = {256, 768, 1280};

// Every set of playing channels in every blending mode.
TEST(ComposeFrame, LayersEveryChannelSetInEveryBlendingMode) {
  for (int32_t mode : kBlendModes) {
    for (unsigned set = 0; set < 8; ++set) {
      FrameTickFixture f;
      f.matrix.blendMode = mode;
      f.matrix.mixLevel = 9;
      std::vector<int> channels;  // by position: highest channel number first
      for (int c = 2; c >= 0; --c)
        if (set & (1u << c)) {
          f.playAvi(c, kColour[static_cast<size_t>(c)]);
          channels.push_back(c);
        }
      EXPECT_EQ(f.tick.composeFrame(), 1);
      const int n = static_cast<int>(channels.size());
      SCOPED_TRACE(::testing::Message() << "mode " << mode << " set " << set);
      ASSERT_EQ(f.tick.layerCount(), n);
      std::vector<std::pair<unsigned, uint16_t>> monitors;
      uint16_t below = 0;
      for (int i = 0; i < n; ++i) {
        const uint16_t own = kColour[static_cast<size_t>(channels[static_cast<size_t>(i)])];
        const uint16_t want = i == 0 ? own : blendOf(mode, own, below, 9);
        EXPECT_TRUE(solid(f.layer(i), want)) << "position " << i;
        EXPECT_EQ(f.matrix.layerChannel[static_cast<size_t>(i)], channels[static_cast<size_t>(i)]);
        monitors.emplace_back(channels[static_cast<size_t>(i)], own);
        below = want;
      }
      for (int i = n; i < 3; ++i) EXPECT_TRUE(solid(f.layer(i), FrameTickFixture::kUntouched));
      EXPECT_EQ(f.monitors.calls, monitors);
    }
  }
}

TEST(ComposeFrame, AlternatePullsOnePositionIntoTheTopFrame) {
  struct Case {
    unsigned set;
    uint32_t tick;
    int pulledChannel;
    uint32_t tickAfter;
  };
  const Case cases[] = {
      {0b001, 5, 0, 5},  // one channel: into frame 0, the counter stays
      {0b101, 5, 0, 6},  // positions: C, A; 5 mod 2 = 1 is A
      {0b110, 4, 2, 5},  // positions: C, B; 4 mod 2 = 0 is C
      {0b111, 5, 0, 6},  // 5 mod 3 = 2 is the top position, A
      {0b111, 0xFFFFFFFFu, 2, 0},  // 2^32 - 1 mod 3 = 0; the counter wraps
  };
  for (const Case& c : cases) {
    FrameTickFixture f;
    f.matrix.blendMode = static_cast<int32_t>(BlendMode::Alternate);
    int n = 0;
    for (int ch = 2; ch >= 0; --ch)
      if (c.set & (1u << ch)) {
        f.playAvi(ch, kColour[static_cast<size_t>(ch)]);
        ++n;
      }
    FrameTick::alternateTick = c.tick;
    f.tick.composeFrame();
    SCOPED_TRACE(::testing::Message() << "set " << c.set << " tick " << c.tick);
    EXPECT_EQ(f.tick.layerCount(), n);
    EXPECT_EQ(FrameTick::alternateTick, c.tickAfter);
    EXPECT_TRUE(solid(f.layer(n - 1), kColour[static_cast<size_t>(c.pulledChannel)]));
    for (int i = 0; i < n - 1; ++i) EXPECT_TRUE(solid(f.layer(i), FrameTickFixture::kUntouched));
    // Only the top position's monitor changes, showing what was pulled.
    const auto top = static_cast<unsigned>(f.matrix.layerChannel[static_cast<size_t>(n - 1)]);
    EXPECT_EQ(f.monitors.calls,
              (std::vector<std::pair<unsigned, uint16_t>>{{top, kColour[static_cast<size_t>(c.pulledChannel)]}}));
  }
}

TEST(ComposeFrame, AlternateWithThreeChannelsFollowsTwoOneZeroAndCountsEmptySlots) {
  FrameTickFixture f;
  f.matrix.blendMode = static_cast<int32_t>(BlendMode::Alternate);
  for (int c = 0; c < 3; ++c) f.playAvi(c, kColour[static_cast<size_t>(c)]);
  FrameTick::alternateTick = 0;
  std::vector<uint16_t> shown;
  for (int t = 0; t < 6; ++t) {
    f.tick.composeFrame();
    shown.push_back(f.layer(2).pixel(5, 5));
  }
  EXPECT_EQ(shown, (std::vector<uint16_t>{kColour[2], kColour[1], kColour[0], kColour[2], kColour[1], kColour[0]}));
  for (const auto& call : f.monitors.calls) EXPECT_EQ(call.first, 0u);

  f.slotFor(2);  // channel C keeps its slot but loses its clip
  FrameTick::alternateTick = 3;
  f.layer(2).fill(0x0001);
  f.tick.composeFrame();
  EXPECT_EQ(FrameTick::alternateTick, 4u);
  EXPECT_EQ(f.layer(2).pixel(0, 0), 0x0001);
}

// Position 1 of 3 has a slot without a clip: frame 1 stays stale, no blend
// is made there, and position 2 is blended over the stale frame.
TEST(ComposeFrame, ASlotWithoutAClipLeavesAStaleFrameThatTheNextLayerUses) {
  FrameTickFixture f;
  f.playAvi(2, kColour[2]);
  f.slotFor(1);
  f.playAvi(0, kColour[0]);
  f.layer(1).fill(0x1234);
  f.tick.composeFrame();
  EXPECT_EQ(f.tick.layerCount(), 3);
  EXPECT_TRUE(solid(f.layer(0), kColour[2]));
  EXPECT_TRUE(solid(f.layer(1), 0x1234));
  EXPECT_TRUE(solid(f.layer(2), blendOf(768, kColour[0], 0x1234, 0)));
  EXPECT_EQ(f.monitors.calls, (std::vector<std::pair<unsigned, uint16_t>>{{2, kColour[2]}, {0, kColour[0]}}));
}

// A pull that delivers nothing keeps the frame's previous picture, and the
// monitor and the blend use that picture.
TEST(ComposeFrame, APullWithoutAFrameKeepsThePreviousPicture) {
  FrameTickFixture f;
  f.matrix.blendMode = static_cast<int32_t>(BlendMode::Difference);
  f.playAvi(2, kColour[2]);
  f.playAvi(1, kColour[1]).delivers = false;
  f.playAvi(0, kColour[0]);
  f.layer(1).fill(0x1111);
  f.tick.composeFrame();
  EXPECT_TRUE(solid(f.layer(1), blendOf(1280, 0x1111, kColour[2], 0)));
  EXPECT_TRUE(solid(f.layer(2), blendOf(1280, kColour[0], blendOf(1280, 0x1111, kColour[2], 0), 0)));
  EXPECT_EQ(f.monitors.calls,
            (std::vector<std::pair<unsigned, uint16_t>>{{2, kColour[2]}, {1, 0x1111}, {0, kColour[0]}}));
}

// A layer frame that cannot be locked is neither pulled into nor blended with;
// the tick goes on and nothing stays locked.
TEST(ComposeFrame, AnUnlockableLayerFrameIsPassedOver) {
  FrameTickFixture f;
  f.matrix.blendMode = static_cast<int32_t>(BlendMode::Difference);
  f.playAvi(2, kColour[2]);
  f.playAvi(1, kColour[1]);
  f.playAvi(0, kColour[0]);
  f.layer(1).fill(0x1111);
  f.layer(1).setLockable(false);
  f.holdEffects({dik::LControl});
  f.tick.composeFrame();
  EXPECT_EQ(f.tick.layerCount(), 3);
  EXPECT_TRUE(solid(f.layer(1), 0x1111));
  EXPECT_TRUE(solid(f.layer(2), static_cast<uint16_t>(~kColour[0])));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(f.layer(i).isLocked());
}

TEST(ComposeFrame, SoundOnlyMoviesAreServicedNotLayered) {
  FrameTickFixture f;
  f.playAvi(2, kColour[2]);
  SolidMovie& sound = f.playMovie(1, 0xFFFF, true);
  SolidMovie& movie = f.playMovie(0, kColour[0]);
  f.tick.composeFrame();
  f.tick.composeFrame();
  EXPECT_EQ(f.tick.layerCount(), 2);
  EXPECT_EQ(sound.services, 2);
  EXPECT_EQ(sound.draws, 0);
  EXPECT_EQ(movie.draws, 2);
  EXPECT_EQ(f.matrix.layerChannel[1], 0);
  EXPECT_TRUE(solid(f.layer(1), blendOf(768, kColour[0], kColour[2], 0)));
  EXPECT_TRUE(solid(f.layer(2), FrameTickFixture::kUntouched));

  // Only a sound-only movie playing: nothing is composed, but it still sounds.
  FrameTickFixture alone;
  SolidMovie& only = alone.playMovie(1, 0xFFFF, true);
  alone.holdEffects({dik::Back});
  alone.tick.composeFrame();
  EXPECT_EQ(alone.tick.layerCount(), 0);
  EXPECT_EQ(only.services, 1);
}

TEST(ComposeFrame, NoChannelRunsNoEffectAndTouchesNoFrame) {
  FrameTickFixture f;
  f.holdEffects({dik::LControl, dik::Back, dik::Space});
  f.tick.compositor.layerCount = 2;
  f.tick.composeFrame();
  EXPECT_EQ(f.tick.layerCount(), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(solid(f.layer(i), FrameTickFixture::kUntouched));
    EXPECT_TRUE(solid(f.history(i), FrameTickFixture::kUntouched));
  }
  EXPECT_TRUE(f.monitors.calls.empty());
}

TEST(ComposeFrame, EffectsRunInListOrderOnTheTopFrame) {
  struct Case {
    std::vector<int> keys;
    uint16_t want;
  };
  const uint16_t blended = blendOf(768, kColour[0], kColour[2], 0);
  const Case cases[] = {
      {{dik::LControl}, static_cast<uint16_t>(~blended)},
      {{dik::LControl, dik::RControl}, blended},  // inverted twice
      {{dik::Space}, blended},                    // a solid picture tiles to itself
      {{dik::Tab}, blended},                      // a blend key's code is no effect
  };
  for (const Case& c : cases) {
    FrameTickFixture f;
    f.playAvi(2, kColour[2]);
    f.playAvi(0, kColour[0]);
    f.holdEffects(c.keys);
    f.tick.composeFrame();
    EXPECT_TRUE(solid(f.layer(1), c.want)) << c.keys.size();
    EXPECT_TRUE(solid(f.layer(0), kColour[2]));
  }
}

// Echo then invert: the history gets the plain frames and only the shown
// frame is inverted. Invert then echo: the history gets inverted frames.
TEST(ComposeFrame, EchoAndInvertOrderDecidesWhatTheHistoryKeeps) {
  constexpr uint16_t kH0 = 0x39E7, kH1 = 0xC618;
  const uint16_t t = kColour[1];
  auto fade = [](uint16_t u, uint16_t l) { return blendOf(256, u, l, 15); };
  struct Case {
    std::vector<int> keys;
    uint16_t shown, h1;
  };
  const Case cases[] = {
      {{dik::Back, dik::LControl}, static_cast<uint16_t>(~fade(fade(t, kH1), kH0)), t},
      {{dik::LControl, dik::Back}, fade(fade(static_cast<uint16_t>(~t), kH1), kH0), static_cast<uint16_t>(~t)},
  };
  for (const Case& c : cases) {
    FrameTickFixture f;
    f.playAvi(1, t);
    f.history(0).fill(kH0);
    f.history(1).fill(kH1);
    f.holdEffects(c.keys);
    f.tick.composeFrame();
    EXPECT_TRUE(solid(f.layer(0), c.shown));
    EXPECT_TRUE(solid(f.history(0), kH1));
    EXPECT_TRUE(solid(f.history(1), c.h1));
    EXPECT_TRUE(solid(f.history(2), c.h1));
  }
}

// At level 31 the current frame shows almost alone: every 5-bit field u comes
// out as max(0, u - 2), whatever the history holds.
TEST(ComposeFrame, EchoAtLevel31ShowsTheCurrentFrameTwoStepsDown) {
  FrameTickFixture f(PixelLayout::Rgb555);
  f.playAvi(0, 0x7C61);  // red 31, green 3, blue 1
  fillRandom(f.history(0), 31);
  fillRandom(f.history(1), 32);
  f.matrix.mixLevel = 31;
  f.holdEffects({dik::Back});
  f.tick.composeFrame();
  EXPECT_TRUE(solid(f.layer(0), static_cast<uint16_t>(29 << 10 | 1 << 5 | 0)));
}

// At level 0 each tick shows the frame of two echo ticks before, twice faded.
TEST(ComposeFrame, EchoAtLevel0ShowsTheFrameOfTwoEchoTicksBefore) {
  FrameTickFixture f;
  f.matrix.mixLevel = 0;
  f.holdEffects({dik::Back});
  SolidAvi& clip = f.playAvi(0, 0);
  const uint16_t frames[] = {0xFFFF, 0x8410, 0x07FF, 0xF800};
  std::vector<uint16_t> shown;
  for (uint16_t colour : frames) {
    clip.colour = colour;
    f.tick.composeFrame();
    shown.push_back(f.layer(0).pixel(0, 0));
  }
  auto fade0 = [](uint16_t u, uint16_t l) { return blendOf(256, u, l, 0); };
  EXPECT_EQ(shown[2], fade0(fade0(frames[2], frames[1]), frames[0]));
  EXPECT_EQ(shown[3], fade0(fade0(frames[3], frames[2]), frames[1]));
}

// The echo walks its four frames once when it can; whatever the frames' pitch
// and lockability, the frames end as the five BlendOps steps leave them.
TEST(ComposeFrame, EchoLeavesTheFramesAsItsFiveStepsDo) {
  struct Case {
    const char* name;
    int pitchedHistory;     // -1: none; else this history frame gets a wider pitch
    int unlockableHistory;  // -1: none
  };
  const Case cases[] = {{"packed", -1, -1}, {"pitched H1", 1, -1}, {"H2 busy", -1, 2}, {"H0 busy", -1, 0}};
  for (const Case& c : cases) {
    for (PixelLayout layout : {PixelLayout::Rgb565, PixelLayout::Rgb555}) {
      FrameTickFixture f(layout);
      if (c.pitchedHistory >= 0)
        f.echo[static_cast<size_t>(c.pitchedHistory)] =
            std::make_unique<PixelFrame>(kDesignCanvas.width, kDesignCanvas.height, layout, kDesignCanvas.width * 2 + 64);
      // The expected frames: the same contents, stepped through one by one.
      std::array<std::unique_ptr<PixelFrame>, 4> want;
      for (int i = 0; i < 3; ++i) {
        fillRandom(f.history(i), static_cast<uint32_t>(40 + i));
        want[static_cast<size_t>(i + 1)] = std::make_unique<PixelFrame>(kDesignCanvas.width, kDesignCanvas.height, layout);
        fillRandom(*want[static_cast<size_t>(i + 1)], static_cast<uint32_t>(40 + i));
      }
      want[0] = std::make_unique<PixelFrame>(kDesignCanvas.width, kDesignCanvas.height, layout);
      want[0]->fill(kColour[1]);
      if (c.unlockableHistory >= 0) {
        f.history(c.unlockableHistory).setLockable(false);
        want[static_cast<size_t>(c.unlockableHistory + 1)]->setLockable(false);
      }
      PixelFrame &t = *want[0], &h0 = *want[1], &h1 = *want[2], &h2 = *want[3];
      ActivePath scalar(SimdPath::Scalar);
      BlendOps ops;
      ops.copy(h2, t);
      ops.crossFade(t, h1, 9);
      ops.crossFade(t, h0, 9);
      ops.copy(h0, h1);
      ops.copy(h1, h2);
      for (SimdPath path : fastPaths()) {
        FrameTickFixture g(layout);
        ActivePath active(path);
        for (int i = 0; i < 3; ++i) {
          PixelFrame& from = f.history(i);
          g.echo[static_cast<size_t>(i)] =
              std::make_unique<PixelFrame>(kDesignCanvas.width, kDesignCanvas.height, layout, from.pitch());
          for (int y = 0; y < kDesignCanvas.height; ++y)
            std::copy(from.row(y), from.row(y) + kDesignCanvas.width, g.history(i).mutableRow(y));
          g.history(i).setLockable(from.lockable());
        }
        g.playAvi(0, kColour[1]);
        g.matrix.mixLevel = 9;
        g.holdEffects({dik::Back});
        g.tick.composeFrame();
        const std::string where = std::string(c.name) + " " + pathParamName(path);
        EXPECT_EQ(pixelsOf(g.layer(0)), pixelsOf(t)) << where;
        for (int i = 0; i < 3; ++i) {
          EXPECT_EQ(pixelsOf(g.history(i)), pixelsOf(*want[static_cast<size_t>(i + 1)])) << where << " H" << i;
          EXPECT_FALSE(g.history(i).isLocked()) << where;
        }
        EXPECT_FALSE(g.layer(0).isLocked()) << where;
      }
    }
  }
}

TEST(Poll, WithoutAMatrixDoesNothing) {
  FrameTick c;
  EXPECT_EQ(c.poll(), 1);
  EXPECT_EQ(c.composeFrame(), 1);
  EXPECT_EQ(c.layerCount(), 0);
}

}  // namespace
