#pragma once
#include <cstddef>

// The size of the picture the compositor makes: every layer, echo and scratch
// frame, every decoded picture a clip hands the tick and every prepared first
// picture has it. One value for the whole run, chosen on the command line.
struct CanvasSize {
  int width = 320;
  int height = 240;

  constexpr size_t pixels() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
  constexpr size_t frameBytes() const { return pixels() * 2; }
  bool operator==(const CanvasSize&) const = default;
};

// The design's picture, which the control panel's preview box shows 1:1.
inline constexpr CanvasSize kDesignCanvas{320, 240};

// The run's canvas, kDesignCanvas until set. Readable from any thread.
CanvasSize canvasSize();
// Set once at start-up, before any frame or clip is made (tests set it
// between runs, with nothing of the last run alive).
void setCanvasSize(CanvasSize size);
