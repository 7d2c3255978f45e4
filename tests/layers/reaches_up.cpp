// Built only by the layer test, which expects it to fail: the matrix sits
// below the display, so the display's headers are out of its sight.
#include "display/control_panel.h"
#include "matrix/clip_matrix.h"
