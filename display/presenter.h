#pragma once
#include <cstdint>
#include <memory>

#include "pixels/rect.h"
#include "pixels/surface.h"

// Told which part of the client area changed, so that the window shows it.
// The window system clips to what is visible of the window.
class RepaintSink {
 public:
  virtual ~RepaintSink() = default;
  virtual void repaint(const Rect& clientRect) = 0;
};

// The screen of the window's client area: a 334 x 396 16-bit image that every
// presentation writes into. A window shows it through its repaint sink; with
// no sink (a run without a window) the image is simply kept, and dumps read it.
class Presenter {
 public:
  explicit Presenter(PixelLayout layout, RepaintSink* sink = nullptr);

  // Copies srcRect of src (null: the whole of it) into clientRect of the
  // screen, scaling when the sizes differ; what falls outside the client area
  // is cut off. The sink hears of the part written. False when nothing was
  // written (a screen that cannot be locked, an empty rectangle).
  bool present(const Rect& clientRect, Surface& src, const Rect* srcRect = nullptr);

  const Surface& screen() const { return screen_; }
  // For tests that make the screen unlockable, as a lost one would be.
  Surface& screen() { return screen_; }
  void setRepaintSink(RepaintSink* sink) { sink_ = sink; }
  // Presentations that wrote something, since the presenter was made.
  uint64_t presentCount() const { return presents_; }

 private:
  Surface screen_;
  RepaintSink* sink_;
  uint64_t presents_ = 0;
};
