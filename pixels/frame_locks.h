#pragma once
#include "pixels/surface.h"

// Locks a destination, then a source, each without waiting; when the second
// lock fails the first is undone, so a refused operation leaves nothing locked.
// One surface given twice is locked once. The destructor unlocks in reverse.
class PairLock {
 public:
  PairLock(Surface& dst, Surface& src) : dst_(dst), src_(src) {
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
  ~PairLock() {
    if (!ok_) return;
    if (&src_ != &dst_) src_.unlock();
    dst_.unlock();
  }
  PairLock(const PairLock&) = delete;
  PairLock& operator=(const PairLock&) = delete;

  bool ok() const { return ok_; }
  bool sameSurface() const { return &src_ == &dst_; }
  const SurfaceLock& dst() const { return dstLock_; }
  const SurfaceLock& src() const { return srcLock_; }

 private:
  Surface& dst_;
  Surface& src_;
  SurfaceLock dstLock_;
  SurfaceLock srcLock_;
  bool ok_ = false;
};

inline uint16_t* rowOf(const SurfaceLock& l, int y) {
  return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(l.pixels) + static_cast<ptrdiff_t>(y) * l.pitch);
}
