#include "pixels/fitted_blit.h"

#include <algorithm>
#include <cstdlib>

#include "pixels/blit.h"
#include "pixels/frame_locks.h"

Rect fittedInside(int width, int height, const Rect& box) {
  if (width <= 0 || height <= 0 || box.empty()) return {};
  const long long bw = box.width(), bh = box.height();
  // The side that limits decides; the other is rounded down, so the picture
  // never crosses the box.
  long long w = bw, h = bh;
  // Within a pixel of the box's aspect the box is filled: a 4:3 picture
  // fills a 30 x 22 monitor box as it always has.
  if (std::llabs(bw * height - bh * width) < std::min<long long>(width, height)) return box;
  if (bw * height > bh * width) w = std::max(1LL, bh * width / height);
  else h = std::max(1LL, bw * height / width);
  const int left = box.left + static_cast<int>((bw - w) / 2);
  const int top = box.top + static_cast<int>((bh - h) / 2);
  return Rect{left, top, left + static_cast<int>(w), top + static_cast<int>(h)};
}

namespace {

void fillBlack(const SurfaceLock& l, const Rect& r) {
  for (int y = r.top; y < r.bottom; ++y) std::fill(rowOf(l, y) + r.left, rowOf(l, y) + r.right, uint16_t{0});
}

}  // namespace

bool bltFitted(Surface& dst, const Rect& box, Surface& src) {
  const Rect inner = fittedInside(src.width(), src.height(), box);
  if (inner.empty()) return false;
  if (!blt(dst, &inner, src, nullptr)) return false;
  if (inner == box) return true;
  const Rect clip{std::max(box.left, 0), std::max(box.top, 0), std::min(box.right, dst.width()),
                  std::min(box.bottom, dst.height())};
  SurfaceLock l;
  if (!dst.lock(l)) return false;
  const Rect bars[] = {{clip.left, clip.top, clip.right, std::max(clip.top, inner.top)},
                       {clip.left, std::min(clip.bottom, inner.bottom), clip.right, clip.bottom},
                       {clip.left, inner.top, std::max(clip.left, inner.left), inner.bottom},
                       {std::min(clip.right, inner.right), inner.top, clip.right, inner.bottom}};
  for (Rect b : bars) {
    b.top = std::max(b.top, clip.top);
    b.bottom = std::min(b.bottom, clip.bottom);
    if (!b.empty()) fillBlack(l, b);
  }
  dst.unlock();
  return true;
}
