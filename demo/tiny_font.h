#pragma once
#include <cstdint>

// A 5 x 7 pixel font of the characters that name the performance keys and the
// demo's captions: digits, capital letters, and ; , . / - and space.
inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;

// The glyph's rows, top first, bit 4 the leftmost pixel; a blank glyph for a
// character the font does not have.
const uint8_t* glyphRows(char c);
