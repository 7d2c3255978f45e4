// The pixel operations written straight from their formulas, one pixel at a
// time. They are the reference the vector paths are tested against.
#include <cstddef>

#include "compositor/blend_ops.h"
#include "compositor/blit.h"
#include "compositor/effect_ops.h"

namespace {

// Locks the first frame, then the second; unlocks in reverse.
class PairLock {
 public:
  // A frame given as both arguments is locked once and shared by both views. If the second lock
  // fails, the first is released here, so with ok_ false the destructor has nothing to undo.
  PairLock(PixelFrame& a, PixelFrame& b) : a_(a), b_(b) {
    if (!a_.lock(la_)) return;
    if (&a_ == &b_) {
      lb_ = la_;
      ok_ = true;
      return;
    }
    if (!b_.lock(lb_)) {
      a_.unlock();
      return;
    }
    ok_ = true;
  }
  ~PairLock() {
    if (!ok_) return;
    if (&a_ != &b_) b_.unlock();
    a_.unlock();
  }
  bool ok() const { return ok_; }
  uint16_t* first() const { return la_.pixels; }
  const uint16_t* second() const { return lb_.pixels; }
  // The first frame's mask decides for both, so the pair must share one layout.
  bool is555() const { return Surface::layoutOf(la_.greenMask) == PixelLayout::Rgb555; }

 private:
  PixelFrame& a_;
  PixelFrame& b_;
  SurfaceLock la_;
  SurfaceLock lb_;
  bool ok_ = false;
};

struct Fields {
  unsigned r, g, b;
};

Fields split(uint16_t p, bool is555) {
  if (is555) return {(p >> 10) & 31u, (p >> 5) & 31u, p & 31u};
  return {(p >> 11) & 31u, (p >> 5) & 63u, p & 31u};
}

// Nothing is masked here, so each field must already fit its width; in 555 a green above 31 would
// spill into red.
uint16_t join(Fields f, bool is555) {
  if (is555) return static_cast<uint16_t>(f.r << 10 | f.g << 5 | f.b);
  return static_cast<uint16_t>(f.r << 11 | f.g << 5 | f.b);
}

// Each result overwrites the upper frame's pixel. The walk takes kFramePixels consecutive words
// and ignores pitch, so rows must lie without gaps.
template <typename PerPixel>
int blendFrames(PixelFrame& upper, PixelFrame& lower, PerPixel perPixel) {
  PairLock lock(upper, lower);
  if (!lock.ok()) return 0;
  const bool is555 = lock.is555();
  uint16_t* u = lock.first();
  const uint16_t* l = lock.second();
  for (size_t j = 0; j < static_cast<size_t>(kFramePixels); ++j) u[j] = perPixel(u[j], l[j], is555);
  return 1;
}

unsigned absDiff(unsigned a, unsigned b) { return a > b ? a - b : b - a; }

}  // namespace

int BlendOps::crossFade(PixelFrame& upper, PixelFrame& lower, uint8_t mixLevel) {
  // The fallback to 15 also keeps 31 - m from wrapping below zero.
  const unsigned m = mixLevel > 31 ? 15u : mixLevel;
  return blendFrames(upper, lower, [m](uint16_t up, uint16_t lo, bool is555) {
    const Fields u = split(up, is555), l = split(lo, is555);
    Fields o;
    // The weights sum to 31 but the shift divides by 32, so 31 mixed with 31 gives 961 >> 5 = 30.
    o.r = (u.r * m + l.r * (31 - m)) >> 5;
    o.b = (u.b * m + l.b * (31 - m)) >> 5;
    if (is555) {
      o.g = (u.g * m + l.g * (31 - m)) >> 5;
    } else {
      // Green is mixed on its top five bits and its low bit comes out 0: 63 with 63 gives 1953 >>
      // 6 = 30, stored as 60.
      const unsigned a = u.g >> 1, b = l.g >> 1;
      o.g = ((a * 2 * m + b * (63 - 2 * m)) >> 6) << 1;
    }
    return join(o, is555);
  });
}

// The upper field is its own weight: red 16 over 8 gives (256 + 8 * 15) >> 5 = 11.
int BlendOps::selfWeighted(PixelFrame& upper, PixelFrame& lower) {
  return blendFrames(upper, lower, [](uint16_t up, uint16_t lo, bool is555) {
    const Fields u = split(up, is555), l = split(lo, is555);
    Fields o;
    o.r = (u.r * u.r + l.r * (31 - u.r)) >> 5;
    o.b = (u.b * u.b + l.b * (31 - u.b)) >> 5;
    o.g = is555 ? (u.g * u.g + l.g * (31 - u.g)) >> 5 : (u.g * u.g + l.g * (63 - u.g)) >> 6;
    return join(o, is555);
  });
}

int BlendOps::difference(PixelFrame& upper, PixelFrame& lower) {
  return blendFrames(upper, lower, [](uint16_t up, uint16_t lo, bool is555) {
    const Fields u = split(up, is555), l = split(lo, is555);
    return join(Fields{absDiff(u.r, l.r), absDiff(u.g, l.g), absDiff(u.b, l.b)}, is555);
  });
}

int BlendOps::copy(PixelFrame& dst, PixelFrame& src) {
  return blendFrames(dst, src, [](uint16_t, uint16_t s, bool) { return s; });
}

int EffectOps::invert(PixelFrame& frame) {
  SurfaceLock l;
  if (!frame.lock(l)) return 0;
  for (size_t j = 0; j < static_cast<size_t>(kFramePixels); ++j) l.pixels[j] = static_cast<uint16_t>(~l.pixels[j]);
  frame.unlock();
  return 1;
}

int EffectOps::quad(PixelFrame& frame) {
  const Rect quarter{0, 0, kFrameWidth / 2, kFrameHeight / 2};
  // This blit must come first, because the three copies below read the quarter it writes.
  blt(frame, &quarter, frame, nullptr);
  bltFast(frame, 0, kFrameHeight / 2, frame, &quarter);
  bltFast(frame, kFrameWidth / 2, 0, frame, &quarter);
  bltFast(frame, kFrameWidth / 2, kFrameHeight / 2, frame, &quarter);
  return 1;
}
