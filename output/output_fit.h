#pragma once
#include <optional>
#include <string_view>

#include "pixels/rect.h"

// How the preview fills a screen of another shape: kept at its own aspect with
// black borders, cropped to cover, distorted to the screen, or at the largest
// whole multiple of its size, centred.
enum class OutputFit { Fit, Fill, Stretch, Integer };
// Crisp pixels (nearest) or bilinear smoothing.
enum class OutputFilter { Nearest, Smooth };

std::optional<OutputFit> outputFitNamed(std::string_view name);
std::optional<OutputFilter> outputFilterNamed(std::string_view name);
const char* nameOf(OutputFit fit);
const char* nameOf(OutputFilter filter);

// Where a picture of sourceWidth x sourceHeight lands in a target of
// targetWidth x targetHeight, in target pixels. For Fill the rectangle reaches
// past the target's edges (what falls outside is cropped); for the others it
// lies inside it. Empty when either size is empty.
Rect fittedRect(OutputFit fit, int sourceWidth, int sourceHeight, int targetWidth, int targetHeight);
