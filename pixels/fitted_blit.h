#pragma once
#include "pixels/rect.h"
#include "pixels/surface.h"

// Where a picture of width x height lands inside box at its own aspect: as
// large as fits, centred, the spare pixels of an odd margin on the right or at
// the bottom. The whole box when the aspects agree within a pixel of the box;
// empty when either is empty.
Rect fittedInside(int width, int height, const Rect& box);

// Draws all of src into box of dst at src's aspect (fittedInside), scaled by
// the blit's nearest neighbour, and black where the picture does not reach.
// With a box of src's aspect this is exactly blt(dst, &box, src, nullptr).
// False, nothing written, when either surface cannot be locked.
bool bltFitted(Surface& dst, const Rect& box, Surface& src);
