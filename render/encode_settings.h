#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "pixels/pixel_layout.h"

// The video codecs a render or a recording can be encoded with.
enum class VideoCodecChoice { H264, Hevc, ProRes, Hap, Ffv1 };

// "h264", "hevc", "prores", "hap" or "ffv1"; none for any other name.
std::optional<VideoCodecChoice> videoCodecNamed(const std::string& name);
const char* videoCodecName(VideoCodecChoice codec);

// A frame rate as a fraction of whole numbers (60000/1001 for 59.94).
struct FrameRate {
  int num = 60;
  int den = 1;
};

// "60", "25", "59.94", "29.97", "23.976", "12.5" ...: from 1 to 240 frames a
// second, at most three decimals; the NTSC rates are the exact /1001
// fractions. None for any other text.
std::optional<FrameRate> frameRateNamed(const std::string& text);

// The millisecond of the virtual clock at which output frame `index` is
// composed: the start of the frame's own time, rounded down, so the picture
// of a frame is the one due at its start.
uint64_t frameTimeMs(FrameRate rate, uint64_t index);
// The first sample of frame `index` at sampleRate.
uint64_t frameTimeSamples(FrameRate rate, uint64_t index, int sampleRate);

// The container a file is written in, told by its name's ending: .mp4, .mov
// or .mkv (case ignored); "mpegts" for a stream.
enum class Container { Mp4, Mov, Mkv, MpegTs };
std::optional<Container> containerOfFileName(const std::string& path);
// libavformat's name of the container.
const char* containerFormatName(Container container);

// Everything the encoder needs to know of the pictures.
struct VideoSettings {
  VideoCodecChoice codec = VideoCodecChoice::H264;
  // The codec's own quality figure: the constant rate factor of h264 and
  // hevc (0 .. 51), the profile of prores (0 proxy .. 3 HQ); none for the
  // codec's default. ffv1 and hap take none.
  std::optional<int> quality;
  FrameRate rate;
  int width = 320;
  int height = 240;
  PixelLayout layout = PixelLayout::Rgb565;
  // The fastest settings with no pictures held back (live recording and
  // streams): x264 veryfast (ultrafast and zero latency for a stream).
  bool live = false;
  bool stream = false;
};

// Why the settings cannot be encoded (a quality out of the codec's range, a
// size the codec refuses), or empty.
std::string settingsProblem(const VideoSettings& settings);
