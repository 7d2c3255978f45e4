#include "compositor/compositor.h"

#include <algorithm>

#include "compositor/row_bands.h"
#include "pixels/frame_locks.h"
#include "pixels/kernels/simd_dispatch.h"

namespace {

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
    const int height = locks[0].height;
    RowBands::instance().run(height, width * static_cast<size_t>(height), [&](int begin, int end) {
      const int rows = packed ? 1 : end - begin;
      const size_t n = packed ? width * static_cast<size_t>(end - begin) : width;
      for (int y = begin; y < begin + rows; ++y)
        k.echo(rowOf(locks[0], y), rowOf(locks[1], y), rowOf(locks[2], y), rowOf(locks[3], y), n, m, is555);
    });
  }
  while (locked > 0) frames[--locked]->unlock();
  return ok;
}

}  // namespace

int Compositor::sourceOfLayer(int position, int layerCount, int32_t blendMode, uint32_t alternateTurn) {
  if (position < 0 || position >= layerCount) return -1;
  if (blendMode != static_cast<int32_t>(BlendMode::Alternate)) return position;
  if (position != layerCount - 1) return -1;
  return layerCount == 1 ? 0 : static_cast<int>(alternateTurn % static_cast<uint32_t>(layerCount));
}

int Compositor::compose(const Composition& c) {
  const int n = std::min(c.layerCount, kMaxLayers);
  if (!layerFrames || n <= 0) {
    layerCount = 0;
    return 1;
  }
  auto frameAt = [this](int position) { return (*layerFrames)[static_cast<size_t>(position)].get(); };
  const int32_t mode = c.blendMode;
  // Alternate blends nothing: its one picture is already in the top frame.
  if (mode != static_cast<int32_t>(BlendMode::Alternate)) {
    for (int i = 1; i < n; ++i) {
      PixelFrame* frame = frameAt(i);
      PixelFrame* below = frameAt(i - 1);
      if (!c.drawn[static_cast<size_t>(i)] || !frame || !below) continue;
      switch (mode) {
        case static_cast<int32_t>(BlendMode::CrossFade):
          blendOps_->crossFade(*frame, *below, c.mixLevel);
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
    for (int32_t effect : c.effects) {
      switch (effect) {
        case static_cast<int32_t>(EffectCode::Invert):
          effectOps_->invert(*top);
          break;
        case static_cast<int32_t>(EffectCode::Quad):
          effectOps_->quad(*top);
          break;
        case static_cast<int32_t>(EffectCode::Echo):
          applyEcho(*top, c.mixLevel);
          break;
        default:
          break;
      }
    }
  }
  layerCount = n;
  return 1;
}

void Compositor::applyEcho(PixelFrame& top, uint8_t level) {
  if (!echoHistory) return;
  PixelFrame* h0 = (*echoHistory)[0].get();
  PixelFrame* h1 = (*echoHistory)[1].get();
  PixelFrame* h2 = (*echoHistory)[2].get();
  if (!h0 || !h1 || !h2) return;
  if (echoInOnePass(top, *h0, *h1, *h2, level)) return;
  blendOps_->copy(*h2, top);
  blendOps_->crossFade(top, *h1, level);
  blendOps_->crossFade(top, *h0, level);
  blendOps_->copy(*h0, *h1);
  blendOps_->copy(*h1, *h2);
}
