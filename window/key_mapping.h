#pragma once
#include <bitset>
#include <cstdint>
#include <optional>

#include "matrix/key_event.h"

// The keyboard's scan code (DIK value) of a key as the window system reports
// it. On X11 and Wayland the native scan code is the Linux evdev code + 8; the
// evdev codes of the main block equal the DIK values, the extended keys take
// their DIK numbers. 0 when the key has no scan code of ours.
int dikOfNativeScanCode(uint32_t nativeScanCode);

// The same decided by Qt's key code, for platforms without native scan codes
// (the offscreen one). A key that both sides of the keyboard have (Control,
// Shift) gives its left one; symbols give the key they are on in the US layout.
int dikOfQtKey(int qtKey);

// Both together: the native scan code when there is one, else the key code.
int dikOfKey(uint32_t nativeScanCode, int qtKey);

// Which key changes go to the keyboard source. A press may reach the window
// twice (once as the shortcut check that precedes it, once as the key itself),
// auto-repeat produces no changes, and the source delivers a key's first press
// only; a release always goes through, since the matching press may have been
// made before the window was active.
class KeyChangeFilter {
 public:
  enum class Stage { ShortcutCheck, Press, Release };

  // The change to deliver, or none.
  std::optional<KeyEvent> accept(Stage stage, int dik, bool autoRepeat);
  // The window lost the keyboard: what was held is forgotten.
  void reset() { down_.reset(); }

 private:
  std::bitset<256> down_;
};

// The bank that a press of F1 .. F9 selects (0..8); none for other keys.
std::optional<int> bankOfKey(int dik);
