#pragma once
#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "app/frame_tick.h"
#include "pixels/frame_locks.h"
#include "matrix/clip_matrix.h"

// A frame source that paints one colour, like a decoder would: it locks the
// frame without waiting and gives up when it cannot.
inline int paint(PixelFrame& dst, uint16_t colour) {
  SurfaceLock l;
  if (!dst.lock(l)) return 0;
  for (int y = 0; y < l.height; ++y) std::fill(rowOf(l, y), rowOf(l, y) + l.width, colour);
  dst.unlock();
  return 1;
}

struct SolidAvi : AviClip {
  explicit SolidAvi(uint16_t c) : colour(c) {}
  int drawInto(PixelFrame& dst) override {
    ++draws;
    return delivers ? paint(dst, colour) : 0;
  }
  uint16_t colour;
  bool delivers = true;  // false: the decoder has no frame for now
  int draws = 0;
};

struct SolidMovie : MovieClip {
  explicit SolidMovie(uint16_t c, bool withoutPicture = false) : colour(c) { soundOnly = withoutPicture; }
  int service() override {
    ++services;
    return 1;
  }
  int drawInto(PixelFrame& dst) override {
    ++draws;
    service();
    return paint(dst, colour);
  }
  uint16_t colour;
  int draws = 0;
  int services = 0;
};

// Each monitor refresh: the channel and the colour the frame showed then.
struct MonitorLog : MonitorSink {
  std::vector<std::pair<unsigned, uint16_t>> calls;
  int drawChannelMonitor(unsigned channel, PixelFrame* frame) override {
    calls.emplace_back(channel, frame ? frame->pixel(0, 0) : 0);
    return 1;
  }
};

// A matrix with the fixed keys, three layer frames, three echo frames and a
// frame tick wired to them, as the application builds it.
struct FrameTickFixture {
  static constexpr uint16_t kUntouched = 0x5A5A;

  explicit FrameTickFixture(PixelLayout layout = PixelLayout::Rgb565) {
    matrix.registerFixedKeys();
    for (size_t i = 0; i < 3; ++i) {
      layers[i] = std::make_unique<PixelFrame>(kDesignCanvas.width, kDesignCanvas.height, layout);
      layers[i]->fill(kUntouched);
      echo[i] = std::make_unique<PixelFrame>(kDesignCanvas.width, kDesignCanvas.height, layout);
      echo[i]->fill(kUntouched);
    }
    tick.matrix = &matrix;
    tick.layerFrames = &layers;
    tick.compositor.echoHistory = &echo;
    tick.monitors = &monitors;
  }
  ~FrameTickFixture() { matrix.channelClip = {}; }

  ClipSlot& slotFor(int channel) {
    auto& slot = slots[static_cast<size_t>(channel)];
    slot = std::make_unique<ClipSlot>();
    matrix.channelClip[static_cast<size_t>(channel)] = slot.get();
    return *slot;
  }
  SolidAvi& playAvi(int channel, uint16_t colour) {
    auto clip = std::make_unique<SolidAvi>(colour);
    SolidAvi& ref = *clip;
    slotFor(channel).aviClip = std::move(clip);
    return ref;
  }
  SolidMovie& playMovie(int channel, uint16_t colour, bool soundOnly = false) {
    auto clip = std::make_unique<SolidMovie>(colour, soundOnly);
    SolidMovie& ref = *clip;
    slotFor(channel).movieClip = std::move(clip);
    return ref;
  }
  // Holds effect keys in this order (their codes come from the fixed keys).
  void holdEffects(std::vector<int> scans) {
    matrix.effectCount = static_cast<int32_t>(scans.size());
    for (size_t i = 0; i < scans.size(); ++i) matrix.effectKeys[i] = static_cast<uint8_t>(scans[i]);
  }
  PixelFrame& layer(int i) { return *layers[static_cast<size_t>(i)]; }
  PixelFrame& history(int i) { return *echo[static_cast<size_t>(i)]; }

  ClipMatrix matrix;
  LayerFrames layers;
  EchoFrames echo;
  MonitorLog monitors;
  FrameTick tick;
  std::array<std::unique_ptr<ClipSlot>, 3> slots;
};
