#include "compositor/compositor.h"

#include "matrix/clip_matrix.h"

uint32_t Compositor::alternateTick = 0;

int Compositor::poll() {
  if (matrix) matrix->pollKeyboard();
  return 1;
}

namespace {

// Pulls the slot's current picture into frame; false when the slot has no clip.
bool pull(ClipSlot& slot, PixelFrame& frame) {
  if (slot.aviClip) {
    slot.aviClip->drawInto(frame);
    return true;
  }
  if (slot.movieClip) {
    slot.movieClip->drawInto(frame);
    return true;
  }
  return false;
}

}  // namespace

int Compositor::composeFrame() {
  if (!matrix || !layerFrames) {
    layerCount = 0;
    return 1;
  }
  std::array<ClipSlot*, 3> channels{};
  std::array<int32_t, ClipMatrix::kEffectSlots> effects{};
  const int n = matrix->collectChannels(channels);
  const int m = matrix->collectEffects(effects);
  const int32_t mode = matrix->blendMode;
  if (n == 0) {
    layerCount = 0;
    return 1;
  }
  auto frameAt = [this](int position) { return (*layerFrames)[static_cast<size_t>(position)].get(); };
  auto monitor = [this](int position, PixelFrame* frame) {
    if (monitors)
      monitors->drawChannelMonitor(
          static_cast<unsigned>(matrix->layerChannel[static_cast<size_t>(position)]), frame);
  };

  if (mode == static_cast<int32_t>(BlendMode::Alternate)) {
    const int position = n == 1 ? 0 : static_cast<int>(alternateTick % static_cast<uint32_t>(n));
    const int top = n - 1;
    PixelFrame* target = frameAt(top);
    if (target && pull(*channels[static_cast<size_t>(position)], *target)) monitor(top, target);
    if (n >= 2) ++alternateTick;
  } else {
    for (int i = 0; i < n; ++i) {
      PixelFrame* frame = frameAt(i);
      if (!frame || !pull(*channels[static_cast<size_t>(i)], *frame)) continue;
      monitor(i, frame);
      if (i == 0) continue;
      PixelFrame* below = frameAt(i - 1);
      if (!below) continue;
      switch (mode) {
        case static_cast<int32_t>(BlendMode::CrossFade):
          blendOps_->crossFade(*frame, *below, matrix->mixLevel);
          break;
        case static_cast<int32_t>(BlendMode::SelfWeighted):
          blendOps_->selfWeighted(*frame, *below);
          break;
        case static_cast<int32_t>(BlendMode::Difference):
          blendOps_->difference(*frame, *below);
          break;
        default:
          break;
      }
    }
  }

  PixelFrame* top = frameAt(n - 1);
  if (top) {
    for (int e = 0; e < m; ++e) {
      switch (effects[static_cast<size_t>(e)]) {
        case static_cast<int32_t>(EffectCode::Invert):
          effectOps_->invert(*top);
          break;
        case static_cast<int32_t>(EffectCode::Quad):
          effectOps_->quad(*top);
          break;
        case static_cast<int32_t>(EffectCode::Echo):
          applyEcho(*top);
          break;
        default:
          break;
      }
    }
  }
  layerCount = n;
  return 1;
}

void Compositor::applyEcho(PixelFrame& top) {
  if (!echoHistory) return;
  PixelFrame* h0 = (*echoHistory)[0].get();
  PixelFrame* h1 = (*echoHistory)[1].get();
  PixelFrame* h2 = (*echoHistory)[2].get();
  if (!h0 || !h1 || !h2) return;
  const uint8_t level = matrix->mixLevel;
  blendOps_->copy(*h2, top);
  blendOps_->crossFade(top, *h1, level);
  blendOps_->crossFade(top, *h0, level);
  blendOps_->copy(*h0, *h1);
  blendOps_->copy(*h1, *h2);
}
