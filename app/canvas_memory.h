#pragma once
#include <cstddef>
#include <optional>
#include <string>

#include "pixels/canvas.h"

// What a canvas size costs in frames while three channels play: the
// compositor's layer, echo and preview frames, each playing clip's ring of
// pictures decoded ahead and a movie's runs as reverse play holds them, and
// one bank's prepared first pictures.
size_t canvasResidentBytes(CanvasSize canvas);

// The memory this machine has free for the program now (MemAvailable), or
// none when it cannot be told.
std::optional<size_t> availableMemory();

// Empty when the canvas's frames and the preload budget fit in what is
// available; else why not, in one line, for the terminal.
std::string canvasMemoryError(CanvasSize canvas, size_t preloadBytes, std::optional<size_t> available);
