#pragma once
#include <span>
#include <string>

#include "pixels/surface.h"
#include "display/panel_geometry.h"

// One line of label text and the top-left corner of its first cell.
struct LabelText {
  Point at;
  std::string text;  // UTF-8 bytes, as paths come
};

// The label look: a fixed-pitch Japanese gothic in cells 10 pixels high, black on
// RGB (222, 148, 41), each text's cells filled with that colour.
inline constexpr const char* kLabelFontFamily = "IPAGothic";
inline constexpr int kLabelFontPixels = 10;
inline constexpr int kLabelBackRed = 222, kLabelBackGreen = 148, kLabelBackBlue = 41;

// Draws the texts into the surface in one line each, not cut to any strip:
// a long text runs on to the surface's right edge. False, with nothing drawn,
// when the surface cannot be locked.
bool drawLabelTexts(Surface& surface, std::span<const LabelText> texts);
