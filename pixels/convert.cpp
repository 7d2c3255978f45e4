#include "pixels/convert.h"

#include "pixels/dib.h"
#include "pixels/frame_locks.h"
#include "pixels/kernels/simd_dispatch.h"

int convertDib24(const uint8_t* dib, PixelFrame& dst) {
  if (!dib) return 0;
  SurfaceLock l;
  if (!dst.lock(l)) return 0;
  // Design note: a destination smaller than 320 x 240 (or with rows shorter
  // than 640 bytes) cannot take the picture; it is refused like a busy one
  // instead of being written past its end.
  if (l.width < kDibWidth || l.height < kDibHeight || l.pitch < kDibWidth * 2) {
    dst.unlock();
    return 0;
  }
  const bool is555 = Surface::layoutOf(l.greenMask) == PixelLayout::Rgb555;
  const PixelKernels& k = pixelKernels();
  const uint8_t* pixels = dib + kDibHeaderBytes;
  // The rows are stored bottom-up; each row call reads exactly its 960 bytes,
  // so the last stored row ends the reads at the buffer's last byte. The
  // processor's prefetchers follow rising addresses and miss this descending
  // walk, so each row first asks for the one stored before it (a hint only:
  // it reads nothing, and the first row's request stays inside the buffer).
  for (int y = 0; y < kDibHeight; ++y) {
    const uint8_t* row = pixels + static_cast<size_t>(kDibHeight - 1 - y) * kDib24RowBytes;
    if (y + 1 < kDibHeight)
      for (int offset = 0; offset < kDib24RowBytes; offset += 64) __builtin_prefetch(row - kDib24RowBytes + offset);
    k.convertRow(rowOf(l, y), row, kDibWidth, is555);
  }
  dst.unlock();
  return 1;
}
