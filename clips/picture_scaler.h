#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "clips/colour_rules.h"
#include "clips/ffmpeg_buffer.h"

struct AVCodec;
struct AVFrame;
struct AVStream;

// Turns decoded pictures into RGB for the readers: each picture's colour
// matrix and range (readColour), its display matrix (movies only), alpha over
// black. One scaler context serves a clip until the picture's size, format or
// colours change.
class PictureScaler {
 public:
  enum class Target { Rgb565, Rgb555, Bgr24 };

  PictureScaler();
  ~PictureScaler();
  PictureScaler(const PictureScaler&) = delete;
  PictureScaler& operator=(const PictureScaler&) = delete;

  // What the stream tells once: whether its codec is a JPEG one, and, when
  // asked for, its display matrix (which a picture's own matrix overrides).
  void describeStream(const AVStream& stream, bool orient);

  // Scales f into dst, width x height of the target's pixels, rows stride
  // bytes apart (negative: bottom row first). false when it cannot.
  bool scale(const AVFrame& f, Target target, int width, int height, uint8_t* dst, int stride);

  // Scaler contexts made so far, for tests.
  uint64_t contextBuilds() const { return builds_; }

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  bool jpegCodec_ = false;
  bool orient_ = false;
  bool streamOriented_ = false;
  Orientation streamOrientation_;
  uint64_t builds_ = 0;
  FfmpegBuffer out_;  // what the scaler writes, before it is copied out
  std::vector<uint16_t> turned_;
  std::vector<uint16_t> oriented_;
};

// The decoder for a stream's pictures: for VP8 and VP9 with alpha (WebM), the
// libvpx decoder, the one that decodes the alpha; else FFmpeg's own.
const AVCodec* findPictureDecoder(const AVStream& stream);
