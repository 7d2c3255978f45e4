#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "compositor/blend_mode.h"
#include "compositor/blend_ops.h"
#include "compositor/effect_ops.h"
#include "pixels/surface.h"

inline constexpr int kLayerFrameSlots = 32;
inline constexpr int kMaxLayers = 3;
using LayerFrames = std::array<std::unique_ptr<PixelFrame>, kLayerFrameSlots>;
using EchoFrames = std::array<std::unique_ptr<PixelFrame>, 3>;

// What one tick composes, as plain values: how many layers there are, which
// layer frames hold this tick's picture, the blend mode, the mix level, the
// held effects in the order pressed and the turn counter of Alternate.
struct Composition {
  int layerCount = 0;
  std::array<bool, kMaxLayers> drawn{};
  int32_t blendMode = static_cast<int32_t>(BlendMode::SelfWeighted);
  uint8_t mixLevel = 15;
  std::span<const int32_t> effects;
  uint32_t alternateTurn = 0;
};

// Turns the layer frames it is handed into one picture: blends the layers
// bottom to top in the blend mode and applies the effects to the top layer.
// It knows pixels only; whoever fills the frames asks sourceOfLayer which
// picture goes where. It borrows the frames and allocates nothing per tick.
class Compositor {
 public:
  Compositor() = default;
  virtual ~Compositor() = default;

  // The index (0 .. layerCount - 1, in layer order) of the layer whose picture
  // position `position` shows this tick, or -1 when that frame is not drawn:
  // every layer its own position, except in Alternate, where only the top
  // frame is drawn, from the layer whose turn it is.
  static int sourceOfLayer(int position, int layerCount, int32_t blendMode, uint32_t alternateTurn);

  int compose(const Composition& c);

  const LayerFrames* layerFrames = nullptr;
  const EchoFrames* echoHistory = nullptr;
  // Layers composed by the last tick; the picture is layerFrames[layerCount - 1].
  int32_t layerCount = 0;

  BlendOps& blendOps() { return *blendOps_; }
  EffectOps& effectOps() { return *effectOps_; }

 private:
  // The five steps of the echo on the top frame with the three history frames.
  void applyEcho(PixelFrame& top, uint8_t mixLevel);

  std::unique_ptr<BlendOps> blendOps_ = std::make_unique<BlendOps>();
  std::unique_ptr<EffectOps> effectOps_ = std::make_unique<EffectOps>();
};
