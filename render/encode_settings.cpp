/*
 * Turns the text given for a codec, a frame rate or a file name into typed choices, and tells
 * whether a set of picture settings can be encoded. Rates are kept as whole-number fractions, and
 * a frame's time is computed from its index in integers, so rounding does not add up over a long
 * run. The parsers return an empty optional for text they do not accept, while settingsProblem
 * returns a sentence to show the user.
 */
#include "render/encode_settings.h"

#include <algorithm>
#include <cctype>
#include <numeric>

std::optional<VideoCodecChoice> videoCodecNamed(const std::string& name) {
  if (name == "h264") return VideoCodecChoice::H264;
  if (name == "hevc") return VideoCodecChoice::Hevc;
  if (name == "prores") return VideoCodecChoice::ProRes;
  if (name == "hap") return VideoCodecChoice::Hap;
  if (name == "ffv1") return VideoCodecChoice::Ffv1;
  return std::nullopt;
}

const char* videoCodecName(VideoCodecChoice codec) {
  switch (codec) {
    case VideoCodecChoice::H264: return "h264";
    case VideoCodecChoice::Hevc: return "hevc";
    case VideoCodecChoice::ProRes: return "prores";
    case VideoCodecChoice::Hap: return "hap";
    case VideoCodecChoice::Ffv1: return "ffv1";
  }
  // Every enumerator returns above, so only a value from outside the enum gets here.
  return "?";
}

std::optional<FrameRate> frameRateNamed(const std::string& text) {
  // Whole part, then at most three decimals: thousandths of a frame a second.
  int64_t whole = 0, frac = 0;
  int decimals = 0;
  size_t i = 0;
  // At most four digits are taken; a fifth stays unread and is refused by the end-of-text check
  // below.
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && i < 4; ++i)
    whole = whole * 10 + (text[i] - '0');
  if (i == 0) return std::nullopt;
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && decimals < 3; ++i, ++decimals)
      frac = frac * 10 + (text[i] - '0');
    // A point needs a digit after it: "60." is refused, as ".5" is above for having no whole part.
    if (decimals == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  // Scales the decimals to thousandths: "12.5" has frac 5 with one decimal, which becomes 500, so
  // milli is 12500.
  while (decimals < 3) {
    frac *= 10;
    ++decimals;
  }
  const int64_t milli = whole * 1000 + frac;
  if (milli < 1000 || milli > 240000) return std::nullopt;
  // The NTSC family: N * 1000 / 1001, written to two or three decimals.
  for (const int n : {24, 30, 48, 60, 120, 240}) {
    const int64_t exact = n * 1000 * 1000 / 1001;  // 23976, 29970, 59940 ...
    // The second test accepts the two-decimal spelling: 23976 rounds to 23980, so "23.98" gives
    // 24000/1001 just as "23.976" does.
    if (milli == exact || milli == (exact + 5) / 10 * 10) return FrameRate{n * 1000, 1001};
  }
  // Reduces the fraction: 12500 and 1000 share 500, which gives 25/2.
  const int64_t g = std::gcd(milli, int64_t{1000});
  return FrameRate{static_cast<int>(milli / g), static_cast<int>(1000 / g)};
}

uint64_t frameTimeMs(FrameRate rate, uint64_t index) {
  // Multiplying before the one division keeps the rounding below a millisecond: at 60000/1001,
  // frame 1 is at 16 and frame 60 at 1001.
  return index * 1000u * static_cast<uint64_t>(rate.den) / static_cast<uint64_t>(rate.num);
}

// Frames need not have equal sample counts: at 30000/1001 and 48000 Hz the first frames start at
// 0, 1601, 3203, 4804, 6406 and 8008. A frame's count is the next frame's start less its own.
uint64_t frameTimeSamples(FrameRate rate, uint64_t index, int sampleRate) {
  return index * static_cast<uint64_t>(sampleRate) * static_cast<uint64_t>(rate.den) /
         static_cast<uint64_t>(rate.num);
}

std::optional<Container> containerOfFileName(const std::string& path) {
  // Looking for the slash as well keeps a dot in a folder name from counting as an ending:
  // "a.mov/clip" stops at the slash and has none.
  const size_t dot = path.find_last_of("./");
  if (dot == std::string::npos || path[dot] != '.') return std::nullopt;
  std::string ext = path.substr(dot + 1);
  // The unsigned char parameter matters: tolower is undefined for the negative values that bytes
  // above 127 have where char is signed.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == "mp4") return Container::Mp4;
  if (ext == "mov") return Container::Mov;
  if (ext == "mkv") return Container::Mkv;
  return std::nullopt;
}

const char* containerFormatName(Container container) {
  switch (container) {
    case Container::Mp4: return "mp4";
    case Container::Mov: return "mov";
    case Container::Mkv: return "matroska";
    case Container::MpegTs: return "mpegts";
  }
  return "?";
}

std::string settingsProblem(const VideoSettings& s) {
  const std::string size = std::to_string(s.width) + " x " + std::to_string(s.height);
  if (s.width < 16 || s.height < 16 || s.width > 8192 || s.height > 8192)
    return "a picture of " + size + " cannot be encoded";
  const char* name = videoCodecName(s.codec);
  if (s.quality) {
    const int q = *s.quality;
    switch (s.codec) {
      case VideoCodecChoice::H264:
      case VideoCodecChoice::Hevc:
        if (q < 0 || q > 51) return std::string(name) + " takes a --quality from 0 (best) to 51, not " + std::to_string(q);
        break;
      case VideoCodecChoice::ProRes:
        if (q < 0 || q > 3)
          return "prores takes a --quality (profile) from 0 (proxy) to 3 (HQ), not " + std::to_string(q);
        break;
      case VideoCodecChoice::Hap:
      case VideoCodecChoice::Ffv1:
        // Any figure at all is refused here, so quality must be left unset for these two codecs.
        return std::string(name) + " takes no --quality";
    }
  }
  // HAP's texture blocks are four pixels a side; 4:2:0 and 4:2:2 halve the
  // chroma across (and 4:2:0 down), so those sizes must be even.
  if (s.codec == VideoCodecChoice::Hap && (s.width % 4 != 0 || s.height % 4 != 0))
    return "hap needs a width and height that are multiples of 4, not " + size;
  if ((s.codec == VideoCodecChoice::H264 || s.codec == VideoCodecChoice::Hevc) &&
      (s.width % 2 != 0 || s.height % 2 != 0))
    return std::string(name) + " needs an even width and height, not " + size;
  if (s.codec == VideoCodecChoice::ProRes && s.width % 2 != 0)
    return "prores needs an even width, not " + size;
  return {};
}
