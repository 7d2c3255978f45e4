#include "window/key_mapping.h"

#include <QtCore/qnamespace.h>
#include <array>
#include <utility>

#include "matrix/key_layout.h"

namespace {

// evdev code -> DIK value, for the keys outside the main block.
constexpr std::array<std::pair<int, int>, 17> kExtendedKeys{{
    {96, 156},   // keypad Enter
    {97, 157},   // right Control
    {98, 181},   // keypad /
    {99, 183},   // SysRq
    {100, 184},  // right Alt
    {102, 199},  // Home
    {103, 200},  // Up
    {104, 201},  // Page Up
    {105, 203},  // Left
    {106, 205},  // Right
    {107, 207},  // End
    {108, 208},  // Down
    {109, 209},  // Page Down
    {110, 210},  // Insert
    {111, 211},  // Delete
    {125, 219},  // left Windows
    {126, 220},  // right Windows
}};

constexpr int kEvdevOffset = 8;
constexpr int kLastMainBlockKey = 88;  // F12

struct QtKeyDik {
  int key;
  int dik;
};

constexpr QtKeyDik kQtKeys[] = {
    {Qt::Key_Escape, 1},      {Qt::Key_1, 2},           {Qt::Key_2, 3},
    {Qt::Key_3, 4},           {Qt::Key_4, 5},           {Qt::Key_5, 6},
    {Qt::Key_6, 7},           {Qt::Key_7, 8},           {Qt::Key_8, 9},
    {Qt::Key_9, 10},          {Qt::Key_0, 11},          {Qt::Key_Minus, 12},
    {Qt::Key_Equal, 13},      {Qt::Key_Backspace, 14},  {Qt::Key_Tab, 15},
    {Qt::Key_Backtab, 15},    {Qt::Key_Q, 16},          {Qt::Key_W, 17},
    {Qt::Key_E, 18},          {Qt::Key_R, 19},          {Qt::Key_T, 20},
    {Qt::Key_Y, 21},          {Qt::Key_U, 22},          {Qt::Key_I, 23},
    {Qt::Key_O, 24},          {Qt::Key_P, 25},          {Qt::Key_BracketLeft, 26},
    {Qt::Key_BracketRight, 27}, {Qt::Key_Return, 28},   {Qt::Key_Control, 29},
    {Qt::Key_A, 30},          {Qt::Key_S, 31},          {Qt::Key_D, 32},
    {Qt::Key_F, 33},          {Qt::Key_G, 34},          {Qt::Key_H, 35},
    {Qt::Key_J, 36},          {Qt::Key_K, 37},          {Qt::Key_L, 38},
    {Qt::Key_Semicolon, 39},  {Qt::Key_Apostrophe, 40}, {Qt::Key_QuoteLeft, 41},
    {Qt::Key_Shift, 42},      {Qt::Key_Backslash, 43},  {Qt::Key_Z, 44},
    {Qt::Key_X, 45},          {Qt::Key_C, 46},          {Qt::Key_V, 47},
    {Qt::Key_B, 48},          {Qt::Key_N, 49},          {Qt::Key_M, 50},
    {Qt::Key_Comma, 51},      {Qt::Key_Period, 52},     {Qt::Key_Slash, 53},
    {Qt::Key_Alt, 56},        {Qt::Key_Space, 57},      {Qt::Key_CapsLock, 58},
    {Qt::Key_F1, 59},         {Qt::Key_F2, 60},         {Qt::Key_F3, 61},
    {Qt::Key_F4, 62},         {Qt::Key_F5, 63},         {Qt::Key_F6, 64},
    {Qt::Key_F7, 65},         {Qt::Key_F8, 66},         {Qt::Key_F9, 67},
    {Qt::Key_F10, 68},        {Qt::Key_F11, 87},        {Qt::Key_F12, 88},
    {Qt::Key_Enter, 156},     {Qt::Key_Home, 199},      {Qt::Key_Up, 200},
    {Qt::Key_PageUp, 201},    {Qt::Key_Left, 203},      {Qt::Key_Right, 205},
    {Qt::Key_End, 207},       {Qt::Key_Down, 208},      {Qt::Key_PageDown, 209},
    {Qt::Key_Insert, 210},    {Qt::Key_Delete, 211},
    // Shifted symbols of the US layout, on the key that carries them.
    {Qt::Key_Exclam, 2},      {Qt::Key_At, 3},          {Qt::Key_NumberSign, 4},
    {Qt::Key_Dollar, 5},      {Qt::Key_Percent, 6},     {Qt::Key_AsciiCircum, 7},
    {Qt::Key_Ampersand, 8},   {Qt::Key_Asterisk, 9},    {Qt::Key_ParenLeft, 10},
    {Qt::Key_ParenRight, 11}, {Qt::Key_Underscore, 12}, {Qt::Key_Plus, 13},
    {Qt::Key_BraceLeft, 26},  {Qt::Key_BraceRight, 27}, {Qt::Key_Colon, 39},
    {Qt::Key_QuoteDbl, 40},   {Qt::Key_AsciiTilde, 41}, {Qt::Key_Bar, 43},
    {Qt::Key_Less, 51},       {Qt::Key_Greater, 52},    {Qt::Key_Question, 53},
};

}  // namespace

