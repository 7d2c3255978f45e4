// Built only by the layer test, which expects it to build: what the matrix
// links (clips, compositor, pixels) is in its sight.
#include "clips/clip_slot.h"
#include "compositor/blend_mode.h"
#include "matrix/clip_matrix.h"
#include "pixels/surface.h"
