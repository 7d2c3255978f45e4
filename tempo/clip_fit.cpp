#include "tempo/clip_fit.h"

#include <algorithm>
#include <cmath>

double fittedClipBeats(double seconds, double bpm) {
  if (!(seconds > 0) || !(bpm > 0) || !std::isfinite(seconds) || !std::isfinite(bpm)) return 0.0;
  const double beats = seconds * bpm / 60.0;
  // Design note: the shortest fit is one beat; a clip much shorter than that
  // slows to half its rate and no further, and so spans less than a beat.
  const double power = std::max(0.0, std::round(std::log2(beats)));
  return std::exp2(power);
}

double fittedClipRate(double seconds, double bpm) {
  const double beats = fittedClipBeats(seconds, bpm);
  if (beats <= 0) return 1.0;
  return std::clamp(seconds * bpm / 60.0 / beats, 0.5, 2.0);
}
