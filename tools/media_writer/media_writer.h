#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Writes clip files from pictures painted by a callback: uncompressed AVIs
// written byte by byte (so their headers can say anything, lies included), and
// compressed movies through libavformat and libavcodec. Used for test fixtures
// and for the demo set.
namespace media_writer {

// One picture to paint: 8-bit R, G, B per pixel, rows top first, packed at
// width * 3 bytes a row.
struct Picture {
  uint8_t* rgb = nullptr;
  int width = 0;
  int height = 0;
  uint8_t* pixel(int x, int y) const { return rgb + (static_cast<size_t>(y) * width + x) * 3; }
  void set(int x, int y, uint8_t r, uint8_t g, uint8_t b) const {
    uint8_t* p = pixel(x, y);
    p[0] = r;
    p[1] = g;
    p[2] = b;
  }
};

// Paints frame `index` into the picture, which arrives zeroed (black).
using PaintFn = std::function<void(int index, const Picture& picture)>;

// A picture of 16-bit R, G, B, A per pixel (0 .. 65535, alpha 65535 opaque),
// rows top first, packed: for pictures deeper than 8 bits or with alpha.
struct DeepPicture {
  uint16_t* rgba = nullptr;
  int width = 0;
  int height = 0;
  void set(int x, int y, uint16_t r, uint16_t g, uint16_t b, uint16_t a = 65535) const {
    uint16_t* p = rgba + (static_cast<size_t>(y) * width + x) * 4;
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
  }
};
using DeepPaintFn = std::function<void(int index, const DeepPicture& picture)>;

// An uncompressed AVI with one video stream. The header fields are written as
// given, so a fixture can lie: rate or scale 0, a length that is not the frame
// count, or a size that is not the stored one.
struct RawAviSpec {
  int width = 320;
  int height = 240;
  int bitCount = 24;     // 24 (B, G, R) or 16 (RGB555)
  bool topDown = false;  // rows stored top first, written as a negative biHeight
  int frames = 10;
  uint32_t rate = 30;
  uint32_t scale = 1;
  std::optional<uint32_t> headerLength;  // dwLength; the frame count when unset
  std::optional<int32_t> headerWidth;    // biWidth; `width` when unset
  std::optional<int32_t> headerHeight;   // biHeight before the top-down sign; `height` when unset
};

// Returns true when the file was written; otherwise false with a reason in
// *error (when given).
bool writeRawAvi(const std::string& path, const RawAviSpec& spec, const PaintFn& paint,
                 std::string* error = nullptr);

// Adts: raw AAC frames, sound only; such files can be joined end to end.
enum class Container { Avi, Mp4, Mov, Mkv, Gif, M4a, Png, Webm, Adts };
enum class VideoCodec {
  None,   // no video stream (a sound-only file)
  Mjpeg,
  H264,   // libx264; MPEG-4 part 2 when this FFmpeg has no libx264
  Mpeg4,
  Gif,    // with Container::Gif
  Png,    // with Container::Png: a still picture, one frame; or in an AVI
  Hevc,   // libx265
  ProRes, // prores_ks
  Hap,    // hap
  Vp9,    // libvpx-vp9
};

// A compressed movie. Sound, when asked for, is a sine tone in AAC (PCM in an
// AVI) lasting as long as the video, or `soundSeconds` for a sound-only file.
struct MovieSpec {
  Container container = Container::Mp4;
  VideoCodec video = VideoCodec::H264;
  bool sound = false;
  int width = 320;
  int height = 240;
  int frames = 30;
  int fps = 30;
  int gop = 12;  // frames from one key frame to the next
  int bFrames = 0;  // MPEG-4 part 2: B-frames between references (libx264 picks its own)
  double soundSeconds = 1.0;
  int toneHz = 440;

  // The YUV matrix (an H.273 matrix_coefficients code: 1 BT.709, 4 FCC,
  // 5 BT.470BG, 6 SMPTE 170M, 7 SMPTE 240M, 9 BT.2020) and range the RGB
  // pictures are turned into YUV with; MJPEG is always full range. With
  // tagColour the stream says which (matrix, range, and the primaries and
  // transfer that go with the matrix); without, it says nothing.
  int matrix = 6;
  bool fullRange = false;
  bool tagColour = false;
  // A display matrix: turned clockwise by rotation degrees (0 for none), after
  // a left-to-right mirror when asked for.
  int rotation = 0;
  bool mirror = false;
  // The encoder's pixel format by FFmpeg's name ("yuv420p10le"); empty for
  // the codec's usual one. Options go to the encoder as given.
  std::string pixelFormat;
  std::vector<std::pair<std::string, std::string>> encoderOptions;
  // When set, paints the frames in place of `paint` (deep colour, alpha).
  DeepPaintFn deepPaint;
  // The sound's channels (1 or 2) and rate.
  int channels = 2;
  int sampleRate = 44100;
};

struct MovieResult {
  bool ok = false;
  std::string error;
  std::string videoEncoder;  // the encoder used, e.g. "libx264" or "mpeg4"
  std::string audioEncoder;
};

// Whether this FFmpeg has the encoder of that name ("libx264").
bool hasEncoder(const std::string& name);

// A missing encoder fails with an error naming it ("no video encoder libx265").
MovieResult writeMovie(const std::string& path, const MovieSpec& spec, const PaintFn& paint);

// A black 8-bit RGB PNG of any size up to 100000 a side, written without
// holding its pixels (a 16000 x 16000 picture takes a few megabytes of file).
bool writeBlankPng(const std::string& path, uint32_t width, uint32_t height,
                   std::string* error = nullptr);

}  // namespace media_writer
