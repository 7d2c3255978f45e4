#include "compositor/blit.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

Rect whole(const Surface& s) { return Rect{0, 0, s.width(), s.height()}; }

Rect intersect(const Rect& a, const Rect& b) {
  return Rect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
}

// Locks one or two surfaces; a blit within one surface locks it once.
class BlitLocks {
 public:
  BlitLocks(Surface& dst, Surface& src) : dst_(dst), src_(src) {
    if (!dst_.lock(dstLock_)) return;
    if (&src_ == &dst_) {
      srcLock_ = dstLock_;
      ok_ = true;
      return;
    }
    if (!src_.lock(srcLock_)) {
      dst_.unlock();
      return;
    }
    ok_ = true;
  }
  ~BlitLocks() {
    if (!ok_) return;
    if (&src_ != &dst_) src_.unlock();
    dst_.unlock();
  }
  bool ok() const { return ok_; }
  const SurfaceLock& dst() const { return dstLock_; }
  const SurfaceLock& src() const { return srcLock_; }

 private:
  Surface& dst_;
  Surface& src_;
  SurfaceLock dstLock_;
  SurfaceLock srcLock_;
  bool ok_ = false;
};

uint16_t* rowOf(const SurfaceLock& l, int y) {
  return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(l.pixels) +
                                     static_cast<ptrdiff_t>(y) * l.pitch);
}

}  // namespace

bool blt(Surface& dst, const Rect* dstRect, Surface& src, const Rect* srcRect) {
  const Rect d = dstRect ? *dstRect : whole(dst);
  const Rect s = intersect(srcRect ? *srcRect : whole(src), whole(src));
  if (d.empty() || s.empty()) return false;
  const Rect visible = intersect(d, whole(dst));
  if (visible.empty()) return false;

  BlitLocks locks(dst, src);
  if (!locks.ok()) return false;

  // Sample columns and rows once: source coordinate = s.left + floor((x - d.left) * sw / dw),
  // the centre-free nearest neighbour, which halves by taking every second pixel.
  const int dw = d.width(), dh = d.height(), sw = s.width(), sh = s.height();
  std::vector<int> srcX(static_cast<size_t>(visible.width()));
  for (int x = visible.left; x < visible.right; ++x)
    srcX[static_cast<size_t>(x - visible.left)] =
        s.left + static_cast<int>(static_cast<long long>(x - d.left) * sw / dw);

  // Within one surface the source could be overwritten before it is read, so
  // read from a copy then.
  std::vector<uint16_t> copy;
  const SurfaceLock& sl = locks.src();
  auto srcRow = [&](int y) -> const uint16_t* { return rowOf(sl, y); };
  if (&src == &dst) {
    copy.resize(static_cast<size_t>(sl.pitch / 2) * static_cast<size_t>(sl.height));
    std::memcpy(copy.data(), sl.pixels, copy.size() * 2);
  }
  for (int y = visible.top; y < visible.bottom; ++y) {
    const int sy = s.top + static_cast<int>(static_cast<long long>(y - d.top) * sh / dh);
    const uint16_t* in = copy.empty() ? srcRow(sy) : copy.data() + static_cast<size_t>(sy) * (sl.pitch / 2);
    uint16_t* out = rowOf(locks.dst(), y);
    for (int x = visible.left; x < visible.right; ++x) out[x] = in[srcX[static_cast<size_t>(x - visible.left)]];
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

  BlitLocks locks(dst, src);
  if (!locks.ok()) return false;
  const size_t bytes = static_cast<size_t>(visible.width()) * 2;
  const int rows = visible.height();
  // memmove keeps overlapping copies within one surface right; rows are walked
  // in the direction that never reads a row already overwritten.
  const bool upward = &src == &dst && visible.top > s.top;
  for (int i = 0; i < rows; ++i) {
    const int r = upward ? rows - 1 - i : i;
    std::memmove(rowOf(locks.dst(), visible.top + r) + visible.left,
                 rowOf(locks.src(), s.top + r) + s.left, bytes);
  }
  return true;
}
