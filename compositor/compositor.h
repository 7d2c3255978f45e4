#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "compositor/blend_ops.h"
#include "compositor/effect_ops.h"
#include "compositor/surface.h"

class ClipMatrix;

// Where the compositor draws each channel's monitor: the panel's monitor box of
// that channel, the frame shrunk into it.
class MonitorSink {
 public:
  virtual ~MonitorSink() = default;
  virtual int drawChannelMonitor(unsigned channel, PixelFrame* frame) = 0;
};

inline constexpr int kLayerFrameSlots = 32;
using LayerFrames = std::array<std::unique_ptr<PixelFrame>, kLayerFrameSlots>;
using EchoFrames = std::array<std::unique_ptr<PixelFrame>, 3>;

// Turns the performance into one picture per tick: reads the keyboard into the
// matrix, pulls each playing channel into the layer frame of its position,
// blends the layers bottom to top in the matrix's blend mode and applies the
// held effects to the top layer. It borrows the matrix and the frames; it
// allocates nothing per tick.
class Compositor {
 public:
  Compositor() = default;
  virtual ~Compositor() = default;

  int poll();
  int composeFrame();

  ClipMatrix* matrix = nullptr;
  const LayerFrames* layerFrames = nullptr;
  const EchoFrames* echoHistory = nullptr;
  MonitorSink* monitors = nullptr;
  // Layers composed by the last tick; the picture is layerFrames[layerCount - 1].
  int32_t layerCount = 0;

  BlendOps& blendOps() { return *blendOps_; }
  EffectOps& effectOps() { return *effectOps_; }

  // The process-wide turn counter of Alternate: never reset while the program runs.
  static uint32_t alternateTick;

 private:
  // The five steps of the echo on the top frame with the three history frames.
  void applyEcho(PixelFrame& top);

  std::unique_ptr<BlendOps> blendOps_ = std::make_unique<BlendOps>();
  std::unique_ptr<EffectOps> effectOps_ = std::make_unique<EffectOps>();
};
