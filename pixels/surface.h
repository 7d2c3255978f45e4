#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pixels/canvas.h"
#include "pixels/pixel_layout.h"

// What a successful lock hands out: the first pixel, the row pitch in bytes and
// the pixel format's green mask, from which the caller tells the layout.
struct SurfaceLock {
  uint16_t* pixels = nullptr;
  int pitch = 0;  // bytes from one row to the next, always even
  int width = 0;
  int height = 0;
  uint32_t greenMask = 0;
};

// A plain 16-bit offscreen surface in system memory. Pixels are reached only
// between lock() and unlock(). A lock never waits: it fails at once when the
// surface is already locked or has been made unlockable (a busy or lost
// surface), and the operation that asked for it then gives up.
class Surface {
 public:
  // pitchBytes 0 means packed rows (width * 2).
  Surface(int width, int height, PixelLayout layout, int pitchBytes = 0);
  virtual ~Surface() = default;
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  static PixelLayout layoutOf(uint32_t greenMask) { return layoutOfGreenMask(greenMask); }

  int width() const { return width_; }
  int height() const { return height_; }
  int pitch() const { return pitch_; }
  PixelLayout layout() const { return layout_; }

  // Fills out and returns true, or returns false and leaves out untouched.
  bool lock(SurfaceLock& out);
  void unlock();
  bool isLocked() const { return locked_; }

  // An unlockable surface refuses every lock, as a busy or lost one would.
  void setLockable(bool lockable) { lockable_ = lockable; }
  bool lockable() const { return lockable_; }

  // Unlocked read access for tests, dumps and the presenter; not for the
  // pixel operations, which go through lock().
  const uint16_t* row(int y) const {
    return reinterpret_cast<const uint16_t*>(bytes() + static_cast<size_t>(y) * pitch_);
  }
  uint16_t pixel(int x, int y) const { return row(y)[x]; }
  // Unlocked write access for tests and fixtures.
  uint16_t* mutableRow(int y) {
    return reinterpret_cast<uint16_t*>(bytes() + static_cast<size_t>(y) * pitch_);
  }
  void fill(uint16_t value);

 private:
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(storage_.data()); }
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(storage_.data()); }

  int width_;
  int height_;
  int pitch_;
  PixelLayout layout_;
  bool locked_ = false;
  bool lockable_ = true;
  std::vector<uint16_t> storage_;
};

// The frames the compositor works on are plain surfaces of the canvas's size.
using PixelFrame = Surface;
