#include "output/output_fit.h"

#include <algorithm>
#include <cstdint>

std::optional<OutputFit> outputFitNamed(std::string_view name) {
  if (name == "fit") return OutputFit::Fit;
  if (name == "fill") return OutputFit::Fill;
  if (name == "stretch") return OutputFit::Stretch;
  if (name == "integer") return OutputFit::Integer;
  return std::nullopt;
}

std::optional<OutputFilter> outputFilterNamed(std::string_view name) {
  if (name == "nearest") return OutputFilter::Nearest;
  if (name == "smooth") return OutputFilter::Smooth;
  return std::nullopt;
}

const char* nameOf(OutputFit fit) {
  switch (fit) {
    case OutputFit::Fit: return "fit";
    case OutputFit::Fill: return "fill";
    case OutputFit::Stretch: return "stretch";
    case OutputFit::Integer: return "integer";
  }
  return "fit";
}

const char* nameOf(OutputFilter filter) { return filter == OutputFilter::Smooth ? "smooth" : "nearest"; }

namespace {

// Half of d rounded towards minus infinity, so that an odd border (or an odd
// overhang in Fill) leaves its extra pixel at the right and bottom.
int halfDown(int d) { return d >= 0 ? d / 2 : -((-d + 1) / 2); }

Rect centred(int width, int height, int targetWidth, int targetHeight) {
  const int left = halfDown(targetWidth - width);
  const int top = halfDown(targetHeight - height);
  return Rect{left, top, left + width, top + height};
}

// The picture scaled by the target's width or height, whichever the wider
// (cover) or narrower (contain) side asks for; the other side rounded to
// the nearest pixel.
Rect scaled(bool cover, int sw, int sh, int tw, int th) {
  // Compare tw / sw with th / sh without division.
  const bool widthLimits = static_cast<int64_t>(tw) * sh <= static_cast<int64_t>(th) * sw;
  if (widthLimits != cover) {
    const int h = static_cast<int>((static_cast<int64_t>(tw) * sh * 2 + sw) / (2 * static_cast<int64_t>(sw)));
    return centred(tw, std::max(h, 1), tw, th);
  }
  const int w = static_cast<int>((static_cast<int64_t>(th) * sw * 2 + sh) / (2 * static_cast<int64_t>(sh)));
  return centred(std::max(w, 1), th, tw, th);
}

}  // namespace

// Design note: in Integer a target smaller than the picture gets the picture
// fitted (shrunk) rather than cropped: a whole multiple below 1 does not
// exist, and a cut-off picture would hide what is played.
Rect fittedRect(OutputFit fit, int sw, int sh, int tw, int th) {
  if (sw <= 0 || sh <= 0 || tw <= 0 || th <= 0) return Rect{};
  switch (fit) {
    case OutputFit::Stretch:
      return Rect{0, 0, tw, th};
    case OutputFit::Fill:
      return scaled(true, sw, sh, tw, th);
    case OutputFit::Integer: {
      const int k = std::min(tw / sw, th / sh);
      if (k >= 1) return centred(sw * k, sh * k, tw, th);
      return scaled(false, sw, sh, tw, th);
    }
    case OutputFit::Fit:
      break;
  }
  return scaled(false, sw, sh, tw, th);
}
