#pragma once
#include <string>

#include "pixels/surface.h"

// Writes the whole surface (the presented client area) as a PNG. False, with
// the reason in error, when the file cannot be written.
bool writeScreenPng(const Surface& screen, const std::string& path, std::string& error);

// Writes the 320 x 240 preview at (7, 7) of the presented client area as
// 153,600 bytes of 16-bit little-endian pixels in the surface's layout, rows
// top to bottom.
bool writePreviewRaw(const Surface& screen, const std::string& path, std::string& error);
