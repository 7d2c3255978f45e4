#pragma once
#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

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

// The keys an X keymap reports down (32 bytes, bit k of byte k / 8 for X
// keycode k), as scan codes.
std::bitset<256> diksDownInKeymap(const std::array<uint8_t, 32>& keymap);

// Which key changes go to the keyboard source. A press may reach the window
// twice (once as the shortcut check that precedes it, once as the key itself,
// the check perhaps once per widget it passes), auto-repeat produces no
// changes, and the source delivers a key's first press only; a release always
// goes through, since the matching press may have been made before the window
// was active. A press of a key still held that is not a sighting of the same
// press (its own check's key press, or the event again with the time stamp of
// the press) is a new press whose release never arrived (Qt drops a release
// that comes just as a menu it closed goes away): its release is delivered
// first, so that no press is swallowed and every press has its release.
// Where the window system tells which keys are down, a held key it reports up
// gets its release at once (reconcile).
class KeyChangeFilter {
 public:
  enum class Stage { ShortcutCheck, Press, Release };

  // The changes to deliver, in order: none, one, or a lost release and the
  // press.
  // timestamp: the window system's time of the key event, in ms.
  // keysDown: the keys the window system reports down now, asked only for a
  // release of a held key and for a press of a held key that is no sighting
  // of its press: a key held there is repeating (a repeat Qt did not flag)
  // and gives nothing; one up there, or with no answer, is released, or lost
  // its release, which is then delivered before the press.
  std::vector<KeyEvent> accept(Stage stage, int dik, bool autoRepeat, uint64_t timestamp,
                               const std::function<std::optional<std::bitset<256>>()>& keysDown = {});
  // The keys the window system reports down now: each held key that is not
  // lost its release on the way (Qt drops a release that comes as a menu
  // closes), which is delivered now. Should that release still arrive, it is
  // not delivered a second time.
  std::vector<KeyEvent> reconcile(const std::bitset<256>& downNow);
  // Whether the key's press was delivered and its release not yet.
  bool held(int dik) const { return dik > 0 && dik < 256 && down_.test(static_cast<size_t>(dik)); }
  // The window lost the keyboard: what was held is forgotten.
  void reset() {
    down_.reset();
    releasedEarly_.reset();
    checked_ = 0;
  }

 private:
  std::bitset<256> down_;
  // Keys released by reconcile whose own release has not come since.
  std::bitset<256> releasedEarly_;
  std::array<uint64_t, 256> pressedAt_{};  // the time stamp of each held key's press
  int checked_ = 0;  // the key whose shortcut check came last, awaiting its press
};

// The bank that a press of F1 .. F12 selects (0..11); none for other keys.
std::optional<int> bankOfKey(int dik);
