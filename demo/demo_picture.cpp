#include "demo/demo_picture.h"

#include <array>
#include <cstdlib>

#include "demo/tiny_font.h"

namespace {

struct Rgb {
  int r, g, b;
};

// sin in 256 steps per turn, scaled to -127..127, built once from a quarter
// wave by a parabola; close enough for moving pictures.
const std::array<int, 256>& sineTable() {
  static const std::array<int, 256> table = [] {
    std::array<int, 256> t{};
    for (int i = 0; i < 256; ++i) {
      const int q = i & 127;  // half turn
      const int v = (q * (128 - q)) * 127 / (64 * 64);
      t[static_cast<size_t>(i)] = i < 128 ? v : -v;
    }
    return t;
  }();
  return table;
}
int sine(int a) { return sineTable()[static_cast<size_t>(a & 255)]; }
int cosine(int a) { return sine(a + 64); }

int clamp8(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// A colour wheel: position 0..255 gives a saturated hue.
Rgb wheel(int p) {
  p &= 255;
  if (p < 85) return {255 - p * 3, p * 3, 0};
  if (p < 170) return {0, 255 - (p - 85) * 3, (p - 85) * 3};
  return {(p - 170) * 3, 0, 255 - (p - 170) * 3};
}

Rgb scaled(Rgb c, int level) { return {c.r * level / 255, c.g * level / 255, c.b * level / 255}; }

void put(uint8_t* px, Rgb c) {
  px[0] = static_cast<uint8_t>(clamp8(c.r));
  px[1] = static_cast<uint8_t>(clamp8(c.g));
  px[2] = static_cast<uint8_t>(clamp8(c.b));
}

Rgb pixelOf(const DemoLook& look, int t, int x, int y, int w, int h) {
  const int hue = look.hue;
  const int s = look.speed;
  switch (look.style % 10) {
    case 0:  // a diagonal gradient sliding across
      return wheel(hue + (x + y) / 3 + t * s);
    case 1: {  // colour bars scrolling sideways, darker towards the bottom
      const int bar = ((x + t * s * 2) / 40) & 7;
      return scaled(wheel(hue + bar * 32), 255 - y * 160 / h);
    }
    case 2: {  // a ball bouncing over a vertical gradient
      const int bx = w / 2 + sine(t * s * 2) * (w / 2 - 40) / 127;
      const int by = h / 2 + cosine(t * s * 3) * (h / 2 - 40) / 127;
      const int dx = x - bx, dy = y - by;
      if (dx * dx + dy * dy < 32 * 32) return wheel(hue + 128);
      return scaled(wheel(hue), 60 + y * 120 / h);
    }
    case 3: {  // a checkerboard breathing in and out
      const int size = 12 + (sine(t * s * 3) + 127) / 10;
      const bool on = (((x + t) / size) + (y / size)) & 1;
      return on ? wheel(hue + t * s) : scaled(wheel(hue + 128), 90);
    }
    case 4: {  // rings running out of the centre
      const int dx = x - w / 2, dy = y - h / 2;
      const int r = (dx * dx + dy * dy) / 64;
      return ((r - t * s * 4) & 32) ? wheel(hue + r / 4) : Rgb{20, 20, 30};
    }
    case 5: {  // diagonal stripes moving against each other
      const int a = ((x + y + t * s * 3) / 16) & 1;
      const int b = ((x - y - t * s * 2) / 24) & 1;
      return a ^ b ? wheel(hue + 40) : wheel(hue + 200);
    }
    case 6: {  // plasma
      const int v = sine(x * 2 + t * s * 3) + sine(y * 3 - t * s * 2) + sine((x + y) + t * s * 4);
      return wheel(hue + v / 3);
    }
    case 7: {  // stripes turning about the centre
      const int a = t * s * 2;
      const int u = ((x - w / 2) * cosine(a) + (y - h / 2) * sine(a)) / 127;
      return ((u + 1000) / 20) & 1 ? wheel(hue + 90) : scaled(wheel(hue), 120);
    }
    case 8: {  // a grid of squares pulsing one after another
      const int cx = x / 40, cy = y / 40;
      const int half = 6 + (sine(t * s * 4 + (cx + cy) * 24) + 127) / 20;
      const int ox = std::abs(x % 40 - 20), oy = std::abs(y % 40 - 20);
      return ox < half && oy < half ? wheel(hue + (cx + cy) * 20) : Rgb{10, 10, 10};
    }
    default: {  // three sine waves drawn as thick lines
      for (int k = 0; k < 3; ++k) {
        const int wy = h / 2 + sine(x * (k + 2) + t * s * (k + 3)) * (h / 3) / 127;
        if (std::abs(y - wy) < 4) return wheel(hue + k * 85);
      }
      return Rgb{0, 0, 40 + (y * 60) / h};
    }
  }
}

}  // namespace

void drawText(const std::string& text, int x0, int y0, int scale, int width, int height, uint8_t* rgb) {
  auto block = [&](int bx, int by, Rgb c) {
    for (int y = by; y < by + scale; ++y) {
      if (y < 0 || y >= height) continue;
      for (int x = bx; x < bx + scale; ++x) {
        if (x < 0 || x >= width) continue;
        put(rgb + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3, c);
      }
    }
  };
  for (int pass = 0; pass < 2; ++pass) {  // shadow first, then the letters
    const int shift = pass == 0 ? scale : 0;
    const Rgb colour = pass == 0 ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
    for (size_t i = 0; i < text.size(); ++i) {
      const uint8_t* rows = glyphRows(text[i]);
      const int gx = x0 + static_cast<int>(i) * (kGlyphWidth + 1) * scale;
      for (int row = 0; row < kGlyphHeight; ++row)
        for (int col = 0; col < kGlyphWidth; ++col)
          if (rows[row] & (0x10 >> col)) block(gx + col * scale + shift, y0 + row * scale + shift, colour);
    }
  }
}

void drawDemoFrame(const DemoLook& look, int frame, int width, int height, uint8_t* rgb) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Rgb c = pixelOf(look, frame, x, y, width, height);
      // The tint sets the rows apart even where they share a style.
      if (look.tint == 1) c = {c.b, c.r, c.g};
      if (look.tint == 2) c = {(c.r + 2 * 255) / 3, (c.g + 255) / 2, (c.b + 2 * 255) / 3};
      put(rgb + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3, c);
    }
  }
  // The caption, large and centred, so each key shows which it is.
  const int scale = height / 24 > 1 ? height / 24 : 1;
  const int n = static_cast<int>(look.caption.size());
  const int textWidth = n > 0 ? (n * (kGlyphWidth + 1) - 1) * scale : 0;
  drawText(look.caption, (width - textWidth) / 2, (height - kGlyphHeight * scale) / 2, scale, width, height, rgb);
}
