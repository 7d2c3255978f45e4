#include "compositor/effect_ops.h"

#include "compositor/row_bands.h"
#include "pixels/blit.h"
#include "pixels/frame_locks.h"
#include "pixels/kernels/simd_dispatch.h"

int EffectOps::invert(PixelFrame& frame) {
  SurfaceLock l;
  if (!frame.lock(l)) return 0;
  const PixelKernels& k = pixelKernels();
  const size_t width = static_cast<size_t>(l.width);
  const bool packed = static_cast<size_t>(l.pitch) == width * 2;
  RowBands::instance().run(l.height, width * static_cast<size_t>(l.height), [&](int begin, int end) {
    if (packed) {
      k.invert(rowOf(l, begin), width * static_cast<size_t>(end - begin));
    } else {
      for (int y = begin; y < end; ++y) k.invert(rowOf(l, y), width);
    }
  });
  frame.unlock();
  return 1;
}

// Design note: a canvas's sides are even, so its quarters are whole and the
// reduction is exactly 2:1 at every size; a half may be odd (161 of 322),
// which the blit's every-second-pixel sampling takes as any other. A frame
// with an odd side (never a canvas) keeps its last column or row as it was.
int EffectOps::quad(PixelFrame& frame) {
  const int w = frame.width() / 2, h = frame.height() / 2;
  const Rect quarter{0, 0, w, h};
  // Each blit may be refused on its own; the others still run.
  blt(frame, &quarter, frame, nullptr);
  bltFast(frame, 0, h, frame, &quarter);
  bltFast(frame, w, 0, frame, &quarter);
  bltFast(frame, w, h, frame, &quarter);
  return 1;
}
