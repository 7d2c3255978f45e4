#include "clips/avi_clip.h"

#include <cmath>

#include "clips/clock.h"
#include "compositor/convert.h"

// Until the FFmpeg reader lands, no stream opens: every request yields null.
struct AviClip::Decoder {};

AviClip::AviClip() = default;
AviClip::~AviClip() = default;

int AviClip::open(const std::string& path) {
  const int opened = openStream(path);
  start();
  return opened;
}

int AviClip::openStream(const std::string&) { return 0; }

void AviClip::start() {
  if (mode == PlayState::Stopped) startTime = static_cast<float>(clockSeconds(appClock()));
  mode = PlayState::Playing;
}

void AviClip::setMode(PlayState state) { mode = state; }

const uint8_t* AviClip::frameAt(int32_t) { return nullptr; }

const uint8_t* AviClip::dueFrame() {
  const double elapsed = clockSeconds(appClock()) - static_cast<double>(startTime);
  const double fps = static_cast<double>(streamInfo.dwRate) /
                     static_cast<double>(static_cast<int32_t>(streamInfo.dwScale));
  if (streamInfo.dwLength == 0 || !std::isfinite(fps)) return nullptr;
  const double frames = std::trunc(fps * elapsed);
  const int64_t whole = static_cast<int64_t>(frames);
  const uint32_t natural = static_cast<uint32_t>(whole) % streamInfo.dwLength;

  if (requestCount == 1) {
    switch (mode) {
      case PlayState::Playing: offset = 0; break;
      case PlayState::Reverse: offset -= 1; break;
      case PlayState::Fast: offset += 2; break;
      case PlayState::Stopped: break;
    }
  } else {
    requestCount = 0;
  }
  requestCount += 1;

  const int64_t sum = static_cast<int64_t>(natural) + offset;
  const int64_t length = streamInfo.dwLength;
  int64_t index;
  if (sum >= length) {
    index = offset % length;
  } else if (sum < 0) {
    index = (-static_cast<int64_t>(offset)) % length;
  } else {
    index = sum;
  }
  return frameAt(static_cast<int32_t>(index));
}

int AviClip::drawInto(PixelFrame& dst) {
  const uint8_t* frame = dueFrame();
  if (!frame) return 0;
  return convertDib24(frame, dst);
}
