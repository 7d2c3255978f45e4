#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "media_writer.h"

// A fresh folder under the system's temporary folder, removed with everything
// in it when the fixture goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return (root_ / name).string(); }

 private:
  std::filesystem::path root_;
};

// The exact pattern of uncompressed fixtures: red follows x, green follows y,
// blue tells the frame.
struct Rgb {
  uint8_t r, g, b;
};
Rgb patternPixel(int frame, int x, int y);
void paintPattern(int frame, const media_writer::Picture& p);

// Lossy fixtures show their frame number as a flat grey level that survives
// compression: codedGrey(frame), read back with frameOfGrey.
uint8_t codedGrey(int frame);
int frameOfGrey(int grey);
void paintCoded(int frame, const media_writer::Picture& p);

// The 16-bit value of an 8-bit colour after the truncating conversion.
uint16_t to565(Rgb c);
uint16_t to555(Rgb c);
// 8-bit grey level back from a 16-bit pixel's green field.
int greyOf565(uint16_t pixel);

void writeBytes(const std::string& path, const std::string& bytes);
