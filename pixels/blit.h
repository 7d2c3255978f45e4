#pragma once
#include "pixels/rect.h"
#include "pixels/surface.h"

// The two copies the display needs between surfaces. Both lock what they touch
// without waiting: when a surface cannot be locked the blit is refused, nothing
// is written and nothing stays locked. Source and destination may be the same
// surface.

// Copies srcRect of src into dstRect of dst, scaling by nearest neighbour when
// the sizes differ. A null rectangle means the whole surface. The source
// rectangle is clipped to its surface; the destination keeps its scale and
// only the part inside dst is written. Returns false when refused or when
// nothing is left to copy.
bool blt(Surface& dst, const Rect* dstRect, Surface& src, const Rect* srcRect);

// Unscaled copy of srcRect of src to the point (x, y) of dst, clipped to both
// surfaces.
bool bltFast(Surface& dst, int x, int y, Surface& src, const Rect* srcRect);
