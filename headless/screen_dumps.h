#pragma once
#include <cstddef>
#include <string>

#include "pixels/surface.h"

// Writes size bytes to path through a temporary file in the same folder,
// renamed into place when every write and the close succeeded. False, with
// "PATH: what: why" in error, otherwise; nothing is left at path then but what
// was there before.
bool writeDumpFile(const std::string& path, const void* data, size_t size, std::string& error);

// Writes the whole surface (the presented client area) as a PNG. False, with
// the reason in error, when the file cannot be written.
bool writeScreenPng(const Surface& screen, const std::string& path, std::string& error);

// Writes the 320 x 240 preview at (7, 7) of the presented client area as
// 153,600 bytes of 16-bit little-endian pixels in the surface's layout, rows
// top to bottom.
bool writePreviewRaw(const Surface& screen, const std::string& path, std::string& error);
// The same preview as a PNG.
bool writePreviewPng(const Surface& screen, const std::string& path, std::string& error);
// Writes every pixel of the surface (a canvas) as writePreviewRaw writes the
// preview's: width x height 16-bit little-endian pixels, rows top to bottom.
bool writeSurfaceRaw(const Surface& surface, const std::string& path, std::string& error);
