#pragma once

// The playback rate that makes a clip of `seconds` loop in a whole number of
// beats that is a power of two (1, 2, 4, 8 ... beats: a bar, two bars ...) at
// bpm: the power of two nearest to the clip's own length in beats, measured
// as a ratio, so the rate stays within 0.71x .. 1.41x and always within the
// 0.5x .. 2x allowed. 1 for a clip of no length or a tempo of none.
double fittedClipRate(double seconds, double bpm);
// The length in beats that fittedClipRate fits the clip to.
double fittedClipBeats(double seconds, double bpm);
