#pragma once
#include "matrix/key_event.h"

// Where the window tells of the input it acts on, as it acts on it, so that a
// performance can be recorded. The window has none unless it records.
// Drops and folder choices reach a recording through the clip loading and
// folder browser seams instead (see AppServices).
class InputLog {
 public:
  virtual ~InputLog() = default;
  // A key change the keyboard source took in.
  virtual void keyChanged(const KeyEvent& change) = 0;
  // A press of F1 .. F12 that selected a bank: 1 for F1.
  virtual void bankKey(int fkey) = 0;
  // A left button press at client coordinates, before it is handled.
  virtual void clicked(int x, int y) = 0;
  // A menu or accelerator command, before it is handled; the exit also when
  // the close box ends the program.
  virtual void command(int command) = 0;
  // A paint that the window system asked for.
  virtual void painted() = 0;
};
