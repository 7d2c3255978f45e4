#pragma once
#include <cstdint>

// What a controller's message amounts to. A key change goes into the keyboard
// source as the keyboard's own would; the rest has no key and goes to the
// functions the keys and F-keys use, on the tick's thread.
struct ControllerAction {
  enum class Kind : uint8_t {
    Key,    // scan, down
    Mix,    // value: the mix level 0..31
    Bank,   // value: the bank 0..11
    Clear,     // the clear-all command
    Panic,     // the panic command
    Blackout,  // value: 1 black, 0 the picture back
    Master,    // value: the master level 0..255
    Tap,       // a tap of tap tempo
    Bpm,       // value: the tempo in thousandths of a BPM
  };
  Kind kind = Kind::Key;
  int value = 0;  // scan code for Key
  bool down = false;
  bool operator==(const ControllerAction&) const = default;

  static ControllerAction key(int scan, bool down) { return {Kind::Key, scan, down}; }
  static ControllerAction mix(int level) { return {Kind::Mix, level, false}; }
  static ControllerAction bank(int bank) { return {Kind::Bank, bank, false}; }
  static ControllerAction clear() { return {Kind::Clear, 0, false}; }
  static ControllerAction panic() { return {Kind::Panic, 0, false}; }
  static ControllerAction blackout(bool on) { return {Kind::Blackout, on ? 1 : 0, false}; }
  static ControllerAction master(int level) { return {Kind::Master, level, false}; }
  static ControllerAction tap() { return {Kind::Tap, 0, false}; }
  static ControllerAction bpm(int milliBpm) { return {Kind::Bpm, milliBpm, false}; }
};
