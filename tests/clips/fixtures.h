#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "hang_guard.h"
#include "media_writer.h"
#include "pixels/surface.h"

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

// Lossy fixtures show their frame number as two white blocks on black, which
// survive compression, palettes and scaling: in the top half the block
// frame % 36 of 36 across, in the bottom half the block frame / 36.
// codedFrame reads it back through a function giving a pixel's green level
// (0..255) at a point of a width x height picture.
void paintCoded(int frame, const media_writer::Picture& p);
int codedFrame(const std::function<int(int x, int y)>& green, int width, int height);
// codedFrame of a 565 picture.
int codedFrameOf(const PixelFrame& picture);
// The frame number a coded movie shows now, drawn into a 320 x 240 frame
// (which must succeed).
class MovieClip;
int shownFrame(MovieClip& movie);

// The 16-bit value of an 8-bit colour after the truncating conversion.
uint16_t to565(Rgb c);
uint16_t to555(Rgb c);
// 8-bit grey level back from a 16-bit pixel's green field.
int greyOf565(uint16_t pixel);

void writeBytes(const std::string& path, const std::string& bytes);

// Overwrites the format chunk's width, height, planes and depth of an AVI file
// written by the media writer: a header no encoder would make. False when the
// file holds no format chunk.
bool patchFormat(const std::string& path, int32_t width, int32_t height, uint16_t planes,
                 uint16_t bits);

// A TCP server on the loopback that accepts nothing by itself and never
// answers; rescue() closes any connection made to it.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  int port() const { return port_; }
  // True when a connection was waiting (and is now closed).
  bool rescue();

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Sets the decode workers' thread count for the life of the object, then puts
// back one per core.
class DecodeThreads {
 public:
  explicit DecodeThreads(int n);
  ~DecodeThreads();
  DecodeThreads(const DecodeThreads&) = delete;
  DecodeThreads& operator=(const DecodeThreads&) = delete;
};
