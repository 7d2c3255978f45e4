#include "compositor/compositor.h"

#include "compositor/frame_locks.h"
#include "compositor/kernels/simd_dispatch.h"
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

// The echo's five steps fused into one pass over the four frames, when all
// four are separate frames of one size and each locks; false, with nothing
// changed and nothing locked, otherwise.
//
// Design note: the fused pass writes exactly what the five steps write (each
// pixel of T, H0, H1 and H2 depends only on the same pixel of T, H0 and H1),
// and walks the frames once instead of five times. Whenever it
// cannot run, the steps run one by one, each giving up on its own.
bool echoInOnePass(PixelFrame& top, PixelFrame& h0, PixelFrame& h1, PixelFrame& h2, uint8_t level) {
  PixelFrame* frames[] = {&top, &h0, &h1, &h2};
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j)
      if (frames[i] == frames[j]) return false;
  std::array<SurfaceLock, 4> locks{};
  int locked = 0;
  while (locked < 4 && frames[locked]->lock(locks[static_cast<size_t>(locked)])) ++locked;
  bool ok = locked == 4;
  for (int i = 1; ok && i < 4; ++i)
    ok = locks[static_cast<size_t>(i)].width == locks[0].width && locks[static_cast<size_t>(i)].height == locks[0].height;
  if (ok) {
    const unsigned m = level > 31 ? 15u : level;
    const bool is555 = Surface::layoutOf(locks[0].greenMask) == PixelLayout::Rgb555;
    const size_t width = static_cast<size_t>(locks[0].width);
    bool packed = true;
    for (const SurfaceLock& l : locks) packed = packed && static_cast<size_t>(l.pitch) == width * 2;
    const PixelKernels& k = pixelKernels();
    const int rows = packed ? 1 : locks[0].height;
    const size_t n = packed ? width * static_cast<size_t>(locks[0].height) : width;
    for (int y = 0; y < rows; ++y)
      k.echo(rowOf(locks[0], y), rowOf(locks[1], y), rowOf(locks[2], y), rowOf(locks[3], y), n, m, is555);
  }
  while (locked > 0) frames[--locked]->unlock();
  return ok;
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
  if (echoInOnePass(top, *h0, *h1, *h2, level)) return;
  blendOps_->copy(*h2, top);
  blendOps_->crossFade(top, *h1, level);
  blendOps_->crossFade(top, *h0, level);
  blendOps_->copy(*h0, *h1);
  blendOps_->copy(*h1, *h2);
}
