/*
 * Sizes of zero or below give null; other surfaces share layout_.
 */
#include "display/display_device.h"

std::unique_ptr<Surface> DisplayDevice::createSurface(int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  return std::make_unique<Surface>(width, height, layout_);
}
