#pragma once
#include <algorithm>
#include <string>

// The key legend, as the About picture and --help show it: what the keys and
// the panel do, one line each. Every line says what the program does (a test
// plays each one); the loop switch is the row's left strip, not a key.
struct LegendLine {
  const char* keys;
  const char* meaning;
};

inline constexpr LegendLine kKeyLegend[] = {
    {"1 .. 0   Q .. P   A .. ;", "channels A, B, C"},
    {"TAB  SHIFT  RETURN", "blend modes"},
    {"CTRL  SPACE  BACKSPACE", "effects"},
    {"LEFT  RIGHT  UP  DOWN", "reverse, fast, mix"},
    {"F1 .. F12", "banks"},
    {"DELETE", "panic: every channel stops"},
    {"END", "blackout, and back"},
    {"` (the key left of 1)", "tap tempo"},
    {"click a row's left strip", "its loop switch"},
};

// The legend's keys column is this wide, in characters.
inline constexpr int kLegendKeysWidth = 28;

// The legend as text, one line each, with the meanings in a column.
inline std::string keyLegendText() {
  std::string text;
  for (const LegendLine& line : kKeyLegend) {
    std::string keys = line.keys;
    keys.resize(std::max<size_t>(keys.size() + 1, kLegendKeysWidth), ' ');
    text += "  " + keys + line.meaning + "\n";
  }
  return text;
}
