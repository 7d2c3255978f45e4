#pragma once
#include <cstdint>
#include <string>

// The demo's pictures: ten procedural styles (moving gradients, bars, shapes,
// rings, plasma), each clip with its own palette and speed, and the name of
// its key drawn large in the middle. Everything is integer arithmetic, so a
// clip is the same on every machine.
struct DemoLook {
  int style = 0;   // 0..9
  int hue = 0;     // 0..255, turns the palette
  int speed = 1;   // pixels per frame of the main motion
  int tint = 0;    // 0 as drawn, 1 colours turned (red to green to blue), 2 pastel
  std::string caption;
};

// Draws frame `frame` into a packed top-down RGB24 picture of width x height.
void drawDemoFrame(const DemoLook& look, int frame, int width, int height, uint8_t* rgb);

// Writes text in the 5 x 7 font, each font pixel a scale x scale block, with a
// one-block dark shadow, its top-left corner at (x, y); clipped to the picture.
void drawText(const std::string& text, int x, int y, int scale, int width, int height, uint8_t* rgb);