int dikOfNativeScanCode(uint32_t nativeScanCode) {
  if (nativeScanCode <= kEvdevOffset) return 0;
  const int evdev = static_cast<int>(nativeScanCode - kEvdevOffset);
  if (evdev <= kLastMainBlockKey) return evdev;
  for (const auto& [code, dik] : kExtendedKeys)
    if (code == evdev) return dik;
  return 0;
}

int dikOfQtKey(int qtKey) {
  for (const QtKeyDik& k : kQtKeys)
    if (k.key == qtKey) return k.dik;
  return 0;
}

int dikOfKey(uint32_t nativeScanCode, int qtKey) {
  return nativeScanCode != 0 ? dikOfNativeScanCode(nativeScanCode) : dikOfQtKey(qtKey);
}

std::bitset<256> diksDownInKeymap(const std::array<uint8_t, 32>& keymap) {
  std::bitset<256> down;
  for (uint32_t keycode = 0; keycode < 256; ++keycode)
    if (keymap[keycode / 8] & (1u << (keycode % 8)))
      if (const int dik = dikOfNativeScanCode(keycode)) down.set(static_cast<size_t>(dik));
  return down;
}

std::vector<KeyEvent> KeyChangeFilter::reconcile(const std::bitset<256>& downNow) {
  std::vector<KeyEvent> releases;
  for (size_t scan = 1; scan < down_.size(); ++scan) {
    if (!down_.test(scan) || downNow.test(scan)) continue;
    down_.reset(scan);
    releasedEarly_.set(scan);
    releases.push_back(KeyEvent{static_cast<uint8_t>(scan), false});
  }
  return releases;
}

std::vector<KeyEvent> KeyChangeFilter::accept(Stage stage, int dik, bool autoRepeat, uint64_t timestamp,
                                              const std::function<std::optional<std::bitset<256>>()>& keysDown) {
  if (dik <= 0 || dik > 255 || autoRepeat) return {};
  const auto scan = static_cast<size_t>(dik);
  const auto key = static_cast<uint8_t>(dik);
  const bool sameCheck = checked_ == dik;
  checked_ = 0;
  if (stage == Stage::Release) {
    // Design note: auto-repeat that Qt does not flag comes as a release and a
    // press of a key that stays down at the X server; asked after the event,
    // the server reports a key truly let go as up. (A key let go and pressed
    // again within that round trip counts as held throughout.)
    if (down_.test(scan) && keysDown)
      if (const auto down = keysDown(); down && down->test(scan)) return {};
    down_.reset(scan);
    // Delivered already, when the window system reported the key up.
    if (releasedEarly_.test(scan)) {
      releasedEarly_.reset(scan);
      return {};
    }
    return {KeyEvent{key, false}};
  }
  releasedEarly_.reset(scan);
  if (stage == Stage::ShortcutCheck) checked_ = dik;
  if (down_.test(scan)) {
    // The checked press itself, or the same event passed on once more.
    if (sameCheck || pressedAt_[scan] == timestamp) return {};
    pressedAt_[scan] = timestamp;
    // The window system's auto-repeat can come as presses Qt does not flag;
    // the key still down there says so.
    if (keysDown)
      if (const auto down = keysDown(); down && down->test(scan)) return {};
    return {KeyEvent{key, false}, KeyEvent{key, true}};
  }
  down_.set(scan);
  pressedAt_[scan] = timestamp;
  return {KeyEvent{key, true}};
}

std::optional<int> bankOfKey(int dik) {
  if (const int bank = bankOfFunctionKey(dik); bank >= 0) return bank;
  return std::nullopt;
}
