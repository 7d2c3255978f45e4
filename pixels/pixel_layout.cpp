/*
 * Keeps the display layout in one variable shared by getter and setter.
 */
#include "pixels/pixel_layout.h"

namespace {
PixelLayout current = PixelLayout::Rgb565;
}

PixelLayout displayLayout() { return current; }
void setDisplayLayout(PixelLayout layout) { current = layout; }
