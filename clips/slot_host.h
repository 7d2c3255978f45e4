#pragma once
#include <memory>
#include <string>

#include "pixels/surface.h"

// What a clip slot needs of the application around it: the message box of a
// refused file, and for its thumbnail the scratch frame, a thumbnail surface,
// the speaker picture and the tick that shows the new thumbnail at once. The
// application object provides it; a slot without a host shows nothing and
// makes no thumbnail.
class SlotHost {
 public:
  virtual ~SlotHost() = default;
  // A warning box owned by the main window; returns when the user has answered.
  virtual void showWarning(const std::string& caption, const std::string& text) = 0;
  // The frame the thumbnail maker draws into, or null.
  virtual PixelFrame* scratchFrame() = 0;
  // A new 20 x 15 surface into out; false (out left empty) when there is none.
  virtual bool createThumbnailSurface(std::unique_ptr<Surface>& out) = 0;
  // Loads the named picture stretched over the whole surface.
  virtual bool loadBitmap(Surface& surface, const std::string& name, int width, int height) = 0;
  // Raises the full repaint and runs one frame tick.
  virtual void thumbnailReady() = 0;
};
