#include "compositor/blend_ops.h"

#include "compositor/row_bands.h"
#include "pixels/frame_locks.h"
#include "pixels/kernels/simd_dispatch.h"

namespace {

// Locks both frames and hands their pixels to run(upper, lower, count, is555),
// as one span when both have packed rows, else row by row.
//
// Design note: the blends are meant for two frames of the canvas's size with
// packed rows; every rule is per pixel, so it holds at any size. Frames of different sizes are refused (0, nothing written) rather than read
// past the smaller one; any pitch is honoured, since it costs nothing.
template <class Run>
int onFramePair(PixelFrame& upper, PixelFrame& lower, const Run& run) {
  PairLock lock(upper, lower);
  if (!lock.ok()) return 0;
  const SurfaceLock& u = lock.dst();
  const SurfaceLock& l = lock.src();
  if (u.width != l.width || u.height != l.height) return 0;
  const bool is555 = Surface::layoutOf(u.greenMask) == PixelLayout::Rgb555;
  const size_t width = static_cast<size_t>(u.width);
  const bool packed = static_cast<size_t>(u.pitch) == width * 2 && static_cast<size_t>(l.pitch) == width * 2;
  RowBands::instance().run(u.height, width * static_cast<size_t>(u.height), [&](int begin, int end) {
    if (packed) {
      run(rowOf(u, begin), rowOf(l, begin), width * static_cast<size_t>(end - begin), is555);
    } else {
      for (int y = begin; y < end; ++y) run(rowOf(u, y), rowOf(l, y), width, is555);
    }
  });
  return 1;
}

}  // namespace

int BlendOps::crossFade(PixelFrame& upper, PixelFrame& lower, uint8_t mixLevel) {
  const unsigned m = mixLevel > 31 ? 15u : mixLevel;
  const PixelKernels& k = pixelKernels();
  return onFramePair(upper, lower, [&](uint16_t* u, const uint16_t* l, size_t n, bool is555) {
    k.crossFade(u, l, n, m, is555);
  });
}

int BlendOps::selfWeighted(PixelFrame& upper, PixelFrame& lower) {
  const PixelKernels& k = pixelKernels();
  return onFramePair(upper, lower, [&](uint16_t* u, const uint16_t* l, size_t n, bool is555) {
    k.selfWeighted(u, l, n, is555);
  });
}

int BlendOps::difference(PixelFrame& upper, PixelFrame& lower) {
  const PixelKernels& k = pixelKernels();
  return onFramePair(upper, lower, [&](uint16_t* u, const uint16_t* l, size_t n, bool is555) {
    k.difference(u, l, n, is555);
  });
}

int BlendOps::copy(PixelFrame& dst, PixelFrame& src) {
  const PixelKernels& k = pixelKernels();
  return onFramePair(dst, src, [&](uint16_t* d, const uint16_t* s, size_t n, bool) { k.copy(d, s, n); });
}
