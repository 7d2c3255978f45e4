#pragma once
// How long one read or seek of a clip's file may take before FFmpeg is told
// to give up: a file that stalls (a failing disk, a network mount) cannot
// hold a decoding step without end. Decoding time never counts against it.
inline constexpr int kInputReadMs = 1000;

// The deadline in force (kInputReadMs unless a test set another).
int inputReadMs();
// For tests: another deadline, until set back to kInputReadMs.
void setInputReadMs(int ms);
