#pragma once
#include <array>
#include <cstdint>

#include "compositor/compositor.h"
#include "matrix/keyboard_input.h"

class ClipMatrix;

// Where the tick draws each channel's monitor: the panel's monitor box of that
// channel, the frame shrunk into it.
class MonitorSink {
 public:
  virtual ~MonitorSink() = default;
  virtual int drawChannelMonitor(unsigned channel, PixelFrame* frame) = 0;
};

// The composition step of the frame tick: reads the keyboard into the matrix,
// gathers what is to be composed (the playing channels in layer order, blend
// mode, mix level, effects, the Alternate turn), pulls each channel's picture
// into the layer frame the compositor names for it, refreshes that channel's
// monitor and hands the plain values to the compositor. It borrows the matrix
// and the frames and allocates nothing per tick.
class FrameTick {
 public:
  // Applies up to max key changes (the tick's 20, less what it read already).
  int poll(int max = KeyboardInput::kBufferSize);
  int composeFrame();

  ClipMatrix* matrix = nullptr;
  const LayerFrames* layerFrames = nullptr;
  MonitorSink* monitors = nullptr;
  Compositor compositor;

  // Layers composed by the last tick; the picture is layerFrames[layerCount() - 1].
  int32_t layerCount() const { return compositor.layerCount; }

  // Tells the clip preparer the current bank's slots when the bank or the
  // loaded clips changed since the last tick.
  void focusPreparation();

  // The process-wide turn counter of Alternate: never reset while the program runs.
  static uint32_t alternateTick;

 private:
  int32_t focusedBank_ = -1;
  uint64_t focusedGeneration_ = 0;
};
