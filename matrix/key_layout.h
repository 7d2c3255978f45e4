#pragma once
#include <cstdint>

#include "compositor/blend_mode.h"

// Keys are keyboard scan codes (DIK values, 1..255; 0 is no key). The forty
// performance keys have indexes 0..39 in four rows of ten; rows 0..2 are the
// channels A, B and C, row 3 (Z .. /) has no channel.

inline constexpr int kBanks = 12;
inline constexpr int kScanCodes = 256;
inline constexpr int kChannels = 3;
inline constexpr int kKeysPerRow = 10;
inline constexpr int kPerformanceKeys = 40;

// 0..9 -> 2..11, 10..19 -> 16..25, 20..29 -> 30..39, 30..39 -> 44..53; 0 for 40 and above.
constexpr int scanOfKeyIndex(unsigned index) {
  if (index < 10) return static_cast<int>(index) + 2;
  if (index < 20) return static_cast<int>(index) + 6;
  if (index < 30) return static_cast<int>(index) + 10;
  if (index < 40) return static_cast<int>(index) + 14;
  return 0;
}

// The inverse of scanOfKeyIndex; -1 for a scan code outside the four rows.
constexpr int keyIndexOfScan(int scan) {
  if (scan >= 2 && scan <= 11) return scan - 2;
  if (scan >= 16 && scan <= 25) return scan - 6;
  if (scan >= 30 && scan <= 39) return scan - 10;
  if (scan >= 44 && scan <= 53) return scan - 14;
  return -1;
}

// The row 0..3 of a performance key; -1 for any other scan code.
constexpr int rowOfScan(int scan) {
  const int index = keyIndexOfScan(scan);
  return index < 0 ? -1 : index / kKeysPerRow;
}

// The key tag of a playing slot: the bank and scan code of the press that started it.
constexpr uint32_t keyTagOf(int bank, int scan) {
  return (static_cast<uint32_t>(bank) << 16) | (static_cast<uint32_t>(scan & 255) << 8);
}
constexpr int bankOfTag(uint32_t tag) { return static_cast<int>((tag >> 16) & 255); }
constexpr int scanOfTag(uint32_t tag) { return static_cast<int>((tag >> 8) & 255); }

// Scan codes of the fixed keys.
namespace dik {
inline constexpr int Escape = 1;
inline constexpr int Back = 14;
inline constexpr int Tab = 15;
inline constexpr int Return = 28;
inline constexpr int LControl = 29;
inline constexpr int LShift = 42;
inline constexpr int RShift = 54;
inline constexpr int Space = 57;
inline constexpr int Capital = 58;
inline constexpr int F1 = 59;
inline constexpr int F10 = 68;
inline constexpr int F11 = 87;
inline constexpr int F12 = 88;
inline constexpr int RControl = 157;
inline constexpr int Up = 200;
inline constexpr int Left = 203;
inline constexpr int Right = 205;
inline constexpr int Down = 208;
inline constexpr int End = 207;
inline constexpr int Delete = 211;
}  // namespace dik

// Keys the design leaves without a role, given one here: DELETE is the panic
// key (every channel stopped, every held key let go) and END the blackout key
// (the presented picture to black and back, a press at a time). Not ESC: it
// closes menus, and keys typed into an open menu reach the performance too.
// They are no slots: no bank can hold a clip or a modifier on them.
inline constexpr int kPanicKey = dik::Delete;
inline constexpr int kBlackoutKey = dik::End;
// The presented picture's level at full: untouched.
inline constexpr uint8_t kMasterLevelFull = 255;

// The bank 0..11 that F1 .. F12 select; -1 for any other scan code. F11 and
// F12 are not next to F10 among the scan codes.
constexpr int bankOfFunctionKey(int scan) {
  if (scan >= dik::F1 && scan <= dik::F10) return scan - dik::F1;
  if (scan == dik::F11) return 10;
  if (scan == dik::F12) return 11;
  return -1;
}

inline constexpr uint8_t kMixLevelStart = 15;
inline constexpr uint8_t kMixLevelMax = 31;
