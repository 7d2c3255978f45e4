#include "pixels/blit.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "pixels/frame_locks.h"
#include "pixels/kernels/simd_dispatch.h"

namespace {

Rect whole(const Surface& s) { return Rect{0, 0, s.width(), s.height()}; }

Rect intersect(const Rect& a, const Rect& b) {
  return Rect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
}

// Scratch that a stretching blit reuses from call to call, so that a blit made
// every tick allocates only the first time it meets a larger size.
struct BltScratch {
  std::vector<int> srcX;
  std::vector<int> srcY;
  std::vector<uint16_t> pixels;
};

BltScratch& scratch() {
  thread_local BltScratch s;
  return s;
}

template <class T>
T* sized(std::vector<T>& v, size_t n) {
  if (v.size() < n) v.resize(n);
  return v.data();
}

// Which way a stretch within one surface may run in place: forward when every
// pixel reads at or after itself in row order, backward when every pixel reads
// at or before itself; otherwise it must read from a copy.
enum class InPlace { Forward, Backward, No };

InPlace inPlaceOrder(const int* sx, const int* sy, const Rect& v) {
  bool forward = true, backward = true;
  for (int x = v.left; x < v.right; ++x) {
    const int s = sx[x - v.left];
    forward = forward && s >= x;
    backward = backward && s <= x;
  }
  for (int y = v.top; y < v.bottom; ++y) {
    const int s = sy[y - v.top];
    forward = forward && s >= y;
    backward = backward && s <= y;
  }
  return forward ? InPlace::Forward : backward ? InPlace::Backward : InPlace::No;
}

}  // namespace

bool blt(Surface& dst, const Rect* dstRect, Surface& src, const Rect* srcRect) {
  const Rect d = dstRect ? *dstRect : whole(dst);
  const Rect s = intersect(srcRect ? *srcRect : whole(src), whole(src));
  if (d.empty() || s.empty()) return false;
  const Rect visible = intersect(d, whole(dst));
  if (visible.empty()) return false;

  PairLock locks(dst, src);
  if (!locks.ok()) return false;

  const long long dw = d.width(), dh = d.height(), sw = s.width(), sh = s.height();
  if (dw == sw && dh == sh) {
    // 1:1, the preview's every present: plain row copies. memmove and the row
    // order of bltFast keep an overlapping copy within one surface right.
    const int fromX = s.left + (visible.left - d.left), fromY = s.top + (visible.top - d.top);
    const size_t bytes = static_cast<size_t>(visible.width()) * 2;
    const int rows = visible.height();
    const bool upward = locks.sameSurface() && visible.top > fromY;
    for (int i = 0; i < rows; ++i) {
      const int r = upward ? rows - 1 - i : i;
      std::memmove(rowOf(locks.dst(), visible.top + r) + visible.left, rowOf(locks.src(), fromY + r) + fromX, bytes);
    }
    return true;
  }

  // Nearest neighbour without centring: source = s.left + floor((x - d.left) * sw / dw),
  // which halves by taking every second pixel.
  BltScratch& work = scratch();
  int* sx = sized(work.srcX, static_cast<size_t>(visible.width()));
  int* sy = sized(work.srcY, static_cast<size_t>(visible.height()));
  for (int x = visible.left; x < visible.right; ++x) sx[x - visible.left] = s.left + static_cast<int>((x - d.left) * sw / dw);
  for (int y = visible.top; y < visible.bottom; ++y) sy[y - visible.top] = s.top + static_cast<int>((y - d.top) * sh / dh);

  const SurfaceLock& out = locks.dst();
  const SurfaceLock& in = locks.src();
  const InPlace order = locks.sameSurface() ? inPlaceOrder(sx, sy, visible) : InPlace::Forward;
  if (order == InPlace::Backward) {
    for (int y = visible.bottom - 1; y >= visible.top; --y) {
      const uint16_t* from = rowOf(in, sy[y - visible.top]);
      uint16_t* to = rowOf(out, y);
      for (int x = visible.right - 1; x >= visible.left; --x) to[x] = from[sx[x - visible.left]];
    }
    return true;
  }
  // A stretch that reads both ahead of and behind itself reads the source
  // rectangle from a copy.
  const uint16_t* copy = nullptr;
  if (order == InPlace::No) {
    uint16_t* c = sized(work.pixels, static_cast<size_t>(s.width()) * static_cast<size_t>(s.height()));
    for (int y = s.top; y < s.bottom; ++y)
      std::memcpy(c + static_cast<size_t>(y - s.top) * static_cast<size_t>(s.width()), rowOf(in, y) + s.left,
                  static_cast<size_t>(s.width()) * 2);
    copy = c;
  }
  const bool halving = sw == 2 * dw;
  for (int y = visible.top; y < visible.bottom; ++y) {
    const int row = sy[y - visible.top];
    const uint16_t* from = rowOf(in, row);
    int base = 0;
    if (copy) {
      from = copy + static_cast<size_t>(row - s.top) * static_cast<size_t>(s.width());
      base = s.left;
    }
    uint16_t* to = rowOf(out, y);
    if (halving) {
      // Every second pixel from the first sampled one on: a vector loop.
      pixelKernels().halve(to + visible.left, from + (sx[0] - base), static_cast<size_t>(visible.width()));
      continue;
    }
    for (int x = visible.left; x < visible.right; ++x) to[x] = from[sx[x - visible.left] - base];
  }
  return true;
}

bool bltFast(Surface& dst, int x, int y, Surface& src, const Rect* srcRect) {
  Rect s = intersect(srcRect ? *srcRect : whole(src), whole(src));
  if (s.empty()) return false;
  // Shift the source rectangle by what falls off the destination's edges.
  Rect d{x + (s.left - (srcRect ? srcRect->left : 0)), y + (s.top - (srcRect ? srcRect->top : 0)), 0, 0};
  d.right = d.left + s.width();
  d.bottom = d.top + s.height();
  const Rect visible = intersect(d, whole(dst));
  if (visible.empty()) return false;
  s.left += visible.left - d.left;
  s.top += visible.top - d.top;

  PairLock locks(dst, src);
  if (!locks.ok()) return false;
  const size_t bytes = static_cast<size_t>(visible.width()) * 2;
  const int rows = visible.height();
  // memmove keeps overlapping copies within one surface right; rows are walked
  // in the direction that never reads a row already overwritten.
  const bool upward = locks.sameSurface() && visible.top > s.top;
  for (int i = 0; i < rows; ++i) {
    const int r = upward ? rows - 1 - i : i;
    std::memmove(rowOf(locks.dst(), visible.top + r) + visible.left, rowOf(locks.src(), s.top + r) + s.left, bytes);
  }
  return true;
}
